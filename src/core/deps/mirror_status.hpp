#pragma once
// What the package mirror offers and how each package relates to the installed managed copy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/deps/manifest.hpp"

namespace tessary::deps {

struct MirrorStatusItem {
  ToolName tool = ToolName::bbdown;
  std::string version;
  std::string file_name;
  std::string sha256;
  ExecutableMap executables;
  std::uint64_t size = 0;
  std::optional<std::string> installed_version;
  bool update_available = false;
};
TESSARY_JSON_RECORD(MirrorStatusItem, tool, version, file_name, sha256, executables, size, installed_version,
                    update_available)

// Whether an installed record differs from the package: another file name (exact comparison) or
// another digest (letter case ignored). False without a record.
bool update_available(const std::optional<ManagedDependency>& record, const MirrorPackage& package);

// One item per package, in the manifest's order, each with the record of its managed folder.
std::vector<MirrorStatusItem> mirror_status_items(const MirrorManifest& manifest);

// The command's work: the manifest fetched afresh, then the items; the failure text otherwise.
boost::asio::awaitable<Result<std::vector<MirrorStatusItem>>> dependency_mirror_status(runtime::AppHandle app);

}  // namespace tessary::deps
