#pragma once
// The self-update commands: check_for_update and install_update.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/command_table.hpp"
#include "core/update/result.hpp"
#include "runtime/app.hpp"

namespace tessary::update {

struct UpdateInfo {
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  std::string release_url;
};

// {"currentVersion":..,"latestVersion":..,"updateAvailable":..,"releaseUrl":..}
std::string update_check_json(const UpdateInfo& info);

// The manifest's address, or the translated "Invalid update manifest URL".
Result<std::string> update_manifest_url(const runtime::AppHandle& app);

// The commands' bodies: the answer, or the translated failure text. One install runs at a time; a
// second one fails at once with `backend.update.installInProgress`.
boost::asio::awaitable<Result<UpdateInfo>> check_for_update(runtime::AppHandle app);
boost::asio::awaitable<Result<std::string>> install_update(runtime::AppHandle app);

void register_update_commands(runtime::CommandTable& table);

}  // namespace tessary::update
