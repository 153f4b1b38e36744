#pragma once
// Download of the signed installer with progress, its verification over the streamed bytes, the
// installer's start, and the start-up removal of what an earlier run left.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/update/config.hpp"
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

// The release version that a signature's trusted comment names: its "version:" field, else the
// version in the installer's file name of its "file:" field ("Tessary_3.3.0_x64-setup.exe", as
// release tooling signs it); fields are separated by tabs. Nothing when it names none.
std::optional<std::string> signed_release_version(std::string_view trusted_comment);

// Downloads, verifies, renames and starts the installer. Fails with the failure's text
// (untranslated, except the proxy refusal and a signature made for another version than
// `version`, the manifest's).
boost::asio::awaitable<Result<>> download_and_install_update(runtime::AppHandle app, std::string url,
                                                             std::string signature, std::string version);

// Start-up: deletes the installer and the partial download of an earlier run, ignoring errors.
void remove_update_leftovers(const runtime::AppHandle& app);

}  // namespace tessary::update
