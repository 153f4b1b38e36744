#pragma once
// The release manifest "latest.json": its reader, the RFC 3339 date check and the choice of the
// entry for this platform.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "core/update/result.hpp"
#include "core/update/semver.hpp"

namespace tessary::update {

struct UpdatePlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // an RFC 3339 date-time
  // The per-platform form; when present the top-level url and signature are ignored.
  std::optional<std::vector<std::pair<std::string, UpdatePlatformEntry>>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads a manifest from its JSON value; the reader's text on failure.
Result<UpdateManifest> read_update_manifest(const json::Value& value);

// Whether `text` is an RFC 3339 date-time; the date parser's text when not.
Result<> check_rfc3339(std::string_view text);

// The platform keys tried, in order: "linux-x86_64-archive", then "linux-x86_64"; a copy
// not installed from a release tries the second only.
std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<std::string_view> bundle_type);

// The entry of the first key present (the top-level pair in the single-platform form), or the
// "None of the fallback platforms" text.
Result<UpdatePlatformEntry> pick_platform(const UpdateManifest& manifest, const std::vector<std::string>& keys);

// Whether `text` parses as an absolute URL; the URL parser's text when not.
Result<> check_absolute_url(std::string_view text);

}  // namespace tessary::update
