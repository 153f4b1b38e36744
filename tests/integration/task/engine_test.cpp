#include "engine_support.hpp"

#include <map>
#include <set>

#include "core/task/store.hpp"
#include "platform/cpu.hpp"

namespace tessary::testing {
namespace {

using V = std::vector<std::string>;

json::Value spec(json::Value argv, std::initializer_list<std::pair<std::string_view, json::Value>> more = {}) {
  json::Value s =
      json::object({{"program", fake_tool()}, {"tool", "faketool"}, {"title", "fake"}, {"argv", std::move(argv)}});
  for (auto& [k, v] : more) s.set(k, v);
  return s;
}

std::string exited(int code, const char* status) {
  return "[system] Process exited (exit code " + std::to_string(code) + ") \xE2\x86\x92 " + status;
}

TEST(TaskEngine, SuccessEventsLogAndRow) {
  Engine e;
  auto work = e.data_dir() / "work" / "deep";
  auto id = e.enqueue(
      spec(strings({"out:hello", "out:token=abc123 rest", "out:progress:40|half", "pwd", "exit:0"}),
           {{"argvRedacted", strings({"out:hello", "out:token=*** rest", "out:progress:40|half", "pwd", "exit:0"})},
            {"parser", "test"},
            {"workingDir", work.string()},
            {"pool", "download"},
            {"feature", "network"}}));
  ASSERT_EQ(id.size(), 36u);
  auto done = e.wait_status(id, "success");
  ASSERT_TRUE(done);
  EXPECT_EQ(e.summary(id), (V{"changed:queued", "changed:running", "log:stdout:1:hello", "log:stdout:2:token=*** rest",
                              "progress:40.0|half", "log:stdout:3:progress:40|half", "log:stdout:4:" + work.string(),
                              "changed:success"}));
  const auto log_path = (e.data_dir() / "logs" / (id + ".log")).string();
  EXPECT_EQ(done->find("exitCode")->as_uint(), 0u);
  EXPECT_EQ(done->find("logPath")->as_string(), log_path);
  EXPECT_EQ(done->find("workingDir")->as_string(), work.string());
  EXPECT_FALSE(done->find("startedAt")->is_null());
  EXPECT_FALSE(done->find("finishedAt")->is_null());
  EXPECT_EQ(done->find("progress"), nullptr);
  EXPECT_EQ(e.log_lines(id), (V{"[system] $ faketool out:hello out:token=*** rest out:progress:40|half pwd exit:0",
                                "[stdout] hello", "[stdout] token=*** rest", "[stdout] progress:40|half",
                                "[stdout] " + work.string(), exited(0, "success")}));
  auto row = db_row(e.data_dir() / "tasks.db", id);
  EXPECT_EQ(row["status"], "success");
  EXPECT_EQ(row["feature"], "network");
  EXPECT_EQ(row["pool"], "download");
  EXPECT_EQ(row["exit_code"], "0");
  EXPECT_EQ(row["log_path"], log_path);
  EXPECT_EQ(row["argv_redacted"], R"(["out:hello","out:token=*** rest","out:progress:40|half","pwd","exit:0"])");
  EXPECT_EQ(
      row["intent"],
      R"({"type":"manual","data":{"argv":["out:hello","out:token=*** rest","out:progress:40|half","pwd","exit:0"]}})");
  EXPECT_EQ(row["created_at"].back(), 'Z');
  EXPECT_NE(row["finished_at"], "NULL");
  // The snapshot shows the same record.
  auto snap = e.snapshot();
  ASSERT_TRUE(snap.is_array());
  ASSERT_EQ(snap.as_array().size(), 1u);
  EXPECT_EQ(snap.as_array()[0], *done);
}

// Each failure says why, in the log and as the task's reason, which a restart keeps.
TEST(TaskEngine, FailuresAndStartFailures) {
  TempDir home;
  std::map<std::string, std::string> reasons;  // by task id
  {
    Engine e(home.path());
    std::ofstream(e.data_dir() / "a-file") << "x";
    const std::string file = (e.data_dir() / "a-file").string();
    struct Case {
      json::Value spec;
      V events;
      V log;
      std::string exit_code;
      std::string reason;
    };
    const std::string ghost = "Failed to start: Cannot run /nonexistent/dir/tool: no such file or folder (os error 2)";
    const std::string blocked =
        "Failed to start: Cannot create the folder " + file + "/sub: " + file + " is a file, not a folder";
    // (a NUL shows as U+2400: a text would end at it)
    const std::string nul = "Failed to start: Cannot create the folder " + (e.data_dir() / "new").string() +
                            "\u2400/sub: the name is not valid (os error 22)";
    const std::vector<Case> cases = {
        // the line that states the failure, not the last one
        {spec(strings({"err:ERROR: bad thing", "err:cleaning up", "exit:3"})),
         {"changed:queued", "changed:running", "log:stderr:1:ERROR: bad thing", "log:stderr:2:cleaning up",
          "changed:failed"},
         {"[system] $ faketool err:ERROR: bad thing err:cleaning up exit:3", "[stderr] ERROR: bad thing",
          "[stderr] cleaning up", exited(3, "failed")},
         "3",
         "ERROR: bad thing"},
        {json::object({{"program", "/nonexistent/dir/tool"}, {"tool", "ghost"}, {"argv", strings({"a", "b"})}}),
         {"changed:queued", "changed:running", "log:system:1:" + ghost, "changed:failed"},
         {"[system] $ ghost a b", "[system] " + ghost},
         "NULL",
         ghost},
        {json::object({{"program", "no-such-tool-anywhere"}, {"tool", "ghost"}, {"argv", json::Value(json::Array{})}}),
         {"changed:queued", "changed:running",
          "log:system:1:Failed to start: Cannot run no-such-tool-anywhere: program not found", "changed:failed"},
         {"[system] $ ghost ", "[system] Failed to start: Cannot run no-such-tool-anywhere: program not found"},
         "NULL",
         "Failed to start: Cannot run no-such-tool-anywhere: program not found"},
        {spec(strings({"out:x"}), {{"workingDir", file + "/sub"}}),
         {"changed:queued", "changed:running", "log:system:1:" + blocked, "changed:failed"},
         {"[system] $ faketool out:x", "[system] " + blocked},
         "NULL",
         blocked},
        // A NUL would cut the folder short: nothing is created.
        {spec(strings({"out:x"}), {{"workingDir", (e.data_dir() / "new").string() + std::string(1, '\0') + "/sub"}}),
         {"changed:queued", "changed:running", "log:system:1:" + nul, "changed:failed"},
         {"[system] $ faketool out:x", "[system] " + nul},
         "NULL",
         nul},
    };
    for (const auto& c : cases) {
      auto id = e.enqueue(c.spec);
      auto done = e.wait_status(id, "failed");
      ASSERT_TRUE(done) << json::to_string(c.spec);
      EXPECT_EQ(e.summary(id), c.events);
      EXPECT_EQ(e.log_lines(id), c.log);
      EXPECT_FALSE(done->find("startedAt")->is_null());
      EXPECT_EQ(done->find("failureReason")->as_string(), c.reason);
      EXPECT_EQ(db_row(e.data_dir() / "tasks.db", id)["exit_code"], c.exit_code);
      reasons[id] = c.reason;
    }
    EXPECT_FALSE(fs::exists(e.data_dir() / "new"));
  }
  Engine again(home.path());
  auto snap = again.snapshot();
  ASSERT_EQ(snap.as_array().size(), reasons.size());
  for (const auto& r : snap.as_array())
    EXPECT_EQ(r.find("failureReason")->as_string(), reasons[r.find("id")->as_string()]);
}

TEST(TaskEngine, CancelQueuedAndRunning) {
  Engine e;
  auto pids_file = e.data_dir() / "pids";
  auto tree = e.enqueue(spec(strings({"tree:" + pids_file.string(), "out:ready", "hang"}), {{"pool", "download"}}));
  std::vector<std::string> blockers;
  for (int i = 0; i < 2; ++i) blockers.push_back(e.enqueue(spec(strings({"hang"}), {{"pool", "download"}})));
  auto cleanup = e.data_dir() / "owned";
  fs::create_directories(cleanup / "inner");
  auto waiting = e.enqueue(spec(strings({"out:never"}), {{"pool", "download"}, {"cleanupPath", cleanup.string()}}));
  ASSERT_TRUE(e.wait_log(tree, "ready"));
  for (auto& b : blockers) ASSERT_TRUE(e.wait_status(b, "running"));

  // Queued: canceled at once, never started, its cleanup path removed.
  e.cancel(waiting);
  auto canceled = e.wait_status(waiting, "canceled");
  ASSERT_TRUE(canceled);
  EXPECT_TRUE(canceled->find("startedAt")->is_null());
  EXPECT_FALSE(canceled->find("finishedAt")->is_null());
  EXPECT_TRUE(canceled->find("logPath")->is_null());
  EXPECT_EQ(e.summary(waiting), (V{"changed:queued", "changed:canceled"}));
  EXPECT_FALSE(fs::exists(cleanup));
  EXPECT_FALSE(fs::exists(e.data_dir() / "logs" / (waiting + ".log")));

  // Running: canceling at once, then canceled with exit code 1; the tool and its child are gone.
  auto pids = read_pids(pids_file);
  ASSERT_EQ(pids.size(), 2u);
  e.cancel(tree);
  auto done = e.wait_status(tree, "canceled");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->find("exitCode")->as_uint(), 1u);
  EXPECT_EQ(e.summary(tree),
            (V{"changed:queued", "changed:running", "log:stdout:1:ready", "changed:canceling", "changed:canceled"}));
  EXPECT_EQ(e.log_lines(tree).back(), exited(1, "canceled"));
  EXPECT_TRUE(eventually([&] { return gone(pids[0]) && gone(pids[1]); }));
  EXPECT_EQ(db_row(e.data_dir() / "tasks.db", tree)["status"], "canceled");

