#pragma once
// Download of the signed release archive with progress, its verification over the streamed bytes,
// the switch of a per-user install to the new version, the hand-over to it, and the start-up
// removal of what an earlier run left.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/update/config.hpp"
#include "core/update/install_kind.hpp"
#include "core/update/result.hpp"
#include "runtime/app.hpp"

namespace tessary::update {

inline constexpr std::string_view kPubkeyMissing = "updater public key is missing";
inline constexpr std::string_view kWorkerFailed = "background task failed";

// The release's download address turned into /zorn/tsy/<last segment> on the download server;
// fails with the translated "Invalid update manifest URL".
Result<std::string> rewrite_update_url(const runtime::AppHandle& app, std::string_view url);

// The `pubkey` of the updater settings, or "updater public key is missing".
Result<std::string> updater_pubkey(const UpdaterConfig& config);

// "Tessary/<version>"
std::string update_user_agent(std::string_view version);

// {"received":N,"total":M|null}
std::string write_update_download_progress(std::uint64_t received, std::optional<std::uint64_t> total);

// The folder `update` of the local application-data folder; nothing when it cannot be resolved.
std::optional<std::filesystem::path> update_dir();

// Deletes one file (never a folder) on the blocking pool; a missing file is success.
boost::asio::awaitable<util::Result<>> remove_file_if_exists(runtime::AppHandle app, std::filesystem::path path);

// The release version that a signature's trusted comment vouches for. Fields are separated by
// tabs; its "file:" field must name this program's release archive ("tessary-3.3.0-linux-x86_64.tar.gz",
// as release tooling signs it), whose version a "version:" field may repeat but not contradict.
// Fails with the translated refusal: no such file named, another product's file, or two versions.
Result<std::string> signed_release_version(std::string_view trusted_comment);

// Why an install of this kind is not replaced by the program (translated), or nothing when it is.
std::optional<std::string> not_replaceable_reason(InstallKind kind);

// Downloads and verifies the release archive, switches the per-user install to it and starts the
// new version. Fails with the failure's text (untranslated, except the proxy refusal, a signature
// made for another version than `version`, the manifest's, and a new version that did not start).
boost::asio::awaitable<Result<>> download_and_install_update(runtime::AppHandle app, std::string url,
                                                             std::string signature, std::string version);

// Start-up: deletes the downloads of an earlier run and what a killed switch left, ignoring errors.
void remove_update_leftovers(const runtime::AppHandle& app);

// End of a successful start: tells a version that started this one by an update that it has
// started, then removes the versions that `current` no longer names.
void confirm_started(const runtime::AppHandle& app);

}  // namespace tessary::update
