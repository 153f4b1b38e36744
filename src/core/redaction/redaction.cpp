#include "core/redaction/redaction.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/util/decode.hpp"
#include "base/util/text.hpp"
#include "core/net/url.hpp"
#include "core/redaction/token_shapes.hpp"

namespace tessary::redaction {
namespace {

using util::ascii_lower;
using util::iends_with;
using util::iequals;
using util::is_ascii_digit;
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// Byte length of the white-space character (Unicode White_Space) at pos, or 0.
std::size_t whitespace_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 < 0xC2 || pos + 1 >= s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (pos + 2 >= s.size()) return 0;
  const auto b2 = static_cast<unsigned char>(s[pos + 2]);
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x80) return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x81) return b2 == 0x9F ? 3 : 0;
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
  return 0;
}

// Byte length of the white-space character that ends just before pos, or 0.
std::size_t whitespace_length_before(std::string_view s, std::size_t pos) {
  if (pos == 0) return 0;
  const auto b = static_cast<unsigned char>(s[pos - 1]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  if (b < 0x80) return 0;
  if (pos >= 2 && whitespace_length(s, pos - 2) == 2) return 2;
  if (pos >= 3 && whitespace_length(s, pos - 3) == 3) return 3;
  return 0;
}

bool is_delimiter(std::string_view s, std::size_t pos) {
  const char c = s[pos];
  return c == '#' || c == '&' || c == ';' || whitespace_length(s, pos) != 0;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

// The characters of a key, option, header or parameter name.
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.'; }

bool is_scheme_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

std::string strip_control_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1B' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !is_ascii_letter(text[j])) ++j;
      i = j < text.size() ? j + 1 : text.size();
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// What makes a parameter, header, field or option name secret. A name is read as its parts: runs
// of letters and runs of digits, split also where a lower-case letter meets an upper-case one
// ("sessionKey": session, key), all lower case; its joined form is the parts without separators.
//
// Stems that make a name secret wherever they stand in its joined form (no ordinary word holds
// them); SECRET_KEYS are stems too.
constexpr std::array<std::string_view, 21> kSecretStems = {
    "secret",   "passw",  "passphrase", "passcode", "pwd",        "credential", "signature",
    "session",  "sessid", "apikey",     "authkey",  "privatekey", "bearer",     "oauth",
    "verifier", "ticket", "jwt",        "csrf",     "xsrf",       "hmac",       "hdnts"};

// Short words that make a name secret when a part is one of them.
constexpr std::array<std::string_view, 13> kSecretWords = {"key", "keys", "sig",  "sign",  "auth", "pass", "pin",
                                                           "otp", "sid",  "cred", "creds", "pw",   "hdnea"};

// Short words that make a name secret when a part ends with one of them ("apikey", "upsig",
// "xauth", "userpass", "totp"), or, for "auth", begins with it ("authcode").
constexpr std::array<std::string_view, 7> kSecretEndings = {"key", "sig", "auth", "pass", "pin", "otp", "sid"};

// Ordinary words and pairs of parts that hold a secret word or ending without naming a secret;
// checked against a part and against the part joined to the one before it ("lang_code").
constexpr std::array<std::string_view, 50> kOrdinaryWords = {
    "monkey",      "hockey",       "turkey",     "donkey",     "jockey",     "whiskey",     "hotkey",
    "compass",     "bypass",       "overpass",   "surpass",    "underpass",  "trespass",    "spin",
    "author",      "authors",      "authored",   "authorship", "authority",  "authorities", "authuser",
    "encode",      "decode",       "barcode",    "unicode",    "opcode",     "geocode",     "qrcode",
    "transcode",   "shortcode",    "zipcode",    "postcode",   "postalcode", "langcode",    "languagecode",
    "countrycode", "regioncode",   "statuscode", "errorcode",  "exitcode",   "returncode",  "responsecode",
    "httpcode",    "currencycode", "areacode",   "colorcode",  "colourcode", "localecode",  "keycode",
    "promocode"};

// A name read as parts (see above), without allocating for the usual short names: the joined
// form and where each part lies in it. Parts beyond the last slot join the last part.
struct NameParts {
  std::string joined;
  std::array<std::pair<std::size_t, std::size_t>, 24> spans{};  // [begin, end) in joined
  std::size_t count = 0;

  explicit NameParts(std::string_view name) {
    auto kind = [](char c) { return is_ascii_digit(c) ? 1 : is_ascii_letter(c) ? 2 : 0; };
    bool open = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const int k = kind(c);
      const bool split = k == 0 || (i > 0 && kind(name[i - 1]) != k) ||
                         (i > 0 && c >= 'A' && c <= 'Z' && name[i - 1] >= 'a' && name[i - 1] <= 'z');
      if (split) open = false;
      if (k == 0) continue;
      if (!open && count < spans.size()) spans[count++] = {joined.size(), joined.size()};
      open = true;
      joined.push_back(ascii_lower(c));
      spans[count - 1].second = joined.size();
    }
  }
  std::string_view part(std::size_t i) const {
    return std::string_view(joined).substr(spans[i].first, spans[i].second - spans[i].first);
  }
  // Part i joined to the one before it ("lang" and "code": "langcode").
  std::string_view with_previous(std::size_t i) const {
    return std::string_view(joined).substr(spans[i - 1].first, spans[i].second - spans[i - 1].first);
  }
};

bool is_ordinary(const NameParts& parts, std::size_t i) {
  auto listed = [](std::string_view w) {
    return std::find(kOrdinaryWords.begin(), kOrdinaryWords.end(), w) != kOrdinaryWords.end();
  };
  return listed(parts.part(i)) || (i > 0 && listed(parts.with_previous(i)));
}

// Whether part i names a secret: a secret word, or a word ending in a secret ending (or beginning
// with "auth") that is not an ordinary word; with `code`, also "code" and words ending in it.
bool secret_part(const NameParts& parts, std::size_t i, bool code) {
  const std::string_view p = parts.part(i);
  bool secret = std::find(kSecretWords.begin(), kSecretWords.end(), p) != kSecretWords.end() ||
                (code && p.ends_with("code")) || p.starts_with("auth");
  for (const auto ending : kSecretEndings) secret = secret || p.ends_with(ending);
  return secret && !is_ordinary(parts, i);
}

bool secret_name(std::string_view name, bool code) {
  const NameParts parts(name);
  const std::string_view joined = parts.joined;
  static const auto keys = [] {
    std::array<std::string, SECRET_KEYS.size()> out;
    for (std::size_t i = 0; i < SECRET_KEYS.size(); ++i)
      for (char c : SECRET_KEYS[i])
        if (is_ascii_alnum(c)) out[i].push_back(ascii_lower(c));
    return out;
  }();
  for (const auto& key : keys)
    if (joined.find(key) != std::string_view::npos) return true;
  for (const auto stem : kSecretStems)
    if (joined.find(stem) != std::string_view::npos) return true;
  for (std::size_t i = 0; i < parts.count; ++i)
    if (secret_part(parts, i, code)) return true;
  return false;
}

// The values of these keys run to the end of the text when they are not quoted.
bool value_runs_to_end(std::string_view name) {
  return iends_with(name, "authorization") || iends_with(name, "cookie") || iends_with(name, "cookies");
}

// User information that is already masked: "***", or "***:***" as some previews write it.
bool is_masked_userinfo(std::string_view userinfo) { return userinfo == "***" || userinfo == "***:***"; }

bool is_host_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_'; }

// For an authority starting at `begin` (right after "//") whose user information holds an
// unencoded "/", "?" or "#" in its password ("u:S#x@host/", which URL parsers end at the "#"):
// the position of the "@" that ends it; npos when the text is not of that shape. The user name
// holds none of them nor brackets, what follows the ":" is no port (digits up to the "/", "?" or
// "#"), the password holds no "=", ":" or "//" (nothing inside it that the masking reads as a key
// and value or an address, so that masking twice gives what masking once did), and a host follows
// the "@" (and a port of digits, if any, after it).
std::size_t broken_userinfo_end(std::string_view t, std::size_t begin) {
  auto stops = [&](std::size_t k) {
    const char c = t[k];
    return c == '"' || c == '\'' || c == '<' || c == '>' || whitespace_length(t, k) != 0;
  };
  std::size_t colon = begin;
  while (colon < t.size() && t[colon] != ':') {
    if (t[colon] == '/' || t[colon] == '\\' || t[colon] == '?' || t[colon] == '#' || t[colon] == '@' ||
        t[colon] == '[' || t[colon] == ']' || stops(colon))
      return std::string_view::npos;
    ++colon;
  }
  if (colon >= t.size()) return std::string_view::npos;
  std::size_t k = colon + 1;
  bool digits = true, broken = false;
  std::size_t at = std::string_view::npos;
  for (; k < t.size() && !stops(k); ++k) {
    if (t[k] == '@') {
      at = k;
      break;
    }
    if (t[k] == '=' || t[k] == ':' || (t[k] == '/' && k + 1 < t.size() && t[k + 1] == '/'))
      return std::string_view::npos;
    if (t[k] == '/' || t[k] == '\\' || t[k] == '?' || t[k] == '#') {
      if (!broken && digits) return std::string_view::npos;  // host:port/...
      broken = true;
    } else if (!broken && !is_ascii_digit(t[k])) {
      digits = false;
    }
  }
  if (at == std::string_view::npos || !broken) return std::string_view::npos;
  // The user information ends at the last "@" of what follows, as in any authority.
  for (std::size_t k2 = at + 1; k2 < t.size() && !stops(k2); ++k2) {
    if (t[k2] == '/' || t[k2] == '\\' || t[k2] == '?' || t[k2] == '#') break;
    if (t[k2] == '@') at = k2;
  }
  std::size_t h = at + 1;
  if (h < t.size() && t[h] == '[') {
    h = t.find(']', h);
    if (h == std::string_view::npos) return std::string_view::npos;
    ++h;
  } else {
    const std::size_t host = h;
    while (h < t.size() && is_host_char(t[h])) ++h;
    if (h == host) return std::string_view::npos;
  }
  if (h < t.size() && t[h] == ':') {  // a port: digits only
    const std::size_t port = ++h;
    while (h < t.size() && is_ascii_digit(t[h])) ++h;
    if (h == port) return std::string_view::npos;
  }
  if (h < t.size() && t[h] != '/' && t[h] != '\\' && t[h] != '?' && t[h] != '#' && !stops(h))
    return std::string_view::npos;
  return at;
}

// Masks the user information of the authority that starts at `begin` (right after "//");
// returns the end of the authority.
std::size_t mask_authority(std::string_view t, std::size_t begin, std::string& out, std::size_t& copied) {
  std::size_t end = begin;
  while (end < t.size()) {
    const char c = t[end];
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
        whitespace_length(t, end) != 0)
      break;
    ++end;
  }
  std::size_t at = t.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) {
    // A password with an unencoded "/", "?" or "#" ends the authority early ("u:S#x@host").
    const std::size_t broken = broken_userinfo_end(t, begin);
    if (broken != std::string_view::npos) {
      at = broken - begin;
      end = broken + 1;
      while (end < t.size() && t[end] != '/' && t[end] != '\\' && t[end] != '?' && t[end] != '#' && t[end] != '"' &&
             t[end] != '\'' && t[end] != '<' && t[end] != '>' && whitespace_length(t, end) == 0)
        ++end;
    }
  }
  if (at != std::string_view::npos && at > 0 && !is_masked_userinfo(t.substr(begin, at))) {
    out.append(t.substr(copied, begin - copied));
    out.append(mask);
    copied = begin + at;
  }
  return end;
}

