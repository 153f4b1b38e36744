#include "core/deps/staging.hpp"

#include <cstdio>
#include <system_error>
#include <vector>

#include "core/deps/installation.hpp"
#include "core/deps/mirror_install.hpp"
#include "core/deps/resolution.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;

namespace {

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Whether the staging folder may go: its old copy is none, or no whole copy of a tool (a copy
// without its record is what a removal cut short left of it, or belongs to no tool), or its tool
// folder is filled again, or it has been moved back into its place now.
bool settle_previous(const fs::path& app_data, const fs::path& staging) {
  const fs::path previous = staging / "previous";
  if (!exists_no_follow(previous) || !is_real_folder(previous)) return true;
  auto record = read_installation_record(previous);
  if (!record || record->executables.empty()) return true;
  auto tool_dir = managed_tool_dir(app_data, record->executables.begin()->first);
  if (!tool_dir || exists_no_follow(*tool_dir)) return true;
  return std::rename(previous.c_str(), tool_dir->c_str()) == 0;
}

}  // namespace

void sweep_staging_folders(const fs::path& app_data) {
  const fs::path deps = app_data / "dependencies";
  std::error_code ec;
  std::vector<fs::path> staging;
  for (fs::directory_iterator it(deps, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(kStagingPrefix, 0) == 0 && is_real_folder(it->path()))
      staging.push_back(it->path());
  for (const auto& folder : staging)
    if (settle_previous(app_data, folder)) fs::remove_all(folder, ec);
}

}  // namespace tessary::deps
