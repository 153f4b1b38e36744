#pragma once
// BBDown.data, the file in BBDown's folder from which BBDown reads the bilibili login: one line
// of name=value pairs joined by ";", UTF-8, no line break at the end.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/util/result.hpp"
#include "core/jobs/job_state.hpp"

namespace tessary::bilibili {

using CookieMap = std::map<std::string, std::string>;

// The names ever written, in the order of the pairs in the file.
inline constexpr std::array<std::string_view, 7> KNOWN_COOKIE_NAMES = {
    "SESSDATA", "bili_jct", "DedeUserID", "DedeUserID__ckMd5", "sid", "buvid3", "buvid4"};

inline constexpr std::string_view kBbdownDataName = "BBDown.data";

// The folder of the BBDown executable, links followed; the translated
// "Unable to determine the BBDown directory" when the path has no parent.
util::Result<std::filesystem::path> bbdown_directory(const std::filesystem::path& executable);

// "name=value" of the known names present, in KNOWN_COOKIE_NAMES order, commas as "%2C".
std::vector<std::string> known_cookie_pairs(const CookieMap& cookies);
// The pairs joined by ";": the file's content.
std::string build_cookie_string(const CookieMap& cookies);

// Replaces the file through a temporary sibling "BBDown.data.<uuid>.tmp" (mode 0600, fsynced,
// renamed, the folder fsynced; the temporary removed on failure), or the translated failure.
util::Result<> write_bbdown_data(const std::filesystem::path& target, std::string_view cookie_line);

// The stored line, outer white space removed, when the file is UTF-8 and holds the required
// cookies; none on any problem.
std::optional<std::string> read_bbdown_cookie(const std::filesystem::path& file);

// Pairs split at ";" and the first "=", name and value trimmed; the later of a name wins.
CookieMap parse_cookie_text(std::string_view text);

// SESSDATA, bili_jct and DedeUserID present with non-empty values.
bool has_required_cookies(const CookieMap& cookies);

// Deletes BBDown.data in the folder; a missing file or folder is fine. Else the translated failure.
util::Result<> delete_bbdown_data(const std::filesystem::path& folder);

// Whether a text may go into an HTTP header value or the one-line file: no control characters
// other than the tab.
bool is_safe_cookie_text(std::string_view text);

using jobs::new_uuid_v4;

}  // namespace tessary::bilibili
