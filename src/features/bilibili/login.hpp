#pragma once
// The QR-code login: a background job that asks the passport service for a login QR code, shows
// it to the page, polls until the user confirmed, checks the cookies online and writes them to
// BBDown.data. It reports through "bbdown-login-qr" and "job-state" only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"
#include "core/deps/tool_name.hpp"
#include "core/jobs/job_state.hpp"
#include "base/json/codec.hpp"
#include "core/net/http.hpp"
#include "features/bilibili/cookie_file.hpp"
#include "runtime/app.hpp"

namespace tessary::bilibili {

struct LoginQrPayload {
  std::string job_id;
  std::string data_url;
};
TESSARY_JSON_RECORD(LoginQrPayload, job_id, data_url)

using jobs::JobIdResponse;
using jobs::JobState;
using jobs::JobStateKind;

// The polls of one login before it gives up.
inline constexpr std::uint32_t kQrPollLimit = 180;
// The time limit of every passport request of a login.
inline constexpr std::chrono::seconds kPassportRequestTimeout{20};

std::string write_login_qr_payload(const LoginQrPayload& payload);

// The QR code of a text (level M, quiet zone 4, modules of ceil(320 / (n + 8)) units, black on
// white) as "data:image/svg+xml;base64,..."; the translated failure otherwise.
util::Result<std::string> render_login_qr(std::string_view text);
// The SVG image alone, or the encoder's own text when the text does not fit a QR code.
util::Result<std::string> login_qr_svg(std::string_view text);

// The (name, value) pairs of the Set-Cookie headers, in order; lines that do not parse are skipped.
std::vector<std::pair<std::string, std::string>> response_cookies(const net::Response& response);
// Copies the known names with non-empty values that are safe in a header and in the file.
void copy_known_cookies(CookieMap& login, CookieMap source);
// The known cookies in the query of an absolute URL; nothing when it does not parse.
void url_query_cookies(CookieMap& login, std::string_view url);

// The login proper, or its translated failure.
boost::asio::awaitable<util::Result<>> run_qr_login(runtime::AppHandle app, std::string job_id,
                                                    std::filesystem::path cookie_file);
// Runs the login and emits its one final "job-state".
boost::asio::awaitable<void> report_qr_login(runtime::AppHandle app, std::string job_id,
                                             std::filesystem::path cookie_file);

// The body of `bilibili_login_start`: the new job id, or the failure.
util::Result<std::string> bilibili_login_start(const runtime::AppHandle& app);

}  // namespace tessary::bilibili