  // Cancelling an ended task changes nothing.
  auto before = e.events(tree).size();
  e.cancel(tree);
  for (auto& b : blockers) e.cancel(b);
  for (auto& b : blockers) ASSERT_TRUE(e.wait_status(b, "canceled"));
  EXPECT_EQ(e.events(tree).size(), before);
}

json::Value output_file(const fs::path& path, bool refuse_existing = false) {
  return json::object({{"path", path.string()}, {"refuseExisting", refuse_existing}});
}

TEST(TaskEngine, EmptyNewOutputsAreRemovedAfterAFailureOrCancel) {
  Engine e;
  struct Case {
    const char* status;
    const char* end;  // how the tool ends
    bool cancel;
  };
  for (const Case& c :
       {Case{"failed", "exit 3", false}, Case{"canceled", "sleep 1000", true}, Case{"success", "exit 0", false}}) {
    const fs::path dir = e.data_dir() / c.status;
    fs::create_directories(dir);
    std::ofstream(dir / "old");  // empty, and there before the task
    const std::string script = ": > new; printf data > full; echo ready; " + std::string(c.end);
    const std::string id = e.enqueue(json::object(
        {{"program", "/bin/sh"},
         {"tool", "sh"},
         {"argv", strings({"-c", script})},
         {"workingDir", dir.string()},
         {"outputFiles", json::Value(json::Array{output_file(dir / "old"), output_file(dir / "new"),
                                                 output_file(dir / "full"), output_file(dir / "never")})}}));
    ASSERT_TRUE(e.wait_log(id, "ready")) << c.status;
    if (c.cancel) e.cancel(id);
    ASSERT_TRUE(e.wait_status(id, c.status)) << c.status;
    EXPECT_TRUE(fs::exists(dir / "old")) << c.status;
    EXPECT_EQ(fs::exists(dir / "new"), std::string(c.status) == "success") << c.status;
    EXPECT_EQ(util::read_file(dir / "full").value_or("<unread>"), "data") << c.status;
    EXPECT_FALSE(fs::exists(dir / "never")) << c.status;
  }
}

TEST(TaskEngine, AnOutputThatMustNotExistStopsTheStart) {
  Engine e;
  const fs::path taken = e.data_dir() / "taken.png", ran = e.data_dir() / "ran";
  ASSERT_TRUE(util::replace_file_atomically(taken, e.data_dir() / "taken.tmp", "kept"));
  const std::string id = e.enqueue(json::object({{"program", "/bin/sh"},
                                                 {"tool", "sh"},
                                                 {"argv", strings({"-c", ": > '" + ran.string() + "'"})},
                                                 {"outputFiles", json::Value(json::Array{output_file(taken, true)})}}));
  auto failed = e.wait_status(id, "failed");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->find("exitCode")->is_null());
  EXPECT_EQ(e.log_lines(id).back(), "[system] Failed to start: File '" + taken.string() + "' already exists");
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(util::read_file(taken).value_or("<unread>"), "kept");

