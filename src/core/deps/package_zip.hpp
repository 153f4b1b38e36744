#pragma once
// Unpacking a tool package (ZIP) into a folder, refusing anything that could write outside it, and
// swapping a new tool folder in with the old one restored on failure.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/util/result.hpp"

namespace tessary::deps {

// What a package may unpack to: at most kMaxUnpackRatio times its own size (but always
// kUnpackedFloorBytes) and never more than kMaxUnpackedBytes. Tool packages unpack to 1 to 5 times
// their size and to less than 1 GiB.
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;
inline constexpr std::uint64_t kMaxUnpackRatio = 100;
inline constexpr std::uint64_t kUnpackedFloorBytes = 64ull << 20;
std::uint64_t unpacked_limit(std::uint64_t packed_size);

// Whether an entry name stays inside the folder it is extracted to. Refused: a NUL, a backslash, a
// drive or UNC prefix, a leading separator, or ".." climbing above the top.
bool enclosed_name_ok(std::string_view name);

// Unpacks `zip` into `target` (created). Link entries are refused, nothing follows a link, and no
// file is written before every entry has been screened; an archive whose entries declare more than
// `unpacked_limit` is refused then, and one that inflates to more than it declared is stopped.
// Fails with the failure text (`backend.deps.unsafePackagePath` or
// `backend.deps.packageTooLarge` translated, or the reader's / system's own text).
util::Result<> extract_package_zip(const std::filesystem::path& zip, const std::filesystem::path& target);

// Checks that each executable (relative to `payload`, split at "/" and "\\" as resolution does)
// resolves inside it to a regular file and marks it executable; fails with the failure text.
util::Result<> check_package_executables(const std::filesystem::path& payload,
                                         const std::vector<std::string>& executables);

// Moves `payload` to `tool_dir`; an existing tool folder is moved to `previous` first and moved
// back when the move in fails (`backend.deps.restoreFailed` when that fails too).
util::Result<> swap_tool_folder(const std::filesystem::path& payload, const std::filesystem::path& tool_dir,
                                const std::filesystem::path& previous);

}  // namespace tessary::deps
