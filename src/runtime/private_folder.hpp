#pragma once
// Folders that only their owner may enter: the application data and the web view's storage.
#include <filesystem>
#include <optional>
#include <string>

#include "base/util/result.hpp"

namespace tessary::runtime {

// Creates `dir` (and missing parents) with mode 0700, or takes the group and other permissions
// from it when it exists wider. With `tree`, every folder and file below it loses them too
// (links are left alone). Fails with the system's error text when the folder cannot be made.
util::Result<> make_private_folder(const std::filesystem::path& dir, bool tree = false);

}  // namespace tessary::runtime
