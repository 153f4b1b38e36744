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

void register_bilibili_commands(app::CommandTable& table) {
  table.add_sync("bilibili_preview", [](app::Call& call) {
    TaskIntent intent = call.read_with("intent", read_task_intent);
    BilibiliCommand command = prepare_bilibili_command(intent);
    if (auto* error = std::get_if<BilibiliAdapterError>(&command))
      throw app::CommandFailure(bilibili_adapter_error_message(*error));
    return app::answer(app::command_preview(std::get<app::AdapterOutput>(command)));
  });

  // Asynchronous: queuing waits for the task store, which must never hold up the window.
  table.add_async("bilibili_submit", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    auto hub = call.state<task::TaskHub>("hub");
    TaskIntent intent = call.read_with("intent", read_task_intent);
    auto plan = plan_bilibili_submit(intent, default_bilibili_services());
    if (auto* error = std::get_if<std::string>(&plan)) throw app::CommandFailure(*error);
    auto& spec = std::get<task::TaskSpec>(plan);
    // BBDown runs in its own folder; the chosen download folder is its "--work-dir".
    if (!spec.output_paths.empty())
      if (auto refused = settings::make_output_dir(spec.output_paths.front())) throw app::CommandFailure(*refused);
    std::string id = co_await features::queue_feature_task(*hub, std::move(spec));
    co_return app::answer(task::TaskIdResponse{std::move(id)});
  });

  table.add_sync("bilibili_logout", [](app::Call& call) {
    if (auto error = bilibili_logout(default_bilibili_services())) throw app::CommandFailure(*error);
    return app::answer_null();
  });

  table.add_async("bilibili_login_status", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    shell::AppHandle app = call.app();
    auto status = co_await bilibili_login_status(app);
    if (auto* error = std::get_if<std::string>(&status)) throw app::CommandFailure(*error);
    co_return app::answer(std::get<bool>(status));
  });

  table.add_async("bilibili_login_start", [](app::Call& call) -> boost::asio::awaitable<std::string> {
    shell::AppHandle app = call.app();
    LoginStart started = bilibili_login_start(app);
    if (!started.job_id) throw app::CommandFailure(started.error);
    co_return app::answer(JobIdResponse{*started.job_id});
  });
}

}  // namespace tessary::bilibili
