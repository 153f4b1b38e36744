/*
 * Builds the extended search path from the environment and looks tools up in it. The string form
 * of PATH is split into entries, extended and joined again, and the lookup splits the result once
 * more. The lookup takes the first executable match in an absolute folder, leaving out the managed
 * copy.
 */
#include "core/deps/search_path.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace tessary::deps {

namespace fs = std::filesystem;

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t colon = value.find(':', start);
    if (colon == std::string_view::npos) {
      out.emplace_back(value.substr(start));
      return out;
    }
    out.emplace_back(value.substr(start, colon - start));
    start = colon + 1;
  }
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries) {
  std::string out;
  bool first = true;
  for (const auto& e : entries) {
    if (e.find(':') != std::string::npos) return std::nullopt;
    // The flag, not `out.empty()`, decides on the separator: an empty first entry before "/bin"
    // must give ":/bin", or that entry would be lost.
    if (!first) out += ':';
    first = false;
    out += e;
  }
  return out;
}

SearchEnv process_search_env() {
  auto get = [](const char* key) -> std::optional<std::string> {
    const char* v = std::getenv(key);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return {get("PIPX_BIN_DIR"), get("HOME"), get("PATH")};
}

std::string tool_search_path(const SearchEnv& env) {
  std::vector<std::string> list;
  if (env.pipx_bin_dir) list.push_back(*env.pipx_bin_dir);
  if (env.home && !env.home->empty()) list.push_back((fs::path(*env.home) / ".local" / "bin").string());
  const std::string path = env.path.value_or("");
  for (auto& e : split_path_list(path)) list.push_back(std::move(e));
  // PATH entries were split at ":", so only PIPX_BIN_DIR or HOME can make the join fail.
  if (auto joined = join_path_list(list)) return *joined;
  return path;
}

std::string tool_search_path() { return tool_search_path(process_search_env()); }

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // One of the three execute bits is enough; whether this process may run the file is not tested.
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool same_file(const fs::path& a, const fs::path& b) {
  // Equal spelling is enough even for files that do not exist; `canonical` fails on those and then
  // the answer is no.
  if (std::equal(a.begin(), a.end(), b.begin(), b.end())) return true;
  std::error_code ec1, ec2;
  auto ca = fs::canonical(a, ec1);
  auto cb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

std::optional<fs::path> search_system_tool(std::string_view name, const std::optional<fs::path>& managed,
                                           const std::string& search_path) {
  for (const auto& entry : split_path_list(search_path)) {
    if (entry.empty() || entry.front() != '/') continue;
    fs::path candidate = fs::path(entry) / std::string(name);
    if (!is_executable_file(candidate)) continue;
    if (managed && same_file(candidate, *managed)) continue;
    return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> search_system_tool(std::string_view name, const std::optional<fs::path>& managed) {
  return search_system_tool(name, managed, tool_search_path());
}

}  // namespace tessary::deps
