#pragma once
// The music search: a background job that runs the adapter script once in a session folder of
// its own and reports through "job-state" and "musicdl-search-result".
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/util/result.hpp"
#include "features/music/requests.hpp"
#include "features/music/results.hpp"
#include "features/music/sessions.hpp"
#include "runtime/app.hpp"

namespace tessary::music {

inline constexpr std::size_t kMaxMusicSources = 60;
inline constexpr std::chrono::seconds kSearchTimeLimit{1800};
// Test hosts may shorten the time limit of a search run (whole seconds).
inline constexpr const char* kSearchTimeLimitEndpoint = "TESSARY_MUSICDL_SEARCH_TIMEOUT_SECONDS";

// Steps 1 to 8 of a search: trims and cleans the request in place, checks it, resolves and
// creates the output folder; fails with the translated text.
util::Result<> normalize_search_request(MusicdlSearchRequest& request);

// The last lines of the adapter's standard error (at most three).
class StderrTail {
 public:
  void push(std::string line);
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// Reads standard output line by line; the first results line's list goes to `results`. A line
// that is not a results line (not UTF-8 included) is skipped; the pipe is read to its end.
boost::asio::awaitable<void> read_search_stdout(boost::asio::posix::stream_descriptor& pipe,
                                                std::optional<std::vector<MusicdlSearchResult>>& results);
// Reads standard error line by line into the tail (lines that are not UTF-8 decoded lossily).
boost::asio::awaitable<void> read_search_stderr(boost::asio::posix::stream_descriptor& pipe, StderrTail& tail);

// The time limit of one run for this application.
std::chrono::steady_clock::duration search_time_limit(const runtime::App& app);

// The body of `musicdl_search`: the new job id, or the failure.
util::Result<std::string> musicdl_search(const runtime::AppHandle& app,
                                         const std::shared_ptr<MusicSessionRegistry>& registry,
                                         MusicdlSearchRequest request);

// The body of `musicdl_search_cancel`.
util::Result<> musicdl_search_cancel(MusicSessionRegistry& registry, std::string_view job_id);

// The body of `musicdl_session_release`.
util::Result<> musicdl_session_release(MusicSessionRegistry& registry, std::string_view session_id);

}  // namespace tessary::music
