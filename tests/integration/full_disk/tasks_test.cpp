// The task engine on a disk that fills up: a task whose row cannot be stored is refused, a row
// whose write failed catches up once writes work again, and a log file that stops taking lines
// says so once. Each case runs under a file size limit and, where the tests may mount, on a small
// tmpfs.
#include <algorithm>

#include "integration/support/failing_disk.hpp"
#include "integration/task/engine_support.hpp"

namespace tessary::testing {
namespace {

json::Value spec(json::Value argv, std::initializer_list<std::pair<std::string_view, json::Value>> more = {}) {
  json::Value s =
      json::object({{"program", fake_tool()}, {"tool", "faketool"}, {"title", "fake"}, {"argv", std::move(argv)}});
  for (auto& [k, v] : more) s.set(k, v);
  return s;
}

json::Value form(json::Value data) {
  return json::object({{"intent", json::object({{"type", "form"}, {"data", std::move(data)}})}});
}

void request_shutdown(Headless& h) {
  try {
    h.invoke("shutdown_app");  // the program may end before it answers
  } catch (...) {
  }
}

std::vector<std::string> ids_of(const json::Value& snapshot) {
  std::vector<std::string> out;
  for (const auto& r : snapshot.as_array()) out.push_back(r.find("id")->as_string());
  return out;
}

class FullDiskTasks : public ::testing::TestWithParam<DiskLimit> {
 protected:
  void SetUp() override {
    disk_.emplace(GetParam());
    if (auto why = disk_->unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  FailingDisk& disk() { return *disk_; }
  std::unique_ptr<Engine> start() {
    return std::make_unique<Engine>(disk().home(), std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}},
                                    disk().start_limit());
  }
  std::string row_status(Engine& e, const std::string& id) { return db_row(e.data_dir() / "tasks.db", id)["status"]; }

 private:
  std::optional<FailingDisk> disk_;
};

TEST_P(FullDiskTasks, ATaskWhoseRowCannotBeStoredIsRefusedAndLeavesNothing) {
  auto e = start();
  const auto before = e->enqueue(spec(strings({"out:before"})));
  ASSERT_TRUE(e->wait_status(before, "success"));
  const fs::path owned = disk().home() / "owned";
  fs::create_directories(owned / "inside");
  const std::size_t frames_before = e->host().events_so_far().size();

  disk().full(e->host(), 1024, 0);
  const std::string refused = "The task could not be saved and was not queued: " + disk().store_reason();
  Reply hook = e->host().invoke(
      "test:enqueue", json::object({{"spec", spec(strings({"out:never"}), {{"cleanupPath", owned.string()}})}}));
  EXPECT_FALSE(hook.ok);
  EXPECT_EQ(hook.error(), refused);
  EXPECT_FALSE(fs::exists(owned));
  // The same through the commands: one answered on the event-loop thread, one on the runtime.
  EXPECT_EQ(e->host().invoke("network_submit", form(json::object({{"url", "https://v.example/a"}}))).error(), refused);
  EXPECT_EQ(e->host().invoke("aria2_submit", form(json::object({{"uri", "https://files.example/a.bin"}}))).error(),
            refused);

  // Nothing of them was listed, stored or run.
  EXPECT_EQ(ids_of(e->snapshot()), std::vector<std::string>{before});
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(e->data_dir() / "logs")) logs.push_back(entry.path().filename());
  EXPECT_EQ(logs, std::vector<fs::path>{before + ".log"});

