#include "core/deps/install_hints.hpp"

#include <fmt/format.h>

#include "core/deps/python.hpp"
#include "core/deps/search_path.hpp"
#include "core/deps/terminal_install.hpp"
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
    case ToolName::bbdown:
      return winget(windows::kBbdownWingetId);
    case ToolName::yt_dlp:
      return winget("yt-dlp.yt-dlp");
    case ToolName::aria2:
      return winget("aria2.aria2");
    case ToolName::ffmpeg:
      return winget(windows::kFfmpegWingetId);
    case ToolName::mediainfo:
      return winget("MediaArea.MediaInfo");
    case ToolName::deno:
      return winget("DenoLand.Deno");
    case ToolName::python:
      return winget("Python.Python.3.13", true);
    case ToolName::musicdl:
    case ToolName::ffprobe:
      return std::nullopt;
  }
  return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> install_hints(ToolName tool,
                                                                 std::optional<std::filesystem::path> resolved,
                                                                 bool health_check_failed) {
  if (tool != ToolName::musicdl) co_return winget_install_command(tool);
  MusicdlScriptInputs in;
  in.resolved = resolved;
  if (health_check_failed) {
    if (!resolved) co_return std::nullopt;
    in.environment = pipx_package_name(*resolved);
    if (!in.environment) co_return std::nullopt;
  }
  std::optional<std::filesystem::path> preferred;
  if (resolved)
    if (auto interpreter = musicdl_interpreter(*resolved)) preferred = *interpreter;
  in.python = co_await find_python(preferred);
  in.pipx = search_system_tool("pipx");
  co_return musicdl_install_script(in);
}

}  // namespace tessary::deps
