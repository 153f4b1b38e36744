/*
 * Asks the configured endpoints in turn for the release manifest and turns the answer into a
 * failure, no update, or the details of a release for this platform. UpdaterBuilder gathers the
 * settings and build() copies them into an Updater, so endpoints, proxy and comparator must be set
 * before it is called. Updater::check then fills in the endpoint's template variables, fetches and
 * parses the manifest, lets the comparator judge the version and picks the platform entry.
 */
#include "core/update/client.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/net/http.hpp"
#include "core/net/http_failure.hpp"
#include "core/net/url.hpp"
#include "core/redaction/redaction.hpp"
#include "core/update/install_kind.hpp"
#include "platform/system.hpp"
#include "runtime/context.hpp"

namespace tessary::update {

namespace {

// `from` must not be empty, or the search would match at every step and never end. The position
// moves past the inserted text, so a value that itself contains the pattern is not replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Control characters and "+" percent-encoded.
std::string encode_version(std::string_view v) {
  std::string out;
  for (char c : v) {
    // Plain char may be signed; the cast gives bytes from 0x80 up their real value, so they are
    // encoded as two hex digits. "1.2.0+5" becomes "1.2.0%2B5".
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '+') out += fmt::format("%{:02X}", u);
    else out += c;
  }
  return out;
}

}  // namespace

std::string update_client_agent() { return fmt::format("{}/{}", kClientName, kClientVersion); }

bool is_loopback_url(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed || !parsed->host) return false;
  const std::string& h = *parsed->host;
  return h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

bool proxy_scheme_supported(std::string_view proxy_url) {
  auto parsed = net::parse_url(proxy_url);
  if (!parsed) return false;
  static const char* schemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  for (const char* s : schemes)
    if (parsed->scheme == s) return parsed->host && !parsed->host->empty();
  return false;
}

std::string substitute_endpoint(std::string_view url, std::string_view version, std::string_view target,
                                std::string_view arch, std::string_view bundle_type) {
  std::string out(url);
  const std::pair<std::string_view, std::string> vars[] = {{"current_version", encode_version(version)},
                                                           {"target", std::string(target)},
                                                           {"arch", std::string(arch)},
                                                           {"bundle_type", std::string(bundle_type)}};
  // URL serialization may have percent-encoded the braces, so "%7B%7Btarget%7D%7D" is replaced as
  // well as the plain form.
  for (const auto& [name, value] : vars) replace_all(out, fmt::format("%7B%7B{}%7D%7D", name), value);
  // A doubled brace in a fmt pattern stands for one, so this pattern yields "{{target}}".
  for (const auto& [name, value] : vars) replace_all(out, fmt::format("{{{{{}}}}}", name), value);
  return out;
}

UpdaterBuilder::UpdaterBuilder(const runtime::AppHandle& app) {
  settings_.current_version_text = std::string(runtime::kVersion);
  auto parsed = parse_version(runtime::kVersion);
  // A constructor cannot return a failure, so the parse error is kept and build() reports it.
  if (parsed) settings_.current_version = *parsed;
  else build_error_ = parsed.error();
  settings_.allow_loopback_http = app && app->endpoints().allow_loopback_http;
  settings_.arch = platform::machine_architecture();
  settings_.bundle_type = bundle_kind(running_installation(app).kind);
}

Result<> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  // Every address is checked before the list is stored, so a refused list leaves the earlier
  // endpoints in place.
  for (const auto& url : urls) {
    auto parsed = net::parse_url(url);
    if (!parsed) return util::failure("invalid URL", util::FailureKind::invalid);
    bool secure = parsed->scheme == "https" ||
                  (parsed->scheme == "http" && settings_.allow_loopback_http && is_loopback_url(url));
    if (!secure) return util::failure(std::string(kInsecureEndpoint), util::FailureKind::invalid);
  }
  settings_.endpoints = std::move(urls);
  return {};
}