// Masks "scheme://userinfo@" at the "://" that starts at `colon`; returns the end of the
// authority, or npos when this is no URL.
std::size_t mask_userinfo(std::string_view t, std::size_t colon, std::string& out, std::size_t& copied) {
  std::size_t s = colon;
  while (s > 0 && is_scheme_char(t[s - 1])) --s;
  while (s < colon && !is_ascii_letter(t[s])) ++s;
  if (s == colon) return std::string_view::npos;
  return mask_authority(t, colon + 3, out, copied);
}

// Whether the "//" at `pos` begins a scheme-relative URL ("//host/...", which tools read as
// "http://host/..."): it stands at the start of a word, not after a scheme, a path or a "%".
bool scheme_relative_at(std::string_view t, std::size_t pos) {
  if (pos + 2 >= t.size() || t[pos] != '/' || t[pos + 1] != '/' || t[pos + 2] == '/') return false;
  if (pos == 0) return true;
  const char before = t[pos - 1];
  return !is_scheme_char(before) && before != '/' && before != ':' && before != '\\' && before != '%';
}

// When a secret key ends just before the separator at `sep` (after optional quotes and blanks),
// masks its value and returns the end of the value; npos otherwise.
std::size_t mask_key_value(std::string_view t, std::size_t sep, std::string& out, std::size_t& copied) {
  std::size_t e = sep;
  for (;;) {
    if (e > 0 && is_quote(t[e - 1])) --e;
    else if (const std::size_t w = whitespace_length_before(t, e)) e -= w;
    else break;
  }
  std::size_t b = e;
  while (b > 0 && is_name_char(t[b - 1])) --b;
  if (b == e) return std::string_view::npos;
  const std::string_view name = t.substr(b, e - b);
  if (!is_secret_name(name)) return std::string_view::npos;

  std::size_t start = sep + 1;
  while (const std::size_t w = whitespace_length(t, start)) start += w;
  char quote = 0;
  if (start < t.size() && is_quote(t[start])) quote = t[start++];
  std::size_t end;
  if (!quote && value_runs_to_end(name)) {
    end = t.size();
  } else if (start >= t.size()) {
    end = t.size();
  } else if (quote) {
    end = t.find(quote, start);
    if (end == std::string_view::npos) end = t.size();
  } else {
    end = start;
    while (end < t.size() && !is_delimiter(t, end)) ++end;
  }
  out.append(t.substr(copied, start - copied));
  out.append(mask);
  copied = end;
  return end;
}

