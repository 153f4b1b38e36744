/*
 * Turns the JSON of a release manifest into an UpdateManifest and picks the download entry for a
 * platform from it. The read_* helpers throw ReadError at the first thing they cannot accept, and
 * read_update_manifest turns that into a failed Result, so a manifest is taken whole or not at
 * all. Dates and URLs are only checked and are kept as the text they came in. pick_platform then
 * works on the finished manifest, with the keys that platform_keys lists in order of preference.
 */
#include "core/update/manifest.hpp"

#include <cctype>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "core/net/url.hpp"

namespace tessary::update {

namespace {

using json::ReadError;

namespace {
util::Failure invalid(std::string text) { return util::failure(std::move(text), util::FailureKind::invalid); }
}  // namespace

std::string read_string(const json::Value& v) { return json::read<std::string>(v); }

// An explicit null reads the same as an absent field; any other value has to satisfy read_string.
std::optional<std::string> read_optional_string(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

// Returns the URL exactly as written in the manifest, not a normalised form. The error for a bad
// one carries the text chosen by check_absolute_url.
std::string read_url(const json::Value& v) {
  if (!v.is_string()) json::invalid_type(v, "a string representing an URL");
  if (auto url = check_absolute_url(v.as_string()); !url) json::invalid_value(v, url.error());
  return v.as_string();
}

// Marks a field as seen; a second occurrence is a duplicate.
void see(std::vector<std::string_view>& seen, std::string_view field) {
  for (auto f : seen)
    if (f == field) throw ReadError(fmt::format("duplicate field `{}`", field));
  // Only a view is stored, so `field` must outlive `seen`; the callers pass string literals.
  seen.push_back(field);
}

// Keys other than `url` and `signature` are skipped, so an entry may carry further fields. Whether
// both were present can only be judged after the loop, since they may come in either order.
UpdatePlatformEntry read_entry(const json::Value& v) {
  if (!v.is_object()) json::invalid_type(v, "struct UpdatePlatformEntry");
  std::vector<std::string_view> seen;
  std::optional<std::string> url, signature;
  for (const auto& m : v.as_object()) {
    if (m.key == "url") {
      see(seen, "url");
      url = read_url(m.value);
    } else if (m.key == "signature") {
      see(seen, "signature");
      signature = read_string(m.value);
    }
  }
  if (!url) throw ReadError("missing field `url`");
  if (!signature) throw ReadError("missing field `signature`");
  return {std::move(*url), std::move(*signature)};
}

// Drops every leading lower-case "v" before parsing: "v3.3.0" and "vv3.3.0" both reach
// parse_version as "3.3.0". `rest` is a view into `text`, which therefore has to stay alive until
// the parse is done.
Version read_manifest_version(const json::Value& v) {
  std::string text = read_string(v);
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  auto parsed = parse_version(rest);
  if (!parsed) throw ReadError(parsed.error());
  return std::move(*parsed);
}

UpdateManifest read_manifest(const json::Value& value) {
  if (!value.is_object()) json::invalid_type(value, "struct UpdateManifest");
  UpdateManifest out;
  std::vector<std::string_view> seen;
  bool has_version = false;
  for (const auto& m : value.as_object()) {
    const auto& k = m.key;
    // The two keys are aliases and are both recorded as "version", so a manifest holding both
    // fails as a duplicate even when the values agree.
    if (k == "version" || k == "name") {
      see(seen, "version");
      out.version = read_manifest_version(m.value);
      has_version = true;
    } else if (k == "notes") {
      see(seen, "notes");
      out.notes = read_optional_string(m.value);
    } else if (k == "pub_date") {
      see(seen, "pub_date");
      out.pub_date = read_optional_string(m.value);
    } else if (k == "platforms") {
      see(seen, "platforms");
      // A null map equals no map: the manifest is then judged as the single-platform form, which
      // needs the top-level pair.
      if (m.value.is_null()) {
        out.platforms.reset();
        continue;
      }
      if (!m.value.is_object()) json::invalid_type(m.value, "a map");
      std::vector<std::pair<std::string, UpdatePlatformEntry>> entries;
      // Every entry is read in full, so a malformed one for a foreign platform fails the whole
      // manifest. Unlike a repeated field, a repeated platform key is no error: the later entry
      // replaces the earlier one and keeps its position.
      for (const auto& e : m.value.as_object()) {
        UpdatePlatformEntry entry = read_entry(e.value);
        bool replaced = false;
        for (auto& [key, existing] : entries)
          if (key == e.key) {
            existing = entry;
            replaced = true;
          }
        if (!replaced) entries.emplace_back(e.key, std::move(entry));
      }
      out.platforms = std::move(entries);
    } else if (k == "url") {
      see(seen, "url");
      if (m.value.is_null()) out.url.reset();
      else out.url = read_url(m.value);
    } else if (k == "signature") {
      see(seen, "signature");
      out.signature = read_optional_string(m.value);
    }
  }
  if (!has_version) throw ReadError("missing field `version`");
  // Runs after the loop, so an error in the type of any field is reported before a badly formed
  // date.
  if (out.pub_date)
    if (auto date = check_rfc3339(*out.pub_date); !date)
      throw ReadError("invalid value for `pub_date`: " + date.error());
  // An empty map still counts as present: `"platforms": {}` passes without a top-level pair, and
  // the failure comes later from pick_platform.
  if (!out.platforms) {
    if (!out.url) throw ReadError("the `url` field was not set on the updater response");
    if (!out.signature) throw ReadError("the `signature` field was not set on the updater response");
  }
  return out;
}

// 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table after subtracting 1; check_rfc3339 has checked the
// range before it calls.
int days_in(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

Result<UpdateManifest> read_update_manifest(const json::Value& value) {
  try {
    return Result<UpdateManifest>(read_manifest(value));
  } catch (const ReadError& e) {
    return Result<UpdateManifest>::fail(e.what());
  }
}

// Walks the text once with the cursor `i`, which both lambdas share and advance only on success.
// The calls below must therefore stay in the order of the date's parts.
Result<> check_rfc3339(std::string_view s) {
  size_t i = 0;
  // Reads exactly `n` digits as a number in [lo, hi].
  auto digits = [&](size_t n, int lo, int hi, const char* name, int& out) -> Result<> {
    // The length is tested before any character is read, so the loop cannot run past the end of
    // `s`.
    if (i + n > s.size()) return invalid(fmt::format("the '{}' component could not be parsed", name));
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return invalid(fmt::format("the '{}' component could not be parsed", name));
      v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return invalid(fmt::format("the '{}' component is out of range", name));
    i += n;
    out = v;
    return {};
  };
  auto literal = [&](std::string_view chars, const char* what) -> Result<> {
    if (i < s.size() && chars.find(s[i]) != std::string_view::npos) {
      ++i;
      return {};
    }
    return invalid(fmt::format("a character literal was not valid ({})", what));
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, oh = 0, om = 0;
  if (auto e = digits(4, 0, 9999, "year", year); !e) return e;
  if (auto e = literal("-", "expected '-' after the year"); !e) return e;
  if (auto e = digits(2, 1, 12, "month", month); !e) return e;
  if (auto e = literal("-", "expected '-' after the month"); !e) return e;
  if (auto e = digits(2, 1, 31, "day", day); !e) return e;
  // The range 1 to 31 above does not know the month: 2023-02-29 passes it and is refused here,
  // while 2024-02-29 is accepted.
  if (day > days_in(year, month)) return invalid("the 'day' component is out of range");
  if (auto e = literal("Tt ", "expected 'T' between the date and the time"); !e) return e;
  if (auto e = digits(2, 0, 23, "hour", hour); !e) return e;
  if (auto e = literal(":", "expected ':' after the hour"); !e) return e;
  if (auto e = digits(2, 0, 59, "minute", minute); !e) return e;
  if (auto e = literal(":", "expected ':' after the minute"); !e) return e;
  if (auto e = digits(2, 0, 59, "second", second); !e) return e;
  // The fraction is optional and of any length, but a dot needs at least one digit after it:
  // "12:00:00.5Z" passes, "12:00:00.Z" does not.
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return invalid("the 'subsecond' component could not be parsed");
  }
  // The offset is mandatory, so a text that ends after the seconds fails here, before `s[i]` is
  // read.
  if (i >= s.size()) return invalid("the 'offset hour' component could not be parsed");
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else {
    if (auto e = literal("+-", "expected 'Z' or a UTC offset"); !e) return e;
    if (auto e = digits(2, 0, 23, "offset hour", oh); !e) return e;
    if (auto e = literal(":", "expected ':' in the UTC offset"); !e) return e;
    if (auto e = digits(2, 0, 59, "offset minute", om); !e) return e;
  }
  if (i != s.size()) return invalid("unexpected trailing characters; the end of input was expected");
  return {};
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<std::string_view> bundle_type) {
  std::vector<std::string> keys;
  if (bundle_type) keys.push_back(fmt::format("{}-{}-{}", target, arch, *bundle_type));
  keys.push_back(fmt::format("{}-{}", target, arch));
  return keys;
}

// The outer loop runs over `keys`, so their order decides and not the manifest's: with
// "linux-x86_64-deb" before "linux-x86_64", the first wins even if it is listed last.
Result<UpdatePlatformEntry> pick_platform(const UpdateManifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms)
    return Result<UpdatePlatformEntry>({manifest.url.value_or(""), manifest.signature.value_or("")});
  for (const auto& key : keys)
    for (const auto& [k, entry] : *manifest.platforms)
      if (k == key) return Result<UpdatePlatformEntry>(entry);
  std::string tried;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) tried += ", ";
    tried += "\"" + keys[i] + "\"";
  }
  return Result<UpdatePlatformEntry>::fail(
      fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", tried));
}

// net::parse_url alone decides whether the text is accepted; the scan below only selects the error
// text. "downloads/a.tar.gz" has no colon after its first word and gives "relative URL without a
// base", whereas a rejected text starting with "https:" gives "invalid URL".
Result<> check_absolute_url(std::string_view text) {
  if (net::parse_url(text)) return {};
  // A scheme is an ASCII letter followed by letters, digits, "+", "-" or "." up to a colon.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || static_cast<unsigned char>(text[i]) < 0x20)) ++i;
  // OR with 0x20 folds upper case to lower, 'H' (0x48) to 'h' (0x68), so one range test covers
  // both cases.
  bool scheme = i < text.size() && ((text[i] | 0x20) >= 'a' && (text[i] | 0x20) <= 'z');
  if (scheme) {
    size_t j = i + 1;
    while (j < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '+' || text[j] == '-' || text[j] == '.'))
      ++j;
    scheme = j < text.size() && text[j] == ':';
  }
  return invalid(scheme ? "invalid URL" : "relative URL without a base");
}

}  // namespace tessary::update
