#include "features/bilibili/login.hpp"

#include <unistd.h>

#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "core/net/url.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "features/bilibili/login_status.hpp"

namespace tessary::bilibili {

namespace fs = std::filesystem;
using jobs::emit_job_state;

namespace {

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::string msg(std::string_view key) { return i18n::translate_message(key); }
std::string msg(std::string_view key, std::string_view name, std::string_view value) {
  return i18n::translate_message(key, {{name, value}});
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

const std::string* non_empty_string(const json::Value* v) {
  if (!v || !v->is_string() || v->as_string().empty()) return nullptr;
  return &v->as_string();
}

// A GET with the Referer of the main site; the failure text of `failure_key` when it cannot be
// sent or answered or its status is not 2xx.
boost::asio::awaitable<std::variant<net::Response, std::string>> get(const runtime::AppHandle& app,
                                                                     const net::HttpClient& client,
                                                                     const BilibiliEndpoints& endpoints,
                                                                     std::string url, std::string_view failure_key) {
  using Result = std::variant<net::Response, std::string>;
  net::Request request;
  request.url = std::move(url);
  request.headers = {{"Referer", endpoints.main_site_root}};
  request.error_for_status = false;
  auto result = co_await net::fetch(app, client, std::move(request));
  if (!result) co_return Result(msg(failure_key, "error", result.error()));
  auto& response = *result;
  if (!is_2xx(response.status)) co_return Result(msg(failure_key, "error", http_status_text(response.status)));
  co_return Result(std::move(response));
}

}  // namespace

std::string write_login_qr_payload(const LoginQrPayload& payload) { return json::to_json(payload); }

std::optional<std::string> login_qr_svg(std::string_view text, std::string* error) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  std::optional<QrCode> qr;
  try {
    std::vector<QrSegment> segments;
    if (text.find('\0') == std::string_view::npos) {
      segments = QrSegment::makeSegments(std::string(text).c_str());
    } else {
      segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    }
    qr.emplace(
        QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false));
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  const int n = qr->getSize();
  const int side = n + 8;
  const int unit = std::max(1, (320 + side - 1) / side);
  const int extent = side * unit;
  std::string path;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (qr->getModule(x, y))
        path += fmt::format("M{} {}h{}v{}h-{}z", (x + 4) * unit, (y + 4) * unit, unit, unit, unit);
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
      "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path fill=\"#000\" d=\"{1}\"/>"
      "</svg>",
      extent, path);
}

RenderedQr render_login_qr(std::string_view text) {
  std::string error;
  auto svg = login_qr_svg(text, &error);
  if (!svg) return {std::nullopt, msg("backend.bilibili.login.qr_generate_failed", "error", error)};
  return {"data:image/svg+xml;base64," + base64(*svg), {}};
}

std::vector<std::pair<std::string, std::string>> response_cookies(const net::Response& response) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : response.header_values("set-cookie")) {
    if (!util::is_valid_utf8(line)) continue;
    std::string_view pair = std::string_view(line).substr(0, line.find(';'));
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = util::trim_unicode(pair.substr(0, eq));
    if (name.empty()) continue;
    out.emplace_back(std::move(name), util::trim_unicode(pair.substr(eq + 1)));
  }
  return out;
}

void copy_known_cookies(CookieMap& login, CookieMap source) {
  for (auto name : KNOWN_COOKIE_NAMES) {
    auto it = source.find(std::string(name));
    if (it == source.end() || it->second.empty()) continue;
    // A control character would break the Cookie header and the one-line file.
    if (!is_safe_cookie_text(it->second)) continue;
    login[std::string(name)] = std::move(it->second);
  }
}

void url_query_cookies(CookieMap& login, std::string_view url) {
  auto parsed = redaction::parse_url(url);
  if (!parsed) return;
  CookieMap source;
  for (auto& [k, v] : redaction::parse_form_urlencoded(parsed->query.value_or(""))) source[k] = v;
  copy_known_cookies(login, std::move(source));
}

