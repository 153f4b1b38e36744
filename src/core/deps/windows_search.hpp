#pragma once
// The Windows rules of the extended tool search path, as pure functions over an environment map
// and a file-system view. Paths are Windows path texts ("C:\Users\me\.local\bin").
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::deps::windows {

using Env = std::map<std::string, std::string>;

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_link = false;
  bool readable = true;
};

// What the search rules need from the file system.
class FsView {
 public:
  virtual ~FsView() = default;
  // An existing regular file (links followed).
  virtual bool is_file(const std::string& path) const = 0;
  // The folder's entries in listing order; none when it cannot be listed.
  virtual std::optional<std::vector<DirEntry>> list(const std::string& path) const = 0;
  // The final canonical path; none when it cannot be resolved.
  virtual std::optional<std::string> canonical(const std::string& path) const = 0;
};

// The ";" list form of PATH: double quotes group an entry holding ";" and are dropped.
// An empty value is one empty entry.
std::vector<std::string> split_path_list(std::string_view value);
// Joined by ";", an entry holding ";" quoted; none when an entry holds a double quote.
std::optional<std::string> join_path_list(const std::vector<std::string>& entries);

// `folder` + "\" + `name` (no separator added after a trailing "\" or "/"; an empty folder gives
// the name alone).
std::string join(std::string_view folder, std::string_view name);
// The path's components, split at "\" and "/", empty ones dropped.
std::vector<std::string_view> components(std::string_view path);

// The name unchanged when longer than three characters and ending in ".exe" (any case), else
// with ".exe" appended.
std::string executable_file_name(std::string_view name);

// BBDown's and FFmpeg's WinGet package ids.
inline constexpr std::string_view kBbdownWingetId = "nilaoda.BBDown";
inline constexpr std::string_view kFfmpegWingetId = "Gyan.FFmpeg";

// The folder at most `depth` levels below `folder` (itself included) that holds `exe`.
std::optional<std::string> find_executable_dir(const FsView& fs, const std::string& folder, std::string_view exe,
                                               int depth);
// The folders inside a WinGet "Packages" folder that hold a known tool's executable.
std::vector<std::string> winget_package_dirs(const FsView& fs, const std::string& packages);

// The extended search path: the extra per-user and package-manager folders, then PATH.
std::string tool_search_path(const Env& env, const FsView& fs);

// The first `base`.exe on the extended search path that is not the managed copy.
std::optional<std::string> search_system_tool(const Env& env, const FsView& fs, std::string_view base,
                                              const std::optional<std::string>& managed);

}  // namespace tessary::deps::windows
