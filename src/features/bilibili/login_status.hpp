#pragma once
// The bilibili endpoints, the online check of a cookie line and the login status command.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "base/util/result.hpp"
#include "core/net/http.hpp"
#include "runtime/app.hpp"

// Service addresses; a build may set others.
#ifndef TESSARY_BILIBILI_PASSPORT_BASE_URL
#define TESSARY_BILIBILI_PASSPORT_BASE_URL "https://passport.bilibili.com"
#endif
#ifndef TESSARY_BILIBILI_API_BASE_URL
#define TESSARY_BILIBILI_API_BASE_URL "https://api.bilibili.com"
#endif
#ifndef TESSARY_BILIBILI_MAIN_SITE_URL
#define TESSARY_BILIBILI_MAIN_SITE_URL "https://www.bilibili.com/"
#endif

namespace tessary::bilibili {

inline constexpr std::string_view BILIBILI_BROWSER_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

struct BilibiliEndpoints {
  std::string passport_base;   // no trailing "/"
  std::string api_base;        // no trailing "/"
  std::string main_site_root;  // the Referer
  std::chrono::milliseconds poll_interval{1000};
};

// The build's addresses; the test host may replace them through TESSARY_BILIBILI_PASSPORT_BASE,
// TESSARY_BILIBILI_API_BASE and TESSARY_BILIBILI_POLL_INTERVAL_MS.
BilibiliEndpoints bilibili_endpoints(const runtime::AppHandle& app);

// A client with the browser user agent and no proxy from the settings.
net::HttpClient bilibili_http_client(const runtime::AppHandle& app, std::chrono::seconds timeout);

// "HTTP 412 Precondition Failed"; "<unknown status code>" as the phrase of a code without one.
std::string http_status_text(long status);

// The member at a path of object keys (the last member of a repeated key); nullptr when absent.
const json::Value* json_at(const json::Value& v, std::initializer_list<std::string_view> path);
// A JSON integer in the signed 64-bit range.
std::optional<std::int64_t> json_i64(const json::Value* v);

// Asks the web interface whether the cookie line is logged in; the translated failure when it is
// not or the answer says nothing. A line with control characters is refused before any request.
boost::asio::awaitable<util::Result<>> validate_bilibili_cookie(const runtime::AppHandle& app,
                                                                const net::HttpClient& client,
                                                                const BilibiliEndpoints& endpoints,
                                                                std::string cookie_line);

// The body of `bilibili_login_status`: true or false, or the failure.
boost::asio::awaitable<util::Result<bool>> bilibili_login_status(runtime::AppHandle app);

}  // namespace tessary::bilibili
