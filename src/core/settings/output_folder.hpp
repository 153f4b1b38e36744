#pragma once
// Where a download goes when its form leaves the folder blank, and the check that a folder can
// take files before a task runs in it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/util/result.hpp"

namespace tessary::settings {

// The user's folder for downloads: the settings' default output folder when one is set, else
// Downloads/Tessary. Not created here. Nothing only when no Downloads folder is known.
std::optional<std::string> user_output_dir();

// A task's output folder as the user typed it: blank (the default folder is used) or a full path.
// A relative folder would land under whatever folder the program was started in, so it is refused
// with the translated reason naming it.
util::Result<> check_output_folder(std::string_view folder);

// Creates `folder` with its missing parents. Fails with the translated message naming the folder
// and why it cannot be made (the file in the way, when one is).
util::Result<> make_output_dir(const std::filesystem::path& folder);

}  // namespace tessary::settings
