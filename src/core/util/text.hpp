#pragma once
#include <string>
#include <string_view>

namespace tessary::util {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trim_unicode(std::string_view s);
// Removes leading and trailing ASCII blanks (space, tab, CR, LF, FF, VT).
std::string_view trim_ascii(std::string_view s);

}  // namespace tessary::util
