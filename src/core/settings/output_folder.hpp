#pragma once
// Where a download goes when its form leaves the folder blank, and the check that a folder can
// take files before a task runs in it.
#include <filesystem>
#include <optional>
#include <string>

namespace tessary::settings {

// The user's folder for downloads: the settings' default output folder when one is set, else
// Downloads/Tessary. Not created here. Nothing only when no Downloads folder is known.
std::optional<std::string> user_output_dir();

// Creates `folder` with its missing parents. Nothing when it exists or was made; otherwise the
// translated message naming the folder and why it cannot be made (the file in the way, when
// one is).
std::optional<std::string> make_output_dir(const std::filesystem::path& folder);

}  // namespace tessary::settings
