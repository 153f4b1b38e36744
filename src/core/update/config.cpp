/*
 * Works out the download server, the archive names and the public key, with the application's
 * endpoint overrides taking precedence over the built-in values.
 */
#include "core/update/config.hpp"

namespace tessary::update {

// An empty override counts as unset. Trailing slashes are dropped because kReleaseFolder begins
// with one.
std::string download_base(const runtime::AppHandle& app) {
  std::string base(kDownloadHost);
  if (app)
    if (auto v = app->endpoints().get(kBaseEndpoint); v && !v->empty()) base = *v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string archive_folder_name(std::string_view version, std::string_view arch) {
  return "tessary-" + std::string(version) + "-" + std::string(kTarget) + "-" + std::string(arch);
}

std::string archive_name(std::string_view version, std::string_view arch) {
  return archive_folder_name(version, arch) + ".tar.gz";
}

UpdaterConfig updater_config(const runtime::AppHandle& app) {
  UpdaterConfig config;
  config.endpoints = {download_base(app) + std::string(kReleaseFolder) + std::string(kManifestName)};
  config.pubkey = std::string(kUpdaterPubkey);
  if (app) {
    const auto& overrides = app->endpoints().values;
    // Here an empty override does count: it removes the key, and updater_pubkey then fails the
    // install.
    if (auto it = overrides.find(kPubkeyEndpoint); it != overrides.end()) {
      if (it->second.empty()) config.pubkey.reset();
      else config.pubkey = it->second;
    }
  }
  return config;
}

}  // namespace tessary::update
