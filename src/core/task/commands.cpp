/*
 * Binds the task commands to the hub kept in the command state, and winds the application down.
 * Cancelling and promoting are synchronous and answer null, which says nothing of their effect;
 * commands that need a result from the hub are coroutines that await it.
 */
#include "core/task/commands.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/task/diagnostics.hpp"
#include "platform/process.hpp"

namespace tessary::task {

namespace asio = boost::asio;

namespace {

bool any_active(const std::vector<TaskRecord>& records) {
  return std::any_of(records.begin(), records.end(), [](const TaskRecord& r) { return is_active(r.status); });
}

}  // namespace

// Both parameters are taken by value, so the coroutine frame owns them across every co_await.
asio::awaitable<void> shutdown_app(runtime::AppHandle app, TaskHub hub) {
  // Goes out before the cancel, so that no task accepted in between escapes it.
  send_begin_shutdown(hub);
  send_cancel_all(hub);
  // steady_clock does not jump when the system time is changed. The limit is tested between rounds
  // only: a round begun at 7.9 s still waits its 200 ms and ends at about 8.1 s.
  const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (std::chrono::steady_clock::now() < deadline) {
    // Looks before the first wait, so an idle application exits without a pause.
    if (!any_active(co_await snapshot_tasks(hub))) break;
    timer.expires_after(kShutdownPoll);
    // as_tuple returns the timer's error as a value, so an aborted wait does not itself throw past
    // the kill and the exit request below.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Whatever is still running ends with the application.
  platform::kill_all_process_groups();
  app->request_exit(0);
}

void register_task_commands(runtime::CommandTable& table) {
  table.add_async("tasks_snapshot", [](runtime::Call& call) -> asio::awaitable<std::string> {
    auto hub = call.state<TaskHub>("hub");
    co_return co_await snapshot_tasks_json(*hub);
  });

  table.add_sync("task_cancel", [](runtime::Call& call) {
    auto hub = call.state<TaskHub>("hub");
    send_task_cancel(*hub, call.arg<std::string>("taskId"));
    return runtime::answer_null();
  });

  table.add_sync("task_promote", [](runtime::Call& call) {
    auto hub = call.state<TaskHub>("hub");
    task_promote(*hub, call.arg<std::string>("taskId"));
    return runtime::answer_null();
  });

  table.add_async("task_delete", [](runtime::Call& call) -> asio::awaitable<std::string> {
    auto hub = call.state<TaskHub>("hub");
    auto ids = call.arg<std::vector<std::string>>("taskIds");
    co_return runtime::answer(co_await delete_tasks(*hub, std::move(ids)));
  });

  table.add_async("task_export_diagnostics", [](runtime::Call& call) -> asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto hub = call.state<TaskHub>("hub");
    auto task_id = call.arg<std::string>("taskId");
    auto target = call.arg<std::string>("targetPath");
    ExportOutcome outcome = co_await export_task_diagnostics(app, *hub, std::move(task_id), std::move(target));
    // The error is already a translated message, so it is passed on as it is.
    if (!outcome) throw runtime::CommandFailure(outcome.error());
    co_return runtime::answer(*outcome);
  });

  table.add_async("shutdown_app", [](runtime::Call& call) -> asio::awaitable<std::string> {
    runtime::AppHandle app = call.app();
    auto hub = call.state<TaskHub>("hub");
    co_await shutdown_app(app, *hub);
    co_return runtime::answer_null();
  });
}

}  // namespace tessary::task
