#pragma once
// The search path for outside tools on this system, used to find system copies and as the PATH
// of tool children: PIPX_BIN_DIR, ~/.local/bin, then the process's PATH.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::deps {

// The ":" list form of PATH. An empty value is one empty entry.
std::vector<std::string> split_path_list(std::string_view value);
// Joined by ":"; none when an entry holds ":" (it cannot be written in this form).
std::optional<std::string> join_path_list(const std::vector<std::string>& entries);

struct SearchEnv {
  std::optional<std::string> pipx_bin_dir;
  std::optional<std::string> home;
  std::optional<std::string> path;
};
// The process's own values.
SearchEnv process_search_env();

// The extended search path from the given variables: PIPX_BIN_DIR (when set), HOME/.local/bin
// (when HOME is set and not empty), then every PATH entry; the process PATH unchanged when the
// list cannot be joined.
std::string tool_search_path(const SearchEnv& env);
std::string tool_search_path();

// A regular file (links followed) with an execute bit.
bool is_executable_file(const std::filesystem::path& path);

// The two paths name one file: equal component by component, or the same canonical path.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The first executable `name` in an absolute entry of `search_path` that is not `managed`.
// Relative and empty entries (the current folder) are never searched.
std::optional<std::filesystem::path> search_system_tool(std::string_view name,
                                                        const std::optional<std::filesystem::path>& managed,
                                                        const std::string& search_path);
std::optional<std::filesystem::path> search_system_tool(std::string_view name,
                                                        const std::optional<std::filesystem::path>& managed = {});

}  // namespace tessary::deps
