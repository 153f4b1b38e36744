#pragma once
// Replacing a per-user install's version: the new version is unpacked into a staged folder beside
// the running one, handed to the disk, renamed into place, and `current` is pointed at it with one
// rename. The previous version stays until the new one has started once. A kill at any point
// leaves `current` on a complete version, the old or the new.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/update/archive.hpp"
#include "core/update/result.hpp"

namespace tessary::update {

// The staged folder of a version while it is unpacked ("<versions>/.staged-<version>").
std::filesystem::path staged_folder(const std::filesystem::path& versions, std::string_view version);

struct SwitchPlan {
  std::filesystem::path versions;  // <root>/lib/tessary
  std::string running;             // the running version, which `current` names now
  std::string version;             // the new version
  std::filesystem::path archive;   // the verified release archive
  std::string folder;              // the folder of the new version inside the archive
  UnpackLimits limits;
};

// Unpacks, places and switches to the new version. `after_step` runs after each step that changes
// the disk (each unpacked file among them). Fails with the text of the first failure, leaving
// `current` as it was.
Result<> install_version(const SwitchPlan& plan, const std::function<void()>& after_step = {});

// Points `current` at `version` (a folder beside it): a link under a temporary name, renamed over
// `current`, then the folder handed to the disk.
Result<> point_current_at(const std::filesystem::path& versions, std::string_view version,
                          const std::function<void()>& after_step = {});

// The folder name that `current` names, or nothing.
std::optional<std::string> current_version(const std::filesystem::path& versions);

// What a killed unpacking or switch left: staged folders and the temporary link.
void remove_switch_leftovers(const std::filesystem::path& versions);

// Removes every version folder but the one `current` names (once that version has started).
void remove_other_versions(const std::filesystem::path& versions);

}  // namespace tessary::update
