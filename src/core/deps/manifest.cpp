#include "core/deps/manifest.hpp"

#include <curl/curl.h>

#include <array>

#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "core/net/http.hpp"
#include "core/net/http_failure.hpp"
#include "platform/system.hpp"
#include "base/util/text.hpp"

namespace tessary::deps {

namespace {

std::string manifest_failed(std::string_view error) {
  return i18n::translate_message("backend.deps.manifestFailed", {{"error", error}});
}

using util::ascii_lower;

// The members of an object with each repeated key kept once, at its last value.
json::Value last_wins(const json::Value& v) {
  if (!v.is_object()) return v;
  json::Object out;
  for (const auto& m : v.as_object()) {
    bool replaced = false;
    for (auto& o : out)
      if (o.key == m.key) {
        o.value = m.value;
        replaced = true;
      }
    if (!replaced) out.push_back(m);
  }
  return json::Value(std::move(out));
}

const json::Value* last_member(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& m : object.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

struct ManifestTop {
  std::uint32_t schema_version = 0;
  json::Value platforms;  // an object of objects
};

// The manifest object: `schemaVersion` required once, `platforms` at most once and an object whose
// values are objects; other keys ignored.
ManifestTop read_top(const json::Value& v) {
  if (!v.is_object()) json::invalid_type(v, "struct MirrorManifest");
  std::optional<std::uint32_t> schema;
  std::optional<json::Value> platforms;
  for (const auto& m : v.as_object()) {
    if (m.key == "schemaVersion") {
      if (schema) throw json::ReadError("duplicate field `schemaVersion`");
      schema = json::read<std::uint32_t>(m.value);
    } else if (m.key == "platforms") {
      if (platforms) throw json::ReadError("duplicate field `platforms`");
      if (!m.value.is_object()) json::invalid_type(m.value, "a map");
      for (const auto& p : m.value.as_object())
        if (!p.value.is_object()) json::invalid_type(p.value, "a map");
      platforms = m.value;
    }
  }
  if (!schema) throw json::ReadError("missing field `schemaVersion`");
  return {*schema, platforms ? *platforms : json::Value(json::Object{})};
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Required keys present, every key in the package's own folder, every path a plain relative one.
bool executables_ok(ToolName tool, const ExecutableMap& executables) {
  if (!executables.count(tool)) return false;
  if (tool == ToolName::ffmpeg && !executables.count(ToolName::ffprobe)) return false;
  auto folder = tool_managed_folder(tool);
  for (const auto& [key, path] : executables) {
    if (!folder || tool_managed_folder(key) != folder) return false;
    if (!safe_relative_path(path)) return false;
  }
  return true;
}

// Percent-encodes one path segment: C0 controls, blank, the characters "#<>?`{}% and every byte
// above "~".
std::string encode_segment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool encode = c <= 0x20 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
                  c == '{' || c == '}' || c == '%';
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string hex_lower(const unsigned char* data, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  return out;
}

ManagedDependency MirrorPackage::record() const {
  ManagedDependency r{version, file_name, sha256, executables};
  for (auto& c : r.sha256) c = ascii_lower(c);
  return r;
}

std::string mirror_base_url(const runtime::AppHandle& app) {
  std::string base;
  if (app)
    if (auto v = app->endpoints().get(kMirrorEndpoint)) base = *v;
  if (base.empty()) base = std::string(TESSARY_DOWNLOAD_HOST) + std::string(kMirrorFolder);
  if (base.back() != '/') base += '/';
  return base;
}

Result<std::string> mirror_package_url(std::string_view base_url, std::string_view name) {
  auto invalid = [] { return Result<std::string>::fail(i18n::translate_message("backend.deps.invalidPackageFile")); };
  if (name.empty() || name == "." || name == "..") return invalid();
  if (name.find_first_of("/\\:") != std::string_view::npos) return invalid();
  if (name.size() < 4 || !util::iequals(name.substr(name.size() - 4), ".zip")) return invalid();

  CURLU* h = curl_url();
  CURLUcode rc = curl_url_set(h, CURLUPART_URL, std::string(base_url).c_str(), 0);
  curl_url_cleanup(h);
  if (rc != CURLUE_OK) return Result<std::string>::fail(curl_url_strerror(rc));
  return Result<std::string>(std::string(base_url) + encode_segment(name));
}

Result<MirrorManifest> parse_mirror_manifest(std::string_view body, std::string_view platform_key) {
  using R = Result<MirrorManifest>;
  ManifestTop top;
  try {
    top = read_top(json::parse(body));
  } catch (const std::exception& e) {
    return R::fail(manifest_failed(e.what()));
  }
  if (top.schema_version != 1) return R::fail(i18n::translate_message("backend.deps.manifestSchemaUnsupported"));
  const json::Value* platform = last_member(top.platforms, platform_key);
  if (!platform) return R::fail(i18n::translate_message("backend.deps.mirrorUnsupported"));

  static constexpr std::array kOrder = {ToolName::deno,   ToolName::mediainfo, ToolName::ffmpeg,
                                        ToolName::bbdown, ToolName::yt_dlp,    ToolName::aria2};
  MirrorManifest out;
  for (ToolName tool : kOrder) {
    const json::Value* value = last_member(*platform, tool_json_name(tool));
    if (!value) {
      if (tool == ToolName::aria2) continue;
      return R::fail(i18n::translate_message("backend.deps.manifestPackageMissing", {{"tool", tool_label(tool)}}));
    }
    MirrorPackage package;
    try {
      if (!value->is_object()) json::invalid_type(*value, "struct MirrorPackage");
      package = json::read<MirrorPackage>(last_wins(*value));
    } catch (const std::exception& e) {
      return R::fail(manifest_failed(e.what()));
    }
    auto url = mirror_package_url("https://mirror.invalid/", package.file_name);
    if (!url) return R::fail(url.error());
    if (!is_hex_digest(package.sha256)) return R::fail(i18n::translate_message("backend.deps.invalidPackageHash"));
    if (!executables_ok(tool, package.executables))
      return R::fail(i18n::translate_message("backend.deps.invalidPackageExecutables"));
    out.emplace(tool, std::move(package));
  }
  return R(std::move(out));
}

boost::asio::awaitable<Result<MirrorManifest>> fetch_mirror_manifest(runtime::AppHandle app) {
  using R = Result<MirrorManifest>;
  auto client = net::http_client(app, 20);
  if (!client) co_return R::fail(client.error());
  net::Request request;
  request.url = mirror_base_url(app) + "version.json";
  request.headers = {{"cache-control", "no-cache"}};
  request.max_body = kMaxManifestBytes;
  const std::string url = request.url;
  auto response = co_await net::fetch(app, *std::move(client), std::move(request));
  if (!response) co_return R::fail(manifest_failed(net::describe_http_error(response.failure(), url)));
  co_return parse_mirror_manifest(response->body, platform::package_platform(platform::machine_architecture()));
}

}  // namespace tessary::deps
