/*
 * Registers the music commands and adapts each call to a plain function: read the arguments, run
 * it, and turn a failed result into a thrown CommandFailure. Search, cancel, release and download
 * share the session registry held in the call's state. Download and playlist take a second step,
 * in which a successful plan becomes a task spec, is queued on the hub, and the new task's id is
 * the answer.
 */
#include "features/music/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include "core/deps/resolution.hpp"
#include "core/jobs/job_state.hpp"
#include "core/task/hub.hpp"
#include "features/common/submit.hpp"
#include "features/music/progress.hpp"
#include "features/music/download.hpp"
#include "features/music/preview.hpp"
#include "features/music/search.hpp"

namespace tessary::music {

namespace {

// The task spec of a planned music task; the engine owns the task folder from its hand-over on.
task::TaskSpec music_task_spec(MusicTaskPlan plan) {
  // The argument list is copied into both fields, so the first use must not move it. The plan's
  // other members are each moved out once and must not be read afterwards.
  features::AdapterOutput out{.argv = plan.argv,
                              .argv_redacted = plan.argv,
                              .title = std::move(plan.title),
                              .output_paths = std::move(plan.output_paths),
                              .tool_name = "musicdl",
                              .pool = task::Pool::download};
  task::TaskSpec spec =
      features::feature_task_spec(std::move(out), {.program = std::move(plan.program),
                                                   .intent = task::TaskIntent::form(std::move(plan.intent)),
                                                   .feature = task::Feature::music,
                                                   .env_path = deps::child_tool_path(),
                                                   .working_dir = std::move(plan.working_dir),
                                                   .progress_parser = musicdl_progress_parser(),
                                                   .cleanup_path = std::move(plan.task_folder).into_path()});
  // Set on the finished spec, since it is not among the values passed to the shared builder above.
  spec.hidden_values = std::move(plan.hidden_values);
  return spec;
}

}  // namespace

// The asynchronous handlers capture nothing, so their coroutines do not depend on the lambda
// objects staying alive.
void register_music_commands(runtime::CommandTable& table) {
  table.add_async("musicdl_search", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto request = call.arg<MusicdlSearchRequest>("request");
    // The registry handle itself is passed on here, while the cancel and release commands only
    // lend the object for the length of a synchronous call. The answer is a job id.
    auto started = musicdl_search(app, registry, std::move(request));
    if (!started) throw runtime::CommandFailure(started.error());
    co_return runtime::answer(jobs::JobIdResponse{std::move(started).value()});
  });

  table.add_sync("musicdl_search_cancel", [](runtime::Call& call) {
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto job_id = call.arg<std::string>("jobId");
    // The result is tested only for failure; success carries nothing to return, hence the null
    // answer.
    if (auto canceled = musicdl_search_cancel(*registry, job_id); !canceled)
      throw runtime::CommandFailure(canceled.error());
    return runtime::answer_null();
  });

  table.add_sync("musicdl_session_release", [](runtime::Call& call) {
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto session_id = call.arg<std::string>("sessionId");
    if (auto released = musicdl_session_release(*registry, session_id); !released)
      throw runtime::CommandFailure(released.error());
    return runtime::answer_null();
  });

  table.add_sync("musicdl_preview", [](runtime::Call& call) {
    auto request = call.arg<MusicdlPreviewRequest>("request");
    // The preview result is answered as it is, with no failure branch, and neither the registry
    // nor the hub is involved.
    return runtime::answer(musicdl_preview(request));
  });

  table.add_async("musicdl_download", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    // Every argument is read into a local before the first suspension, and after it only the
    // returned id is used. Keep new reads from the call above the co_await.
    auto hub = call.state<task::TaskHub>("hub");
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto session_id = call.arg<std::string>("sessionId");
    auto indices = call.arg<std::vector<std::uint64_t>>("indices");
    auto downsample = call.arg<bool>("downsample");
    auto form = call.optional_arg<json::Value>("form");
    // Planning comes before queueing, so a refused session, selection or form throws without the
    // hub having seen a task.
    auto plan = plan_music_download(*registry, session_id, indices, downsample, form);
    if (!plan) throw runtime::CommandFailure(plan.error());
    std::string id = co_await features::queue_feature_task(*hub, music_task_spec(std::move(plan).value()));
    co_return runtime::answer(task::TaskIdResponse{std::move(id)});
  });

  table.add_async("musicdl_playlist", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    auto hub = call.state<task::TaskHub>("hub");
    auto request = call.arg<MusicdlPlaylistRequest>("request");
    auto form = call.optional_arg<json::Value>("form");
    // Needs no registry: a playlist is planned from the request and the optional form alone. From
    // here on it follows the same path as a download, through the same spec builder and queue.
    auto plan = plan_music_playlist(std::move(request), form);
    if (!plan) throw runtime::CommandFailure(plan.error());
    std::string id = co_await features::queue_feature_task(*hub, music_task_spec(std::move(plan).value()));
    co_return runtime::answer(task::TaskIdResponse{std::move(id)});
  });
}

}  // namespace tessary::music
