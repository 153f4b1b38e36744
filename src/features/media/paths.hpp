#pragma once
// Path text rules of the media feature. The native rules are Linux's: "/" is the only separator
// and components compare byte for byte. Windows' rules (both slashes separate, a drive prefix)
// are kept as pure functions for the same operations.
#include <optional>
#include <string>
#include <string_view>

namespace tessary::media {

enum class PathStyle { posix, windows };
inline constexpr PathStyle native_path_style = PathStyle::posix;

// The last component of `path` under the style's rules: repeated separators count once, a
// trailing separator and "." components are skipped; nothing when the path ends in ".." or has
// only a root or drive.
std::optional<std::string> path_file_name(std::string_view path, PathStyle style);

// The parent folder of `path` (a root keeps its separator); nothing when it has none.
std::optional<std::string> path_parent(std::string_view path, PathStyle style);

// A relative path beginning with "-" gets "./" in front so that no tool reads it as an option.
std::string guard_leading_dash(std::string_view path);

// Every "%" written twice, for an image-sequence pattern that must keep it literally.
std::string escape_percent(std::string_view text);

}  // namespace tessary::media