boost::asio::awaitable<std::optional<std::string>> run_qr_login(runtime::AppHandle app, std::string job_id,
                                                                fs::path cookie_file) {
  const BilibiliEndpoints endpoints = bilibili_endpoints(app);
  // One client for the whole login; every request has a time limit so a login never hangs.
  const net::HttpClient client = bilibili_http_client(app, kPassportRequestTimeout);

  // Generate.
  auto generated = co_await get(app, client, endpoints,
                                endpoints.passport_base + "/x/passport-login/web/qrcode/generate?source=main-fe-header",
                                "backend.bilibili.login.fetch_login_url_failed");
  if (auto* error = std::get_if<std::string>(&generated)) co_return *error;
  json::Value body;
  try {
    body = json::parse(std::get<net::Response>(generated).body);
  } catch (const json::ParseError& e) {
    co_return msg("backend.bilibili.login.parse_login_url_failed", "error", e.what());
  }
  auto code = json_i64(json_at(body, {"code"}));
  if (!code || *code != 0) {
    const json::Value* message = json_at(body, {"message"});
    std::string text =
        message && message->is_string() ? message->as_string() : msg("backend.bilibili.login.unknown_error");
    co_return msg("backend.bilibili.login.login_url_api_failed", "message", text);
  }
  const std::string* qr_url = non_empty_string(json_at(body, {"data", "url"}));
  if (!qr_url) co_return msg("backend.bilibili.login.missing_qr_url");
  const std::string* qr_key_value = non_empty_string(json_at(body, {"data", "qrcode_key"}));
  if (!qr_key_value) co_return msg("backend.bilibili.login.missing_qr_key");
  const std::string qr_key = *qr_key_value;

  // Show.
  RenderedQr image = render_login_qr(*qr_url);
  if (!image.data_url) co_return image.error;
  try {
    app->emit("bbdown-login-qr", write_login_qr_payload({job_id, *image.data_url}));
  } catch (...) {
  }

  // Poll.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  CookieMap login;
  std::uint32_t polls = 0;
  for (;;) {
    if (polls >= kQrPollLimit) co_return msg("backend.bilibili.login.qr_timeout");
    ++polls;
    timer.expires_after(endpoints.poll_interval);
    co_await timer.async_wait(boost::asio::use_awaitable);

    auto address = redaction::parse_url(endpoints.passport_base + "/x/passport-login/web/qrcode/poll");
    if (!address)
      co_return msg("backend.bilibili.login.parse_poll_url_failed", "error",
                    "invalid URL: " + endpoints.passport_base + "/x/passport-login/web/qrcode/poll");
    address->query = redaction::serialize_form_urlencoded({{"qrcode_key", qr_key}, {"source", "main-fe-header"}});
    auto polled = co_await get(app, client, endpoints, address->serialize(), "backend.bilibili.login.poll_failed");
    if (auto* error = std::get_if<std::string>(&polled)) co_return *error;
    const auto& response = std::get<net::Response>(polled);

    CookieMap from_headers;
    for (auto& [name, value] : response_cookies(response)) from_headers[name] = value;
    login.clear();
    copy_known_cookies(login, std::move(from_headers));

    json::Value answer;
    try {
      answer = json::parse(response.body);
    } catch (const json::ParseError& e) {
      co_return msg("backend.bilibili.login.parse_poll_failed", "error", e.what());
    }
    auto poll_code = json_i64(json_at(answer, {"data", "code"}));
    if (!poll_code) co_return msg("backend.bilibili.login.missing_poll_code");
    if (const std::string* url = non_empty_string(json_at(answer, {"data", "url"}))) url_query_cookies(login, *url);

    if (*poll_code == 86101 || *poll_code == 86090) continue;
    if (*poll_code == 86038) co_return msg("backend.bilibili.login.qr_expired");
    if (*poll_code != 0)
      co_return msg("backend.bilibili.login.login_failed_with_code", "code", fmt::to_string(*poll_code));
    break;
  }

  // Complete, verify, save.
  if (!has_required_cookies(login)) co_return msg("backend.bilibili.login.poll_cookie_incomplete");
  const std::string cookie_line = build_cookie_string(login);
  if (auto failure = co_await validate_bilibili_cookie(app, client, endpoints, cookie_line)) co_return failure;
  if (auto failure = write_bbdown_data(cookie_file, cookie_line)) co_return failure;
  co_return std::nullopt;
}

boost::asio::awaitable<void> report_qr_login(runtime::AppHandle app, std::string job_id, fs::path cookie_file) {
  std::optional<std::string> failure;
  try {
    failure = co_await run_qr_login(app, job_id, std::move(cookie_file));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  JobState state{job_id, deps::ToolName::bbdown, JobStateKind::completed, 0,
                 msg("backend.bilibili.login.login_success")};
  if (failure) {
    state.state = JobStateKind::failed;
    state.exit_code.reset();
    state.message = msg("backend.bilibili.login.login_not_signed_in", "error", *failure);
  }
  emit_job_state(app, state);
}

LoginStart bilibili_login_start(const runtime::AppHandle& app) {
  auto bbdown = deps::resolve_tool(deps::ToolName::bbdown);
  if (!bbdown) return {std::nullopt, msg("backend.bilibili.commands.bbdown_not_found")};
  auto folder_or_error = bbdown_directory(bbdown->path);
  if (auto* error = std::get_if<std::string>(&folder_or_error)) return {std::nullopt, *error};
  const fs::path folder = std::get<fs::path>(folder_or_error);
  if (auto made = util::create_dirs(folder, 0755); !made) return {std::nullopt, made.error()};
  const fs::path cookie_file = folder / std::string(kBbdownDataName);
  // A stale image of BBDown's own login; whatever happens is ignored.
  ::unlink((folder / "qrcode.png").c_str());

  std::string job_id = new_uuid_v4();
  emit_job_state(app, {job_id, deps::ToolName::bbdown, JobStateKind::running, std::nullopt,
                       msg("backend.bilibili.login.running")});
  boost::asio::co_spawn(app->runtime(), report_qr_login(app, job_id, cookie_file), boost::asio::detached);
  return {std::move(job_id), {}};
}

}  // namespace tessary::bilibili
