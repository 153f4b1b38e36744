#pragma once
// The update client's configuration: the maker's download server, the release manifest, the
// release page on the code host, and the public key that release signatures are checked with.
// This is the one place these values live.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app.hpp"

// The maker's download server (scheme and host); a build may set another.
#ifndef TESSARY_DOWNLOAD_HOST
#define TESSARY_DOWNLOAD_HOST "https://download.corvel.org"
#endif

// The release-signing public key: the Base64 text of a minisign public-key file. A release build
// sets its own key with -DTESSARY_UPDATER_PUBKEY="...".
#ifndef TESSARY_UPDATER_PUBKEY
#define TESSARY_UPDATER_PUBKEY                                                                     \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUIzOTI4Q0YyQzhEMUEwRgpSV1FQR28wc3p5ZzVxM0" \
  "xBWk1oSkgxZmtXYXRUV3p0VjB0dGQyZWhrbGF1NFVOOGpUQzZkczFOZAo="
#endif

namespace tessary::update {

inline constexpr std::string_view kDownloadHost = TESSARY_DOWNLOAD_HOST;
inline constexpr std::string_view kReleaseFolder = "/zorn/tsy/";
inline constexpr std::string_view kManifestName = "latest.json";
inline constexpr std::string_view kReleasePagePrefix = "https://github.com/Corvel/Tessary/releases/tag/v";
inline constexpr std::string_view kUpdaterPubkey = TESSARY_UPDATER_PUBKEY;

// The running program's target; its architecture comes from the system and its bundle kind from
// how it was installed (install_kind.hpp).
inline constexpr std::string_view kTarget = "linux";

// The update client's own product token.
inline constexpr std::string_view kClientName = "tessary-updater";
inline constexpr std::string_view kClientVersion = "1.0.0";

inline constexpr std::string_view kProgressEvent = "update-download-progress";
// The most bytes `latest.json` may have (after content decoding); real ones have a few KiB.
inline constexpr std::uint64_t kMaxReleaseManifestBytes = 4 << 20;
// The most bytes a release archive may have; real ones have tens of MiB.
inline constexpr std::uint64_t kMaxArchiveBytes = 512ull << 20;
// What one version folder unpacked from it may hold.
inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;
inline constexpr std::size_t kMaxUnpackedEntries = 20000;
// How long a new version may take to start before the previous one is put back.
inline constexpr std::chrono::seconds kNewVersionStartLimit{60};

// Set in the environment of a version started by an update: the process id of the version that
// started it, which waits for the sign that it has started (`started` in the update folder).
inline constexpr const char* kHandOverVariable = "TESSARY_UPDATE_HANDOVER";
inline constexpr std::string_view kStartedName = "started";

// Test-host overrides (tessary-headless only): the download server's base address
// ("http://127.0.0.1:<port>"), and the public key (an empty value means none is configured).
inline constexpr const char* kBaseEndpoint = "TESSARY_UPDATE_BASE";
inline constexpr const char* kPubkeyEndpoint = "TESSARY_UPDATE_PUBKEY";

// The per-user release archive of a version for an architecture: "tessary-<v>-linux-<arch>.tar.gz".
// Inside it one top folder of the same name without ".tar.gz" holds bin/, lib/ and share/.
std::string archive_folder_name(std::string_view version, std::string_view arch);
std::string archive_name(std::string_view version, std::string_view arch);

// The settings entry `updater` as the application holds it.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::optional<std::string> pubkey;
};

// The download server's base address (scheme and host, no trailing slash).
std::string download_base(const runtime::AppHandle& app);
UpdaterConfig updater_config(const runtime::AppHandle& app);

}  // namespace tessary::update
