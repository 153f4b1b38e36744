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

std::string same_file_key(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) absolute = fs::path(path);
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical.lexically_normal()).string();
}

}  // namespace

std::optional<std::string> shared_output_message(const std::vector<OutputOfInput>& outputs) {
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto [it, fresh] = seen.emplace(same_file_key(outputs[i].output), i);
    if (fresh) continue;
    return i18n::translate_message(
        "backend.media.commands.duplicateOutput",
        {{"path", outputs[i].output}, {"first", outputs[it->second].input}, {"second", outputs[i].input}});
  }
  return std::nullopt;
}

std::optional<std::string> duplicate_output_message(const std::vector<PlannedMediaTask>& tasks) {
  std::vector<OutputOfInput> outputs;
  for (const auto& task : tasks) {
    if (task.stored.manual || task.output.argv.empty()) continue;
    const json::Value* v = features::form_member<MediaIntent>(task.stored.form, "input");
    outputs.push_back({task.output.argv.back(), v && v->is_string() ? v->as_string() : std::string()});
  }
  return shared_output_message(outputs);
}

boost::asio::awaitable<MediaSubmitPlan> plan_media_submit(const std::vector<std::string>& inputs,
                                                          const MediaRequest& request,
                                                          const MediaSubmitServices& services) {
  MediaSubmitPlan plan;
  if (request.manual) {
    const std::optional<std::string> encoder = co_await services.pick_encoder();
    MediaCommand command = prepare_media_command(request, encoder, services.style);
    if (auto* error = std::get_if<MediaAdapterError>(&command)) {
      plan.failure = media_adapter_error_message(*error);
      co_return plan;
    }
    plan.ffmpeg = services.resolve_ffmpeg();
    if (!plan.ffmpeg) {
      plan.failure = i18n::translate_message("backend.media.commands.ffmpegMissing");
      co_return plan;
    }
    plan.tasks.push_back({std::get<features::AdapterOutput>(std::move(command)), request});
    co_return plan;
  }

  const json::Value& form = request.form;
  const json::Value* operation = features::form_member<MediaIntent>(form, "operation");
  const bool include_subtitles = operation && operation->is_string() && operation->as_string() == "subtitle-extract";

  ScanResult scan = media_scan_inputs(inputs, include_subtitles);
  if (!scan.ok) {
    plan.failure = scan.error;
    co_return plan;
  }
  if (scan.paths.empty()) {
    plan.failure = i18n::translate_message("backend.media.commands.noMediaFiles");
    co_return plan;
  }

  const json::Value* output_directory = features::form_member<MediaIntent>(form, "outputDirectory");
  if (output_directory && output_directory->is_string()) {
    const std::string folder = util::trim_unicode(output_directory->as_string());
    if (!folder.empty()) {
      if (auto made = settings::make_output_dir(folder); !made) {
        plan.failure = made.error();
        co_return plan;
      }
    }
  }

  const std::optional<std::string> encoder = co_await services.pick_encoder();
  plan.ffmpeg = services.resolve_ffmpeg();
  if (!plan.ffmpeg) {
    plan.failure = i18n::translate_message("backend.media.commands.ffmpegMissing");
    co_return plan;
  }

  for (const auto& file : scan.paths) {
    MediaRequest stored{false, form, {}};
    features::set_form_member<MediaIntent>(stored.form, "input", json::Value(file));
    MediaCommand command = prepare_media_command(stored, encoder, services.style);
    if (auto* error = std::get_if<MediaAdapterError>(&command)) {
      plan.failure = media_adapter_error_message(*error);
      plan.tasks.clear();
      co_return plan;
    }
    plan.tasks.push_back({std::get<features::AdapterOutput>(std::move(command)), std::move(stored)});
  }
  if (auto duplicate = duplicate_output_message(plan.tasks)) {
    plan.failure = std::move(duplicate);
    plan.tasks.clear();
  }
  co_return plan;
}

}  // namespace tessary::media