// The passkey-like segment of a tracker path: at least 16 ASCII letters and digits.
bool looks_like_passkey(std::string_view segment) {
  return segment.size() >= 16 && std::all_of(segment.begin(), segment.end(), is_ascii_alnum);
}

bool is_tracker_segment(std::string_view segment) {
  std::string lowered(segment);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered.starts_with("announce") || lowered.starts_with("scrape");
}

// Masks the secret ";name=value" parameters of one path segment; true when something changed.
bool mask_path_parameters(std::string& segment) {
  const std::size_t first = segment.find(';');
  if (first == std::string::npos) return false;
  std::string out = segment.substr(0, first);
  bool changed = false;
  std::size_t pos = first;
  while (pos != std::string::npos) {
    const std::size_t next = segment.find(';', pos + 1);
    std::string_view param =
        std::string_view(segment).substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    out.push_back(';');
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && is_secret_address_name(param.substr(0, eq)) && param.substr(eq + 1) != mask) {
      out.append(param.substr(0, eq + 1));
      out.append(mask);
      changed = true;
    } else {
      out.append(param);
    }
    pos = next;
  }
  if (changed) segment = std::move(out);
  return changed;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character of a text that may be percent-encoded once ("%3D") or twice ("%253D"): the
// character, how many bytes it takes, and how often it was encoded.
struct Unit {
  char c;
  std::size_t size;
  int level;
};

Unit unit_at(std::string_view t, std::size_t i) {
  if (t[i] == '%' && i + 2 < t.size() && hex_digit(t[i + 1]) >= 0 && hex_digit(t[i + 2]) >= 0) {
    const char c = static_cast<char>(hex_digit(t[i + 1]) * 16 + hex_digit(t[i + 2]));
    if (c == '%' && i + 4 < t.size() && hex_digit(t[i + 3]) >= 0 && hex_digit(t[i + 4]) >= 0)
      return {static_cast<char>(hex_digit(t[i + 3]) * 16 + hex_digit(t[i + 4])), 5, 2};
    return {c, 3, 1};
  }
  return {t[i], 1, 0};
}

bool starts_pair(char c) { return c == '&' || c == ';' || c == '?' || c == '#' || c == '/'; }

// The "name=value" pairs of a part of an address (a query, a fragment, a path segment), read also
// where the part, or a query inside it, is percent-encoded once or twice ("cb%3Ftoken%3DS"): the
// value of every pair whose name is secret (is_secret_address_name) becomes "***". A value ends
// at a "&", ";" or "#" encoded no more often than its "="; every other byte stays as it was.
std::string mask_address_pairs(std::string_view t) {
  if (t.find('=') == std::string_view::npos && t.find('%') == std::string_view::npos) return std::string(t);
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  bool at_start = true;  // a name may begin here
  std::string name;
  while (i < t.size()) {
    const Unit u = unit_at(t, i);
    if (u.c == '=' && !name.empty() && is_secret_address_name(name)) {
      std::size_t end = i + u.size;
      while (end < t.size()) {
        const Unit v = unit_at(t, end);
        if ((v.c == '&' || v.c == ';' || v.c == '#') && v.level <= u.level) break;
        end += v.size;
      }
      if (t.substr(i + u.size, end - i - u.size) != mask) {
        out.append(t.substr(copied, i + u.size - copied));
        out.append(mask);
        copied = end;
      }
      i = end;
      name.clear();
      at_start = false;
      continue;
    }
    if (starts_pair(u.c)) {
      at_start = true;
      name.clear();
    } else if (at_start && (is_name_char(u.c) || u.c == '[' || u.c == ']')) {
      name.push_back(u.c);
    } else {
      at_start = false;
      name.clear();
    }
    i += u.size;
  }
  if (copied == 0) return std::string(t);
  out.append(t.substr(copied));
  return out;
}

// Schemes whose path after the application names a stream key.
bool is_stream_scheme(std::string_view scheme) { return scheme.starts_with("rtmp"); }

// A path segment after which the next one is a credential ("/token/<t>/", "/api_key/<k>").
bool names_path_secret(std::string_view segment) {
  if (segment.size() > 32) return false;
  const std::string joined = NameParts(segment).joined;
  static constexpr std::array<std::string_view, 11> kNames = {"token",    "accesstoken", "authtoken", "apitoken",
                                                              "key",      "apikey",      "accesskey", "secret",
                                                              "password", "passwd",      "passkey"};
  return std::find(kNames.begin(), kNames.end(), joined) != kNames.end();
}

// A path segment after which every long one is a credential ("/api/webhooks/<id>/<token>").
bool is_hook_segment(std::string_view segment) {
  const std::string lowered = ascii_lower(segment);
  return lowered == "webhook" || lowered == "webhooks" || lowered == "hook" || lowered == "hooks";
}

// A bot's token as a segment ("bot<id>:<token>"): what follows the ":", masked.
bool mask_bot_token(std::string& segment) {
  std::size_t i = 0;
  while (i < segment.size() && is_ascii_letter(segment[i])) ++i;
  const std::size_t digits = i;
  while (i < segment.size() && is_ascii_digit(segment[i])) ++i;
  if (i == digits || i >= segment.size() || segment[i] != ':' || i + 1 >= segment.size()) return false;
  if (std::string_view(segment).substr(i + 1) == mask) return false;
  segment.replace(i + 1, std::string::npos, mask);
  return true;
}

