#include "core/net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/settings/settings.hpp"
#include "runtime/context.hpp"
#include "base/util/text.hpp"

namespace tessary::net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using util::ascii_lower;

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(const std::string& url) {
  CURLU* h = curl_url();
  std::optional<UrlParts> out;
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK)
      out = UrlParts{ascii_lower(scheme), ascii_lower(host)};
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(h);
  return out;
}

bool is_loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

struct Transfer {
  const Request* request;
  Response* response;
  CURL* curl = nullptr;
  bool stopped = false;
  bool began = false;         // the final response's body began
  bool error_status = false;  // ... with a status that is an error
  bool too_large = false;     // the body passed its limit
  std::uint64_t body_bytes = 0;
};

bool is_error_status(long status) { return status >= 400 && status <= 599; }

// The start of the final response: decides whether its body is wanted.
bool begin_body(Transfer* t) {
  t->began = true;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  std::optional<std::uint64_t> declared;
  if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    declared = static_cast<std::uint64_t>(length);
  if (declared && t->request->max_body && *declared > *t->request->max_body) {
    t->too_large = true;
    return false;
  }
  if (t->request->error_for_status && is_error_status(status)) {
    t->error_status = true;
    return true;
  }
  if (!t->request->on_response) return true;
  return t->request->on_response(status, declared);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->began && !begin_body(t)) {
    t->stopped = true;
    return 0;
  }
  t->body_bytes += len;
  if (t->request->max_body && t->body_bytes > *t->request->max_body) {
    t->too_large = true;
    t->stopped = true;
    return 0;
  }
  if (t->error_status && t->request->on_data) return len;  // an error page is not the body asked for
  if (t->request->on_data) {
    if (!t->request->on_data(data, len)) {
      t->stopped = true;
      return 0;
    }
  } else {
    t->response->body.append(data, len);
  }
  return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response->headers.clear();  // a new response after a redirect
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  t->response->headers.emplace_back(std::move(name), std::string(value));
  return len;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancel && t->request->cancel->load()) {
    t->stopped = true;
    return 1;
  }
  if (t->request->on_progress)
    t->request->on_progress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total > 0 ? total : 0));
  return 0;
}

}  // namespace

std::vector<std::string> Response::header_values(std::string_view name) const {
  std::vector<std::string> out;
  std::string n = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == n) out.push_back(v);
  return out;
}

const char* reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

std::string status_error_text(long status, const std::string& url) {
  const char* kind = status >= 500 ? "server" : "client";
  std::string phrase = reason_phrase(status);
  return fmt::format("HTTP status {} error ({}{}{}) for url ({})", kind, status, phrase.empty() ? "" : " ", phrase,
                     url);
}

util::Result<std::string> parse_proxy(const std::string& text) {
  global_init();
  auto try_parse = [](const std::string& t) -> std::optional<std::string> {
    if (t.find("://") == std::string::npos) return std::nullopt;
    CURLU* h = curl_url();
    std::optional<std::string> out;
    if (curl_url_set(h, CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
      char* full = nullptr;
      if (curl_url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
      curl_free(full);
    }
    curl_url_cleanup(h);
    return out;
  };
  if (auto p = try_parse(text)) return *p;
  if (auto p = try_parse("http://" + text)) return *p;
  return util::failure("builder error: invalid proxy address " + text, util::FailureKind::invalid);
}

util::Result<HttpClient> http_client(const runtime::AppHandle& app, std::uint64_t timeout_seconds) {
  ClientConfig config;
  config.user_agent = "Tessary/" + std::string(runtime::kVersion);
  config.timeout = std::chrono::seconds(timeout_seconds);
  config.allow_loopback_http = app && app->endpoints().allow_loopback_http;
  auto s = settings::load_settings();
  if (s.proxy) {
    auto p = parse_proxy(*s.proxy);
    if (!p) return std::move(p).failure();
    config.proxy = std::move(*p);
  }
  return HttpClient(std::move(config));
}

HttpResult<Response> HttpClient::perform(const Request& request) const {
  global_init();
  auto parts = url_parts(request.url);
  if (!parts) return HttpError{HttpError::Kind::build, "builder error: invalid URL " + request.url};
  bool http_ok = config_.allow_loopback_http && is_loopback(parts->host);
  if (parts->scheme != "https" && !(parts->scheme == "http" && http_ok))
    return HttpError{HttpError::Kind::build, "builder error: only HTTPS addresses are allowed: " + request.url};

  CURL* curl = curl_easy_init();
  if (!curl) return HttpError{HttpError::Kind::build, "builder error: cannot create a transfer"};
  Response response;
  Transfer transfer{&request, &response, curl};
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());

  const char* protocols = http_ok ? "http,https" : "https";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.timeout.count() * 1000));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (config_.proxy) curl_easy_setopt(curl, CURLOPT_PROXY, config_.proxy->c_str());
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) response.url = effective;
  else response.url = request.url;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (transfer.stopped && request.cancel && request.cancel->load())
    return HttpError{HttpError::Kind::canceled, "canceled"};
  if (transfer.too_large) {
    return HttpError{HttpError::Kind::too_large,
                     fmt::format("error decoding response body for url ({}): the body exceeds {} bytes", request.url,
                                 *request.max_body)};
  }
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.stopped)) {
    std::string text = error[0] ? error : curl_easy_strerror(rc);
    return HttpError{HttpError::Kind::send, fmt::format("error sending request for url ({}): {}", request.url, text), 0,
                     static_cast<int>(rc)};
  }
  if (rc != CURLE_OK) return HttpError{HttpError::Kind::canceled, "canceled"};
  if (request.error_for_status && is_error_status(response.status))
    return HttpError{HttpError::Kind::status, status_error_text(response.status, response.url), response.status};
  if (!transfer.began && request.on_response) {
    // An empty body: the response is announced now.
    std::optional<std::uint64_t> declared;
    for (const auto& v : response.header_values("content-length")) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec == std::errc() && end == v.data() + v.size()) declared = n;
    }
    if (!request.on_response(response.status, declared)) return HttpError{HttpError::Kind::canceled, "canceled"};
  }
  return response;
}

