#include "features/music/commands.hpp"

#include <boost/asio/awaitable.hpp>

#include "core/jobs/job_state.hpp"
#include "features/music/download.hpp"
#include "features/music/preview.hpp"
#include "features/music/search.hpp"

namespace tessary::music {

namespace {

// Hands a planned music task to the task engine and answers its id.
std::string enqueue_music_task(app::Call& call, MusicTaskPlan plan) {
  // The task engine is not part of this build yet.
  throw app::CommandFailure("The task engine is not available");
}

}  // namespace

void register_music_commands(app::CommandTable& table) {
  table.add_async("musicdl_search", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    shell::AppHandle app = call.app();
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto request = call.arg<MusicdlSearchRequest>("request");
    SearchStart started = musicdl_search(app, registry, std::move(request));
    if (!started.job_id) throw app::CommandFailure(started.error);
    co_return app::answer(jobs::JobIdResponse{*started.job_id});
  });

  table.add_sync("musicdl_search_cancel", [](app::Call& call) {
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto job_id = call.arg<std::string>("jobId");
    if (auto err = musicdl_search_cancel(*registry, job_id)) throw app::CommandFailure(*err);
    return app::answer_null();
  });

  table.add_sync("musicdl_session_release", [](app::Call& call) {
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto session_id = call.arg<std::string>("sessionId");
    if (auto err = musicdl_session_release(*registry, session_id)) throw app::CommandFailure(*err);
    return app::answer_null();
  });

  table.add_sync("musicdl_preview", [](app::Call& call) {
    auto request = call.arg<MusicdlPreviewRequest>("request");
    return app::answer(musicdl_preview(request));
  });

  table.add_async("musicdl_download", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    auto registry = call.state<MusicSessionRegistry>("registry");
    auto session_id = call.arg<std::string>("sessionId");
    auto indices = call.arg<std::vector<std::uint64_t>>("indices");
    auto downsample = call.arg<bool>("downsample");
    auto form = call.optional_arg<json::Value>("form");
    auto plan = plan_music_download(*registry, session_id, indices, downsample, form);
    if (auto* err = std::get_if<std::string>(&plan)) throw app::CommandFailure(*err);
    co_return enqueue_music_task(call, std::get<MusicTaskPlan>(std::move(plan)));
  });

  table.add_async("musicdl_playlist", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    auto request = call.arg<MusicdlPlaylistRequest>("request");
    auto form = call.optional_arg<json::Value>("form");
    auto plan = plan_music_playlist(std::move(request), form);
    if (auto* err = std::get_if<std::string>(&plan)) throw app::CommandFailure(*err);
    co_return enqueue_music_task(call, std::get<MusicTaskPlan>(std::move(plan)));
  });
}

}  // namespace tessary::music