std::string trim_ascii_blanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Whether redact_one_url could change anything in this text, decided without parsing it: false
// only when it holds no "@" before its query or fragment, no ";", no "%", no tracker path word,
// no tab or line break (the parser would drop them), no stream scheme, no path segment with "="
// or ":" or one that names a secret or a hook, no fragment with "=", no query name that is secret
// (unmasked) or written with "+", no query value with "@" or "//" (it may hold an address), and
// no token of a known shape.
bool could_change_url(std::string_view text) {
  if (text.find_first_of(";%\t\n\r") != std::string_view::npos) return true;
  const std::size_t query = text.find('?'), fragment = text.find('#');
  const std::string_view head = text.substr(0, std::min(query, fragment));
  const std::size_t slashes = head.find("://");
  if (const std::size_t at = head.find('@'); at != std::string_view::npos) {
    // Only user information that is masked already ("scheme://***@host/...") can stay.
    if (head.find('@', at + 1) != std::string_view::npos || head.find('\\') != std::string_view::npos ||
        slashes == std::string_view::npos || slashes + 3 > at ||
        !is_masked_userinfo(head.substr(slashes + 3, at - slashes - 3)) ||
        head.substr(slashes + 3, at - slashes - 3).find('/') != std::string_view::npos)
      return true;
  }
  if (fragment != std::string_view::npos && text.find('=', fragment) != std::string_view::npos) return true;
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  if (lowered.find("announce") != std::string::npos || lowered.find("scrape") != std::string::npos) return true;
  if (lowered.starts_with("rtmp")) return true;
  if (slashes != std::string_view::npos) {
    std::string_view path = head.substr(slashes + 3);
    const std::size_t first = path.find('/');
    path = first == std::string_view::npos ? std::string_view() : path.substr(first + 1);
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view segment = path.substr(0, slash);
      if (segment.find_first_of("=:") != std::string_view::npos || names_path_secret(segment) ||
          is_hook_segment(segment))
        return true;
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  }
  if (std::string shapes; mask_token_shapes_into(text, shapes)) return true;
  if (query == std::string_view::npos || (fragment != std::string_view::npos && fragment < query)) return false;
  std::string_view rest =
      text.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos : fragment - query - 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (name.find('+') != std::string_view::npos) return true;
    if (is_secret_address_name(name) && value != mask) return true;
    // A value that may hold an address.
    if (value.find('@') != std::string_view::npos || value.find("//") != std::string_view::npos) return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace

bool is_secret_name(std::string_view name) { return secret_name(name, false); }

bool is_secret_address_name(std::string_view name) { return secret_name(name, true); }

bool names_a_location(std::string_view name) {
  const std::string lowered = ascii_lower(name);
  for (std::string_view word : {"file", "files", "path", "paths", "dir", "directory", "folder"})
    if (lowered.ends_with(word)) return true;
  return false;
}

std::string redact_secrets(std::string_view text) {
  std::string stripped;
  std::string_view t = text;
  if (std::memchr(text.data(), '\x1B', text.size()) != nullptr) {
    stripped = strip_control_sequences(text);
    t = stripped;
  }
  if (std::string shapes; mask_token_shapes_into(t, shapes)) {
    stripped = std::move(shapes);
    t = stripped;
  }
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  const std::size_t n = t.size();
  while (i < n) {
    const char c = t[i];
    if (c == '/') {
      i = scheme_relative_at(t, i) ? mask_authority(t, i + 2, out, copied) : i + 1;
      continue;
    }
    if (c != '=' && c != ':') {
      ++i;
      continue;
    }
    if (c == ':' && i + 2 < n && t[i + 1] == '/' && t[i + 2] == '/') {
      const std::size_t end = mask_userinfo(t, i, out, copied);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    const std::size_t end = mask_key_value(t, i, out, copied);
    i = end == std::string_view::npos ? i + 1 : std::max(end, i + 1);
  }
  if (copied == 0) return std::string(t);
  out.append(t.substr(copied));
  return out;
}

namespace {

// How deep URLs inside URLs (a query value that holds one, an address encoded as a whole) are
// followed.
constexpr int kDeepest = 3;

std::string urls_at(std::string_view text, int depth);
std::string percent_decode(std::string_view s);

std::pair<std::string, std::string> query_pair_at(std::pair<std::string, std::string> pair, int depth, bool& changed) {
  std::string value;
  // A name holding "=" or "&" is a query encoded as a whole, which mask_address_pairs has read.
  if (is_secret_address_name(pair.first) && pair.first.find_first_of("=&") == std::string::npos) {
    value = mask;
  } else if (depth < kDeepest) {
    // A value that holds an address ("?next=http%3A%2F%2Fu%3Ap%40h", a magnet's tracker).
    value = urls_at(pair.second, depth + 1);
  } else {
    return pair;
  }
  if (value != pair.second) changed = true;
  pair.second = std::move(value);
  return pair;
}

std::string one_url_at(std::string_view text, int depth) {
  if (!could_change_url(text)) return std::string(text);
  auto url = net::parse_url(text);
  if (!url) return std::string(text);
  bool changed = false;
  const bool masked_already = url->username == mask && (url->password.empty() || url->password == mask);
  if ((!url->username.empty() || !url->password.empty()) && !masked_already) {
    net::set_url_username(*url, mask);
    net::set_url_password(*url, "");
    changed = true;
  }
  if (!url->has_opaque_path) {
    const bool tracker =
        std::any_of(url->path.begin(), url->path.end(), [](const std::string& s) { return is_tracker_segment(s); });
    const bool stream = is_stream_scheme(url->scheme);
    bool after_secret = false, after_hook = false;
    for (std::size_t k = 0; k < url->path.size(); ++k) {
      std::string& segment = url->path[k];
      const std::string decoded = percent_decode(segment);
      // A stream key after the application, the segment after "/token/", long ones after "/hooks/".
      const bool whole = (stream && k > 0) || after_secret || (after_hook && decoded.size() >= 16);
      after_secret = names_path_secret(decoded);
      after_hook = after_hook || is_hook_segment(decoded);
      if (whole && !segment.empty() && segment != mask) {
        segment = mask;
        changed = true;
        continue;
      }
      if (mask_path_parameters(segment)) changed = true;
      const std::size_t params = segment.find(';');
      if (tracker && looks_like_passkey(std::string_view(segment).substr(0, params))) {
        segment.replace(0, params == std::string::npos ? segment.size() : params, mask);
        changed = true;
      }
      if (mask_bot_token(segment)) changed = true;
      if (std::string masked = mask_token_shapes(mask_address_pairs(segment)); masked != segment) {
        segment = std::move(masked);
        changed = true;
      }
    }
  }
  for (auto* part : {&url->query, &url->fragment}) {
    if (!*part) continue;
    if (std::string masked = mask_token_shapes(mask_address_pairs(**part)); masked != **part) {
      *part = std::move(masked);
      changed = true;
    }
  }
  net::FormPairs pairs = net::parse_form_urlencoded(url->query.value_or(""));
  bool query_changed = false;
  for (auto& pair : pairs) pair = query_pair_at(std::move(pair), depth, query_changed);
  if (query_changed) {
    url->query = net::serialize_form_urlencoded(pairs);
    changed = true;
  }
  return changed ? url->serialize() : std::string(text);
}

bool ends_url(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  return c == '"' || c == '\'' || c == ',' || c == '<' || c == '>' || whitespace_length(text, pos) != 0;
}

// Percent-decoding; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// How percent_encode writes a text: as encodeURIComponent does (every byte but ASCII letters,
// digits and -_.!~*'() as "%XX"), keeping only the unreserved characters of RFC 3986 (-_.~), or
// as form data (the same with "+" for a blank).
// Also as Python's quote() does by default (the unreserved characters and "/" kept), and every
// byte encoded.
enum class Encoding { component, strict, form, path, every };

std::string percent_encode(std::string_view s, Encoding encoding = Encoding::component, bool lower_hex = false) {
  static constexpr char upper[] = "0123456789ABCDEF", lower[] = "0123456789abcdef";
  const char* hex = lower_hex ? lower : upper;
  const char* kept = encoding == Encoding::component ? "-_.!~*'()" : encoding == Encoding::path ? "-_.~/" : "-_.~";
  std::string out;
  out.reserve(s.size() * 3);
  for (const char c : s) {
    if (encoding != Encoding::every && c != '\0' && (is_ascii_alnum(c) || std::strchr(kept, c) != nullptr)) {
      out.push_back(c);
    } else if (c == ' ' && encoding == Encoding::form) {
      out.push_back('+');
    } else {
      const auto u = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
  return out;
}

bool iequals_at(std::string_view text, std::size_t pos, std::string_view word) {
  return text.size() - pos >= word.size() && iequals(text.substr(pos, word.size()), word);
}

// The length of an encoded "://" at `pos` ("%3A%2F%2F", or that encoded once more), or 0.
std::size_t encoded_separator_at(std::string_view text, std::size_t pos) {
  if (iequals_at(text, pos, "%3a%2f%2f")) return 9;
  if (iequals_at(text, pos, "%253a%252f%252f")) return 15;
  return 0;
}

// An absolute address whose password holds an unencoded "/", "?" or "#" ("http://u:S#x@host/"),
// with that user information masked; any other text as it is.
std::string with_broken_userinfo_masked(std::string_view url) {
  const std::size_t slashes = url.find("://");
  if (slashes == std::string_view::npos) return std::string(url);
  const std::size_t begin = slashes + 3;
  const std::size_t authority_end = url.find_first_of("/\\?#", begin);
  if (url.substr(begin, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - begin)
          .find('@') != std::string_view::npos)
    return std::string(url);
  const std::size_t at = broken_userinfo_end(url, begin);
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, begin)) + std::string(mask) + std::string(url.substr(at));
}

std::optional<std::string> base64_decode(std::string_view s) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=') break;
    else return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// A "data:" address: its whole content masked when the content, decoded (percent- or
// base64-encoded), holds anything the text masking hides ("password=...", a token, an address's
// credentials).
std::string data_url_at(std::string_view url, int depth) {
  if (depth >= kDeepest) return std::string(url);
  const std::size_t comma = url.find(',');
  if (comma == std::string_view::npos || comma + 1 == url.size()) return std::string(url);
  const std::string_view content = url.substr(comma + 1);
  if (content == mask) return std::string(url);
  std::string lowered = ascii_lower(url.substr(0, comma));
  std::string decoded = percent_decode(content);
  if (lowered.ends_with(";base64")) {
    auto bytes = base64_decode(decoded);
    if (!bytes) return std::string(url);
    decoded = std::move(*bytes);
  }
  if (urls_at(redact_secrets(decoded), depth + 1) == decoded) return std::string(url);
  return std::string(url.substr(0, comma + 1)) + std::string(mask);
}

// Where user information written without a scheme ("user:password@host:port", as a proxy is often
// set) begins, for the "@" at `at`; npos when the text there is not of that shape. An address
// without a port ("ann:x@example.com") is not taken for one.
std::size_t schemeless_userinfo_start(std::string_view text, std::size_t at, std::size_t floor) {
  std::size_t start = at;
  while (start > floor) {
    const char c = text[start - 1];
    if (std::strchr("\"'=(<>,[/@;&?#", c) != nullptr || whitespace_length_before(text, start) != 0) break;
    --start;
  }
  // A password holding "/", "?" or "#" ("u:S#x@host:port"): the user information reaches back
  // over them to a ":" that no "/", "?" or "#" comes before, never over a "//".
  if (start > floor && std::strchr("/?#", text[start - 1]) != nullptr) {
    std::size_t wider = start;
    while (wider > floor) {
      const char c = text[wider - 1];
      if (std::strchr("\"'=(<>,[@;&", c) != nullptr || whitespace_length_before(text, wider) != 0) break;
      --wider;
    }
    const std::string_view candidate = text.substr(wider, at - wider);
    const std::size_t colon = candidate.find(':');
    if (colon != std::string_view::npos && colon < candidate.find_first_of("/?#") &&
        candidate.find("//") == std::string_view::npos)
      start = wider;
  }
  if (start == at || is_masked_userinfo(text.substr(start, at - start))) return std::string_view::npos;
  std::size_t i = at + 1;
  if (i < text.size() && text[i] == '[') {
    const std::size_t close = text.find(']', i);
    if (close == std::string_view::npos) return std::string_view::npos;
    i = close + 1;
  } else {
    const std::size_t host = i;
    while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '.' || text[i] == '-')) ++i;
    if (i == host) return std::string_view::npos;
  }
  if (i >= text.size() || text[i] != ':') return std::string_view::npos;
  const std::size_t port = ++i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  if (i == port || i - port > 5) return std::string_view::npos;
  if (i < text.size() && (is_ascii_alnum(text[i]) || std::strchr(":@-_", text[i]) != nullptr))
    return std::string_view::npos;
  return start;
}

// The second scan of urls_at: scheme-relative URLs, URLs percent-encoded as a whole, and user
// information written without a scheme.
std::string mask_other_urls(std::string_view text, int depth) {
  std::string out;
  std::size_t copied = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
    out.append(text.substr(copied, from - copied));
    out.append(with);
    copied = to;
  };
  while (i < n) {
    const char c = text[i];
    if (c == '/' && scheme_relative_at(text, i) && i >= copied) {
      std::size_t end = i;
      while (end < n && !ends_url(text, end)) ++end;
      const std::string absolute = "http:" + std::string(text.substr(i, end - i));
      const std::string masked = one_url_at(with_broken_userinfo_masked(absolute), depth);
      if (masked != absolute && masked.starts_with("http:")) replace(i, end, std::string_view(masked).substr(5));
      i = end;
      continue;
    }
    if (c == '%' && depth < kDeepest && i >= copied) {
      if (const std::size_t separator = encoded_separator_at(text, i)) {
        std::size_t s = i;
        while (s > copied && is_scheme_char(text[s - 1])) --s;
        while (s < i && !is_ascii_letter(text[s])) ++s;
        std::size_t end = i + separator;
        while (end < n && !ends_url(text, end) && std::strchr("&#;", text[end]) == nullptr) ++end;
        if (s < i) {
          const std::string decoded = percent_decode(text.substr(s, end - s));
          const std::string masked = urls_at(decoded, depth + 1);
          if (masked != decoded) replace(s, end, percent_encode(masked));
        }
        i = end;
        continue;
      }
    }
    if (c == '@' && i >= copied) {
      const std::size_t start = schemeless_userinfo_start(text, i, copied);
      if (start != std::string_view::npos) replace(start, i, mask);
    }
    ++i;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string urls_at(std::string_view text, int depth) {
  std::string out;
  std::size_t copied = 0;  // text before this is in `out` (or unchanged so far)
  std::size_t floor = 0;   // a URL never starts before the end of the previous one
  std::size_t pos = 0;
  const std::size_t n = text.size();
  for (;;) {
    const std::size_t colon = text.find(':', pos);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
    std::size_t s = colon;
    while (s > floor && is_scheme_char(text[s - 1])) --s;
    while (s < colon && !is_ascii_letter(text[s])) ++s;
    if (s == colon) continue;
    const bool hierarchical = colon + 2 < n && text[colon + 1] == '/' && text[colon + 2] == '/';
    bool data = false;
    if (!hierarchical) {
      if (colon - s >= 4 && iequals(text.substr(colon - 4, 4), "data")) {
        s = colon - 4;
        data = true;
      } else if (colon - s >= 6 && iequals(text.substr(colon - 6, 6), "magnet")) {
        s = colon - 6;
      } else {
        continue;
      }
    }
    std::size_t end = colon;
    while (end < n && (!ends_url(text, end) || (data && text[end] == ','))) ++end;
    const std::string_view original = text.substr(s, end - s);
    std::string masked = data ? data_url_at(original, depth) : one_url_at(with_broken_userinfo_masked(original), depth);
    if (masked != original) {
      out.append(text.substr(copied, s - copied));
      out.append(masked);
      copied = end;
    }
    floor = end;
    pos = std::max(pos, end);
  }
  if (copied != 0) {
    out.append(text.substr(copied));
  } else {
    out = std::string(text);
  }
  if (out.find_first_of("/%@") == std::string::npos) return out;
  return mask_other_urls(out, depth);
}

}  // namespace

std::pair<std::string, std::string> mask_query_pair(std::pair<std::string, std::string> pair, bool nested,
                                                    bool& changed) {
  return query_pair_at(std::move(pair), nested ? kDeepest : 0, changed);
}

std::string redact_one_url(std::string_view text, bool nested) { return one_url_at(text, nested ? kDeepest : 0); }

std::string redact_urls(std::string_view text) { return urls_at(text, 0); }

std::string redact_text(std::string_view text) { return redact_urls(redact_secrets(text)); }

std::string redact_for_export(std::string_view text, std::optional<std::string_view> home) {
  std::string s = redact_text(text);
  if (!home || home->empty()) return s;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t k = s.find(*home, pos);
    if (k == std::string::npos) break;
    out.append(s, pos, k - pos);
    out.append(home_placeholder);
    pos = k + home->size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

namespace {

// Request headers whose value is no credential by its nature.
constexpr std::array<std::string_view, 27> kHarmlessHeaders = {"accept",
                                                               "accept-language",
                                                               "accept-encoding",
                                                               "accept-charset",
                                                               "cache-control",
                                                               "pragma",
                                                               "connection",
                                                               "dnt",
                                                               "range",
                                                               "if-range",
                                                               "origin",
                                                               "referer",
                                                               "user-agent",
                                                               "content-type",
                                                               "content-language",
                                                               "x-requested-with",
                                                               "upgrade-insecure-requests",
                                                               "sec-fetch-dest",
                                                               "sec-fetch-mode",
                                                               "sec-fetch-site",
                                                               "sec-fetch-user",
                                                               "sec-ch-ua",
                                                               "sec-ch-ua-mobile",
                                                               "sec-ch-ua-platform",
                                                               "priority",
                                                               "te",
                                                               "if-modified-since"};

constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";  // U+FF1A

// The first colon of a header line, ASCII or full width: its position and length.
std::pair<std::size_t, std::size_t> header_colon(std::string_view line) {
  const std::size_t ascii = line.find(':'), wide = line.find(kFullWidthColon);
  if (wide < ascii) return {wide, kFullWidthColon.size()};
  return {ascii, 1};
}

}  // namespace

bool is_harmless_header(std::string_view name) {
  const std::string lowered = ascii_lower(trim_ascii_blanks(name));
  return std::find(kHarmlessHeaders.begin(), kHarmlessHeaders.end(), lowered) != kHarmlessHeaders.end();
}

std::string redact_header_line(std::string_view line) {
  const auto [colon, width] = header_colon(line);
  if (colon == std::string_view::npos || is_harmless_header(line.substr(0, colon))) return redact_text(line);
  std::size_t start = colon + width;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  if (start == line.size()) return std::string(line);
  return std::string(line.substr(0, start)) + std::string(mask);
}

std::string redact_header_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  bool masked = false;  // the header a folded line continues was masked
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    const bool cr = line.ends_with('\r');
    if (cr) line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      std::size_t blank = 0;
      while (blank < line.size() && (line[blank] == ' ' || line[blank] == '\t')) ++blank;
      out += masked && blank < line.size() ? std::string(line.substr(0, blank)) + std::string(mask) : redact_text(line);
    } else if (!line.empty()) {
      const std::size_t colon = header_colon(line).first;
      masked = colon != std::string_view::npos && !is_harmless_header(line.substr(0, colon));
      out += redact_header_line(line);
    }
    if (cr) out += '\r';
    if (lf == std::string_view::npos) break;
    out += '\n';
    start = lf + 1;
  }
  return out;
}

