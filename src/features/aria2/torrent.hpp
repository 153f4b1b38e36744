#pragma once
// The check every torrent passes before aria2c sees it: a bencode dictionary with an `info`
// dictionary whose `private` flag, when present, is 0 or 1; private torrents are refused.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/util/result.hpp"

namespace tessary::aria2 {

inline constexpr std::size_t kMaxTorrentBytes = 64 * 1024 * 1024;

enum class TorrentVerdict { ok, invalid, private_torrent };

// The verdict on a torrent's bytes (no size limit applied here).
TorrentVerdict check_torrent_bytes(std::string_view bytes);

// The file's bytes exactly as read, or the translated failure (invalid torrent or private
// torrent). The file is opened without following a link and without blocking: anything but a
// regular file (folder, link, FIFO, device) is refused at once.
util::Result<std::string> check_torrent_file(const std::filesystem::path& path);

// The first entry of the listing whose file name's text after its last full stop is exactly
// "torrent"; entries that cannot be read are skipped.
std::optional<std::filesystem::path> find_torrent_file(std::filesystem::directory_iterator listing);

}  // namespace tessary::aria2
