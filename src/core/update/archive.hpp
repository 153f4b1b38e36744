#pragma once
// Unpacks one folder of a gzip-compressed tar archive (a release archive) into a new folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/update/result.hpp"

namespace tessary::update {

struct UnpackLimits {
  std::uint64_t max_bytes = 0;  // all files together
  std::size_t max_entries = 0;  // every entry of the archive, also those not unpacked
};

// Unpacks the entries named `folder` + "/..." of `archive` into `dest`, which must not exist yet
// (it is made, mode 0755), and hands every file and folder to the disk. Only regular files and
// folders are taken: an absolute name, a ".." part, a link or a device anywhere in the archive, a
// name twice, or more than the limits fail the whole unpacking, and so does an archive without
// any entry in `folder`. Files keep their owner's execute bit; nothing is group- or world-writable.
// `after_file` runs after each file was written. Fails with a text saying what was wrong.
Result<> unpack_folder(const std::filesystem::path& archive, std::string_view folder, const std::filesystem::path& dest,
                       const UnpackLimits& limits, const std::function<void()>& after_file = {});

}  // namespace tessary::update