std::string redact_proxy(std::string_view value) {
  if (value.find("://") == std::string_view::npos) {
    const std::size_t at = value.rfind('@');
    if (at != std::string_view::npos) return std::string(mask) + std::string(value.substr(at));
  }
  return redact_text(value);
}

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64_encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 63]);
  }
  if (const std::size_t left = bytes.size() - i) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (left == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(left == 2 ? "=" : "==");
  }
  return out;
}

// The characters of any base64 text in which `bytes` begin `offset` bytes (0 to 2) after a
// multiple of three: those that no byte around them decides.
std::string base64_inner(std::string_view bytes, std::size_t offset, const char* alphabet) {
  const std::string encoded =
      base64_encode(std::string(offset, '\0') + std::string(bytes) + std::string(2, '\0'), alphabet, false);
  const std::size_t first_bit = offset * 8, last_bit = (offset + bytes.size()) * 8;
  std::string out;
  for (std::size_t c = 0; c < encoded.size(); ++c)
    if (c * 6 >= first_bit && c * 6 + 6 <= last_bit) out.push_back(encoded[c]);
  return out;
}

std::string_view trim_part(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || is_quote(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || is_quote(s.back()))) s.remove_suffix(1);
  return s;
}

// Cookie attributes: what follows them is no secret.
bool is_cookie_attribute(std::string_view name) {
  const std::string lowered = ascii_lower(name);
  for (std::string_view a : {"path", "domain", "expires", "max-age", "samesite", "secure", "httponly", "version",
                             "comment", "priority", "partitioned"})
    if (lowered == a) return true;
  return false;
}

