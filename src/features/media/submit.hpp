#pragma once
// Planning a media submission: from the inputs and the intent to one prepared FFmpeg task per
// media file, or the message that answers the call. Nothing is queued here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"
#include "features/common/preview.hpp"
#include "features/media/adapter.hpp"
#include "features/media/tools.hpp"

namespace tessary::media {

struct PlannedMediaTask {
  features::AdapterOutput output;
  MediaRequest stored;  // the intent stored with the task
};

struct MediaSubmitPlan {
  FfmpegTool ffmpeg;
  std::vector<PlannedMediaTask> tasks;  // in queue order
};

struct MediaSubmitServices {
  std::function<boost::asio::awaitable<std::optional<std::string>>()> pick_encoder;
  std::function<std::optional<FfmpegTool>()> resolve_ffmpeg;
  PathStyle style = native_path_style;
};

// The steps of a submission in their order; the first failure ends it, and nothing may be queued.
boost::asio::awaitable<util::Result<MediaSubmitPlan>> plan_media_submit(const std::vector<std::string>& inputs,
                                                                        const MediaRequest& request,
                                                                        const MediaSubmitServices& services);

struct OutputOfInput {
  std::string output;
  std::string input;
};

// Refuses the first two inputs whose outputs are the same file (compared as absolute paths with
// existing links resolved and "." and ".." components and repeated separators folded), naming
// them in the failure text.
util::Result<> check_distinct_outputs(const std::vector<OutputOfInput>& outputs);

// Refuses the first two form tasks that would write the same file (compared as absolute paths
// with existing links resolved and "." and ".." components and repeated separators folded).
util::Result<> check_distinct_task_outputs(const std::vector<PlannedMediaTask>& tasks);

}  // namespace tessary::media
