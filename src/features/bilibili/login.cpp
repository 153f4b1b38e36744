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
#include "core/net/http_failure.hpp"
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
boost::asio::awaitable<util::Result<net::Response>> get(const runtime::AppHandle& app, const net::HttpClient& client,
                                                        const BilibiliEndpoints& endpoints, std::string url,
                                                        std::string_view failure_key) {
  net::Request request;
  request.url = url;
  request.headers = {{"Referer", endpoints.main_site_root}};
  request.error_for_status = false;
  auto result = co_await net::fetch(app, client, std::move(request));
  if (!result)
    co_return util::failure(msg(failure_key, "error", net::describe_http_error(result.failure(), url)),
                            util::FailureKind::network);
  auto& response = *result;
  if (!is_2xx(response.status))
    co_return util::failure(msg(failure_key, "error", http_status_text(response.status)), util::FailureKind::network);
  co_return std::move(response);
}

}  // namespace

std::string write_login_qr_payload(const LoginQrPayload& payload) { return json::to_json(payload); }

util::Result<std::string> login_qr_svg(std::string_view text) {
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
    return util::failure(e.what(), util::FailureKind::invalid);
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

util::Result<std::string> render_login_qr(std::string_view text) {
  auto svg = login_qr_svg(text);
  if (!svg) return util::failure(msg("backend.bilibili.login.qr_generate_failed", "error", svg.error()), svg.kind());
  return "data:image/svg+xml;base64," + base64(*svg);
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
  auto parsed = net::parse_url(url);
  if (!parsed) return;
  CookieMap source;
  for (auto& [k, v] : net::parse_form_urlencoded(parsed->query.value_or(""))) source[k] = v;
  copy_known_cookies(login, std::move(source));
}

boost::asio::awaitable<util::Result<>> run_qr_login(runtime::AppHandle app, std::string job_id, fs::path cookie_file) {
  const BilibiliEndpoints endpoints = bilibili_endpoints(app);
  // One client for the whole login; every request has a time limit so a login never hangs.
  const net::HttpClient client = bilibili_http_client(app, kPassportRequestTimeout);

  // Generate.
  auto generated = co_await get(app, client, endpoints,
                                endpoints.passport_base + "/x/passport-login/web/qrcode/generate?source=main-fe-header",
                                "backend.bilibili.login.fetch_login_url_failed");
  if (!generated) co_return std::move(generated).failure();
  json::Value body;
  try {
    body = json::parse(generated->body);
  } catch (const json::ParseError& e) {
    co_return util::failure(msg("backend.bilibili.login.parse_login_url_failed", "error", e.what()));
  }
  auto code = json_i64(json_at(body, {"code"}));
  if (!code || *code != 0) {
    const json::Value* message = json_at(body, {"message"});
    std::string text =
        message && message->is_string() ? message->as_string() : msg("backend.bilibili.login.unknown_error");
    co_return util::failure(msg("backend.bilibili.login.login_url_api_failed", "message", text));
  }
  const std::string* qr_url = non_empty_string(json_at(body, {"data", "url"}));
  if (!qr_url) co_return util::failure(msg("backend.bilibili.login.missing_qr_url"));
  const std::string* qr_key_value = non_empty_string(json_at(body, {"data", "qrcode_key"}));
  if (!qr_key_value) co_return util::failure(msg("backend.bilibili.login.missing_qr_key"));
  const std::string qr_key = *qr_key_value;

  // Show.
  auto image = render_login_qr(*qr_url);
  if (!image) co_return std::move(image).failure();
  try {
    app->emit("bbdown-login-qr", write_login_qr_payload({job_id, *image}));
  } catch (...) {
  }

  // Poll.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  CookieMap login;
  std::uint32_t polls = 0;
  for (;;) {
    if (polls >= kQrPollLimit) co_return util::failure(msg("backend.bilibili.login.qr_timeout"));
    ++polls;
    timer.expires_after(endpoints.poll_interval);
    co_await timer.async_wait(boost::asio::use_awaitable);

    auto address = net::parse_url(endpoints.passport_base + "/x/passport-login/web/qrcode/poll");
    if (!address)
      co_return util::failure(msg("backend.bilibili.login.parse_poll_url_failed", "error",
                                  "invalid URL: " + endpoints.passport_base + "/x/passport-login/web/qrcode/poll"));
    address->query = net::serialize_form_urlencoded({{"qrcode_key", qr_key}, {"source", "main-fe-header"}});
    auto polled = co_await get(app, client, endpoints, address->serialize(), "backend.bilibili.login.poll_failed");
    if (!polled) co_return std::move(polled).failure();
    const net::Response& response = *polled;

    CookieMap from_headers;
    for (auto& [name, value] : response_cookies(response)) from_headers[name] = value;
    login.clear();
    copy_known_cookies(login, std::move(from_headers));

    json::Value answer;
    try {
      answer = json::parse(response.body);
    } catch (const json::ParseError& e) {
      co_return util::failure(msg("backend.bilibili.login.parse_poll_failed", "error", e.what()));
    }
    auto poll_code = json_i64(json_at(answer, {"data", "code"}));
    if (!poll_code) co_return util::failure(msg("backend.bilibili.login.missing_poll_code"));
    if (const std::string* url = non_empty_string(json_at(answer, {"data", "url"}))) url_query_cookies(login, *url);

    if (*poll_code == 86101 || *poll_code == 86090) continue;
    if (*poll_code == 86038) co_return util::failure(msg("backend.bilibili.login.qr_expired"));
    if (*poll_code != 0)
      co_return util::failure(msg("backend.bilibili.login.login_failed_with_code", "code", fmt::to_string(*poll_code)));
    break;
  }

  // Complete, verify, save.
  if (!has_required_cookies(login)) co_return util::failure(msg("backend.bilibili.login.poll_cookie_incomplete"));
  const std::string cookie_line = build_cookie_string(login);
  auto valid = co_await validate_bilibili_cookie(app, client, endpoints, cookie_line);
  if (!valid) co_return valid;
  co_return write_bbdown_data(cookie_file, cookie_line);
}

boost::asio::awaitable<void> report_qr_login(runtime::AppHandle app, std::string job_id, fs::path cookie_file) {
  util::Result<> login;
  try {
    login = co_await run_qr_login(app, job_id, std::move(cookie_file));
  } catch (const std::exception& e) {
    login = util::failure(e.what());
  }
  JobState state{job_id, deps::ToolName::bbdown, JobStateKind::completed, 0,
                 msg("backend.bilibili.login.login_success")};
  if (!login) {
    state.state = JobStateKind::failed;
    state.exit_code.reset();
    state.message = msg("backend.bilibili.login.login_not_signed_in", "error", login.error());
  }
  emit_job_state(app, state);
}

util::Result<std::string> bilibili_login_start(const runtime::AppHandle& app) {
  auto bbdown = deps::resolve_tool(deps::ToolName::bbdown);
  if (!bbdown) return util::failure(msg("backend.bilibili.commands.bbdown_not_found"), util::FailureKind::missing);
  auto found = bbdown_directory(bbdown->path);
  if (!found) return std::move(found).failure();
  const fs::path folder = *found;
  if (auto made = util::create_dirs(folder, 0755); !made) return std::move(made).failure();
  const fs::path cookie_file = folder / std::string(kBbdownDataName);
  // A stale image of BBDown's own login; whatever happens is ignored.
  ::unlink((folder / "qrcode.png").c_str());

  std::string job_id = new_uuid_v4();
  emit_job_state(app, {job_id, deps::ToolName::bbdown, JobStateKind::running, std::nullopt,
                       msg("backend.bilibili.login.running")});
  boost::asio::co_spawn(app->runtime(), report_qr_login(app, job_id, cookie_file), boost::asio::detached);
  return job_id;
}

}  // namespace tessary::bilibili
