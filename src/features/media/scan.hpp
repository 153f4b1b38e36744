#pragma once
// Media input scanning: a list of files and folders to the sorted list of media files.
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "base/util/result.hpp"

namespace tessary::media {

// Lower-case extension membership.
bool is_media_extension(std::string_view lower_extension);
bool is_subtitle_extension(std::string_view extension);  // ASCII case-insensitive

// The extension of a path's file name: text after the last "." of the name; none for a name
// without a dot or whose only dot is its first character.
std::optional<std::string> file_extension(std::string_view path);

// The media files under `folder`, walked without following links and listing each folder (device
// and inode) once; hidden entries (names beginning with ".") are skipped. Not sorted. The folder
// text must not hold a NUL. A folder that cannot be listed fails the walk, naming it.
util::Result<std::vector<std::string>> scan_media_folder(const std::string& folder);

// Drops the subtitle files from one folder's hits unless `include_subtitles`.
std::vector<std::string> drop_subtitle_hits(std::vector<std::string> hits, bool include_subtitles);

// Every given folder walked, every given file taken (a subtitle file only with
// `include_subtitles`); sorted by bytes, duplicates removed. The first input refused (missing, a
// subtitle file given without `include_subtitles`, a folder that cannot be walked) fails the scan.
util::Result<std::vector<std::string>> media_scan_inputs(const std::vector<std::string>& inputs,
                                                         bool include_subtitles);

}  // namespace tessary::media
