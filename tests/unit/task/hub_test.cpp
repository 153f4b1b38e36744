#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/task/hub.hpp"

namespace tessary::task {
namespace {

namespace fs = std::filesystem;

struct InProcess {
  InProcess() {
    char tmpl[] = "/tmp/tessary-hub-XXXXXX";
    dir = ::mkdtemp(tmpl);
    runtime::FaceHooks hooks;
    hooks.post_main = [](std::function<void()> fn) { fn(); };
    hooks.deliver_frame = [](const std::string&) {};
    hooks.exit = [](int) {};
    app = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
    auto sink = std::make_shared<const std::function<void(const TaskEvent&)>>([this](const TaskEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(json::to_json(e));
    });
    hub = start_task_hub(open_task_store(dir / "tasks.db").value(), sink, 3, 2, dir / "logs", app);
  }
  ~InProcess() {
    hub.close();
    app->stop_runtime();
    fs::remove_all(dir);
  }
  EnqueueOutcome enqueue(TaskSpec spec) {
    std::promise<EnqueueOutcome> p;
    enqueue_task(hub, std::move(spec), [&](EnqueueOutcome o) { p.set_value(std::move(o)); });
    return p.get_future().get();
  }
  std::vector<TaskRecord> snapshot() {
    std::promise<std::vector<TaskRecord>> p;
    snapshot_tasks(hub, [&](std::vector<TaskRecord> l) { p.set_value(std::move(l)); });
    return p.get_future().get();
  }
  std::string snapshot_json() {
    std::promise<std::string> p;
    snapshot_tasks_json(hub, [&](std::string l) { p.set_value(std::move(l)); });
    return p.get_future().get();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  fs::path dir;
  runtime::AppHandle app;
  TaskHub hub;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST(TaskHub, UnknownIdsAndAClosedChannel) {
  InProcess h;
  h.hub.send(msg::LogLine{"ghost", LogStream::stderr_, "password=hunter2 x", std::nullopt});
  h.hub.send(msg::LogLine{"ghost", LogStream::stdout_, "b", std::nullopt});
  h.hub.send(msg::Exited{"ghost", 0});
  send_task_cancel(h.hub, "ghost");
  task_promote(h.hub, "ghost");
  EXPECT_TRUE(h.snapshot().empty());
  EXPECT_EQ(h.seen(),
            (std::vector<std::string>{
                R"({"type":"log","data":{"taskId":"ghost","stream":"stderr","line":"password=*** x","seq":1}})",
                R"({"type":"log","data":{"taskId":"ghost","stream":"stdout","line":"b","seq":2}})"}));

  // A task that never reaches a hub: an id all the same, and its cleanup path removed.
  h.hub.close();
  fs::create_directories(h.dir / "owned" / "x");
  TaskSpec spec;
  spec.program = "/bin/true";
  spec.cleanup_path = h.dir / "owned";
  auto queued = h.enqueue(std::move(spec));
  ASSERT_TRUE(queued.ok()) << queued.error();
  EXPECT_EQ(queued->size(), 36u);
  const std::string id = *queued;
  EXPECT_FALSE(fs::exists(h.dir / "owned"));
  EXPECT_TRUE(h.snapshot().empty());
  std::promise<std::vector<std::string>> deleted;
  delete_tasks(h.hub, {id}, [&](std::vector<std::string> d) { deleted.set_value(std::move(d)); });
  EXPECT_TRUE(deleted.get_future().get().empty());
}

// The JSON listing is the records' listing as JSON: live records in place of their rows, the rows
// an earlier run left active shown interrupted, newest first.
TEST(TaskHub, JsonSnapshotIsTheSnapshotWritten) {
  InProcess h;
  EXPECT_EQ(h.snapshot_json(), "[]");
  {
    auto other = open_task_store(h.dir / "tasks.db").value();
    TaskRecord r;
    r.id = "earlier-running";
    r.status = TaskStatus::running;
    r.created_at = Timestamp{1500000000, 5};
    r.tool = "x";
    r.intent = TaskIntent::manual({"a"});
    ASSERT_TRUE(other->upsert_task(r).ok());
    r.id = "earlier-done";
    r.status = TaskStatus::success;
    r.created_at = Timestamp{1600000000, 0};
    ASSERT_TRUE(other->upsert_task(r).ok());
  }
  TaskSpec spec;
  spec.title = "sleeper \"1\"";
  spec.tool = "sleep";
  spec.program = "/bin/sleep";
  spec.argv = {"30"};
  spec.argv_redacted = spec.argv;
  spec.intent = TaskIntent::form(json::object({{"seconds", 30}}));
  auto running = h.enqueue(std::move(spec));
  TaskSpec queued_spec;
  queued_spec.program = "/bin/sleep";
  queued_spec.argv = {"30"};
  queued_spec.pool = Pool::local;
  auto second = h.enqueue(std::move(queued_spec));

  auto records = h.snapshot();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].id, "earlier-done");  // the live ones are newer
  EXPECT_EQ(records[3].status, TaskStatus::interrupted);
  EXPECT_EQ(h.snapshot_json(), json::to_json(h.snapshot()));
  send_task_cancel(h.hub, running.value());
  send_task_cancel(h.hub, second.value());
}

// Between listings the JSON listing keeps what does not change; it still follows each task through
// its end and its deletion, and rows another connection writes.
TEST(TaskHub, JsonSnapshotFollowsEveryChange) {
  InProcess h;
  // A live task may change between two listings: the JSON one is judged between two equal ones.
  auto same = [&](const char* when) {
    for (int tries = 0; tries < 1000; ++tries) {
      const std::string before = json::to_json(h.snapshot());
      const std::string listed = h.snapshot_json();
      if (json::to_json(h.snapshot()) != before) continue;
      EXPECT_EQ(listed, before) << when;
      return;
    }
    ADD_FAILURE() << "the tasks never held still: " << when;
  };
  auto other = open_task_store(h.dir / "tasks.db").value();
  TaskRecord earlier;
  earlier.id = "earlier-done";
  earlier.status = TaskStatus::success;
  earlier.created_at = Timestamp{1600000000, 0};
  earlier.tool = "x";
  earlier.intent = TaskIntent::manual({"a"});
  ASSERT_TRUE(other->upsert_task(earlier).ok());
  same("at first");

  TaskSpec spec;
  spec.title = "quick";
  spec.tool = "true";
  spec.program = "/bin/true";
  spec.pool = Pool::local;
  const auto id = h.enqueue(std::move(spec)).value();
  same("queued or running");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto finished = [&] {
    for (const auto& r : h.snapshot())
      if (r.id == id) return is_finished(r.status);
    return false;
  };
  while (!finished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(finished());
  same("finished");
  same("finished, again");

  earlier.title = "renamed elsewhere";
  ASSERT_TRUE(other->upsert_task(earlier).ok());
  same("a row written by another connection");

  std::promise<std::vector<std::string>> deleted;
  delete_tasks(h.hub, {id, "earlier-done"}, [&](std::vector<std::string> d) { deleted.set_value(std::move(d)); });
  EXPECT_EQ(deleted.get_future().get(), (std::vector<std::string>{id, "earlier-done"}));
  same("deleted");
  EXPECT_EQ(h.snapshot_json(), "[]");
}

// The hub holds the records of active tasks only: once a task has finished and its row is
// written, the listing is the stored row (the hub keeps nothing of it that could grow with every
// task of a long run), while an active task's listing stays the hub's own record.
TEST(TaskHub, FinishedTasksAreListedFromTheirRows) {
  InProcess h;
  auto other = open_task_store(h.dir / "tasks.db").value();
  auto retitled = [&](const std::string& id, const char* title) {
    auto row = other->get_task_row(id);
    ASSERT_TRUE(row.ok() && row.value());
    row.value()->title = title;
    ASSERT_TRUE(other->upsert_task(*row.value()).ok());
  };
  auto listed = [&](const std::string& id) {
    for (auto& r : h.snapshot())
      if (r.id == id) return r;
    return TaskRecord{};
  };
  TaskSpec quick;
  quick.title = "quick";
  quick.program = "/bin/true";
  const auto done = h.enqueue(std::move(quick)).value();
  TaskSpec slow;
  slow.title = "slow";
  slow.program = "/bin/sleep";
  slow.argv = {"30"};
  slow.pool = Pool::local;
  const auto active = h.enqueue(std::move(slow)).value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (listed(done).status != TaskStatus::success && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(listed(done).status, TaskStatus::success);
  ASSERT_EQ(listed(active).status, TaskStatus::running);

  retitled(done, "renamed in the row");
  retitled(active, "renamed in the row");
  EXPECT_EQ(listed(done).title, "renamed in the row");
  EXPECT_EQ(listed(active).title, "slow");
  EXPECT_EQ(h.snapshot_json(), json::to_json(h.snapshot()));
  send_task_cancel(h.hub, active);
}

}  // namespace
}  // namespace tessary::task