namespace {

// A request running on the blocking pool. The awaiting side may leave first (it was cancelled);
// the transfer then stops at its next progress check and calls none of the caller's callbacks.
struct PendingFetch {
  explicit PendingFetch(const boost::asio::any_io_executor& ex) : done(ex, 1) {}
  std::mutex mutex;
  bool abandoned = false;  // under `mutex`
  std::atomic<bool> stop{false};
  Request request;  // the caller's, its callbacks called under `mutex`
  HttpResult<Response> result = HttpError{};
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;

  void abandon() {
    std::lock_guard lock(mutex);
    abandoned = true;
    stop = true;
  }
};

// The request as the blocking side runs it: the caller's callbacks behind the abandon check, the
// caller's cancel flag read only while the caller waits.
Request guarded_request(const std::shared_ptr<PendingFetch>& pending) {
  const Request& asked = pending->request;
  Request r = asked;  // every setting; the callbacks and the cancel flag are replaced below
  r.on_data = nullptr;
  r.on_response = nullptr;
  r.cancel = &pending->stop;
  PendingFetch* p = pending.get();  // the blocking task keeps it alive
  if (asked.on_data)
    r.on_data = [p](const char* data, size_t size) {
      std::lock_guard lock(p->mutex);
      return !p->abandoned && p->request.on_data(data, size);
    };
  if (asked.on_response)
    r.on_response = [p](long status, std::optional<std::uint64_t> length) {
      std::lock_guard lock(p->mutex);
      return !p->abandoned && p->request.on_response(status, length);
    };
  r.on_progress = [p](std::uint64_t received, std::uint64_t total) {
    std::lock_guard lock(p->mutex);
    if (p->abandoned) return;
    if (p->request.cancel && p->request.cancel->load()) p->stop = true;
    if (p->request.on_progress) p->request.on_progress(received, total);
  };
  return r;
}

}  // namespace

boost::asio::awaitable<HttpResult<Response>> fetch(const runtime::AppHandle& app, HttpClient client, Request request) {
  auto pending = std::make_shared<PendingFetch>(app->runtime().get_executor());
  pending->request = std::move(request);
  boost::asio::post(app->blocking(), [pending, client = std::move(client), run = guarded_request(pending)] {
    HttpResult<Response> result = client.perform(run);
    {
      std::lock_guard lock(pending->mutex);
      pending->result = std::move(result);
    }
    pending->done.try_send(boost::system::error_code{});
  });
  // Leaving early, by cancellation or otherwise, stops the transfer.
  struct Abandon {
    std::shared_ptr<PendingFetch> p;
    ~Abandon() { p->abandon(); }
  } abandon{pending};
  auto [ec] = co_await pending->done.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return HttpError{HttpError::Kind::canceled, "canceled"};
  std::lock_guard lock(pending->mutex);
  co_return std::move(pending->result);
}

}  // namespace tessary::net