  // The same task once the file is gone runs.
  fs::remove(taken);
  const std::string again =
      e.enqueue(json::object({{"program", "/bin/sh"},
                              {"tool", "sh"},
                              {"argv", strings({"-c", ": > '" + ran.string() + "'"})},
                              {"outputFiles", json::Value(json::Array{output_file(taken, true)})}}));
  ASSERT_TRUE(e.wait_status(again, "success"));
  EXPECT_TRUE(fs::exists(ran));
}

TEST(TaskEngine, PreparationSucceedsFailsAndIsCanceled) {
  Engine e;
  auto temp = e.data_dir() / "prep-temp";
  auto ok = e.enqueue(
      spec(strings({"out:never"}), {{"argvRedacted", strings({"pending"})},
                                    {"feature", "aria2"},
                                    {"pool", "download"},
                                    {"preparation", json::object({{"lines", strings({"prep one", "prep token=zzz"})},
                                                                  {"argv", strings({"out:after", "out:secret"})},
                                                                  {"argvRedacted", strings({"out:after", "out:***"})},
                                                                  {"tempDir", temp.string()}})}}));
  auto done = e.wait_status(ok, "success");
  ASSERT_TRUE(done);
  EXPECT_EQ(e.summary(ok),
            (V{"changed:queued", R"(changed:running+progress:{"percent":null,"detail":"Preparing task"})",
               "log:stdout:1:prep one", "log:stdout:2:prep token=***", "changed:running", "log:stdout:3:after",
               "log:stdout:4:***", "changed:success"}));
  EXPECT_EQ(e.log_lines(ok), (V{"[stdout] prep one", "[stdout] prep token=***", "[system] $ faketool out:after out:***",
                                "[stdout] after", "[stdout] ***", exited(0, "success")}));
  EXPECT_EQ(json::to_string(*done->find("argvRedacted")), R"(["out:after","out:***"])");
  EXPECT_TRUE(eventually([&] { return !fs::exists(temp); }));

  auto bad = e.enqueue(
      spec(strings({"out:never"}),
           {{"preparation", json::object({{"lines", strings({"checking"})}, {"error", "Torrent is private"}})}}));
  auto failed = e.wait_status(bad, "failed");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->find("exitCode")->is_null());
  EXPECT_EQ(e.summary(bad),
            (V{"changed:queued", R"(changed:running+progress:{"percent":null,"detail":"Preparing task"})",
               "log:stdout:1:checking", "log:system:2:Torrent is private", "changed:failed"}));
  EXPECT_EQ(e.log_lines(bad), (V{"[stdout] checking", "[system] Torrent is private"}));

  auto temp2 = e.data_dir() / "prep-temp-2";
  auto slow = e.enqueue(
      spec(strings({"out:never"}),
           {{"preparation",
             json::object({{"lines", strings({"waiting"})}, {"waitMs", 600000}, {"tempDir", temp2.string()}})}}));
  ASSERT_TRUE(e.wait_log(slow, "waiting"));
  EXPECT_TRUE(fs::exists(temp2));
  e.cancel(slow);
  auto canceled = e.wait_status(slow, "canceled");
  ASSERT_TRUE(canceled);
  EXPECT_TRUE(canceled->find("exitCode")->is_null());
  const std::string preparing = R"(+progress:{"percent":null,"detail":"Preparing task"})";
  EXPECT_EQ(e.summary(slow), (V{"changed:queued", "changed:running" + preparing, "log:stdout:1:waiting",
                                "changed:canceling" + preparing, "changed:canceled"}));
  EXPECT_EQ(e.log_lines(slow), (V{"[stdout] waiting"}));
  EXPECT_TRUE(eventually([&] { return !fs::exists(temp2); }));
}

