#include "features/media/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include "core/deps/resolution.hpp"
#include "core/redaction/json.hpp"
#include "core/settings/output_folder.hpp"
#include "core/task/hub.hpp"
#include "features/common/form_reader.hpp"
#include "features/common/submit.hpp"
#include "features/media/task_spec.hpp"
#include "features/media/adapter.hpp"
#include "features/media/encoders.hpp"
#include "features/media/inspect.hpp"
#include "features/media/intent.hpp"
#include "features/media/pr_submit.hpp"
#include "features/media/scan.hpp"
#include "features/media/submit.hpp"

namespace tessary::media {

namespace {

MediaRequest media_request(const task::TaskIntent& intent) {
  if (intent.is_manual()) return MediaRequest{true, {}, std::get<task::TaskIntent::Manual>(intent.value).argv};
  return MediaRequest{false, std::get<json::Value>(intent.value), {}};
}

// The intent stored with a task: a manual list masked as the shown one, a form's secret members
// masked at any depth (its texts are masked by the task engine too).
task::TaskIntent stored_intent(const MediaRequest& request) {
  if (request.manual) return task::TaskIntent::manual(redact_ffmpeg_args(request.argv));
  json::Value form = request.form;
  if (form.is_object() || form.is_array()) redaction::redact_json(form);
  return task::TaskIntent::form(std::move(form));
}

}  // namespace

MediaRequest read_task_intent(const json::Value& v) { return media_request(json::read<task::TaskIntent>(v)); }

void register_media_commands(runtime::CommandTable& table) {
  table.add_sync("media_scan_inputs", [](runtime::Call& call) {
    auto inputs = call.arg<std::vector<std::string>>("inputs");
    bool include_subtitles = call.optional_arg<bool>("includeSubtitles").value_or(false);
    auto scan = media_scan_inputs(inputs, include_subtitles);
    if (!scan) throw runtime::CommandFailure(scan.error());
    return runtime::answer(*scan);
  });

  table.add_async("media_preview", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    MediaRequest request = call.read_with("intent", read_task_intent);
    const std::optional<std::string> encoder = co_await pick_default_video_encoder(app);
    MediaCommand command = prepare_media_command(request, encoder);
    if (!command) throw runtime::CommandFailure(media_adapter_error_message(command.failure()));
    if (!request.manual)
      if (const json::Value* folder = features::form_member<MediaIntent>(request.form, "outputDirectory");
          folder && folder->is_string())
        if (auto checked = settings::check_output_folder(folder->as_string()); !checked)
          throw runtime::CommandFailure(checked.error());
    co_return runtime::answer(features::command_preview(*command));
  });

  table.add_async("media_submit", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto hub = call.state<task::TaskHub>("hub");
    auto inputs = call.arg<std::vector<std::string>>("inputs");
    MediaRequest request = call.read_with("intent", read_task_intent);
    MediaSubmitServices services;
    services.pick_encoder = [app] { return pick_default_video_encoder(app); };
    services.resolve_ffmpeg = [app] { return resolve_ffmpeg(app); };
    auto planned = co_await plan_media_submit(inputs, request, services);
    if (!planned) throw runtime::CommandFailure(planned.error());
    MediaSubmitPlan& plan = *planned;
    const std::string env_path = deps::child_tool_path();
    // A refused task fails the command with its reason; the ones queued before it stay queued.
    task::TaskIdsResponse response;
    for (auto& item : plan.tasks) {
      std::string id = co_await features::queue_feature_task(
          *hub, media::media_task_spec(item.output, plan.ffmpeg.path, stored_intent(item.stored), env_path));
      response.task_ids.push_back(std::move(id));
    }
    co_return runtime::answer(response);
  });

  table.add_async("media_pr_submit", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto hub = call.state<task::TaskHub>("hub");
    auto inputs = call.arg<std::vector<std::string>>("inputs");
    auto output_directory = call.optional_arg<std::string>("outputDirectory");
    auto plan = co_await plan_pr_submit(inputs, output_directory, default_pr_submit_services());
    if (!plan) throw runtime::CommandFailure(plan.error());
    task::TaskIdsResponse response;
    for (auto& spec : pr_task_specs(std::move(plan->entries), plan->ffmpeg, deps::child_tool_path())) {
      std::string id = co_await features::queue_feature_task(*hub, std::move(spec));
      response.task_ids.push_back(std::move(id));
    }
    co_return runtime::answer(response);
  });

  table.add_async("inspect_media", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    std::string path = call.arg<std::string>("path");
    auto inspected = co_await inspect_media(std::move(path), default_inspect_services());
    if (!inspected) throw runtime::CommandFailure(inspected.error());
    co_return runtime::answer(*inspected);
  });
}

}  // namespace tessary::media
