#include "core/update/config.hpp"

namespace tessary::update {

std::string download_base(const runtime::AppHandle& app) {
  std::string base(kDownloadHost);
  if (app)
    if (auto v = app->endpoints().get(kBaseEndpoint); v && !v->empty()) base = *v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

UpdaterConfig updater_config(const runtime::AppHandle& app) {
  UpdaterConfig config;
  config.endpoints = {download_base(app) + std::string(kReleaseFolder) + std::string(kManifestName)};
  config.pubkey = std::string(kUpdaterPubkey);
  if (app) {
    const auto& overrides = app->endpoints().values;
    if (auto it = overrides.find(kPubkeyEndpoint); it != overrides.end()) {
      if (it->second.empty()) config.pubkey.reset();
      else config.pubkey = it->second;
    }
  }
  config.install_mode = std::string(kInstallMode);
  return config;
}

}  // namespace tessary::update
