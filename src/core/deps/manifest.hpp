#pragma once
// The package mirror: its manifest `version.json`, the checks that turn it into one package per
// tool, and the download address of a package.
#include "base/util/result.hpp"
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/deps/installation.hpp"
#include "core/deps/tool_name.hpp"
#include "runtime/app.hpp"

// The maker's download server; a build may set another.
#ifndef TESSARY_DOWNLOAD_HOST
#define TESSARY_DOWNLOAD_HOST "https://download.corvel.org"
#endif

namespace tessary::deps {

inline constexpr std::string_view kMirrorFolder = "/zorn/tsy_dependencies/";
// The test host's override of the whole mirror folder address.
inline constexpr const char* kMirrorEndpoint = "TESSARY_MIRROR_BASE_URL";
// The most bytes `version.json` may have (after content decoding); real manifests have a few KiB.
inline constexpr std::uint64_t kMaxManifestBytes = 4 << 20;

using util::Result;

struct MirrorPackage {
  std::string version;
  std::string file_name;
  std::string sha256;
  ExecutableMap executables;
  std::uint64_t size = 0;

  // The installation record of this package: its digest in lower case.
  ManagedDependency record() const;
};
TESSARY_JSON_RECORD(MirrorPackage, version, file_name, sha256, executables, size)

// One package per tool, in tool order.
using MirrorManifest = std::map<ToolName, MirrorPackage>;

// The mirror folder's address, ending in "/": the test host's override, else the download server's.
std::string mirror_base_url(const runtime::AppHandle& app);

// The address of a package file in the mirror folder, or `backend.deps.invalidPackageFile`.
Result<std::string> mirror_package_url(std::string_view base_url, std::string_view file_name);

// Checks a manifest body for one platform key; the first failure ends it.
Result<MirrorManifest> parse_mirror_manifest(std::string_view body, std::string_view platform_key);

// Fetches `version.json` (no-cache) with a 20-second client and checks it for this platform.
boost::asio::awaitable<Result<MirrorManifest>> fetch_mirror_manifest(runtime::AppHandle app);

// Lower-case hexadecimal of bytes.
std::string hex_lower(const unsigned char* data, size_t size);

}  // namespace tessary::deps
