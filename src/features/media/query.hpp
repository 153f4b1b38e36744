#pragma once
// The short media query tools (MediaInfo and ffprobe) that run outside the task engine: one
// process-wide limit on how many run at once, and the way one of them is run and collected.
#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"
#include "runtime/async_semaphore.hpp"
#include "platform/process.hpp"

namespace tessary::media {

inline constexpr std::size_t media_query_permits = 4;
inline constexpr std::chrono::seconds media_query_timeout{30};

// The limit shared by every inspection and every stream probe of the process (4 permits, served
// in arrival order).
runtime::AsyncSemaphore& media_query_limit();

// What a query tool left behind.
struct MediaQueryOutput {
  int exit_code = 0;
  std::string out;  // standard output, bytes
  std::string err;  // standard error, bytes
};

struct MediaQueryRun {
  std::string program;
  std::vector<std::string> args;
  std::string path_env;   // the child's PATH
  std::string operation;  // names the query in the messages
  platform::StdinMode stdin_mode = platform::StdinMode::null_device;
  std::chrono::steady_clock::duration time_limit = media_query_timeout;  // counted from the start
};

// The tool's output, or the translated failure message. Takes one permit of `limit` before the
// child starts and gives it back as soon as the run has ended; a child still running when its
// time is up is killed with its process group.
boost::asio::awaitable<util::Result<MediaQueryOutput>> run_media_query(MediaQueryRun run,
                                                                       runtime::AsyncSemaphore& limit);
boost::asio::awaitable<util::Result<MediaQueryOutput>> run_media_query(MediaQueryRun run);

// "%{operation} timed out (%{seconds} s)" in the current locale.
std::string media_query_timeout_message(const std::string& operation, std::chrono::steady_clock::duration limit);

// A relative path beginning with "-" made safe as the last argument of a query tool.
std::string query_path_argument(const std::string& path);

}  // namespace tessary::media