TEST(TaskEngine, CarriageReturnPiecesReachTheParserAsTheyArrive) {
  Engine e;
  auto gate = e.data_dir() / "gate";
  auto id =
      e.enqueue(spec(strings({"raw:progress:10\\rprogress:20\\r", "awaitfile:" + gate.string(), "raw:progress:30\\n",
                              "raw:\\304\\343\\272\\303\\n", "raw:two:1,2\\n", "raw:no line feed"}),
                     {{"parser", "test"}}));
  // The second reading arrives while the line is still open.
  ASSERT_TRUE(e.host().wait_event([&](const json::Value& f) {
    return type_of(f) == "progress" && task_of(f) == id && summarize(f) == "progress:20.0";
  }));
  std::ofstream(gate) << "go";
  ASSERT_TRUE(e.wait_status(id, "success"));
  EXPECT_EQ(e.summary(id), (V{"changed:queued", "changed:running", "progress:10.0", "progress:20.0", "progress:30.0",
                              "log:stdout:1:progress:10\rprogress:20\rprogress:30",
                              "log:stdout:2:\xE4\xBD\xA0\xE5\xA5\xBD", "progress:1.0", "progress:2.0",
                              "log:stdout:3:two:1,2", "log:stdout:4:no line feed", "changed:success"}));
  auto log = e.log_lines(id);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1], "[stdout] progress:10\rprogress:20\rprogress:30");
}

