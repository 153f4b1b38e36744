#pragma once
// What the media feature takes from the tool manager, and its bounded encoder listing.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/app.hpp"

namespace tessary::media {

// A resolved FFmpeg executable.
struct FfmpegTool {
  std::string path;
  bool managed = false;
  friend bool operator==(const FfmpegTool&, const FfmpegTool&) = default;
};

// FFmpeg as the tool manager resolves it; nothing when it is not found.
std::optional<FfmpegTool> resolve_ffmpeg(const runtime::AppHandle& app);
// The PATH for tool queries.
std::string tool_search_path();
// The PATH given to task children.
std::string child_tool_path(const runtime::AppHandle& app);

// FFmpeg's encoder names ("-hide_banner" "-encoders", standard input from /dev/null, PATH set to
// the tool search path); nothing when the run fails, exits with a failure or outlasts `limit`
// (its process group is then killed).
boost::asio::awaitable<std::optional<std::vector<std::string>>> list_ffmpeg_encoders(FfmpegTool ffmpeg,
                                                                                     std::chrono::milliseconds limit);

// The bound on one encoder listing of the default-encoder choice.
inline constexpr std::chrono::milliseconds encoder_listing_limit{15000};

}  // namespace tessary::media
