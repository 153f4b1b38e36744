#pragma once
// What the media feature takes from the tool manager, and the short query runs it makes itself.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "shell/core/app.hpp"

namespace tessary::media {

// A resolved FFmpeg executable.
struct FfmpegTool {
  std::string path;
  bool managed = false;
  friend bool operator==(const FfmpegTool&, const FfmpegTool&) = default;
};

// FFmpeg as the tool manager resolves it; nothing when it is not found.
std::optional<FfmpegTool> resolve_ffmpeg(const shell::AppHandle& app);
// The PATH for tool queries.
std::string tool_search_path();
// The PATH given to task children.
std::string child_tool_path(const shell::AppHandle& app);

// One finished query run.
struct QueryRun {
  enum class Outcome { exited, timed_out, failed };
  Outcome outcome = Outcome::failed;
  int exit_code = -1;  // when exited (128 + signal for a death by signal)
  std::string out;
  std::string err;
  std::string error;  // when failed: the operating system's text
};

// Runs `program` with `args` and waits at most `limit`: standard input from /dev/null, both outputs
// captured, PATH set to `path_env`, in a process group of its own that is killed when the time
// runs out. Blocks the calling thread.
QueryRun run_query_blocking(const std::string& program, const std::vector<std::string>& args,
                            const std::string& path_env, std::chrono::milliseconds limit);

// FFmpeg's encoder names ("-hide_banner" "-encoders"), run on the blocking pool; nothing when the
// run fails, exits with a failure or outlasts `limit`.
boost::asio::awaitable<std::optional<std::vector<std::string>>> list_ffmpeg_encoders(
    shell::AppHandle app, FfmpegTool ffmpeg, std::chrono::milliseconds limit);

// The bound on one encoder listing of the default-encoder choice.
inline constexpr std::chrono::milliseconds encoder_listing_limit{15000};

}  // namespace tessary::media
