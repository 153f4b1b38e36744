#pragma once
#include <string>
#include <string_view>

namespace tessary::util {

// Whether a character has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// Decodes the character at `i` of valid UTF-8 into `c`; returns its length in bytes.
size_t decode_utf8_at(std::string_view s, size_t i, char32_t& c);

// Appends one character (a Unicode scalar value) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trim_unicode(std::string_view s);
// Removes leading and trailing ASCII blanks (space, tab, CR, LF, FF, VT).
std::string_view trim_ascii(std::string_view s);

}  // namespace tessary::util
