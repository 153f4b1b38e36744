#pragma once
// The shared HTTP client on libcurl: user agent "Tessary/<version>", a total time-out, the proxy
// from the settings (else the environment's proxy variables), redirects, certificate checks always
// on. HTTPS only; plain HTTP only to loopback hosts and only where the application allows it
// (the test host). Requests block: run them on the blocking pool (`fetch` does that).
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"
#include "runtime/app.hpp"

namespace tessary::net {

struct ClientConfig {
  std::string user_agent;
  std::chrono::seconds timeout{20};
  std::optional<std::string> proxy;  // a parsed proxy URL; none = the environment's
  bool allow_loopback_http = false;
};

struct Response {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string url;                                           // after redirects
  // All values of one header.
  std::vector<std::string> header_values(std::string_view name) const;
};

// The failure of a request: `kind` says whether it could not be sent/answered or the status was
// an error; `text` is the client's own wording.
struct HttpError {
  enum class Kind { build, send, status, canceled, too_large } kind = Kind::send;
  std::string text;
  long status = 0;
  int curl_code = 0;  // libcurl's result code for a request that could not be sent, else 0
};

template <class T>
using HttpResult = util::Result<T, HttpError>;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Streamed bodies: when set, the body goes here instead of Response::body; return false to stop.
  std::function<bool(const char* data, size_t size)> on_data;
  // Called once when the final response's body begins (or, without a body, when it ended) and its
  // status is accepted: the status and the declared body length. Return false to stop.
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_response;
  // Progress of the download: received bytes and total (0 when unknown).
  std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
  const std::atomic<bool>* cancel = nullptr;
  // Status 400..599 is an error (with the client's status text) unless this is false; the body of
  // such an answer is then not handed to `on_data`.
  bool error_for_status = true;
  // At most this many body bytes, counted after content decoding (an error page's too): a longer
  // body, or a declared length above it, ends the request with an error of kind `too_large`.
  // (libcurl itself refuses more than 300 KiB of response headers.)
  std::optional<std::uint64_t> max_body = std::nullopt;
};

class HttpClient {
 public:
  explicit HttpClient(ClientConfig config) : config_(std::move(config)) {}
  const ClientConfig& config() const { return config_; }
  // Blocking.
  HttpResult<Response> perform(const Request& request) const;

 private:
  ClientConfig config_;
};

// Builds a client with the settings read afresh; the error is the client's own text.
util::Result<HttpClient> http_client(const runtime::AppHandle& app, std::uint64_t timeout_seconds);

// Parses a proxy text: as a URL, else once more with "http://" in front; the error text otherwise.
util::Result<std::string> parse_proxy(const std::string& text);

// Runs a request on the blocking pool and resumes on the runtime.
boost::asio::awaitable<HttpResult<Response>> fetch(const runtime::AppHandle& app, HttpClient client, Request request);

// "HTTP status client error (404 Not Found) for url (https://...)"
std::string status_error_text(long status, const std::string& url);

// The standard reason phrase of an HTTP status ("Not Found"); "" for a status without one.
const char* reason_phrase(long status);

}  // namespace tessary::net
