#pragma once
// Planning a media submission: from the inputs and the intent to one prepared FFmpeg task per
// media file, or the message that answers the call. Nothing is queued here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/preview.hpp"
#include "features/media/adapter.hpp"
#include "features/media/tools.hpp"

namespace tessary::media {

struct PlannedMediaTask {
  features::AdapterOutput output;
  MediaRequest stored;  // the intent stored with the task
};

struct MediaSubmitPlan {
  std::optional<std::string> failure;  // the answer when set; then nothing may be queued
  std::optional<FfmpegTool> ffmpeg;
  std::vector<PlannedMediaTask> tasks;  // in queue order
};

struct MediaSubmitServices {
  std::function<boost::asio::awaitable<std::optional<std::string>>()> pick_encoder;
  std::function<std::optional<FfmpegTool>()> resolve_ffmpeg;
  PathStyle style = native_path_style;
};

// The steps of a submission in their order; the first failure ends it.
boost::asio::awaitable<MediaSubmitPlan> plan_media_submit(const std::vector<std::string>& inputs,
                                                          const MediaRequest& request,
                                                          const MediaSubmitServices& services);

struct OutputOfInput {
  std::string output;
  std::string input;
};

// The first two inputs whose outputs are the same file (compared as absolute paths with existing
// links resolved and "." and ".." components and repeated separators folded), as a message;
// nothing when every output is distinct.
std::optional<std::string> shared_output_message(const std::vector<OutputOfInput>& outputs);

// The first two form tasks that would write the same file (compared as absolute paths with
// existing links resolved and "." and ".." components and repeated separators folded), as a
// message; nothing when every output is distinct.
std::optional<std::string> duplicate_output_message(const std::vector<PlannedMediaTask>& tasks);

}  // namespace tessary::media
