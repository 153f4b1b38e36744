/*
 * Answers whether the cookie saved beside BBDown still counts as a bilibili login. The status call
 * finds BBDown, reads the cookie line from its folder, builds endpoints and an HTTP client, and
 * awaits the online check with them. That check sends one request and turns each problem into a
 * translated failure, of which the status call keeps just the fact that there was one. No result
 * is stored here, so a later call goes through all the steps again.
 */
#include "features/bilibili/login_status.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "core/net/http_failure.hpp"
#include "features/bilibili/cookie_file.hpp"

namespace tessary::bilibili {

namespace {

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

BilibiliEndpoints bilibili_endpoints(const runtime::AppHandle& app) {
  BilibiliEndpoints e;
  e.passport_base = TESSARY_BILIBILI_PASSPORT_BASE_URL;
  e.api_base = TESSARY_BILIBILI_API_BASE_URL;
  e.main_site_root = TESSARY_BILIBILI_MAIN_SITE_URL;
  // A null handle leaves the build's addresses and the default interval in place.
  if (app) {
    const auto& overrides = app->endpoints();
    if (auto v = overrides.get("TESSARY_BILIBILI_PASSPORT_BASE")) e.passport_base = *v;
    if (auto v = overrides.get("TESSARY_BILIBILI_API_BASE")) e.api_base = *v;
    if (auto v = overrides.get("TESSARY_BILIBILI_POLL_INTERVAL_MS")) {
      char* end = nullptr;
      unsigned long ms = std::strtoul(v->c_str(), &end, 10);
      // strtoul leaves `end` at the first character it did not read, so trailing text rejects the
      // value: "250" gives 250 ms, while "250ms" stops at "m" and keeps the default of 1000 ms.
      if (end && *end == '\0') e.poll_interval = std::chrono::milliseconds(ms);
    }
  }
  // Runs after the overrides so that replaced addresses are covered too. Request paths are
  // appended with their own "/", and a kept slash would give "//x/web-interface/nav". The main
  // site address is sent whole as the Referer and keeps its slash.
  e.passport_base = without_trailing_slash(e.passport_base);
  e.api_base = without_trailing_slash(e.api_base);
  return e;
}

net::HttpClient bilibili_http_client(const runtime::AppHandle& app, std::chrono::seconds timeout) {
  net::ClientConfig config;
  config.user_agent = std::string(BILIBILI_BROWSER_USER_AGENT);
  config.timeout = timeout;
  // The handle is tested before it is followed, so a null one gives false.
  config.allow_loopback_http = app && app->endpoints().allow_loopback_http;
  return net::HttpClient(std::move(config));
}

std::string http_status_text(long status) {
  const std::string_view phrase = net::reason_phrase(status);
  // Pads the code to three digits: 42, if it has no phrase, gives "HTTP 042 <unknown status
  // code>".
  return fmt::format("HTTP {:03} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

// Descends one object per key. The result points into `v`, so it must not be used after `v` is
// changed or destroyed. An empty path returns `v` itself.
const json::Value* json_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value* at = &v;
  for (auto key : path) {
    if (!at->is_object()) return nullptr;
    const json::Value* next = nullptr;
    // The scan does not stop at a match, which is what lets a later duplicate win: {"a":1,"a":2}
    // yields 2.
    for (const auto& m : at->as_object())
      if (m.key == key) next = &m.value;
    if (!next) return nullptr;
    at = next;
  }
  return at;
}

std::optional<std::int64_t> json_i64(const json::Value* v) {
  // Taking null here lets a caller pass the result of json_at straight in.
  if (!v) return std::nullopt;
  if (v->kind() == json::Kind::int_) return v->as_int();
  // The range is tested before the cast: 9223372036854775807 is returned, 9223372036854775808
  // gives nullopt.
  if (v->kind() == json::Kind::uint &&
      v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_uint());
  return std::nullopt;
}

// The three reference parameters are used across a suspension, so the caller must keep them alive
// until the awaited check ends.
boost::asio::awaitable<util::Result<>> validate_bilibili_cookie(const runtime::AppHandle& app,
                                                                const net::HttpClient& client,
                                                                const BilibiliEndpoints& endpoints,
                                                                std::string cookie_line) {
  auto failed = [](std::string_view error, util::FailureKind kind) {
    return util::failure(i18n::translate_message("backend.bilibili.login.validate_cookie_failed", {{"error", error}}),
                         kind);
  };
  // A line break would end the header and start another one.
  if (!is_safe_cookie_text(cookie_line))
    co_return failed("invalid HTTP header value: control characters in Cookie", util::FailureKind::invalid);
  net::Request request;
  // Kept as a separate string because the request is moved into the fetch, and the error text
  // still needs the address.
  const std::string url = endpoints.api_base + "/x/web-interface/nav";
  request.url = url;
  request.headers = {{"Cookie", cookie_line}, {"Referer", endpoints.main_site_root}};
  // The status is judged below instead, so a refusal can be reported in the wording of
  // http_status_text.
  request.error_for_status = false;
  auto result = co_await net::fetch(app, client, std::move(request));
  if (!result) co_return failed(net::describe_http_error(result.failure(), url), util::FailureKind::network);
  const auto& response = *result;
  if (response.status < 200 || response.status > 299)
    co_return failed(http_status_text(response.status), util::FailureKind::network);
  // Declared outside the try block because `is_login` points into it later.
  json::Value body;
  try {
    body = json::parse(response.body);
  } catch (const json::ParseError& e) {
    co_return util::failure(
        i18n::translate_message("backend.bilibili.login.parse_validate_result_failed", {{"error", e.what()}}),
        util::FailureKind::network);
  }
  // A missing member, or one that is not a boolean, counts as not logged in:
  // {"data":{"isLogin":1}} is refused just like false.
  const json::Value* is_login = json_at(body, {"data", "isLogin"});
  if (!is_login || !is_login->is_bool() || !is_login->as_bool())
    co_return util::failure(i18n::translate_message("backend.bilibili.login.cookie_incomplete"));
  co_return util::Result<>();
}

// The handle is taken by value so that the coroutine holds its own copy while suspended.
boost::asio::awaitable<util::Result<bool>> bilibili_login_status(runtime::AppHandle app) {
  auto bbdown = deps::resolve_tool(deps::ToolName::bbdown);
  if (!bbdown)
    co_return util::failure(i18n::translate_message("backend.bilibili.commands.bbdown_not_found"),
                            util::FailureKind::missing);
  auto folder = bbdown_directory(bbdown->path);
  if (!folder) co_return std::move(folder).failure();
  auto line = read_bbdown_cookie(*folder / std::string(kBbdownDataName));
  // No readable cookie is an ordinary "false", answered without a request, whereas a missing
  // BBDown above is a failure.
  if (!line) co_return false;
  const BilibiliEndpoints endpoints = bilibili_endpoints(app);
  const net::HttpClient client = bilibili_http_client(app, std::chrono::seconds(5));
  // Whatever the check finds wrong (no network included), the answer is "not logged in".
  auto valid = co_await validate_bilibili_cookie(app, client, endpoints, *line);
  co_return valid.ok();
}

}  // namespace tessary::bilibili
