/*
 * Turns a request into prepared FFmpeg commands, by one of two routes. A manual request becomes
 * exactly one task, while a form request is scanned into files, each given its own copy of the
 * form and its own command. Both routes ask the injected services for an encoder and the
 * executable. The form route ends by comparing the outputs of the whole batch, because a clash
 * only shows once every command exists.
 */
#include "features/media/submit.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "core/i18n/messages.hpp"
#include "core/settings/output_folder.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "features/common/form_reader.hpp"
#include "features/media/intent.hpp"
#include "features/media/scan.hpp"

namespace tessary::media {

namespace fs = std::filesystem;

namespace {

// Gives two spellings of one path the same text: with nothing on disk yet, "/a/./b.mp4" and
// "/a/b.mp4" both give "/a/b.mp4". The weak form of canonical is needed because an output usually
// does not exist yet. If resolving fails, the key falls back to purely lexical folding.
std::string same_file_key(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) absolute = fs::path(path);
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical.lexically_normal()).string();
}

}  // namespace

util::Result<> check_distinct_outputs(const std::vector<OutputOfInput>& outputs) {
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // emplace leaves an existing entry alone, so on a clash the iterator still holds the index of
    // the earlier output. For outputs A, B, A the loop stops at index 2 and names inputs 0 and 2.
    auto [it, fresh] = seen.emplace(same_file_key(outputs[i].output), i);
    if (fresh) continue;
    return util::failure(
        i18n::translate_message(
            "backend.media.commands.duplicateOutput",
            {{"path", outputs[i].output}, {"first", outputs[it->second].input}, {"second", outputs[i].input}}),
        util::FailureKind::invalid);
  }
  return {};
}

util::Result<> check_distinct_task_outputs(const std::vector<PlannedMediaTask>& tasks) {
  std::vector<OutputOfInput> outputs;
  for (const auto& task : tasks) {
    // Only form tasks are compared. Their output is taken to be the last argument, so the adapter
    // must keep it there.
    if (task.stored.manual || task.output.argv.empty()) continue;
    const json::Value* v = features::form_member<MediaIntent>(task.stored.form, "input");
    outputs.push_back({task.output.argv.back(), v && v->is_string() ? v->as_string() : std::string()});
  }
  return check_distinct_outputs(outputs);
}

namespace {

util::Failure adapter_failure(const MediaFailure& failure) {
  return util::failure(media_adapter_error_message(failure), util::FailureKind::invalid);
}

util::Failure ffmpeg_missing() {
  return util::failure(i18n::translate_message("backend.media.commands.ffmpegMissing"), util::FailureKind::missing);
}

}  // namespace

// The arguments are references held across a suspension: request and services are read again after
// the encoder is picked, so the caller must keep them alive until the coroutine ends.
boost::asio::awaitable<util::Result<MediaSubmitPlan>> plan_media_submit(const std::vector<std::string>& inputs,
                                                                        const MediaRequest& request,
                                                                        const MediaSubmitServices& services) {
  // The inputs, the output folder and the distinctness check play no part in a manual request. An
  // adapter failure is reported here before a missing FFmpeg; the form route below has the
  // opposite order.
  if (request.manual) {
    const std::optional<std::string> encoder = co_await services.pick_encoder();
    MediaCommand command = prepare_media_command(request, encoder, services.style);
    if (!command) co_return adapter_failure(command.failure());
    std::optional<FfmpegTool> ffmpeg = services.resolve_ffmpeg();
    if (!ffmpeg) co_return ffmpeg_missing();
    MediaSubmitPlan plan{std::move(*ffmpeg), {}};
    plan.tasks.push_back({std::move(command).value(), request});
    co_return plan;
  }

  const json::Value& form = request.form;
  const json::Value* operation = features::form_member<MediaIntent>(form, "operation");
  const bool include_subtitles = operation && operation->is_string() && operation->as_string() == "subtitle-extract";

  auto scan = media_scan_inputs(inputs, include_subtitles);
  if (!scan) co_return std::move(scan).failure();
  if (scan->empty())
    co_return util::failure(i18n::translate_message("backend.media.commands.noMediaFiles"), util::FailureKind::missing);

  const json::Value* output_directory = features::form_member<MediaIntent>(form, "outputDirectory");
  if (output_directory && output_directory->is_string()) {
    const std::string folder = util::trim_unicode(output_directory->as_string());
    // The check also sees a blank folder, which trims to empty text; only creation is skipped for
    // it.
    if (auto checked = settings::check_output_folder(folder); !checked) co_return std::move(checked).failure();
    if (!folder.empty()) {
      if (auto made = settings::make_output_dir(folder); !made) co_return std::move(made).failure();
    }
  }

  const std::optional<std::string> encoder = co_await services.pick_encoder();
  std::optional<FfmpegTool> ffmpeg = services.resolve_ffmpeg();
  if (!ffmpeg) co_return ffmpeg_missing();

  MediaSubmitPlan plan{std::move(*ffmpeg), {}};
  for (const auto& file : *scan) {
    MediaRequest stored{false, form, {}};
    // Must precede the command's preparation, which reads the input from this form, and
    // check_distinct_task_outputs later reads it back for its message.
    features::set_form_member<MediaIntent>(stored.form, "input", json::Value(file));
    MediaCommand command = prepare_media_command(stored, encoder, services.style);
    if (!command) co_return adapter_failure(command.failure());
    plan.tasks.push_back({std::move(command).value(), std::move(stored)});
  }
  if (auto distinct = check_distinct_task_outputs(plan.tasks); !distinct) co_return std::move(distinct).failure();
  co_return plan;
}

}  // namespace tessary::media
