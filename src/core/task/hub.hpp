#pragma once
// The task hub: the single owner of all task state, an actor on the shared runtime. Everything
// else talks to it through a TaskHub, the sending side of its unbounded channel.
//
//   auto hub = start_task_hub(store, sink, 3, 8, data / "logs", app);
//   EnqueueOutcome queued = co_await submit_task(hub, std::move(spec));
//   send_task_cancel(hub, id);
//   auto records = co_await snapshot_tasks(hub);
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/task/events.hpp"
#include "core/task/messages.hpp"
#include "core/task/model.hpp"
#include "core/task/store.hpp"
#include "runtime/app.hpp"

namespace tessary::task {

namespace detail {
struct HubChannel;
}

class TaskHub {
 public:
  TaskHub() = default;
  // Sends one message; false when the hub is gone (the message is then released here).
  bool send(HubCommand command) const;
  // Closes the channel: later messages are dropped, queued ones are released unhandled.
  void close() const;
  bool is_open() const;

 private:
  friend TaskHub start_task_hub(std::shared_ptr<TaskDb>, TaskEventSink, std::size_t, std::size_t, std::filesystem::path,
                                runtime::AppHandle);
  explicit TaskHub(std::shared_ptr<detail::HubChannel> ch) : ch_(std::move(ch)) {}
  std::shared_ptr<detail::HubChannel> ch_;
};

// Marks the rows left active by the previous run "interrupted", then starts the hub loop on the
// application's runtime.
TaskHub start_task_hub(std::shared_ptr<TaskDb> store, TaskEventSink events, std::size_t download_capacity,
                       std::size_t local_capacity, std::filesystem::path logs_dir, runtime::AppHandle app);

// A new task id (UUID version 4, lower-case hyphenated).
std::string new_task_id();

// How queuing a task ended: its id, or the text to show when the task was refused because its row
// could not be stored (nothing of it runs or stays, and its cleanup path is removed).
using EnqueueOutcome = util::Result<std::string>;

// Queues a task; `done` gets the outcome once the task's row is stored or the task refused (on the
// hub's runtime). When the hub is gone the task never exists, the TaskSpec's cleanup path is
// removed and `done` gets the id without a refusal at once.
void enqueue_task(const TaskHub& hub, TaskSpec spec, std::function<void(EnqueueOutcome)> done);
// The same, awaited.
boost::asio::awaitable<EnqueueOutcome> submit_task(const TaskHub& hub, TaskSpec spec);

// Writes every row whose write failed (a full disk) now, waiting at most `limit`; true when no
// row is left unwritten. Blocks the calling thread, which must not be one of the hub's runtime
// while it is its only one; for the program's end.
bool flush_task_rows(const TaskHub& hub, std::chrono::milliseconds limit);

// The program's end without shutdown_app (SIGTERM, SIGINT): as shutdown_app, stops the engine
// taking work and cancels every active task (a running tool is killed and reports the cancel's
// exit code), waits until they have reported back or `limit` has passed, writes every row, then
// closes the hub. After shutdown_app (whose own wait is over) it does not wait again. A task still
// active then keeps its row as it is (the next start marks it "interrupted"); none is stored as
// failed for being killed. True when every task ended and every row was written. Blocks like
// flush_task_rows.
bool end_tasks_at_exit(const TaskHub& hub, std::chrono::milliseconds limit);

void send_task_cancel(const TaskHub& hub, const std::string& task_id);
void task_promote(const TaskHub& hub, const std::string& task_id);
void send_cancel_all(const TaskHub& hub);
void send_begin_shutdown(const TaskHub& hub);

// Every stored task, the hub's live records in place of their rows, newest createdAt first.
// Empty when the hub is gone.
boost::asio::awaitable<std::vector<TaskRecord>> snapshot_tasks(const TaskHub& hub);
// The same listing as the JSON text of its array of records (what json::to_json writes for it),
// most of it copied from the stored rows without decoding them. "[]" when the hub is gone.
boost::asio::awaitable<std::string> snapshot_tasks_json(const TaskHub& hub);
// Deletes finished tasks (with their log files); the ids actually deleted, in request order.
boost::asio::awaitable<std::vector<std::string>> delete_tasks(const TaskHub& hub, std::vector<std::string> ids);

// Callback forms of the two requests (the callback runs on the hub's runtime; nothing when the
// hub is gone).
void snapshot_tasks(const TaskHub& hub, std::function<void(std::vector<TaskRecord>)> done);
void snapshot_tasks_json(const TaskHub& hub, std::function<void(std::string)> done);
void delete_tasks(const TaskHub& hub, std::vector<std::string> ids, std::function<void(std::vector<std::string>)> done);

// One task's record (live or stored), or nothing.
boost::asio::awaitable<std::optional<TaskRecord>> find_task_record(const TaskHub& hub, std::string task_id);

// The log file path of a task id inside a logs folder.
std::filesystem::path task_log_path(const std::filesystem::path& logs_dir, const std::string& task_id);

// Sorts by createdAt as instants, newest first, keeping the order of equal ones.
void sort_newest_first(std::vector<TaskRecord>& records);

// The pool rule: walks the candidates in queue order and picks each whose pool has room.
struct Candidate {
  std::string id;
  Pool pool;
};
std::vector<std::string> pick_startable(const std::vector<Candidate>& candidates, std::size_t download_capacity,
                                        std::size_t local_capacity, std::size_t download_active,
                                        std::size_t local_active);

}  // namespace tessary::task