void add_user_and_password(std::string_view userinfo, std::vector<std::string>& out) {
  const std::size_t colon = userinfo.find(':');
  for (std::string_view piece :
       {userinfo.substr(0, colon), colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1)}) {
    if (piece.empty()) continue;
    out.emplace_back(piece);
    if (std::string decoded = percent_decode(piece); decoded != piece) out.push_back(std::move(decoded));
  }
}

void collect_parts(std::string_view value, std::vector<std::string>& out, int depth) {
  value = trim_part(value);
  if (value.empty() || depth > 3) return;
  const std::size_t before = out.size();
  // "--option=value", the value of an option.
  if (value.starts_with('-'))
    if (const std::size_t eq = value.find('='); eq != std::string_view::npos) out.emplace_back(value.substr(eq + 1));
  // "Name: value", the value of a header line (not the "://" of an address).
  if (const auto [colon, width] = header_colon(value); colon != std::string_view::npos && colon > 0) {
    const std::string_view name = trim_part(value.substr(0, colon));
    const bool address = value.substr(colon).starts_with("://");
    if (!address && !name.empty() && std::all_of(name.begin(), name.end(), is_name_char))
      out.emplace_back(trim_part(value.substr(colon + width)));
  }
  // "Scheme credential": a word of letters, blanks, and one word more.
  {
    std::size_t word = 0;
    while (word < value.size() && is_ascii_letter(value[word])) ++word;
    std::size_t rest = word;
    while (rest < value.size() && (value[rest] == ' ' || value[rest] == '\t')) ++rest;
    const std::string_view credential = value.substr(rest);
    if (word > 0 && rest > word && !credential.empty() && credential.find_first_of(" \t") == std::string_view::npos) {
      out.emplace_back(credential);
      if (iequals(value.substr(0, word), "basic"))
        if (auto decoded = base64_decode(credential); decoded && util::is_valid_utf8(*decoded))
          add_user_and_password(*decoded, out);
    }
  }
  // "name=value" pairs: separated by ";" or "&" (a cookie list, a query) when the value has them,
  // else by blanks or ",".
  const char* separators = value.find_first_of(";&") != std::string_view::npos ? ";&" : ", \t";
  for (std::size_t pos = 0; pos < value.size();) {
    std::size_t end = pos;
    while (end < value.size() && std::strchr(separators, value[end]) == nullptr) ++end;
    const std::string_view pair = value.substr(pos, end - pos);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      const std::string_view name = trim_part(pair.substr(0, eq));
      const std::string_view v = trim_part(pair.substr(eq + 1));
      if (!name.empty() && std::all_of(name.begin(), name.end(), is_name_char) && !is_cookie_attribute(name) &&
          !v.empty() && !v.ends_with(':'))
        out.emplace_back(v);
    }
    pos = end + 1;
  }
  // User information of addresses, and "user:password@host" without a scheme.
  for (std::size_t sep = value.find("://"); sep != std::string_view::npos; sep = value.find("://", sep + 3)) {
    std::size_t end = sep + 3;
    while (end < value.size() && std::strchr("/?#\"' \t", value[end]) == nullptr) ++end;
    const std::string_view authority = value.substr(sep + 3, end - sep - 3);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      add_user_and_password(authority.substr(0, at), out);
  }
  if (value.find("://") == std::string_view::npos)
    if (const std::size_t at = value.rfind('@'); at != std::string_view::npos && at > 0) {
      std::size_t start = at;
      while (start > 0 && value[start - 1] != ' ' && value[start - 1] != '\t' && value[start - 1] != '=') --start;
      const std::string_view userinfo = value.substr(start, at - start);
      if (userinfo.find(':') != std::string_view::npos) add_user_and_password(userinfo, out);
    }
  const std::size_t after = out.size();
  for (std::size_t k = before; k < after; ++k) {
    const std::string part = out[k];
    if (part != value) collect_parts(part, out, depth + 1);
  }
}

}  // namespace