TEST(TaskEngine, MasksUrlsOfAria2LinesAndPassesTheProxy) {
  TempDir home;
  auto data = home.path() / ".local/share/org.corvel.tessary";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"proxy": "  http://proxy.example:3128 "})";
  Engine e(home.path());
  const std::string url_line = "GET https://h.example/f?authkey=abc&a=1 http://u:pw@h.example/";
  const auto argv = strings({("out:" + url_line).c_str(), "out:detail:https://t.example/a?passkey=s3cret",
                             "env:HTTP_PROXY", "env:HTTPS_PROXY", "env:ALL_PROXY", "env:PATH"});
  auto aria =
      e.enqueue(spec(argv, {{"feature", "aria2"}, {"parser", "test"}, {"envPath", "/opt/tools:/usr/bin:/bin"}}));
  auto media = e.enqueue(spec(argv, {{"feature", "media"}}));
  ASSERT_TRUE(e.wait_status(aria, "success"));
  ASSERT_TRUE(e.wait_status(media, "success"));
  EXPECT_EQ(e.summary(aria),
            (V{"changed:queued", "changed:running",
               "log:stdout:1:GET https://h.example/f?authkey=***&a=1 http://***@h.example/",
               "progress:null|https://t.example/a?passkey=***", "log:stdout:2:detail:https://t.example/a?passkey=***",
               "log:stdout:3:HTTP_PROXY=http://proxy.example:3128",
               "log:stdout:4:HTTPS_PROXY=http://proxy.example:3128", "log:stdout:5:ALL_PROXY=http://proxy.example:3128",
               "log:stdout:6:PATH=/opt/tools:/usr/bin:/bin", "changed:success"}));
  auto media_events = e.summary(media);
  ASSERT_GE(media_events.size(), 4u);
  // Every feature's lines have their URLs masked.
  EXPECT_EQ(media_events[2], "log:stdout:1:GET https://h.example/f?authkey=***&a=1 http://***@h.example/");
  EXPECT_EQ(media_events[3], "log:stdout:2:detail:https://t.example/a?passkey=***");
}

