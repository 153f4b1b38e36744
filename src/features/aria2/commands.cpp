#include "features/aria2/commands.hpp"

#include "features/common/preview.hpp"
#include "features/common/submit.hpp"
#include "core/deps/resolution.hpp"
#include "core/settings/output_folder.hpp"
#include "core/task/hub.hpp"
#include "features/aria2/adapter.hpp"
#include "features/aria2/submit.hpp"
#include "features/aria2/trackers.hpp"

namespace tessary::aria2 {

void register_aria2_commands(runtime::CommandTable& table) {
  table.add_sync("aria2_preview", [](runtime::Call& call) {
    auto intent = call.arg<TaskIntent>("intent");
    Aria2Context context;
    if (auto cache = load_cached_trackers()) context.trackers = std::move(cache->trackers);
    context.default_output_dir = settings::user_output_dir();
    auto command = prepare_aria2_command(intent, context);
    if (!command) throw runtime::CommandFailure(aria2_adapter_error_message(command.failure()));
    if (auto folder = settings::check_output_folder(command->working_dir); !folder)
      throw runtime::CommandFailure(folder.error());
    return runtime::answer(features::command_preview(*command));
  });

  table.add_async("aria2_submit", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto hub = call.state<task::TaskHub>("hub");
    auto intent = call.arg<TaskIntent>("intent");
    auto spec = aria2_task_spec(
        app, intent, [] { return deps::resolve_tool(deps::ToolName::aria2); },
        [] { return settings::user_output_dir(); });
    if (!spec) throw runtime::CommandFailure(spec.error());
    if (const auto& folder = spec->working_dir)
      if (auto made = settings::make_output_dir(*folder); !made) throw runtime::CommandFailure(made.error());
    std::string id = co_await features::queue_feature_task(*hub, *std::move(spec));
    co_return runtime::answer(task::TaskIdResponse{std::move(id)});
  });

  table.add_async("aria2_tracker_list", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    const bool refresh = call.arg<bool>("refresh");
    auto result = co_await aria2_tracker_list(app, refresh);
    if (!result) throw runtime::CommandFailure(result.error());
    co_return runtime::answer(*result);
  });
}

}  // namespace tessary::aria2
