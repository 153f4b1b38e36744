/*
 * Connects the media feature to the shared tool resolver and lists encoders by running FFmpeg once
 * as a time-limited probe.
 */
#include "features/media/tools.hpp"

#include <filesystem>

#include "core/deps/resolution.hpp"
#include "core/deps/search_path.hpp"
#include "features/media/encoders.hpp"
#include "platform/process_probe.hpp"

namespace tessary::media {

std::optional<FfmpegTool> resolve_ffmpeg(const runtime::AppHandle&) {
  if (auto found = deps::resolve_tool(deps::ToolName::ffmpeg)) return FfmpegTool{found->path.string(), found->managed};
  return std::nullopt;
}

std::string tool_search_path() { return deps::tool_search_path(); }

std::string child_tool_path(const runtime::AppHandle&) { return deps::child_tool_path(); }

// The tool is taken by value because an awaitable starts only when awaited; the coroutine then
// owns its copy of the path.
boost::asio::awaitable<std::optional<std::vector<std::string>>> list_ffmpeg_encoders(FfmpegTool ffmpeg,
                                                                                     std::chrono::milliseconds limit) {
  platform::ProbeOptions options;
  options.process.program = ffmpeg.path;
  options.process.args = {"-hide_banner", "-encoders"};
  options.process.path_env = tool_search_path();
  options.process.stdin_mode = platform::StdinMode::null_device;
  options.time_limit = limit;
  platform::ProbeResult run = co_await platform::run_probe(std::move(options));
  // The exit status counts only if the process exited by itself, so the outcome is tested first.
  // An empty optional therefore means the run failed, and partial output is dropped.
  if (run.outcome != platform::ProbeResult::Outcome::exited || !run.status.success()) co_return std::nullopt;
  co_return ffmpeg_encoder_names(run.out);
}

}  // namespace tessary::media
