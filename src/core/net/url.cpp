#include "core/net/url.hpp"

#include <array>
#include <unicode/uidna.h>

#include "base/util/decode.hpp"
#include "base/util/text.hpp"

namespace tessary::net {
namespace {

constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }
bool contains(std::string_view set, int c) {
  return c >= 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(EncodeSet set, unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0:
      return false;
    case EncodeSet::fragment:
      return contains(" \"<>`", c);
    case EncodeSet::query:
      return contains(" \"#<>", c);
    case EncodeSet::special_query:
      return contains(" \"#<>'", c);
    case EncodeSet::path:
      return contains(" \"#<>?`{}", c);
    case EncodeSet::userinfo:
      return contains(" \"#<>?^`{}/:;=@[\\]|", c);
  }
  return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  if (in_set(set, c)) {
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view s) {
  if (s == "ftp") return 21;
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

using util::iequals;
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// --- hosts -------------------------------------------------------------------------------------

bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || contains(" #/:<>?@[\\]^|", c);
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// The IPv4 number parser; nullopt on failure. Values above 2^32 saturate.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char ch : s) {
    int d;
    if (radix == 16 && is_hex(ch)) d = hex_value(ch);
    else if (radix == 10 && is_digit(ch)) d = ch - '0';
    else if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    else return std::nullopt;
    v = v * radix + d;
    if (v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 40;
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    std::uint64_t f = 1;
    for (std::size_t k = 0; k < 3 - i; ++k) f *= 256;
    ipv4 += numbers[i] * f;
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) + "." +
         std::to_string(a & 255);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto c = [&](std::size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : eof; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (c(p) != eof) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (c(p) != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(c(p))) return std::nullopt;
        while (is_digit(c(p))) {
          const int number = c(p) - '0';
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      if (c(p) == eof) return std::nullopt;
    } else if (c(p) != eof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string h;
    unsigned v = a[i];
    do {
      h.insert(h.begin(), digits[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += h;
    if (i != 7) out += ':';
  }
  return out;
}

// UTS #46 ToASCII with the options the URL Standard gives (CheckHyphens, VerifyDnsLength and
// UseSTD3ASCIIRules off; CheckBidi, CheckJoiners and nontransitional processing on).
std::optional<std::string> unicode_to_ascii(const std::string& domain) {
  UErrorCode err = U_ZERO_ERROR;
  static const UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &err);
  if (idna == nullptr) return std::nullopt;
  err = U_ZERO_ERROR;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(len), '\0');
    info = UIDNA_INFO_INITIALIZER;
    len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                 static_cast<int32_t>(out.size()), &info, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool simple = true;
  for (unsigned char c : domain)
    if (c >= 0x80) simple = false;
  if (simple) {
    for (auto label : split_dots(domain))
      if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--")) simple = false;
  }
  std::string result;
  if (simple) {
    result.reserve(domain.size());
    for (unsigned char c : domain) result.push_back(lower(c));
  } else {
    auto r = unicode_to_ascii(domain);
    if (!r) return std::nullopt;
    result = std::move(*r);
  }
  if (result.empty()) return std::nullopt;
  for (unsigned char c : result)
    if (forbidden_domain(c)) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return "[" + serialize_ipv6(*v6) + "]";
  }
  if (is_opaque) {
    for (unsigned char c : input)
      if (forbidden_host(c)) return std::nullopt;
    return encode(input, EncodeSet::c0);
  }
  if (input.empty()) return std::nullopt;
  const std::string domain = util::utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return ascii;
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

bool Url::cannot_have_credentials() const { return !host || host->empty() || scheme == "file"; }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (has_opaque_path) {
    out += opaque_path;
  } else {
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw) {
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string in;
  in.reserve(e - b);
  for (std::size_t k = b; k < e; ++k)
    if (raw[k] != '\t' && raw[k] != '\n' && raw[k] != '\r') in.push_back(raw[k]);

  Url url;
  std::string buf;
  State state = State::scheme_start;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::size_t n = in.size();

  for (std::size_t i = 0; i <= n; ++i) {
    const int c = i < n ? static_cast<unsigned char>(in[i]) : eof;
    const bool special = url.is_special();
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return std::nullopt;
        buf.push_back(lower(c));
        state = State::scheme;
        break;
      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buf.push_back(lower(c));
        } else if (c == ':') {
          url.scheme = std::move(buf);
          buf.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.is_special()) {
            state = State::special_authority_slashes;
          } else if (i + 1 < n && in[i + 1] == '/') {
            state = State::path_or_authority;
            ++i;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;  // no base URL to resolve against
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && i + 1 < n && in[i + 1] == '/') ++i;
        else --i;
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --i;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --i;
        }
        break;
      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buf.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buf) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(ch),
                           EncodeSet::userinfo);
          }
          buf.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buf.empty()) return std::nullopt;
          i -= buf.size() + 1;
          buf.clear();
          state = State::host;
        } else {
          buf.push_back(static_cast<char>(c));
        }
        break;
      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buf.empty()) return std::nullopt;
          auto h = parse_host(buf, !special);
          if (!h) return std::nullopt;
          url.host = std::move(*h);
          buf.clear();
          state = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --i;
          if (special && buf.empty()) return std::nullopt;
          auto h = parse_host(buf, !special);
          if (!h) return std::nullopt;
          url.host = std::move(*h);
          buf.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buf.push_back(static_cast<char>(c));
        }
        break;
      case State::port:
        if (is_digit(c)) {
          buf.push_back(static_cast<char>(c));
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buf.empty()) {
            const std::size_t nz = buf.find_first_not_of('0');
            const std::string_view digits =
                nz == std::string::npos ? std::string_view("0") : std::string_view(buf).substr(nz);
            if (digits.size() > 5) return std::nullopt;
            const unsigned long port = std::stoul(std::string(digits));
            if (port > 65535) return std::nullopt;
            const auto def = default_port(url.scheme);
            if (def && *def == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buf.clear();
          }
          state = State::path_start;
          --i;
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --i;
        }
        break;
      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --i;
        }
        break;
      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --i;
          if (is_windows_drive_letter(buf)) {
            state = State::path;  // the buffer goes on into the path
          } else if (buf.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto h = parse_host(buf, false);
            if (!h) return std::nullopt;
            if (*h == "localhost") h->clear();
            url.host = std::move(*h);
            buf.clear();
            state = State::path_start;
          }
        } else {
          buf.push_back(static_cast<char>(c));
        }
        break;
      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --i;
        } else if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --i;
        }
        break;
      case State::path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == eof || slash || c == '?' || c == '#') {
          if (is_double_dot(buf)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buf)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buf)) buf[1] = ':';
            url.path.push_back(buf);
          }
          buf.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          append_encoded(buf, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      }
      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != eof) {
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0);
        }
        break;
      case State::query:
        if (c == eof || c == '#') {
          *url.query += encode(buf, special ? EncodeSet::special_query : EncodeSet::query);
          buf.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buf.push_back(static_cast<char>(c));
        }
        break;
      case State::fragment:
        if (c != eof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
  }
  return url;
}

bool set_url_username(Url& url, std::string_view username) {
  if (url.cannot_have_credentials()) return false;
  url.username = encode(username, EncodeSet::userinfo);
  return true;
}

bool set_url_password(Url& url, std::string_view password) {
  if (url.cannot_have_credentials()) return false;
  url.password = encode(password, EncodeSet::userinfo);
  return true;
}

FormPairs parse_form_urlencoded(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    const std::string_view sequence = input.substr(start, amp - start);
    start = amp + 1;
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    std::string name(sequence.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1));
    for (char& ch : name)
      if (ch == '+') ch = ' ';
    for (char& ch : value)
      if (ch == '+') ch = ' ';
    pairs.emplace_back(util::utf8_lossy(percent_decode(name)), util::utf8_lossy(percent_decode(value)));
  }
  return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
  static constexpr char digits[] = "0123456789ABCDEF";
  auto put = [](std::string& out, std::string_view s) {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == ' ') {
        out.push_back('+');
      } else if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(ch);
      } else {
        out.push_back('%');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    put(out, name);
    out.push_back('=');
    put(out, value);
  }
  return out;
}

}  // namespace tessary::net
