/*
 * Implements the two self-update commands on top of the update client. Both build their client
 * through client_builder, so they share the manifest address, the time limit and the proxy.
 * check_for_update reports the published release whether or not it is newer, while install_update
 * goes on only with a newer one, downloads and starts it, and then asks the application to exit.
 * The bodies return translated failure texts, which the registered handlers throw as
 * CommandFailure.
 */
#include "core/update/commands.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/call.hpp"
#include "core/i18n/messages.hpp"
#include "base/json/value.hpp"
#include "core/net/url.hpp"
#include "core/settings/settings.hpp"
#include "core/update/client.hpp"
#include "core/update/config.hpp"
#include "core/update/install.hpp"
#include "core/update/install_kind.hpp"
#include "runtime/context.hpp"

namespace tessary::update {

namespace asio = boost::asio;

namespace {

// Whether an `install_update` runs: two runs would share the download's names and the staged folder.
std::atomic<bool> installing{false};

// Holds the one install permit for the life of a run, also a run that is abandoned.
class InstallPermit {
 public:
  // The compare-exchange tests and sets the flag in one step, so of two simultaneous callers just
  // one gets the permit and the other gets none.
  static std::optional<InstallPermit> try_take() {
    bool expected = false;
    if (!installing.compare_exchange_strong(expected, true)) return std::nullopt;
    return InstallPermit();
  }
  // Takes the permit away from the source. Otherwise the temporary that try_take returns from
  // would clear the flag on its destruction while the install still runs.
  InstallPermit(InstallPermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  InstallPermit& operator=(InstallPermit&&) = delete;
  ~InstallPermit() {
    if (held_) installing = false;
  }

 private:
  InstallPermit() = default;
  bool held_ = true;
};

std::string manifest_failed(std::string_view error) {
  return i18n::translate_message("backend.update.manifestFailed", {{"error", error}});
}

// The update client for the manifest address with a 30-second limit and the settings' proxy.
// The builder, or the translated failure.
Result<UpdaterBuilder> client_builder(const runtime::AppHandle& app) {
  UpdaterBuilder builder(app);
  auto url = update_manifest_url(app);
  if (!url) return Result<UpdaterBuilder>::fail(url.error());
  if (auto set = builder.endpoints({*url}); !set) return Result<UpdaterBuilder>::fail(manifest_failed(set.error()));
  builder.timeout(std::chrono::seconds(30));
  if (auto proxy = settings::load_settings().proxy) {
    // This only checks that the proxy is a URL; whether its scheme is supported is decided later,
    // in Updater::check.
    auto parsed = net::parse_url(*proxy);
    if (!parsed) return Result<UpdaterBuilder>::fail(i18n::translate_message("backend.update.invalidProxy"));
    builder.proxy(parsed->serialize());
  }
  return Result<UpdaterBuilder>(std::move(builder));
}

}  // namespace

std::string update_check_json(const UpdateInfo& info) {
  json::Value v = json::object({{"currentVersion", info.current_version},
                                {"latestVersion", info.latest_version},
                                {"updateAvailable", info.update_available},
                                {"releaseUrl", info.release_url}});
  return json::to_string(v);
}

Result<std::string> update_manifest_url(const runtime::AppHandle& app) {
  auto endpoints = updater_config(app).endpoints;
  // Only the first configured endpoint is used.
  auto parsed = endpoints.empty() ? std::nullopt : net::parse_url(endpoints.front());
  if (!parsed) return Result<std::string>::fail(i18n::translate_message("backend.update.manifestInvalidUrl"));
  return Result<std::string>(parsed->serialize());
}

asio::awaitable<Result<UpdateInfo>> check_for_update(runtime::AppHandle app) {
  using R = Result<UpdateInfo>;
  UpdateInfo info;
  info.current_version = std::string(runtime::kVersion);
  // Written by the comparator inside the check, read after it in this same task.
  auto newer = std::make_shared<bool>(false);

  auto builder = client_builder(app);
  if (!builder) co_return R::fail(builder.error());
  // Accepts every release so that the check hands back its details even when it is not newer; the
  // real comparison goes into `newer`. With 1.2.0 running and 1.2.0 published, the check finds a
  // release and update_available stays false.
  builder->version_comparator([newer](const Version& current, const UpdateManifest& release) {
    *newer = compare_versions(release.version, current) > 0;
    return true;
  });
  auto client = builder->build();
  if (!client) co_return R::fail(manifest_failed(client.error()));

  auto outcome = co_await client->check(app);
  if (!outcome) co_return R::fail(manifest_failed(outcome.error()));
  const auto& update = *outcome;
  // The comparator refuses nothing, so an empty outcome can only come from a 204 answer, which
  // leaves no release to describe.
  if (!update) co_return R::fail(i18n::translate_message("backend.update.releaseParseFailed"));
  info.latest_version = update->version;
  info.update_available = *newer;
  // The prefix ends in "v" and the version has none, so 1.3.0 gives a page ending in
  // "/tag/v1.3.0".
  info.release_url = std::string(kReleasePagePrefix) + info.latest_version;
  co_return R(std::move(info));
}

asio::awaitable<Result<std::string>> install_update(runtime::AppHandle app) {
  using R = Result<std::string>;
  // Lives in the coroutine's frame, so every return below, and also the destruction of a suspended
  // run, gives the permit back.
  auto permit = InstallPermit::try_take();
  if (!permit) co_return R::fail(i18n::translate_message("backend.update.installInProgress"));
  // A copy that the package manager owns, or a build folder, is never replaced: nothing to fetch.
  if (auto reason = not_replaceable_reason(running_installation(app).kind)) co_return R::fail(*reason);
  auto builder = client_builder(app);
  if (!builder) co_return R::fail(builder.error());
  // No comparator is set here, so the client's default applies and an equal or older release ends
  // as "already up to date".
  auto client = builder->build();
  if (!client) co_return R::fail(manifest_failed(client.error()));

  auto outcome = co_await client->check(app);
  if (!outcome) co_return R::fail(manifest_failed(outcome.error()));
  const auto& update = *outcome;
  if (!update) co_return R::fail(i18n::translate_message("backend.update.alreadyUpToDate"));

  // Keeps just the file name of the manifest's address and puts it behind the configured download
  // server and release folder.
  auto url = rewrite_update_url(app, update->download_url);
  if (!url) co_return R::fail(url.error());
  if (auto installed = co_await download_and_install_update(app, *url, update->signature, update->version); !installed)
    co_return R::fail(i18n::translate_message("backend.update.downloadFailed", {{"error", installed.error()}}));

  // Reached only after the new version has given its sign of life; on a failure this process keeps
  // running.
  app->request_exit(0);
  co_return R(update->version);
}

void register_update_commands(runtime::CommandTable& table) {
  table.add_async("check_for_update", [](runtime::Call& call) -> asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto info = co_await check_for_update(app);
    if (!info) throw runtime::CommandFailure(info.error());
    co_return update_check_json(*info);
  });
  table.add_async("install_update", [](runtime::Call& call) -> asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto version = co_await install_update(app);
    if (!version) throw runtime::CommandFailure(version.error());
    co_return runtime::answer(*version);
  });
}

}  // namespace tessary::update
