#pragma once

// Invariants of the output line decoder and of the redaction, checked on arbitrary bytes. Shared
// by the libFuzzer targets and by the seeded random-input unit test. The includer defines
// FUZZ_CHECK(condition, message).

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/util/decode.hpp"
#include "core/process/output_cutter.hpp"
#include "core/redaction/redaction.hpp"
#include "core/net/url.hpp"

namespace fuzz_checks {

inline void check_line_decoding(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::process;
  using namespace tessary::util;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the line bound and the chunk size; the rest is the stream.
  const std::size_t bound = input.empty() ? 64 : 4 + static_cast<unsigned char>(input[0]) % 61;
  const std::size_t chunk = input.size() < 2 ? 1 : 1 + static_cast<unsigned char>(input[1]) % 17;
  const std::string_view stream = input.substr(std::min<std::size_t>(2, input.size()));

  OutputCutter splitter(bound);
  std::vector<std::string> lines;
  bool hit_bound = false;
  for (std::size_t start = 0; start <= stream.size();) {
    std::size_t end = stream.find('\n', start);
    if (end == std::string_view::npos) end = stream.size();
    if (end - start > bound) hit_bound = true;
    start = end + 1;
  }
  auto piece = [](std::string_view) {};
  auto sink = [&](std::string_view line, std::optional<std::string_view> = std::nullopt) {
    FUZZ_CHECK(line.size() <= bound, "line longer than the bound");
    FUZZ_CHECK(line.find('\n') == std::string_view::npos, "line feed inside a line");
    FUZZ_CHECK(line.empty() || (line.back() != '\r' && line.back() != '\n'), "terminator left at the end");
    lines.emplace_back(line);
  };
  for (std::size_t pos = 0; pos < stream.size(); pos += chunk) splitter.feed(stream.substr(pos, chunk), piece, sink);
  splitter.finish(sink);
  if (!hit_bound) {
    const std::size_t feeds = static_cast<std::size_t>(std::count(stream.begin(), stream.end(), '\n'));
    const std::size_t last = stream.rfind('\n');
    const bool tail = last == std::string_view::npos ? !stream.empty() : last + 1 < stream.size();
    FUZZ_CHECK(lines.size() == feeds + (tail ? 1 : 0), "wrong number of lines");
  }
  for (const auto& line : lines) {
    const std::string text = decode_tool_output(line);
    FUZZ_CHECK(is_valid_utf8(text), "decoded line is not UTF-8");
    if (is_valid_utf8(line)) FUZZ_CHECK(text == line, "valid UTF-8 was changed");
  }
  FUZZ_CHECK(is_valid_utf8(decode_tool_output(stream)), "decoded stream is not UTF-8");
  if (const auto gbk = decode_gbk(stream)) FUZZ_CHECK(is_valid_utf8(*gbk), "GBK output is not UTF-8");
}

inline void check_redaction(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::redaction;
  using tessary::util::is_valid_utf8;
  const std::string text = tessary::util::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));

  const std::string secrets = redact_secrets(text);
  const std::string urls = redact_urls(text);
  const std::string exported = redact_for_export(text, "/home/fuzz");
  FUZZ_CHECK(is_valid_utf8(secrets), "redact_secrets output is not UTF-8");
  FUZZ_CHECK(is_valid_utf8(urls), "redact_urls output is not UTF-8");
  FUZZ_CHECK(is_valid_utf8(exported), "redact_for_export output is not UTF-8");
  FUZZ_CHECK(exported.find("/home/fuzz") == std::string::npos, "home folder survived");

  std::string lower = text;
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  // A URL: "scheme://", "magnet:", "data:", scheme-relative "//", percent-encoded "%3a%2f%2f", or
  // user information before a host and port ("@").
  const bool has_url = lower.find("://") != std::string::npos || lower.find("magnet:") != std::string::npos ||
                       lower.find("data:") != std::string::npos || lower.find("//") != std::string::npos ||
                       lower.find("%3a%2f%2f") != std::string::npos || lower.find('@') != std::string::npos;
  if (!has_url) FUZZ_CHECK(urls == text, "text without a URL was changed");
  // Masking a masked text changes nothing (terminal sequences aside: removing one can join two).
  if (text.find('\x1b') == std::string::npos)
    FUZZ_CHECK(redact_secrets(secrets) == secrets, "redact_secrets is not idempotent");

  if (auto url = tessary::net::parse_url(text)) (void)url->serialize();
  (void)redact_one_url(text, false);

  // Planted secrets never survive, whatever text surrounds them.
  constexpr std::string_view value_marker = "Sec9Ret7Xq", url_marker = "Pw9Sec7Xq";
  // (Also when the text holds one percent-encoded: decoding an address may write it out.)
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      decoded.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  for (const std::string& t : {text, decoded})
    if (t.find(value_marker) != std::string::npos || t.find(url_marker) != std::string::npos) return;
  std::size_t cut = size == 0 ? 0 : data[0] % (text.size() + 1);
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  const std::string planted = text.substr(0, cut) + " Z password=" + std::string(value_marker) +
                              "; Z https://usr:" + std::string(url_marker) +
                              "@host.example/ Z ?sig=" + std::string(value_marker) + "& Z socks5h://" +
                              std::string(url_marker) + "@h:1 " + text.substr(cut);
  for (const std::string& out : {redact_secrets(planted), redact_for_export(planted, std::nullopt)}) {
    FUZZ_CHECK(out.find(value_marker) == std::string::npos, "planted key value survived");
    FUZZ_CHECK(out.find(url_marker) == std::string::npos, "planted URL password survived");
  }
}

}  // namespace fuzz_checks
