#pragma once

// Masking secrets in tool output, command lines and diagnostics. Best-effort: only the forms
// recognised here are masked. All functions are pure and safe to call from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessary::redaction {

inline constexpr std::string_view mask = "***";
inline constexpr std::string_view home_placeholder = "$HOME";

// Keys whose values redact_secrets masks, in search order.
inline constexpr std::array<std::string_view, 14> SECRET_KEYS = {
    "SESSDATA", "bili_jct", "access_token", "refresh_token", "authorization",
    "proxy-authorization", "password", "passwd", "passkey", "api_key",
    "api-key", "cookies", "cookie", "token"};

// Query parameter names (lower case, "-" as "_") whose values redact_urls masks.
inline constexpr std::array<std::string_view, 14> QUERY_SECRET_NAMES = {
    "token", "passwd", "apikey", "secret", "cookie", "passkey", "authkey",
    "api_key", "password", "sessdata", "bili_jct", "access_token", "refresh_token",
    "authorization"};

inline constexpr std::array<std::string_view, 6> URL_PREFIXES = {
    "http://", "https://", "ftp://", "sftp://", "udp://", "magnet:"};

// Removes terminal control sequences (escape, "[", up to the first ASCII letter), masks the
// values written after the secret keys as key, "=" or ":", value, and masks the password of
// every URL written with "scheme://user:password@" (see mask_url_passwords).
std::string redact_secrets(std::string_view text);

// Masks the credentials and the secret query values of every URL in the text; everything else,
// and every URL without anything to mask, stays byte for byte.
std::string redact_urls(std::string_view text);

// redact_urls(redact_secrets(text)), then every occurrence of the home folder (when given and
// not empty) replaced by "$HOME".
std::string redact_for_export(std::string_view text, std::optional<std::string_view> home);

// One URL: "***" as user name and no password, secret query values masked, the tracker URLs of
// a magnet link (when not nested) masked in turn. Unparsable or unchanged input comes back as is.
std::string redact_one_url(std::string_view url, bool nested);

// One decoded query pair; sets `changed` when the value was replaced.
std::pair<std::string, std::string> mask_query_pair(std::pair<std::string, std::string> pair,
                                                    bool is_magnet, bool nested, bool& changed);

// Replaces the password in "scheme://user:password@host" forms by "***", keeping every other
// byte; works on text that a URL parser would refuse too.
std::string mask_url_passwords(std::string_view text);

// The home folder for redact_for_export from the value of HOME (or USERPROFILE): nothing when
// unset, empty, "/" or not valid UTF-8; trailing slashes are dropped.
std::optional<std::string> export_home_folder(const char* home_value);

}  // namespace tessary::redaction
