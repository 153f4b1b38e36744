#include "features/bilibili/commands.hpp"

#include "core/settings/output_folder.hpp"
#include "core/task/hub.hpp"

#include <boost/asio/awaitable.hpp>

#include "features/common/preview.hpp"
#include "features/common/submit.hpp"
#include "features/bilibili/adapter.hpp"
#include "features/bilibili/login.hpp"
#include "features/bilibili/login_status.hpp"
#include "features/bilibili/submit.hpp"

namespace tessary::bilibili {

void register_bilibili_commands(runtime::CommandTable& table) {
  table.add_sync("bilibili_preview", [](runtime::Call& call) {
    TaskIntent intent = call.read_with("intent", read_task_intent);
    auto command = prepare_bilibili_command(intent);
    if (!command) throw runtime::CommandFailure(bilibili_adapter_error_message(command.failure()));
    if (!command->output_paths.empty())
      if (auto folder = settings::check_output_folder(command->output_paths.front()); !folder)
        throw runtime::CommandFailure(folder.error());
    return runtime::answer(features::command_preview(*command));
  });

  // Asynchronous: queuing waits for the task store, which must never hold up the window.
  table.add_async("bilibili_submit", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    auto hub = call.state<task::TaskHub>("hub");
    TaskIntent intent = call.read_with("intent", read_task_intent);
    auto plan = plan_bilibili_submit(intent, default_bilibili_services());
    if (!plan) throw runtime::CommandFailure(plan.error());
    task::TaskSpec& spec = *plan;
    // BBDown runs in its own folder; the chosen download folder is its "--work-dir".
    if (!spec.output_paths.empty())
      if (auto made = settings::make_output_dir(spec.output_paths.front()); !made)
        throw runtime::CommandFailure(made.error());
    std::string id = co_await features::queue_feature_task(*hub, std::move(spec));
    co_return runtime::answer(task::TaskIdResponse{std::move(id)});
  });

  table.add_sync("bilibili_logout", [](runtime::Call& call) {
    if (auto logout = bilibili_logout(default_bilibili_services()); !logout)
      throw runtime::CommandFailure(logout.error());
    return runtime::answer_null();
  });

  table.add_async("bilibili_login_status", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto status = co_await bilibili_login_status(app);
    if (!status) throw runtime::CommandFailure(status.error());
    co_return runtime::answer(*status);
  });

  table.add_async("bilibili_login_start", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto started = bilibili_login_start(app);
    if (!started) throw runtime::CommandFailure(started.error());
    co_return runtime::answer(JobIdResponse{*std::move(started)});
  });
}

}  // namespace tessary::bilibili
