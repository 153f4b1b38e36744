#pragma once
// Known folders. On Linux: XDG base directories and user-dirs.dirs.
#include <filesystem>
#include <optional>

namespace tessary::platform {

std::optional<std::filesystem::path> home_dir();
// Roaming application data (XDG_DATA_HOME, else ~/.local/share).
std::optional<std::filesystem::path> roaming_app_data_dir();
// Local application data (XDG_CACHE_HOME, else ~/.cache).
std::optional<std::filesystem::path> local_app_data_dir();
// Downloads (XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads).
std::optional<std::filesystem::path> downloads_dir();
// The folder that holds the running executable (files shipped beside it live there).
std::optional<std::filesystem::path> resource_dir();

}  // namespace tessary::platform
