#pragma once
// Text helpers for reading tool output.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::deps {

// Valid UTF-8 unchanged; each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// A path as text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);
// The pieces between line feeds, a carriage return before each line feed removed.
std::vector<std::string_view> split_lines(std::string_view text);
// Words of valid UTF-8 separated by runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);
// Whether the valid UTF-8 text is empty or only Unicode white space.
bool is_blank(std::string_view text);
// The first `n` characters (scalar values) of valid UTF-8.
std::string_view first_chars(std::string_view text, size_t n);

}  // namespace tessary::deps
