#include "core/deps/text.hpp"

#include "base/util/decode.hpp"
#include "base/util/text.hpp"

namespace tessary::deps {

using util::decode_utf8_at;
using util::is_unicode_white_space;

std::string lossy_utf8(std::string_view s) { return util::utf8_lossy(s); }

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = lf + 1;
  }
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, word = std::string_view::npos;
  while (i < s.size()) {
    char32_t c;
    size_t n = decode_utf8_at(s, i, c);
    if (is_unicode_white_space(c)) {
      if (word != std::string_view::npos) out.push_back(s.substr(word, i - word));
      word = std::string_view::npos;
    } else if (word == std::string_view::npos) {
      word = i;
    }
    i += n;
  }
  if (word != std::string_view::npos) out.push_back(s.substr(word));
  return out;
}

bool is_blank(std::string_view s) { return split_words(s).empty(); }

std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    char32_t c;
    i += decode_utf8_at(s, i, c);
  }
  return s.substr(0, i);
}

}  // namespace tessary::deps
