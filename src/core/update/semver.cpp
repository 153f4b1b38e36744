#include "core/update/semver.hpp"
#include "base/util/text.hpp"

#include <fmt/format.h>

namespace tessary::update {

namespace {

using util::is_ascii_digit;
bool is_ident_char(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return !s.empty();
}

std::string quote_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u >= 0x7F) return fmt::format("'\\x{:02x}'", u);
  return fmt::format("'{}'", c);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Version> run() {
    if (s_.empty()) return Result<Version>::fail("empty string, expected a semver version");
    Version v;
    if (!number(v.major, "major")) return fail();
    if (!dot("major", "minor")) return fail();
    if (!number(v.minor, "minor")) return fail();
    if (!dot("minor", "patch")) return fail();
    if (!number(v.patch, "patch")) return fail();
    if (at_end()) return Result<Version>(std::move(v));
    if (s_[i_] == '-') {
      ++i_;
      if (!identifiers(v.pre, "pre-release identifier", true)) return fail();
    }
    if (!at_end() && s_[i_] == '+') {
      ++i_;
      if (!identifiers(v.build, "build metadata", false)) return fail();
    }
    if (!at_end()) {
      error_ = fmt::format("unexpected character {} after {}", quote_char(s_[i_]),
                           v.build.empty() && v.pre.empty() ? "patch version number"
                           : v.build.empty()                ? "pre-release identifier"
                                                            : "build metadata");
      return fail();
    }
    return Result<Version>(std::move(v));
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  Result<Version> fail() { return Result<Version>::fail(error_); }

  bool number(std::uint64_t& out, const char* pos) {
    if (at_end()) {
      error_ = fmt::format("unexpected end of input while parsing {} version number", pos);
      return false;
    }
    if (!is_ascii_digit(s_[i_])) {
      error_ = fmt::format("unexpected character {} while parsing {} version number", quote_char(s_[i_]), pos);
      return false;
    }
    size_t start = i_;
    std::uint64_t value = 0;
    while (!at_end() && is_ascii_digit(s_[i_])) {
      std::uint64_t d = static_cast<std::uint64_t>(s_[i_] - '0');
      if (value > (UINT64_MAX - d) / 10) {
        error_ = fmt::format("value of {} version number exceeds u64::MAX", pos);
        return false;
      }
      value = value * 10 + d;
      ++i_;
    }
    if (i_ - start > 1 && s_[start] == '0') {
      error_ = fmt::format("invalid leading zero in {} version number", pos);
      return false;
    }
    out = value;
    return true;
  }

  bool dot(const char* after, const char* next) {
    if (at_end()) {
      error_ = fmt::format("unexpected end of input while parsing {} version number", next);
      return false;
    }
    if (s_[i_] != '.') {
      error_ = fmt::format("unexpected character {} after {} version number, expected '.'", quote_char(s_[i_]), after);
      return false;
    }
    ++i_;
    return true;
  }

  bool identifiers(std::vector<std::string>& out, const char* what, bool numeric_no_leading_zero) {
    for (;;) {
      size_t start = i_;
      while (!at_end() && is_ident_char(s_[i_])) ++i_;
      std::string_view id = s_.substr(start, i_ - start);
      if (id.empty()) {
        if (!at_end() && s_[i_] != '.' && s_[i_] != '+')
          error_ = fmt::format("unexpected character {} while parsing {}", quote_char(s_[i_]), what);
        else error_ = fmt::format("empty identifier segment in {}", what);
        return false;
      }
      if (numeric_no_leading_zero && id.size() > 1 && id[0] == '0' && all_digits(id)) {
        error_ = fmt::format("invalid leading zero in {}", what);
        return false;
      }
      out.emplace_back(id);
      if (!at_end() && s_[i_] == '.') {
        ++i_;
        continue;
      }
      return true;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string error_;
};

// Two all-digit texts by value (leading zeros ignored).
int compare_numeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  if (na != nb) return na ? -1 : 1;
  return compare_bytes(a, b);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = compare_identifier(a[i], b[i])) return c;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

Result<Version> parse_version(std::string_view text) { return Parser(text).run(); }

int compare_versions(const Version& a, const Version& b) {
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // A version without pre-release ranks above any with one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Build metadata has no precedence: 3.2.0+build.9 is 3.2.0.
  return compare_lists(a.pre, b.pre);
}

}  // namespace tessary::update