  // Once there is room again tasks are taken; the events in between are all that task's, so none
  // announced a refused one.
  disk().room(e->host());
  const auto after = e->enqueue(spec(strings({"out:after"})));
  ASSERT_TRUE(e->wait_status(after, "success"));
  const auto frames = e->host().events_so_far();
  for (std::size_t i = frames_before; i < frames.size(); ++i) EXPECT_EQ(task_of(frames[i]), after);
  EXPECT_EQ(ids_of(e->snapshot()).size(), 2u);
  EXPECT_EQ(row_status(*e, after), "success");
}

TEST_P(FullDiskTasks, RowsWrittenWhileFullCatchUpAndSurviveAKill) {
  auto e = start();
  // The store's reserve, which lets a finished task's status through a full disk, is spent here
  // already (the next test has it): rows written while full lag behind and catch up.
  ASSERT_TRUE(fs::remove(e->data_dir() / "tasks.db-reserve"));
  TempDir gates;
  const fs::path go_a = gates.path() / "a", go_b = gates.path() / "b";
  const auto a = e->enqueue(spec(strings({"awaitfile:" + go_a.string(), "out:a done"}), {{"pool", "download"}}));
  const auto b = e->enqueue(spec(strings({"awaitfile:" + go_b.string(), "out:b done"}), {{"pool", "download"}}));
  ASSERT_TRUE(e->wait_status(a, "running"));
  ASSERT_TRUE(e->wait_status(b, "running"));
  ASSERT_TRUE(eventually([&] { return row_status(*e, a) == "running" && row_status(*e, b) == "running"; }));

  // A ends while nothing can be written: the hub's record is the truth, the row lags behind.
  disk().full(e->host(), 1024, 0);
  std::ofstream(go_a) << "";
  auto done_a = e->wait_status(a, "success");
  ASSERT_TRUE(done_a);
  json::Value listed;
  const json::Value snapshot = e->snapshot();
  for (const auto& r : snapshot.as_array())
    if (r.find("id")->as_string() == a) listed = r;
  EXPECT_EQ(listed, *done_a);
  EXPECT_EQ(row_status(*e, a), "running");

  // The next write that succeeds brings A's row along.
  disk().room(e->host());
  const auto c = e->enqueue(spec(strings({"out:c"})));
  ASSERT_TRUE(e->wait_status(c, "queued"));
  EXPECT_EQ(row_status(*e, a), "success");

  // B ends while full, and no other task changes afterwards: its row is written again on its own.
  // (The reserve, which the store takes again once a full disk has room, is spent again.)
  ASSERT_TRUE(e->wait_status(c, "success"));
  fs::remove(e->data_dir() / "tasks.db-reserve");
  disk().full(e->host(), 1024, 0);
  std::ofstream(go_b) << "";
  ASSERT_TRUE(e->wait_status(b, "success"));
  EXPECT_EQ(row_status(*e, b), "running");
  disk().room(e->host());
  EXPECT_TRUE(eventually([&] { return row_status(*e, b) == "success"; }));
  auto row = db_row(e->data_dir() / "tasks.db", b);
  EXPECT_EQ(row["exit_code"], "0");
  EXPECT_NE(row["finished_at"], "NULL");

  // Nothing is lost when the program is killed now: the next start shows both as they ended.
  e->host().kill_hard();
  e.reset();
  auto again = start();
  std::map<std::string, std::string> status;
  const json::Value listed_again = again->snapshot();
  for (const auto& r : listed_again.as_array()) status[r.find("id")->as_string()] = r.find("status")->as_string();
  EXPECT_EQ(status, (std::map<std::string, std::string>{{a, "success"}, {b, "success"}, {c, "success"}}));
}

// A task ends while the disk is full, and the program ends before the row's retry. On a full disk
// the store's reserve lets the finished status through at once; past the file size limit nothing
// can be written, so the user is told at once, and the status is written as the program ends once
// it can be; a program killed first leaves the task "interrupted", as it was told.
TEST_P(FullDiskTasks, AFinishedTaskKeepsItsStatusOrTheUserIsTold) {
  const bool reserve = GetParam() == DiskLimit::tmpfs;
  enum class End { killed, shut_down_with_room };
  for (const End end : {End::killed, End::shut_down_with_room}) {
    SCOPED_TRACE(end == End::killed ? "killed" : "shut down");
    auto e = start();
    TempDir gates;
    const fs::path go = gates.path() / "go";
    const auto id = e->enqueue(spec(strings({"awaitfile:" + go.string(), "out:done"})));
    ASSERT_TRUE(e->wait_status(id, "running"));
    ASSERT_TRUE(eventually([&] { return row_status(*e, id) == "running"; }));

    disk().full(e->host(), 1024, 0);
    std::ofstream(go) << "";
    ASSERT_TRUE(e->wait_status(id, "success")) << ::testing::PrintToString(e->summary(id));
    const std::string told = "The task's result could not be saved: " + disk().store_reason() +
                             ". It is saved as soon as the disk takes it; if Tessary ends before that, the task "
                             "will show as interrupted";
    auto note = [&](std::chrono::milliseconds limit) {
      return e->host().wait_event(
          [&](const json::Value& f) {
            return f.find("payload") && type_of(f) == "log" && task_of(f) == id &&
                   data_of(f).find("line")->as_string().rfind("The task's result could not be saved", 0) == 0;
          },
          limit);
    };
    if (reserve) {
      EXPECT_EQ(row_status(*e, id), "success");
      EXPECT_FALSE(note(1s));
    } else {
      EXPECT_EQ(row_status(*e, id), "running");
      auto said = note(20s);
      ASSERT_TRUE(said);
      EXPECT_EQ(data_of(*said).find("line")->as_string(), told);
      EXPECT_EQ(data_of(*said).find("stream")->as_string(), "system");
    }

    std::string expected = "success";
    if (end == End::killed) {
      e->host().kill_hard();
      if (!reserve) expected = "interrupted";
      else disk().room(e->host());  // the tmpfs: the next start needs room of its own
    } else {
      disk().room(e->host());
      request_shutdown(e->host());
      EXPECT_EQ(e->host().wait_exit(20s), 0);
    }
    e.reset();
    auto again = start();
    std::string status;
    const json::Value listed = again->snapshot();
    for (const auto& r : listed.as_array())
      if (r.find("id")->as_string() == id) status = r.find("status")->as_string();
    EXPECT_EQ(status, expected);
    EXPECT_EQ(row_status(*again, id), expected);
  }
}

// A task whose row cannot be deleted is not deleted: its log file stays with it.
TEST_P(FullDiskTasks, ADeleteThatCannotBeStoredKeepsTheLog) {
  auto e = start();
  const auto id = e->enqueue(spec(strings({"out:kept"})));
  ASSERT_TRUE(e->wait_status(id, "success"));
  const fs::path log = e->data_dir() / "logs" / (id + ".log");
  ASSERT_TRUE(fs::exists(log));

  disk().full(e->host(), 1024, 0);
  EXPECT_EQ(json::to_string(e->remove({id})), "[]");
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(ids_of(e->snapshot()), std::vector<std::string>{id});
  const auto lines = e->log_lines(id);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[stdout] kept"), lines.end());

  disk().room(e->host());
  EXPECT_EQ(json::to_string(e->remove({id})), "[\"" + id + "\"]");
  EXPECT_FALSE(fs::exists(log));
}

TEST_P(FullDiskTasks, ALogFileThatFillsTheDiskSaysSoOnceAndTheTaskFollowsItsTool) {
  auto e = start();
  constexpr std::size_t kLimit = 64 * 1024;
  // More than the file can hold, and fewer than an event stream queues for a reader that lags
  // (beyond that, log frames may be dropped), so every line reaches the page on a busy machine too.
  constexpr int kLines = 1800;
  const std::string text(40, 'x');
  disk().full(e->host(), kLimit, kLimit);
  const auto id = e->enqueue(spec(strings({"lines:" + std::to_string(kLines) + ":" + text})));
  auto done = e->wait_status(id, "success", 60s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("exitCode")->as_uint(), 0u);

  // Every line still reached the page, and one system line said why the file stops early.
  std::vector<std::string> notes;
  int output_lines = 0;
  for (const auto& f : e->events(id)) {
    if (type_of(f) != "log") continue;
    const auto& d = data_of(f);
    if (d.find("stream")->as_string() == "system") notes.push_back(d.find("line")->as_string());
    else output_lines += d.find("line")->as_string() == text;
  }
  EXPECT_EQ(output_lines, kLines);
  EXPECT_EQ(notes, std::vector<std::string>{"The log file is incomplete: " + disk().reason()});

  // The file holds whole entries only: the command line and the lines before the failure.
  const auto log = util::read_file(e->data_dir() / "logs" / (id + ".log")).value_or("");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  EXPECT_LE(log.size(), kLimit);
  auto lines = e->log_lines(id);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().rfind("[system] $ faketool lines:", 0), 0u);
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kLines));
  EXPECT_TRUE(
      std::all_of(lines.begin() + 1, lines.end(), [&](const std::string& l) { return l == "[stdout] " + text; }));

  disk().room(e->host());
  EXPECT_TRUE(eventually([&] { return row_status(*e, id) == "success"; }));
}

