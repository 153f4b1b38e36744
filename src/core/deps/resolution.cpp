/*
 * Picks the copy of a tool to run and builds the PATH handed to child processes. The managed
 * candidate comes from the folder's installation record, whose entry must pass
 * `safe_relative_path` and name a regular file; the system candidate comes from the search path
 * with that managed copy excluded. `choose_tool` then decides by the user's preference and falls
 * back to the other candidate. `child_tool_path` repeats this for a fixed set of tools and puts
 * their folders before the search path.
 */
#include "core/deps/resolution.hpp"

#include <algorithm>
#include <vector>

#include "core/deps/installation.hpp"
#include "core/deps/search_path.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;

namespace {

bool is_drive_prefix(std::string_view first) {
  return first.size() >= 2 && first[1] == ':' &&
         ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> safe_relative_path(std::string_view entry) {
  if (entry.empty()) return std::nullopt;
  // This must come before the split, which drops empty parts and would turn "/bin/x" into the
  // relative "bin/x".
  if (entry.front() == '/' || entry.front() == '\\') return std::nullopt;  // root or UNC
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so the last part is stored too; "bin\./ffmpeg" splits into "bin",
  // "." and "ffmpeg" and comes out as "bin/ffmpeg".
  for (size_t i = 0; i <= entry.size(); ++i) {
    if (i == entry.size() || entry[i] == '/' || entry[i] == '\\') {
      if (i > start) parts.push_back(entry.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.empty()) return std::nullopt;
  if (is_drive_prefix(parts.front())) return std::nullopt;
  fs::path out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") return std::nullopt;
    if (parts[i] == ".") continue;
    out /= std::string(parts[i]);
  }
  // Reached by entries made only of "." parts, such as "./.", which name the folder itself.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<fs::path> managed_tool_dir(const fs::path& app_data, ToolName tool) {
  auto folder = tool_managed_folder(tool);
  if (!folder) return std::nullopt;
  return app_data / "dependencies" / std::string(*folder);
}

std::optional<fs::path> managed_tool_dir(ToolName tool) {
  if (!tool_managed_folder(tool)) return std::nullopt;
  auto dir = settings::app_data_dir();
  if (!dir) return std::nullopt;
  return managed_tool_dir(*dir, tool);
}

std::optional<fs::path> managed_executable(const fs::path& folder, ToolName tool) {
  auto record = read_installation_record(folder);
  if (!record) return std::nullopt;
  auto it = record->executables.find(tool);
  if (it == record->executables.end()) return std::nullopt;
  auto relative = safe_relative_path(it->second);
  if (!relative) return std::nullopt;
  fs::path joined = folder / *relative;
  if (!regular_file(joined)) return std::nullopt;
  return joined;
}

std::optional<ResolvedTool> choose_tool(settings::DependencyPreference preference,
                                        const std::optional<fs::path>& managed, const std::optional<fs::path>& system) {
  if (preference == settings::DependencyPreference::managed) {
    if (managed) return ResolvedTool{*managed, true};
    if (system) return ResolvedTool{*system, false};
  } else {
    if (system) return ResolvedTool{*system, false};
    if (managed) return ResolvedTool{*managed, true};
  }
  return std::nullopt;
}

std::optional<ResolvedTool> resolve_tool(ToolName tool) {
  std::optional<fs::path> managed;
  // Needed even if the system copy wins: the search uses it to skip the managed file when its
  // folder is on the path.
  if (auto dir = managed_tool_dir(tool)) managed = managed_executable(*dir, tool);
  auto system = search_system_tool(tool_executable_base(tool), managed);
  return choose_tool(settings::load_settings().dependency_preference, managed, system);
}

std::string child_tool_path() {
  std::vector<fs::path> folders;
  for (ToolName tool : {ToolName::bbdown, ToolName::yt_dlp, ToolName::aria2, ToolName::ffmpeg, ToolName::ffprobe,
                        ToolName::mediainfo, ToolName::deno}) {
    auto resolved = resolve_tool(tool);
    if (!resolved || !resolved->path.has_parent_path()) continue;
    fs::path parent = resolved->path.parent_path();
    // Two tools in one folder, say ffmpeg and ffprobe, add it once; paths are compared as written.
    bool seen = std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) {
      return std::equal(f.begin(), f.end(), parent.begin(), parent.end());
    });
    if (!seen) folders.push_back(std::move(parent));
  }
  const std::string search = tool_search_path();
  std::vector<std::string> entries;
  for (auto& f : folders) entries.push_back(f.string());
  for (auto& e : split_path_list(search)) entries.push_back(std::move(e));
  // A folder containing ":" cannot be written in a PATH, so one such entry drops all the resolved
  // folders and leaves the plain search path.
  if (auto joined = join_path_list(entries)) return *joined;
  return search;
}

}  // namespace tessary::deps
