#include "core/deps/tool_name.hpp"

namespace tessary::deps {

namespace {

struct ToolInfo {
  std::string_view label;
  std::string_view folder;  // empty: no managed copy
  std::string_view executable;
  bool required;
};

constexpr ToolInfo kInfo[] = {
    {"BBDown", "bbdown", "BBDown", true},
    {"yt-dlp", "yt-dlp", "yt-dlp", true},
    {"Aria2", "aria2", "aria2c", false},
    {"musicdl", "", "musicdl", false},
    {"FFmpeg", "ffmpeg", "ffmpeg", true},
    {"ffprobe", "ffmpeg", "ffprobe", false},
    {"MediaInfo CLI", "mediainfo", "mediainfo", true},
    {"Deno", "deno", "deno", true},
    {"Python 3", "", "python", false},
};

const ToolInfo& info(ToolName tool) { return kInfo[static_cast<int>(tool)]; }

}  // namespace

std::string_view tool_json_name(ToolName tool) { return json::enum_name(tool); }
std::string_view tool_label(ToolName tool) { return info(tool).label; }
std::optional<std::string_view> tool_managed_folder(ToolName tool) {
  if (info(tool).folder.empty()) return std::nullopt;
  return info(tool).folder;
}
std::string_view tool_executable_base(ToolName tool) { return info(tool).executable; }
bool tool_required(ToolName tool) { return info(tool).required; }

}  // namespace tessary::deps
