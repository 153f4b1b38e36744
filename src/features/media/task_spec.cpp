/*
 * Copies the adapter's output, settles which working directory applies, and hands both to the
 * shared spec builder.
 */
#include "features/media/task_spec.hpp"

#include "features/common/submit.hpp"

namespace tessary::media {

task::TaskSpec media_task_spec(const features::AdapterOutput& out, const std::filesystem::path& ffmpeg,
                               task::TaskIntent intent, std::optional<std::string> env_path, WorkingDirChoice choice) {
  features::TaskExtras extras{
      .program = ffmpeg, .intent = std::move(intent), .feature = task::Feature::media, .env_path = std::move(env_path)};
  features::AdapterOutput output = out;
  // The adapter's folder is cleared first, so a bare "ffmpeg" with no parent leaves no directory
  // set, while "/opt/bin/ffmpeg" gives "/opt/bin".
  if (choice == WorkingDirChoice::tool_folder) {
    // The tool's folder or none: never the adapter's.
    output.working_dir.clear();
    if (ffmpeg.has_parent_path() && !ffmpeg.parent_path().empty()) extras.working_dir = ffmpeg.parent_path();
  }
  return features::feature_task_spec(std::move(output), std::move(extras));
}

}  // namespace tessary::media
