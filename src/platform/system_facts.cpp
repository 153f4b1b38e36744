/*
 * Gathers a description of the machine from os-release, uname and the proc files. The parsers take
 * text rather than paths and share each_line, whose callback answers true to stop the scan.
 * collect_system_facts reads the files, passes their text through the parsers and starts from
 * fallback values, so a missing or unparsable source leaves a default or an unset field instead of
 * failing.
 */
#include "platform/system_facts.hpp"
#include "base/util/text.hpp"

#include <sys/utsname.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace tessary::platform {

namespace {

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Reads to the end of the stream instead of asking for a size first, since files under /proc
  // report a size of 0.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using util::trim_ascii;

// Calls fn(line) for every line; stops when fn answers true.
template <class F>
void each_line(std::string_view text, F&& fn) {
  std::size_t start = 0;
  // The <= lets text that ends in a newline yield one last empty line, and empty text yield one
  // too, so callbacks must cope with an empty view.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (fn(line)) return;
    if (nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

// A shell-style value of os-release: one quoted or unquoted word with backslash escapes.
std::string unquote(std::string_view v) {
  v = trim_ascii(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    // Single quotes keep backslashes literal, so the escape loop below is skipped for them.
    if (q == '\'') return std::string(v);
  }
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash is dropped and the next character kept, so a\"b becomes a"b; a lone backslash at
    // the end stays.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> os_release_name(std::string_view text) {
  std::optional<std::string> pretty, name;
  each_line(text, [&](std::string_view line) {
    line = trim_ascii(line);
    auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos) return false;
    auto key = line.substr(0, eq);
    auto value = unquote(line.substr(eq + 1));
    if (value.empty()) return false;
    // The first non-empty value wins for each key. The scan runs to the end because PRETTY_NAME is
    // preferred even when it comes after NAME.
    if (key == "PRETTY_NAME" && !pretty) pretty = value;
    if (key == "NAME" && !name) name = value;
    return false;
  });
  return pretty ? pretty : name;
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  each_line(text, [&](std::string_view line) {
    line = trim_ascii(line);
    auto eq = line.find('=');
    if (line.empty() || line.front() == '#' || eq == std::string_view::npos || line.substr(0, eq) != key) return false;
    // An empty value counts as found here and gives an empty string, unlike in os_release_name.
    found = unquote(line.substr(eq + 1));
    return true;
  });
  return found;
}

std::optional<std::string> cpuinfo_model(std::string_view text) {
  static constexpr std::string_view keys[] = {"model name", "Processor", "cpu model", "Hardware"};
  // One full scan for each key makes the order of keys decide, not the order of lines in the text.
  for (auto wanted : keys) {
    std::optional<std::string> found;
    each_line(text, [&](std::string_view line) {
      auto colon = line.find(':');
      if (colon == std::string_view::npos || trim_ascii(line.substr(0, colon)) != wanted) return false;
      auto value = trim_ascii(line.substr(colon + 1));
      if (value.empty()) return false;
      found = std::string(value);
      return true;
    });
    if (found) return found;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps: with n at 1844674407370955161, a final 5 gives
    // exactly UINT64_MAX and a final 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::uint64_t> meminfo_total_bytes(std::string_view text) {
  std::optional<std::uint64_t> bytes;
  each_line(text, [&](std::string_view line) {
    if (line.rfind("MemTotal:", 0) != 0) return false;
    auto rest = trim_ascii(line.substr(9));
    std::uint64_t unit = 1;
    if (rest.size() > 2 && (rest.ends_with("kB") || rest.ends_with("KB"))) {
      unit = 1024;
      rest = trim_ascii(rest.substr(0, rest.size() - 2));
    }
    // "MemTotal: 2048 kB" gives 2048 * 1024 = 2097152; a product that would overflow leaves the
    // result empty.
    if (auto n = parse_u64_decimal(rest); n && *n <= UINT64_MAX / unit) bytes = *n * unit;
    return true;
  });
  return bytes;
}

std::string format_gib(std::uint64_t bytes) {
  double gib = static_cast<double>(bytes) * std::ldexp(1.0, -30);
  // Rounding first sends exact halves up: 268435456 bytes is 0.25 GiB and prints as 0.3, where
  // formatting alone would give 0.2.
  return fmt::format("{:.1f} GiB", std::round(gib * 10.0) / 10.0);
}

SystemFacts collect_system_facts() {
  SystemFacts f;
  f.os = "linux";
  f.os_version = "Linux";
  if (auto text = read_text("/etc/os-release"); text) {
    if (auto name = os_release_name(*text)) f.os_version = *name;
  } else if (auto alt = read_text("/usr/lib/os-release"); alt) {
    if (auto name = os_release_name(*alt)) f.os_version = *name;
  }
  f.os_build = "unknown";
  f.architecture = "unknown";
  struct utsname u {};
  if (::uname(&u) == 0) {
    if (u.release[0]) f.os_build = u.release;
    if (u.machine[0]) f.architecture = u.machine;
  }
  if (auto text = read_text("/proc/cpuinfo")) f.cpu = cpuinfo_model(*text);
  if (auto text = read_text("/proc/meminfo"))
    if (auto bytes = meminfo_total_bytes(*text)) f.memory = format_gib(*bytes);
  return f;
}

}  // namespace tessary::platform
