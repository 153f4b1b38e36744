#include "core/deps/install_hints.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "core/deps/windows_search.hpp"

namespace tessary::deps {

namespace {

std::string winget(std::string_view id, bool user_scope = false) {
  return fmt::format("winget install --id {} -e {}--accept-package-agreements --accept-source-agreements", id,
                     user_scope ? "--scope user " : "");
}

}  // namespace

std::optional<std::string> winget_install_command(ToolName tool) {
  switch (tool) {
    case ToolName::bbdown: return winget(windows::kBbdownWingetId);
    case ToolName::yt_dlp: return winget("yt-dlp.yt-dlp");
    case ToolName::aria2: return winget("aria2.aria2");
    case ToolName::ffmpeg: return winget(windows::kFfmpegWingetId);
    case ToolName::mediainfo: return winget("MediaArea.MediaInfo");
    case ToolName::deno: return winget("DenoLand.Deno");
    case ToolName::python: return winget("Python.Python.3.13", true);
    case ToolName::musicdl:
    case ToolName::ffprobe: return std::nullopt;
  }
  return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> install_hints(ToolName tool, std::optional<std::filesystem::path>,
                                                                 bool) {
  co_return winget_install_command(tool);
}

}  // namespace tessary::deps
