#pragma once
// Which executable of a tool the program runs: the managed copy under the application-data
// folder's `dependencies`, or a system copy on the search path, chosen by the user's preference.
// Nothing is cached: every call looks at the disk and the settings afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/deps/tool_name.hpp"
#include "core/settings/settings.hpp"

namespace tessary::deps {

struct ResolvedTool {
  std::filesystem::path path;
  bool managed = false;
  friend bool operator==(const ResolvedTool&, const ResolvedTool&) = default;
};

// A relative executable entry of an installation record that stays inside its folder: its
// components (split at "/" and "\", empty and inner "." ones dropped), or none for an absolute
// path, a drive or UNC prefix, or a ".." component anywhere.
std::optional<std::filesystem::path> safe_relative_path(std::string_view entry);

// <app data>/dependencies/<managed folder>; none for musicdl and Python or without an
// application-data folder. Not checked for existence.
std::optional<std::filesystem::path> managed_tool_dir(ToolName tool);
std::optional<std::filesystem::path> managed_tool_dir(const std::filesystem::path& app_data, ToolName tool);

// The tool's executable inside a managed folder by the folder's installation record: an
// existing regular file, or none.
std::optional<std::filesystem::path> managed_executable(const std::filesystem::path& folder, ToolName tool);

// The choice between the two candidates.
std::optional<ResolvedTool> choose_tool(settings::DependencyPreference preference,
                                        const std::optional<std::filesystem::path>& managed,
                                        const std::optional<std::filesystem::path>& system);

// Resolves the tool by the preference in settings.json; none when no copy is available.
std::optional<ResolvedTool> resolve_tool(ToolName tool);

// The PATH for tool children: the folders of the resolved bbdown, yt-dlp, aria2, ffmpeg,
// ffprobe, mediainfo and deno (each once), then the extended search path.
std::string child_tool_path();

}  // namespace tessary::deps
