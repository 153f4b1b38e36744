#include "base/util/decode.hpp"

#include "base/util/text.hpp"

#include <algorithm>
#include <cstdint>

namespace tessary::util {
namespace {

#include "base/util/gb18030_index.inc"

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of s, or 0 with `bad` set to the length
// of the maximal ill-formed subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      bad = i;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < lower || b > upper) {
      bad = i;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

// Pointer of the four-byte area to code point; 0 means none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return 0x10000 + (pointer - 189000);
  if (pointer == 7457) return 0xE7C7;
  const auto* it = std::upper_bound(std::begin(gb18030_ranges), std::end(gb18030_ranges), pointer,
                                    [](std::uint32_t p, const Gb18030Range& r) { return p < r.pointer; });
  --it;  // the first entry has pointer 0
  return it->code_point + (pointer - it->pointer);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad;
    const std::size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad;
    const std::size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) {
      out.append(replacement);
      i += bad;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
  return out;
}

std::optional<std::string> decode_gbk(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 4);
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b == 0x80) {
      append_utf8(out, 0x20AC);
      ++i;
      continue;
    }
    if (b == 0xFF || i + 1 >= n) return std::nullopt;
    const unsigned char b1 = at(i + 1);
    if (b1 >= 0x30 && b1 <= 0x39) {
      if (i + 3 >= n) return std::nullopt;
      const unsigned char b2 = at(i + 2), b3 = at(i + 3);
      if (b2 < 0x81 || b2 > 0xFE || b3 < 0x30 || b3 > 0x39) return std::nullopt;
      const std::uint32_t pointer = (b - 0x81u) * 12600u + (b1 - 0x30u) * 1260u + (b2 - 0x81u) * 10u + (b3 - 0x30u);
      const char32_t cp = gb18030_ranges_code_point(pointer);
      if (cp == 0) return std::nullopt;
      append_utf8(out, cp);
      i += 4;
      continue;
    }
    if ((b1 >= 0x40 && b1 <= 0x7E) || (b1 >= 0x80 && b1 <= 0xFE)) {
      const unsigned offset = b1 < 0x7F ? 0x40 : 0x41;
      const std::size_t pointer = (b - 0x81u) * 190u + (b1 - offset);
      append_utf8(out, gb18030_two_byte_index[pointer]);
      i += 2;
      continue;
    }
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  auto unit = [&](std::size_t k) -> char16_t {
    const auto a = static_cast<unsigned char>(bytes[k]);
    const auto b = static_cast<unsigned char>(bytes[k + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char16_t v = unit(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{v} - 0xDC00));
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string decode_tool_output(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::optional<std::string> text;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    const std::string_view rest = bytes.substr(3);
    if (is_valid_utf8(rest)) text = std::string(rest);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    text = decode_utf16(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    text = decode_utf16(bytes.substr(2), true);
  } else {
    text = decode_gbk(bytes);
  }
  if (text) return std::move(*text);
  return utf8_lossy(bytes);
}

}  // namespace tessary::util
