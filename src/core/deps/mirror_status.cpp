/*
 * Sets the mirror's freshly fetched manifest against the installation record in each tool's
 * managed folder and returns one status item per package.
 */
#include "core/deps/mirror_status.hpp"

#include "core/deps/resolution.hpp"
#include "base/util/text.hpp"

namespace tessary::deps {

// The version text is not compared: a new version string with the same file name and digest is no
// update, while an older package with another digest counts as one.
bool update_available(const std::optional<ManagedDependency>& record, const MirrorPackage& package) {
  if (!record) return false;
  return record->file_name != package.file_name || !util::iequals(record->sha256, package.sha256);
}

std::vector<MirrorStatusItem> mirror_status_items(const MirrorManifest& manifest) {
  std::vector<MirrorStatusItem> out;
  for (const auto& [tool, package] : manifest) {
    std::optional<ManagedDependency> record;
    // A tool without a managed folder or a record keeps `record` empty; its item then has no
    // installed version and reports no update.
    if (auto dir = managed_tool_dir(tool)) record = read_installation_record(*dir);
    MirrorStatusItem item;
    item.tool = tool;
    item.version = package.version;
    item.file_name = package.file_name;
    item.sha256 = package.sha256;
    item.executables = package.executables;
    item.size = package.size;
    if (record) item.installed_version = record->version;
    item.update_available = update_available(record, package);
    out.push_back(std::move(item));
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<MirrorStatusItem>>> dependency_mirror_status(runtime::AppHandle app) {
  auto manifest = co_await fetch_mirror_manifest(app);
  if (!manifest) co_return Result<std::vector<MirrorStatusItem>>::fail(manifest.error());
  co_return Result<std::vector<MirrorStatusItem>>(mirror_status_items(*manifest));
}

}  // namespace tessary::deps
