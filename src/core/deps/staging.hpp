#pragma once
// What an installation cut short by a crash leaves in `dependencies`: its ".install-" staging
// folders, swept at start-up.
#include <filesystem>

namespace tessary::deps {

// Removes every staging folder under `app_data`/dependencies, with or without an installation
// record in it. A staging folder holding a whole old copy ("previous", with its record) whose tool
// folder is missing (the crash came between moving the old copy aside and moving the new one in)
// first gets that copy moved back into place; only one whose copy cannot be moved back is kept, so
// the last copy of a tool is never deleted. Start-up only, while no installation can run; errors
// are ignored.
void sweep_staging_folders(const std::filesystem::path& app_data);

}  // namespace tessary::deps
