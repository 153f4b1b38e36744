#pragma once
// The task spec of one media (FFmpeg) task, built from the media adapter's output.
#include <filesystem>
#include <optional>
#include <string>

#include "features/common/preview.hpp"
#include "core/task/messages.hpp"

namespace tessary::media {

// Where the media task's child starts.
enum class WorkingDirChoice {
  adapter,      // the adapter's working_dir; none when it is empty
  tool_folder,  // the folder of the FFmpeg executable; none when it has no parent
};

// `env_path` is the child's PATH (the tool manager's child tool path at this moment).
task::TaskSpec media_task_spec(const features::AdapterOutput& out, const std::filesystem::path& ffmpeg,
                               task::TaskIntent intent, std::optional<std::string> env_path,
                               WorkingDirChoice choice = WorkingDirChoice::adapter);

}  // namespace tessary::media
