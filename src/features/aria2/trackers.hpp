#pragma once
// The public tracker list: download, filtering, the JSON cache in <app data>/aria2 and its
// freshness rule, and the command aria2_tracker_list.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/codec.hpp"
#include "base/util/result.hpp"
#include "runtime/app.hpp"

namespace tessary::runtime {
class CommandTable;
}

namespace tessary::aria2 {

// The build's tracker-list address; tessary-headless may replace it with TESSARY_TRACKER_LIST_URL.
#ifndef TESSARY_TRACKER_LIST_URL
#define TESSARY_TRACKER_LIST_URL "https://raw.githubusercontent.com/ngosang/trackerslist/master/trackers_best.txt"
#endif
inline constexpr std::string_view kTrackerListUrl = TESSARY_TRACKER_LIST_URL;
inline constexpr std::string_view kTrackerListEndpoint = "TESSARY_TRACKER_LIST_URL";
inline constexpr std::string_view kTrackerCacheFile = "trackers-ngosang.json";

// Bounds that keep the joined "--bt-tracker" argument far below every system's limit.
inline constexpr std::size_t kMaxTrackerListBytes = 1024 * 1024;
inline constexpr std::size_t kMaxTrackers = 100;
inline constexpr std::size_t kMaxTrackerUrlBytes = 256;
inline constexpr std::chrono::seconds kTrackerCacheMaxAge{86400};

struct CachedTrackers {
  std::string fetched_at;
  std::vector<std::string> trackers;
  friend bool operator==(const CachedTrackers&, const CachedTrackers&) = default;
};
TESSARY_JSON_RECORD(CachedTrackers, fetched_at, trackers)

struct TrackerListResponse {
  std::vector<std::string> trackers;
  std::string fetched_at;
  bool cached = false;
};
TESSARY_JSON_RECORD(TrackerListResponse, trackers, fetched_at, cached)

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// A moment as whole seconds and the nanoseconds after them: every year from 0000 to 9999 fits,
// where nanoseconds since 1970 alone end before 1678 and after 2261.
struct Moment {
  std::chrono::sys_seconds seconds;
  std::chrono::nanoseconds fraction{0};  // 0 .. 999,999,999
  friend auto operator<=>(const Moment&, const Moment&) = default;
};
Moment to_moment(TimePoint t);

// "2025-01-02T03:04:05.120+00:00": a fraction only when not zero, 3, 6 or 9 digits.
std::string format_fetched_at(TimePoint t);
// Any RFC 3339 date-time ("Z" or an offset; "T", "t" or a blank between date and time).
std::optional<Moment> parse_rfc3339(std::string_view text);

// Lines beginning (ASCII case-insensitively) with udp://, http:// or https://, trimmed, in order.
std::vector<std::string> parse_tracker_list(std::string_view text);
// Keeps the entries that are tracker URLs fit to hand to aria2c: at most kMaxTrackerUrlBytes,
// no white space, control character or comma, parsing with a udp, http or https scheme and a
// public host (loopback, private, link-local and unspecified addresses dropped), each once, at
// most kMaxTrackers of them.
std::vector<std::string> keep_tracker_urls(const std::vector<std::string>& entries);

// The body as text: the charset of the Content-Type header (UTF-8 when absent or unknown), a
// byte-order mark overriding it; malformed sequences become U+FFFD.
std::string decode_tracker_body(std::string_view body, std::optional<std::string_view> content_type);

std::optional<std::filesystem::path> tracker_cache_path();
std::optional<CachedTrackers> load_cached_trackers();
std::optional<CachedTrackers> keep_fresh_tracker_cache(
    std::optional<CachedTrackers> cache,
    TimePoint now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
// The cache file's text: pretty JSON, no final line feed.
std::string tracker_cache_text(const CachedTrackers& cache);
// Best effort; writers are serialised and each replaces the file by a rename.
void save_cached_trackers(const CachedTrackers& cache);

// The list stamped with the current time, or why it could not be had.
boost::asio::awaitable<util::Result<CachedTrackers>> fetch_tracker_list(runtime::AppHandle app);

// The list for a preparation job: a fresh cache, else a download (saved), else any cache; when
// none of them gives a list, the translated reason ("Failed to fetch the tracker list: ...").
boost::asio::awaitable<util::Result<std::vector<std::string>>> obtain_trackers(runtime::AppHandle app);

boost::asio::awaitable<util::Result<TrackerListResponse>> aria2_tracker_list(runtime::AppHandle app, bool refresh);

}  // namespace tessary::aria2