std::vector<std::string> secret_parts(std::string_view value) {
  std::vector<std::string> found, out;
  collect_parts(value, found, 0);
  for (auto& part : found)
    if (!part.empty() && part != value && part != mask && std::find(out.begin(), out.end(), part) == out.end())
      out.push_back(std::move(part));
  return out;
}

std::vector<std::string> hidden_values(const std::vector<std::string>& argv, const std::vector<std::string>& masked,
                                       std::size_t min_length) {
  std::vector<std::string> out;
  auto keep_one = [&](std::string_view v) {
    if (v.size() >= min_length && v != mask && std::find(out.begin(), out.end(), v) == out.end()) out.emplace_back(v);
  };
  auto keep = [&](std::string_view v) {
    keep_one(v);
    for (const auto& part : secret_parts(v)) keep_one(part);
  };
  for (std::size_t i = 0; i < argv.size() && i < masked.size(); ++i) {
    const std::string_view a = argv[i], m = masked[i];
    if (a == m) continue;
    // The pieces of the masked copy between its masks, found in order in the original.
    std::vector<std::string_view> pieces;
    for (std::size_t p = 0;;) {
      const std::size_t k = m.find(mask, p);
      pieces.push_back(m.substr(p, k == std::string_view::npos ? std::string_view::npos : k - p));
      if (k == std::string_view::npos) break;
      p = k + mask.size();
    }
    std::vector<std::string_view> found;
    bool aligned = pieces.size() > 1 && a.starts_with(pieces.front());
    std::size_t pos = aligned ? pieces.front().size() : 0;
    for (std::size_t k = 1; aligned && k < pieces.size(); ++k) {
      const std::string_view piece = pieces[k];
      if (k + 1 == pieces.size()) {
        aligned = a.size() >= pos + piece.size() && a.ends_with(piece);
        if (aligned) found.push_back(a.substr(pos, a.size() - piece.size() - pos));
      } else {
        const std::size_t at = piece.empty() ? pos : a.find(piece, pos);
        aligned = at != std::string_view::npos;
        if (aligned) {
          found.push_back(a.substr(pos, at - pos));
          pos = at + piece.size();
        }
      }
    }
    if (aligned) {
      for (auto v : found) keep(v);
      continue;
    }
    // Not lined up (the masked copy was also rewritten, its quotes dropped): word by word when
    // both have as many words, and what lies between the common ends.
    auto words = [](std::string_view s) {
      std::vector<std::string> out;
      std::string word;
      for (const char c : s) {
        if (c == ' ' || c == '\t') {
          if (!word.empty()) out.push_back(std::move(word));
          word.clear();
        } else if (!is_quote(c)) {
          word.push_back(c);
        }
      }
      if (!word.empty()) out.push_back(std::move(word));
      return out;
    };
    if (const auto wa = words(a), wm = words(m); wa.size() == wm.size() && wa.size() > 1)
      for (const auto& v : hidden_values(wa, wm, min_length)) keep(v);
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < m.size() && a[prefix] == m[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < m.size() - prefix &&
           a[a.size() - 1 - suffix] == m[m.size() - 1 - suffix])
      ++suffix;
    keep(a.substr(prefix, a.size() - prefix - suffix));
  }
  return out;
}

std::vector<std::string> proxy_hidden_values(std::string_view proxy, std::size_t min_length) {
  std::vector<std::string> out = hidden_values({std::string(proxy)}, {redact_proxy(proxy)}, min_length);
  for (auto& part : secret_parts(proxy))
    if (part.size() >= min_length && std::find(out.begin(), out.end(), part) == out.end())
      out.push_back(std::move(part));
  return out;
}

