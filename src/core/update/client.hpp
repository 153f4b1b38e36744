#pragma once
// The update client: fetches the release manifest from its endpoints, judges it, lets a version
// comparator decide whether the release is an update, and picks the entry for this platform.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/update/config.hpp"
#include "core/update/manifest.hpp"
#include "core/update/result.hpp"
#include "core/update/semver.hpp"
#include "runtime/app.hpp"

namespace tessary::update {

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kReleaseNotFound = "Could not fetch a valid release JSON from the remote";

// What the client hands back when it accepts a manifest.
struct FoundUpdate {
  std::string version;  // without a leading "v"
  std::string current_version;
  std::string target;
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  json::Value raw_json;
};

// Called with the application's version and the manifest; true accepts the release.
using VersionComparator = std::function<bool(const Version& current, const UpdateManifest& release)>;

// How a check ends: a failure, no update (none), or a found update.
using CheckOutcome = Result<std::optional<FoundUpdate>>;

struct UpdaterSettings {
  Version current_version;
  std::string current_version_text;
  std::vector<std::string> endpoints;
  std::optional<VersionComparator> comparator;
  std::optional<std::chrono::seconds> timeout;
  std::optional<std::string> proxy;  // an absolute URL
  bool allow_loopback_http = false;
  std::string arch;                        // the machine's, "x86_64" or "aarch64"
  std::optional<std::string> bundle_type;  // how this copy was installed; none: not from a release
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  // One request per endpoint in turn until one answers with a success status.
  boost::asio::awaitable<CheckOutcome> check(runtime::AppHandle app) const;
  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
};

class UpdaterBuilder {
 public:
  // Carries the application's version and the client's defaults.
  explicit UpdaterBuilder(const runtime::AppHandle& app);
  // Refuses an endpoint that is not HTTPS (plain HTTP to loopback only where the app allows it).
  Result<> endpoints(std::vector<std::string> urls);
  void version_comparator(VersionComparator comparator) { settings_.comparator = std::move(comparator); }
  void timeout(std::chrono::seconds t) { settings_.timeout = t; }
  void proxy(std::string url) { settings_.proxy = std::move(url); }
  Result<Updater> build() const;

 private:
  UpdaterSettings settings_;
  std::optional<std::string> build_error_;
};

// The endpoint address with its template variables replaced.
std::string substitute_endpoint(std::string_view url, std::string_view version, std::string_view target,
                                std::string_view arch, std::string_view bundle_type);

// The User-Agent of the update client ("tessary-updater/1.0.0").
std::string update_client_agent();

// Whether the HTTP client can use a proxy of this URL (http, https, socks4, socks4a, socks5, socks5h).
bool proxy_scheme_supported(std::string_view proxy_url);

// Whether a URL's host is the local machine.
bool is_loopback_url(std::string_view url);

}  // namespace tessary::update
