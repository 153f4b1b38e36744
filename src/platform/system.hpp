#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/util/result.hpp"

namespace tessary::platform {

// The platform key of the tool package mirror.
#if defined(_WIN32)
inline constexpr std::string_view kPackagePlatform = "windows-x64";
#else
inline constexpr std::string_view kPackagePlatform = "linux-x64";
#endif

// Holds an exclusive lock on a file for the life of the process: true when taken, false when
// another process holds it; the OS error text otherwise.
util::Result<bool> lock_instance(const std::filesystem::path& lock_file);

// A write past the file size limit fails (EFBIG) like one on a full disk, instead of ending the
// program with SIGXFSZ. Children start with the default again.
void fail_writes_past_the_file_size_limit();

}  // namespace tessary::platform