namespace {

std::string hex_encode(std::string_view s, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(hex[u >> 4]);
    out.push_back(hex[u & 15]);
  }
  return out;
}

std::string html_escaped(std::string_view s, const char* apostrophe) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += apostrophe;
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A backslash before each character a shell would read (`every`: before every ASCII character but
// letters, digits and "_", as Python's re.escape writes it).
std::string backslash_escaped(std::string_view s, bool every) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    const bool escaped = every ? u < 0x80 && !is_ascii_alnum(c) && c != '_'
                               : u > 0 && std::strchr(" !\"#$&'()*;<>?[\\]^`{|}~", c) != nullptr;
    if (escaped) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// JSON string escaping: `solidus` writes "/" as "\/"; `ascii` writes every other character as
// "\uXXXX" (surrogate pairs above U+FFFF), with upper-case hex digits when `upper`.
std::string json_escaped(std::string_view s, bool solidus, bool ascii, bool upper) {
  if (ascii && !util::is_valid_utf8(s)) return {};
  std::string out;
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  auto unit = [&](std::uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(u >> shift) & 15]);
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 && ascii) {
      char32_t c = 0;
      const std::size_t len = util::decode_utf8_at(s, i, c);
      if (len == 0) return {};
      if (c >= 0x10000) {
        const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
        unit(0xD800 + (v >> 10));
        unit(0xDC00 + (v & 0x3FF));
      } else {
        unit(static_cast<std::uint32_t>(c));
      }
      i += len;
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '/':
        out += solidus ? "\\/" : "/";
        break;
      default:
        if (b < 0x20) unit(b);
        else out.push_back(static_cast<char>(b));
    }
    ++i;
  }
  return out;
}

}  // namespace

std::vector<std::string> secret_forms(const std::vector<std::string>& values, std::size_t min_length) {
  std::vector<std::string> out;
  auto keep = [&](std::string form) {
    if (form.size() >= min_length && form != mask && std::find(out.begin(), out.end(), form) == out.end())
      out.push_back(std::move(form));
  };
  for (const auto& value : values) {
    std::vector<std::string> plain = {value};
    if (std::string decoded = percent_decode(value); decoded != value && util::is_valid_utf8(decoded))
      plain.push_back(std::move(decoded));
    // The password alone of "user:password" (URL user information).
    for (std::size_t k = 0, count = plain.size(); k < count; ++k) {
      const std::size_t colon = plain[k].find(':');
      if (colon != std::string::npos && plain[k].find_first_of("/ ") == std::string::npos)
        plain.push_back(plain[k].substr(colon + 1));
    }
    for (const auto& p : plain) {
      keep(p);
      for (Encoding encoding : {Encoding::component, Encoding::strict, Encoding::form, Encoding::path, Encoding::every})
        for (bool lower_hex : {false, true}) keep(percent_encode(p, encoding, lower_hex));
      for (bool lower_hex : {false, true})
        keep(percent_encode(percent_encode(p, Encoding::strict, lower_hex), Encoding::strict, lower_hex));
      for (const char* alphabet : {kBase64, kBase64Url}) {
        keep(base64_encode(p, alphabet, true));
        keep(base64_encode(p, alphabet, false));
        // Inside a longer encoded text only the characters that p alone decides show.
        for (std::size_t offset = 0; offset < 3; ++offset)
          if (std::string inner = base64_inner(p, offset, alphabet);
              inner.size() >= std::max<std::size_t>(8, min_length))
            keep(std::move(inner));
      }
      for (bool upper : {false, true}) keep(hex_encode(p, upper));
      for (const char* apostrophe : {"&#39;", "&#x27;"}) keep(html_escaped(p, apostrophe));
      for (bool every : {false, true}) keep(backslash_escaped(p, every));
      for (bool solidus : {false, true})
        for (bool ascii : {false, true})
          for (bool upper : {false, true})
            if (ascii || !upper) keep(json_escaped(p, solidus, ascii, upper));
    }
  }
  return out;
}

std::string mask_values(std::string_view text, const std::vector<std::string>& values) {
  std::vector<const std::string*> order;
  for (const auto& v : values)
    if (!v.empty()) order.push_back(&v);
  std::sort(order.begin(), order.end(),
            [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  std::string s(text);
  for (const std::string* v : order) {
    std::size_t k = s.find(*v);
    if (k == std::string::npos) continue;
    std::string out;
    std::size_t pos = 0;
    while (k != std::string::npos) {
      out.append(s, pos, k - pos);
      out.append(mask);
      pos = k + v->size();
      k = s.find(*v, pos);
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
  }
  return s;
}

std::string redact_log_line(std::string_view line, const std::vector<std::string>& hidden) {
  if (hidden.empty()) return redact_text(line);
  // Control sequences go first: one inside a value would hide it from mask_values.
  if (std::memchr(line.data(), '\x1B', line.size()) != nullptr)
    return redact_text(mask_values(strip_control_sequences(line), hidden));
  return redact_text(mask_values(line, hidden));
}

std::string SplitLineMasker::mask(std::string_view part, bool continues, const std::vector<std::string>& hidden) {
  std::string text(part);
  std::string head;
  if (open_) {
    open_ = continues;
    rests_.clear();
    return std::string(redaction::mask);
  }
  for (const auto& rest : rests_)
    if (text.starts_with(rest)) {
      head = redaction::mask;
      text.erase(0, rest.size());
      break;
    }
  rests_.clear();
  if (!continues) return head + redact_log_line(text, hidden);
  // A value that runs to the end of the part swallows a marker put after it.
  static constexpr std::string_view marker = "\x01\x02end";
  std::string masked = redact_log_line(text + std::string(marker), hidden);
  if (!masked.ends_with(marker)) {
    open_ = true;
    return head + masked;
  }
  masked.resize(masked.size() - marker.size());
  // The beginning of a hidden value at the very end: masked, and its rest looked for next.
  std::size_t cut = 0;
  for (const auto& value : hidden)
    for (std::size_t n = std::min(value.size(), masked.size() + 1) - 1; n >= 3 && n > cut; --n)
      if (masked.compare(masked.size() - n, n, value, 0, n) == 0) {
        cut = n;
        break;
      }
  if (cut > 0) {
    const std::string tail = masked.substr(masked.size() - cut);
    masked.resize(masked.size() - cut);
    masked += redaction::mask;
    for (const auto& value : hidden)
      if (value.size() > cut && value.compare(0, cut, tail) == 0) rests_.push_back(value.substr(cut));
  }
  return head + masked;
}

std::optional<std::string> export_home_folder(const char* home_value) {
  if (home_value == nullptr) return std::nullopt;
  std::string home(home_value);
  if (!util::is_valid_utf8(home)) return std::nullopt;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || home == "/") return std::nullopt;
  return home;
}

}  // namespace tessary::redaction