TEST(TaskEngine, CapacitiesHoldUnderABurst) {
  Engine e;
  const std::size_t local_cap = platform::logical_processor_count() ? platform::logical_processor_count() : 4;
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i)
    ids.insert(e.enqueue(
        spec(strings({"sleep:0.02", ("out:" + std::to_string(i)).c_str()}), {{"pool", i % 2 ? "download" : "local"}})));
  ASSERT_EQ(ids.size(), 200u);
  ASSERT_TRUE(eventually(
      [&] {
        std::size_t ended = 0;
        for (auto& f : e.host().events_so_far())
          if (type_of(f) == "changed" && data_of(f).find("status")->as_string() == "success") ++ended;
        return ended == 200;
      },
      120s));
  std::map<std::string, std::set<std::string>> active;
  std::map<std::string, std::size_t> peak;
  std::map<std::string, std::string> last;
  for (auto& f : e.host().events_so_far()) {
    if (type_of(f) != "changed") continue;
    const auto& d = data_of(f);
    auto pool = d.find("pool")->as_string();
    auto status = d.find("status")->as_string();
    auto id = d.find("id")->as_string();
    last[id] = status;
    if (status == "running" || status == "canceling") active[pool].insert(id);
    else active[pool].erase(id);
    peak[pool] = std::max(peak[pool], active[pool].size());
  }
  EXPECT_LE(peak["download"], 3u);
  EXPECT_GE(peak["download"], 1u);
  EXPECT_LE(peak["local"], local_cap);
  EXPECT_EQ(last.size(), 200u);
  for (auto& [id, status] : last) EXPECT_EQ(status, "success") << id;
  auto snap = e.snapshot();
  EXPECT_EQ(snap.as_array().size(), 200u);
}

TEST(TaskEngine, PromoteDeleteAndShutdown) {
  Engine e;
  std::vector<std::string> blockers;
  for (int i = 0; i < 3; ++i) blockers.push_back(e.enqueue(spec(strings({"hang"}), {{"pool", "download"}})));
  for (auto& b : blockers) ASSERT_TRUE(e.wait_status(b, "running"));
  auto gate = e.data_dir() / "gate";
  auto a = e.enqueue(spec(strings({"hang"}), {{"pool", "download"}}));
  auto b = e.enqueue(spec(strings({"hang"}), {{"pool", "download"}}));
  auto c = e.enqueue(spec(strings({"awaitfile:" + gate.string(), "out:c"}), {{"pool", "download"}}));
  e.promote(c);
  e.promote(blockers[0]);  // running: nothing happens
  e.promote("00000000-0000-4000-8000-000000000000");
  e.cancel(blockers[0]);
  ASSERT_TRUE(e.wait_status(c, "running"));
  // C took the freed slot ahead of A and B, which are still waiting.
  EXPECT_EQ(e.summary(a), (V{"changed:queued"}));
  EXPECT_EQ(e.summary(b), (V{"changed:queued"}));
  EXPECT_EQ(e.summary(blockers[0]).back(), "changed:canceled");
  std::ofstream(gate) << "go";
  ASSERT_TRUE(e.wait_status(c, "success"));
  ASSERT_TRUE(e.wait_status(a, "running"));
  EXPECT_EQ(e.summary(b), (V{"changed:queued"}));

  // Only finished tasks are deleted, with their log files.
  ASSERT_TRUE(fs::exists(e.data_dir() / "logs" / (c + ".log")));
  auto deleted = e.remove({blockers[1], c, "not-a-task"});
  EXPECT_EQ(json::to_string(deleted), "[\"" + c + "\"]");
  EXPECT_FALSE(fs::exists(e.data_dir() / "logs" / (c + ".log")));
  EXPECT_TRUE(db_row(e.data_dir() / "tasks.db", c).empty());
  EXPECT_EQ(e.snapshot().as_array().size(), 5u);

  // After shutdown begins a new task is recorded and canceled at once; cancel-all ends the rest.
  e.host().invoke("test:begin_shutdown");
  auto cleanup = e.data_dir() / "late";
  fs::create_directories(cleanup);
  auto late = e.enqueue(spec(strings({"out:late"}), {{"cleanupPath", cleanup.string()}}));
  ASSERT_TRUE(e.wait_status(late, "canceled"));
  EXPECT_EQ(e.summary(late), (V{"changed:queued", "changed:canceled"}));
  EXPECT_FALSE(fs::exists(cleanup));
  e.host().invoke("test:cancel_all");
  for (auto& id : {blockers[1], blockers[2], a, b}) EXPECT_TRUE(e.wait_status(id, "canceled")) << id;
  auto final_snap = e.snapshot();
  for (auto& r : final_snap.as_array()) {
    auto s = r.find("status")->as_string();
    EXPECT_TRUE(s == "canceled" || s == "success") << s;
    if (r.find("id")->as_string() == a) {
      EXPECT_EQ(r.find("exitCode")->as_uint(), 1u);
    }
  }
}