// The start-up marking of the tasks an earlier run left active fails while nothing can be written;
// it is done once the store takes writes again, and this run's own tasks are left alone.
TEST(TaskStart, TheEarlierRunsTasksAreMarkedOnceTheStoreTakesWrites) {
  TempDir home;
  std::string earlier;
  {
    Engine e(home.path());
    earlier = e.enqueue(spec(strings({"hang"}), {{"pool", "download"}}));
    ASSERT_TRUE(e.wait_status(earlier, "running"));
    ASSERT_TRUE(eventually([&] { return db_row(e.data_dir() / "tasks.db", earlier)["status"] == "running"; }));
    e.host().kill_hard();
  }
  Engine e(home.path(), {}, 1024);  // past 1 KiB nothing can be written
  const fs::path db = e.data_dir() / "tasks.db";
  // Listed as what it is all the same, while its row still says otherwise.
  const json::Value listed = e.snapshot();
  ASSERT_EQ(listed.as_array().size(), 1u);
  EXPECT_EQ(listed.as_array()[0].find("status")->as_string(), "interrupted");
  EXPECT_EQ(db_row(db, earlier)["status"], "running");

  e.host().set_file_size_limit(RLIM_INFINITY);
  const auto now = e.enqueue(spec(strings({"hang"}), {{"pool", "download"}}));
  ASSERT_TRUE(e.wait_status(now, "running"));
  EXPECT_TRUE(eventually([&] { return db_row(db, earlier)["status"] == "interrupted"; }));
  EXPECT_TRUE(eventually([&] { return db_row(db, now)["status"] == "running"; }));
  EXPECT_EQ(db_row(db, now)["status"], "running");
}

// A log file that cannot even be created (a file in the way of the folder) says so as well.
TEST(TaskLogFiles, ALogFileThatCannotBeCreatedSaysSoAndTheTaskRuns) {
  TempDir home;
  const fs::path data = home.path() / ".local/share/org.corvel.tessary";
  fs::create_directories(data);
  std::ofstream(data / "logs") << "in the way";
  Engine e(home.path());
  const auto id = e.enqueue(spec(strings({"out:hello"})));
  auto done = e.wait_status(id, "success");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->find("logPath")->is_null());
  EXPECT_EQ(e.summary(id),
            (std::vector<std::string>{"changed:queued", "changed:running",
                                      "log:system:1:The log file could not be created: File exists (os error 17)",
                                      "log:stdout:2:hello", "changed:success"}));
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDiskTasks, ::testing::Values(DiskLimit::file_size, DiskLimit::tmpfs),
                         [](const auto& info) { return disk_limit_name(info.param); });

}  // namespace
}  // namespace tessary::testing