Result<Updater> UpdaterBuilder::build() const {
  if (build_error_) return Result<Updater>::fail(*build_error_);
  if (settings_.endpoints.empty()) return Result<Updater>::fail("Updater does not have any endpoints set.");
  return Result<Updater>(Updater(settings_));
}

boost::asio::awaitable<CheckOutcome> Updater::check(runtime::AppHandle app) const {
  // A reference into this Updater, which must therefore outlive the awaited check.
  const auto& s = settings_;
  std::optional<std::string> last_error;
  std::optional<json::Value> manifest_json;

  // A failed request or a status outside 200 to 299 moves on to the next endpoint. An invalid
  // address, an unsupported proxy, a 204 or a body that is not JSON ends the check at once.
  for (const auto& endpoint : s.endpoints) {
    std::string url = substitute_endpoint(endpoint, s.current_version_text, kTarget, s.arch,
                                          s.bundle_type ? std::string_view(*s.bundle_type) : "unknown");
    auto parsed = net::parse_url(url);
    if (!parsed) co_return util::failure("invalid URL", util::FailureKind::invalid);

    net::ClientConfig config;
    config.user_agent = update_client_agent();
    config.timeout = s.timeout.value_or(std::chrono::seconds(3600));
    config.allow_loopback_http = s.allow_loopback_http;
    if (s.proxy) {
      if (!proxy_scheme_supported(*s.proxy))
        co_return util::failure(
            fmt::format("builder error: unsupported proxy address {}", redaction::redact_proxy(*s.proxy)),
            util::FailureKind::invalid);
      config.proxy = *s.proxy;
    }
    net::Request request;
    request.url = parsed->serialize();
    request.headers = {{"Accept", "application/json"}};
    request.error_for_status = false;
    request.max_body = kMaxReleaseManifestBytes;
    auto result = co_await net::fetch(app, net::HttpClient(std::move(config)), std::move(request));
    if (!result) {
      // Only failed requests are remembered, not refused statuses: if one endpoint times out and
      // the next answers 404, the timeout is reported, and if all answer 404, kReleaseNotFound is.
      last_error = net::describe_http_error(result.failure(), url);
      continue;
    }
    const auto& response = *result;
    if (response.status < 200 || response.status > 299) continue;
    // 204 means there is no update; it has to be caught before parsing, since it comes without a
    // body.
    if (response.status == 204) co_return CheckOutcome(std::nullopt);
    try {
      manifest_json = json::parse(response.body);
    } catch (const json::ParseError& e) {
      co_return util::failure(fmt::format("error decoding response body: {}", e.what()), util::FailureKind::invalid);
    }
    break;
  }
  if (!manifest_json)
    co_return util::failure(last_error.value_or(std::string(kReleaseNotFound)), util::FailureKind::network);

  auto manifest = read_update_manifest(*manifest_json);
  if (!manifest) co_return std::move(manifest).failure();

  // A comparator replaces the default rule entirely; without one only a strictly higher version is
  // accepted.
  bool accepted = s.comparator ? (*s.comparator)(s.current_version, *manifest)
                               : compare_versions(manifest->version, s.current_version) > 0;

  std::vector<std::string> keys =
      platform_keys(kTarget, s.arch, s.bundle_type ? std::optional<std::string_view>(*s.bundle_type) : std::nullopt);
  // The platform entry is looked up before the verdict counts, so a manifest without a matching
  // entry fails the check even when its release is not newer.
  auto entry = pick_platform(*manifest, keys);
  if (!entry) co_return std::move(entry).failure();
  if (!accepted) co_return CheckOutcome(std::nullopt);

  FoundUpdate found;
  found.version = manifest->version.to_string();
  found.current_version = s.current_version_text;
  found.target = std::string(kTarget);
  found.download_url = entry->url;
  found.signature = entry->signature;
  found.notes = manifest->notes;
  found.date = manifest->pub_date;
  found.raw_json = std::move(*manifest_json);
  co_return std::optional<FoundUpdate>(std::move(found));
}

}  // namespace tessary::update