TEST(TaskEngine, KilledProgramLeavesNoToolAndRestartMarksInterrupted) {
  TempDir home;
  std::string done_id, tree_id, queued_id;
  std::vector<pid_t> pids;
  {
    Engine e(home.path());
    done_id = e.enqueue(spec(strings({"out:done"}), {{"pool", "download"}}));
    ASSERT_TRUE(e.wait_status(done_id, "success"));
    auto pids_file = e.data_dir() / "pids";
    tree_id = e.enqueue(spec(strings({"tree:" + pids_file.string(), "out:ready", "hang"}), {{"pool", "download"}}));
    for (int i = 0; i < 2; ++i) e.enqueue(spec(strings({"hang"}), {{"pool", "download"}}));
    queued_id = e.enqueue(spec(strings({"hang"}), {{"pool", "download"}}));
    ASSERT_TRUE(e.wait_log(tree_id, "ready"));
    pids = read_pids(pids_file);
    ASSERT_EQ(pids.size(), 2u);
    e.host().kill_hard();
    EXPECT_TRUE(eventually([&] { return gone(pids[0]) && gone(pids[1]); }));
  }
  Engine again(home.path());
  auto snap = again.snapshot();
  ASSERT_EQ(snap.as_array().size(), 5u);
  for (auto& r : snap.as_array()) {
    auto id = r.find("id")->as_string();
    EXPECT_EQ(r.find("status")->as_string(), id == done_id ? "success" : "interrupted") << id;
    if (id == queued_id) {
      EXPECT_TRUE(r.find("startedAt")->is_null());
    }
    if (id != done_id) {
      EXPECT_TRUE(r.find("finishedAt")->is_null());
    }
  }
}

TEST(TaskEngine, RetentionAtStartUp) {
  TempDir home;
  auto data = home.path() / ".local/share/org.corvel.tessary";
  auto logs = data / "logs";
  fs::create_directories(logs);
  auto now = task::Timestamp::now();
  {
    auto db = task::open_task_store(data / "tasks.db").value();
    auto add = [&](std::string id, task::TaskStatus status, std::int64_t age, std::optional<fs::path> log) {
      task::TaskRecord r;
      r.id = id;
      r.title = id;
      r.tool = "ffmpeg";
      r.status = status;
      r.created_at = {now.seconds - age, 0};
      r.intent = task::TaskIntent::form(nullptr);
      if (log) {
        std::ofstream(*log) << "log";
        r.log_path = log->string();
      }
      ASSERT_TRUE(db->upsert_task(r).ok());
    };
    add("old-done", task::TaskStatus::success, task::kRetentionSeconds + 60, logs / "old-done.log");
    add("old-outside", task::TaskStatus::failed, task::kRetentionSeconds + 60, home.path() / "keep.log");
    add("young-done", task::TaskStatus::failed, task::kRetentionSeconds - 3600, logs / "young-done.log");
    add("old-running", task::TaskStatus::running, 365 * 86400, std::nullopt);
  }
  Engine e(home.path());
  std::map<std::string, std::string> status;
  auto snap = e.snapshot();
  for (auto& r : snap.as_array()) status[r.find("id")->as_string()] = r.find("status")->as_string();
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"young-done", "failed"}, {"old-running", "interrupted"}}));
  EXPECT_FALSE(fs::exists(logs / "old-done.log"));
  EXPECT_TRUE(fs::exists(logs / "young-done.log"));
  EXPECT_TRUE(fs::exists(home.path() / "keep.log"));
}

TEST(TaskEngine, DamagedDatabaseEndsStartUp) {
  TempDir home;
  auto data = home.path() / ".local/share/org.corvel.tessary";
  fs::create_directories(data);
  std::ofstream(data / "tasks.db") << std::string(8192, 'x');
  Headless h({.args = {"--test-hooks"}, .home = home.path(), .wait_ready = false});
  EXPECT_EQ(h.wait_exit(20s), 101);
  EXPECT_NE(h.stderr_text().find("Failed to setup app: error encountered during setup hook: file is not a database"),
            std::string::npos)
      << h.stderr_text();
}

}  // namespace
}  // namespace tessary::testing
