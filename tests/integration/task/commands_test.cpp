#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <regex>

#include "engine_support.hpp"
#include "platform/system_facts.hpp"

namespace tessary::testing {
namespace {

using V = std::vector<std::string>;

json::Value tool_spec(json::Value argv, std::initializer_list<std::pair<std::string_view, json::Value>> more = {}) {
  json::Value s =
      json::object({{"program", fake_tool()}, {"tool", "faketool"}, {"title", "fake"}, {"argv", std::move(argv)}});
  for (auto& [k, v] : more) s.set(k, v);
  return s;
}
json::Value shell_spec(const std::string& script,
                       std::initializer_list<std::pair<std::string_view, json::Value>> more = {}) {
  json::Value s = json::object({{"program", "/bin/sh"}, {"tool", "sh"}, {"argv", strings({"-c", script})}});
  for (auto& [k, v] : more) s.set(k, v);
  return s;
}

std::string str(const json::Value& v) { return json::to_string(v); }

// The ids of a snapshot with their statuses, in answer order: "id:status".
V statuses(const json::Value& snapshot) {
  V out;
  for (const auto& r : snapshot.as_array())
    out.push_back(r.find("id")->as_string() + ":" + r.find("status")->as_string());
  return out;
}
const json::Value* record(const json::Value& snapshot, const std::string& id) {
  for (const auto& r : snapshot.as_array())
    if (r.find("id")->as_string() == id) return &r;
  return nullptr;
}

json::Value export_args(const std::string& id, const std::string& target) {
  return json::object({{"taskId", id}, {"targetPath", target}});
}

// Queues three tasks that hold every slot of the download pool until the host ends.
V fill_download_pool(Engine& e) {
  V ids;
  for (int i = 0; i < 3; ++i) ids.push_back(e.enqueue(tool_spec(strings({"hang"}), {{"pool", "download"}})));
  for (auto& id : ids) EXPECT_TRUE(e.wait_status(id, "running"));
  return ids;
}

std::size_t index_of_event(Engine& e, const std::string& id, const std::string& status) {
  auto frames = e.host().events_so_far();
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].find("payload") && type_of(frames[i]) == "changed" && task_of(frames[i]) == id &&
        data_of(frames[i]).find("status")->as_string() == status)
      return i;
  return SIZE_MAX;
}

TEST(TaskCommands, SnapshotCancelPromoteDelete) {
  Engine e;
  Headless& h = e.host();
  EXPECT_EQ(str(h.invoke("tasks_snapshot").value), "[]");
  EXPECT_EQ(str(h.invoke("task_delete", json::object({{"taskIds", strings({})}})).value), "[]");

  V hold = fill_download_pool(e);
  auto a = e.enqueue(tool_spec(strings({"out:a"}), {{"pool", "download"}}));
  auto b = e.enqueue(tool_spec(strings({"out:b"}), {{"pool", "download"}}));
  auto c = e.enqueue(tool_spec(strings({"out:c"}), {{"pool", "download"}}));

  // Promoting starts nothing and changes no record, for a waiting task and for a running one.
  EXPECT_EQ(str(h.invoke("task_promote", json::object({{"taskId", b}})).value), "null");
  EXPECT_EQ(str(h.invoke("task_promote", json::object({{"taskId", hold[0]}})).value), "null");
  EXPECT_EQ(str(h.invoke("task_promote", json::object({{"taskId", "no-such-task"}})).value), "null");
  auto snap = h.invoke("tasks_snapshot").value;
  EXPECT_EQ(statuses(snap), (V{c + ":queued", b + ":queued", a + ":queued", hold[2] + ":running", hold[1] + ":running",
                               hold[0] + ":running"}));
  ASSERT_TRUE(e.wait_status(b, "queued"));
  EXPECT_EQ(e.summary(b), (V{"changed:queued"}));

  // Cancelling a queued task: it becomes canceled without starting.
  EXPECT_EQ(str(h.invoke("task_cancel", json::object({{"taskId", c}})).value), "null");
  ASSERT_TRUE(e.wait_status(c, "canceled"));
  EXPECT_EQ(e.summary(c), (V{"changed:queued", "changed:canceled"}));

  // A freed slot goes to the promoted task first.
  EXPECT_EQ(str(h.invoke("task_cancel", json::object({{"taskId", hold[0]}})).value), "null");
  ASSERT_TRUE(e.wait_status(hold[0], "canceled"));
  ASSERT_TRUE(e.wait_status(b, "success"));
  ASSERT_TRUE(e.wait_status(a, "success"));
  EXPECT_LT(index_of_event(e, b, "running"), index_of_event(e, a, "running"));

  // Cancelling an ended task changes nothing.
  auto before = h.invoke("tasks_snapshot").value;
  EXPECT_EQ(str(h.invoke("task_cancel", json::object({{"taskId", hold[0]}})).value), "null");
  EXPECT_EQ(str(h.invoke("task_cancel", json::object({{"taskId", "no-such-task"}})).value), "null");
  EXPECT_EQ(h.invoke("tasks_snapshot").value, before);
  EXPECT_EQ(e.summary(hold[0]).back(), "changed:canceled");

  // Deleting skips the active and unknown ids and answers the rest in request order.
  auto logs = e.data_dir() / "logs";
  ASSERT_TRUE(fs::exists(logs / (b + ".log")));
  auto deleted =
      h.invoke("task_delete", json::object({{"taskIds", strings({hold[1], b, "no-such-task", c, a, hold[0]})}}));
  ASSERT_TRUE(deleted.ok) << deleted.raw;
  EXPECT_EQ(str(deleted.value), str(strings({b, c, a, hold[0]})));
  EXPECT_EQ(statuses(h.invoke("tasks_snapshot").value), (V{hold[2] + ":running", hold[1] + ":running"}));
  for (const auto& id : {a, b, hold[0]}) EXPECT_FALSE(fs::exists(logs / (id + ".log"))) << id;
  EXPECT_TRUE(fs::exists(logs / (hold[1] + ".log")));
  EXPECT_TRUE(db_row(e.data_dir() / "tasks.db", a).empty());
  EXPECT_EQ(db_row(e.data_dir() / "tasks.db", hold[1])["status"], "running");
  EXPECT_EQ(str(h.invoke("task_delete", json::object({{"taskIds", strings({a, a})}})).value), "[]");
}

TEST(TaskCommands, PoolDefinitionsFollowTheProcessorsTheProgramMayUse) {
  // As `taskset -c` would: the host inherits a narrower affinity from the thread that starts it.
  cpu_set_t old;
  CPU_ZERO(&old);
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  cpu_set_t narrow;
  CPU_ZERO(&narrow);
  int picked = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu)
    if (CPU_ISSET(cpu, &old)) {
      CPU_SET(cpu, &narrow);
      ++picked;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
  std::optional<Headless> narrow_host;
  try {
    narrow_host.emplace();
  } catch (...) {
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  ASSERT_TRUE(narrow_host);
  auto reply = narrow_host->invoke("pool_definitions");
  ASSERT_TRUE(reply.ok) << reply.raw;
  EXPECT_EQ(reply.raw.substr(reply.raw.find("\"value\"")),
            "\"value\":[{\"pool\":\"download\",\"capacity\":3},{\"pool\":\"local\",\"capacity\":" +
                std::to_string(picked) + "}]}");

  Headless full;
  EXPECT_EQ(str(full.invoke("pool_definitions").value),
            "[{\"pool\":\"download\",\"capacity\":3},{\"pool\":\"local\",\"capacity\":" +
                std::to_string(CPU_COUNT(&old)) + "}]");
}

// --- diagnostics ------------------------------------------------------------------------------

struct Labels {
  std::string created_at, app_version, os, cpu, memory;
};
const Labels kEn{"Created at: ", "App version: ", "OS: ", "CPU: ", "Memory: "};
const Labels kZh{"创建时间：", "应用版本：", "系统：", "CPU：", "内存："};

std::string first_model_name() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) {
      auto v = line.substr(line.find(':') + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return {};
}

std::string front_end_version() {
  auto text = util::read_file(source_dir() / "ui/package.json");
  if (!text) return "<no ui/package.json>";
  return json::parse(*text).find("version")->as_string();
}

// Checks the five machine lines of a report (lines 3 to 7) and replaces them by "<machine>".
std::string check_machine_lines(const std::string& report, const Labels& l) {
  V lines;
  std::size_t start = 0;
  while (start < report.size()) {
    auto nl = report.find('\n', start);
    lines.push_back(report.substr(start, nl - start));
    start = nl == std::string::npos ? report.size() : nl + 1;
  }
  if (lines.size() < 8) {
    ADD_FAILURE() << report;
    return report;
  }
  struct utsname u {};
  ::uname(&u);
  auto facts = platform::collect_system_facts();
  const std::string cpu = first_model_name();
  EXPECT_FALSE(cpu.empty());
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(l.created_at + R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << lines[2];
  // The version the front end shows, from its package information.
  EXPECT_EQ(lines[3], l.app_version + front_end_version());
  EXPECT_EQ(lines[4], l.os + "linux " + facts.os_version + " (" + u.release + ") / " + u.machine + " \xC2\xB7 " + cpu +
                          " \xC2\xB7 " + facts.memory.value_or("?"));
  EXPECT_EQ(lines[5], l.cpu + cpu);
  EXPECT_TRUE(std::regex_match(lines[6], std::regex(l.memory + R"(\d+\.\d GiB)"))) << lines[6];
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= 2 && i <= 6) {
      if (i == 2) out += "<machine>\n";
      continue;
    }
    out += lines[i] + "\n";
  }
  return out;
}

std::string utc(const json::Value& time) {
  std::string t = time.as_string();
  EXPECT_EQ(t.back(), 'Z');
  return t.substr(0, t.size() - 1) + "+00:00";
}

const std::string kNoteEn =
    "Note: This file was generated locally by Tessary and is never uploaded automatically. Credentials such as "
    "cookies, tokens and passwords are hidden at logging time; redaction is best-effort, so please review the content "
    "before submitting it to developers.\n";
const std::string kNoteZh =
    "说明：本文件由 Tessary 在本机生成，不会自动上传。Cookie、Token、密码等凭据在记录时\n"
    "即被隐藏；脱敏为尽力而为，提交给开发者前请自行检查内容。\n";

// The log file's lines, each stamp kept, the rest of the line given by `texts`.
std::string stamped(const fs::path& log, const V& texts) {
  auto content = util::read_file(log).value_or("");
  std::string out;
  std::size_t start = 0, i = 0;
  while (start < content.size()) {
    auto nl = content.find('\n', start);
    std::string line = content.substr(start, nl - start);
    out += line.substr(0, 10) + (i < texts.size() ? texts[i] : "<extra line>") + "\n";
    ++i;
    start = nl == std::string::npos ? content.size() : nl + 1;
  }
  EXPECT_EQ(i, texts.size()) << content;
  return out;
}

TEST(TaskDiagnostics, GoldenReportsInBothLanguages) {
  Engine e;
  Headless& h = e.host();
  const std::string home = h.home().string();
  auto reports = h.home() / "reports";
  fs::create_directories(reports);

  fill_download_pool(e);
  auto queued = e.enqueue(tool_spec(strings({"out:never"}), {{"pool", "download"}, {"title", "Waiting clip"}}));
  h.invoke("task_cancel", json::object({{"taskId", queued}}));
  ASSERT_TRUE(e.wait_status(queued, "canceled"));

  auto work = h.home() / "work";
  auto done =
      e.enqueue(tool_spec(strings({"out:saved " + (h.home() / "out" / "f.mp4").string(), "out:warning here", "exit:0"}),
                          {{"workingDir", work.string()},
                           {"title", "Finished " + (h.home() / "in.mkv").string()},
                           {"outputPaths", strings({(h.home() / "out" / "f.mp4").string(), "/srv/f.srt"})}}));
  ASSERT_TRUE(e.wait_status(done, "success"));
  auto snap = h.invoke("tasks_snapshot").value;
  const json::Value& q = *record(snap, queued);
  const json::Value& d = *record(snap, done);
  const fs::path log = e.data_dir() / "logs" / (done + ".log");
  // Without a folder of its own a task records the host's current folder (outside the home).
  const std::string q_dir = q.find("workingDir")->as_string();
  ASSERT_EQ(q_dir.find(home), std::string::npos);

  auto run = [&](const std::string& id, const std::string& name) {
    auto target = (reports / name).string();
    auto reply = h.invoke("task_export_diagnostics", export_args(id, target));
    EXPECT_TRUE(reply.ok) << reply.raw;
    EXPECT_EQ(str(reply.value), str(json::Value(target)));
    return util::read_file(target).value_or("<missing>");
  };
  const std::string log_texts_arrow = " \xE2\x86\x92 ";
  const V log_texts = {"[system] $ faketool out:saved $HOME/out/f.mp4 out:warning here exit:0",
                       "[stdout] saved $HOME/out/f.mp4", "[stdout] warning here",
                       "[system] Process exited (exit code 0)" + log_texts_arrow + "success"};

  EXPECT_EQ(check_machine_lines(run(queued, "queued-en.txt"), kEn),
            "Tessary Task Diagnostics\n\n<machine>\n\n"
            "Task ID: " +
                queued +
                "\n"
                "Title: Waiting clip\n"
                "Status: canceled\n"
                "Tool: faketool \n"
                "Exit code: None\n"
                "Created: " +
                utc(*q.find("createdAt")) +
                "\n"
                "Started: —\n"
                "Finished: " +
                utc(*q.find("finishedAt")) +
                "\n"
                "Working directory: " +
                q_dir +
                "\n"
                "Command (redacted): out:never\n"
                "Output files: —\n\n" +
                kNoteEn +
                "\n"
                "===== Task Log =====\n"
                "(This task has no log file)\n");
  EXPECT_EQ(check_machine_lines(run(done, "done-en.txt"), kEn),
            "Tessary Task Diagnostics\n\n<machine>\n\n"
            "Task ID: " +
                done +
                "\n"
                "Title: Finished $HOME/in.mkv\n"
                "Status: success\n"
                "Tool: faketool \n"
                "Exit code: 0\n"
                "Created: " +
                utc(*d.find("createdAt")) +
                "\n"
                "Started: " +
                utc(*d.find("startedAt")) +
                "\n"
                "Finished: " +
                utc(*d.find("finishedAt")) +
                "\n"
                "Working directory: $HOME/work\n"
                "Command (redacted): out:saved $HOME/out/f.mp4 out:warning here exit:0\n"
                "Output files: $HOME/out/f.mp4; /srv/f.srt\n\n" +
                kNoteEn +
                "\n"
                "===== Task Log =====\n" +
                stamped(log, log_texts));

  auto lang = h.invoke("set_language", json::object({{"language", "zh"}}));
  ASSERT_TRUE(lang.ok) << lang.raw;
  EXPECT_EQ(check_machine_lines(run(queued, "queued-zh.txt"), kZh),
            "Tessary 任务诊断\n\n<machine>\n\n"
            "任务 ID：" +
                queued +
                "\n"
                "标题：Waiting clip\n"
                "状态：canceled\n"
                "工具：faketool \n"
                "退出码：无\n"
                "创建：" +
                utc(*q.find("createdAt")) +
                "\n"
                "开始：—\n"
                "结束：" +
                utc(*q.find("finishedAt")) +
                "\n"
                "工作目录：" +
                q_dir +
                "\n"
                "命令（脱敏）：out:never\n"
                "输出文件：—\n\n" +
                kNoteZh +
                "\n"
                "===== 任务日志 =====\n"
                "（该任务没有日志文件）\n");
  EXPECT_EQ(check_machine_lines(run(done, "done-zh.txt"), kZh),
            "Tessary 任务诊断\n\n<machine>\n\n"
            "任务 ID：" +
                done +
                "\n"
                "标题：Finished $HOME/in.mkv\n"
                "状态：success\n"
                "工具：faketool \n"
                "退出码：0\n"
                "创建：" +
                utc(*d.find("createdAt")) +
                "\n"
                "开始：" +
                utc(*d.find("startedAt")) +
                "\n"
                "结束：" +
                utc(*d.find("finishedAt")) +
                "\n"
                "工作目录：$HOME/work\n"
                "命令（脱敏）：out:saved $HOME/out/f.mp4 out:warning here exit:0\n"
                "输出文件：$HOME/out/f.mp4; /srv/f.srt\n\n" +
                kNoteZh +
                "\n"
                "===== 任务日志 =====\n" +
                stamped(log, log_texts));

  // Only the reports themselves are left in the folder.
  V names;
  for (auto& entry : fs::directory_iterator(reports)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (V{"done-en.txt", "done-zh.txt", "queued-en.txt", "queued-zh.txt"}));
  EXPECT_EQ(fs::status(reports / "done-en.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TaskDiagnostics, PlantedSecretsNeverReachTheFile) {
  Engine e;
  Headless& h = e.host();
  const V secrets = {"CK_SECRET_1",  "TK_SECRET_2",  "PX_SECRET_3",  "SD_SECRET_4",  "WD_SECRET_5",
                     "LOG_SECRET_6", "LOG_SECRET_7", "LOG_SECRET_8", "LOG_SECRET_9", "LOG_SECRET_10"};
  auto work = h.home() / "jobs" / "token=WD_SECRET_5";
  auto id = e.enqueue(
      tool_spec(strings({"out:Cookie: SESSDATA=LOG_SECRET_6; bili_jct=x", "pwd", "exit:0"}),
                {{"title", "Movie cookie=CK_SECRET_1 token=TK_SECRET_2"},
                 {"argvRedacted", strings({"--proxy", "http://user:PX_SECRET_3@proxy.example:8080", "--cookies",
                                           "SESSDATA=SD_SECRET_4", "--token", "token:TK_SECRET_2"})},
                 {"workingDir", work.string()},
                 {"outputPaths", strings({(h.home() / "out" / "x.mp4").string()})}}));
  ASSERT_TRUE(e.wait_status(id, "success"));
  // Lines a log may hold from elsewhere: the export masks them itself.
  {
    std::ofstream log(e.data_dir() / "logs" / (id + ".log"), std::ios::app);
    log << "[12:00:00][stdout] password=LOG_SECRET_7 via https://u:LOG_SECRET_8@h.example/\r\n"
        << "[12:00:01][stderr] Set-Cookie: SESSDATA=LOG_SECRET_9; path=/ \x1b[31m" << h.home().string() << "\x1b[0m\n"
        << "[12:00:02][stderr] GET https://h.example/api?access_token=LOG_SECRET_10&x=1\n";
  }
  auto target = h.home() / "report.txt";
  auto reply = h.invoke("task_export_diagnostics", export_args(id, target.string()));
  ASSERT_TRUE(reply.ok) << reply.raw;
  auto report = util::read_file(target).value_or("");
  ASSERT_NE(report.find("===== Task Log ====="), std::string::npos);
  for (const auto& s : secrets) EXPECT_EQ(report.find(s), std::string::npos) << s << "\n" << report;
  EXPECT_EQ(report.find(h.home().string()), std::string::npos) << report;
  EXPECT_EQ(report.find('\x1b'), std::string::npos);
  EXPECT_NE(report.find("\nTitle: Movie cookie=***\n"), std::string::npos) << report;  // a cookie runs to the end
  EXPECT_NE(report.find("\nWorking directory: $HOME/jobs/token=***\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nCommand (redacted): --proxy http://***@proxy.example:8080 --cookies SESSDATA=*** --token "
                        "token:***\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("][stderr] Set-Cookie: ***\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nOutput files: $HOME/out/x.mp4\n"), std::string::npos) << report;
}

TEST(TaskDiagnostics, FailuresInOrderAndTheTargetKeptWhole) {
  Engine e;
  Headless& h = e.host();
  auto reports = h.home() / "reports";
  fs::create_directories(reports / "a-folder");
  auto id = e.enqueue(tool_spec(strings({"out:x"})));
  ASSERT_TRUE(e.wait_status(id, "success"));

  struct Case {
    std::string id, target, error;
  };
  const std::string missing = "Export directory does not exist";
  const std::string unknown = "Task not found or already cleaned up by the retention policy";
  const std::vector<Case> cases = {
      {"no-such-task", (h.home() / "nowhere" / "r.txt").string(), missing},  // the folder is tested first
      {id, (h.home() / "nowhere" / "r.txt").string(), missing},
      {id, "r.txt", missing},
      {id, "", missing},
      {id, (reports / "file.txt" / "r.txt").string(), missing},
      {"no-such-task", (reports / "r.txt").string(), unknown},
      {id.substr(0, 35), (reports / "r.txt").string(), unknown},
      {id, (reports / "a-folder").string(), "Failed to overwrite diagnostics file: Is a directory (os error 21)"},
  };
  std::ofstream(reports / "file.txt") << "not a folder";
  for (const auto& c : cases) {
    auto reply = h.invoke("task_export_diagnostics", export_args(c.id, c.target));
    EXPECT_FALSE(reply.ok) << c.target;
    EXPECT_EQ(reply.error(), c.error) << c.id << " " << c.target;
  }
  EXPECT_TRUE(fs::is_empty(reports / "a-folder"));

  // Blanks around the path are dropped; an earlier report is replaced.
  const auto target = reports / "r.txt";
  std::ofstream(target) << "earlier";
  auto reply = h.invoke("task_export_diagnostics", export_args(id, "  " + target.string() + "\n\t"));
  ASSERT_TRUE(reply.ok) << reply.raw;
  EXPECT_EQ(reply.value.as_string(), target.string());
  EXPECT_EQ(util::read_file(target).value_or("").rfind("Tessary Task Diagnostics\n", 0), 0u);

  V names;
  for (auto& entry : fs::directory_iterator(reports)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (V{"a-folder", "file.txt", "r.txt"}));
}

TEST(TaskDiagnostics, AFailedExportLeavesTheEarlierReportWhole) {
  // Files of the host may grow to 64 KiB: a report larger than that cannot be written.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::optional<Engine> engine;
  try {
    engine.emplace();
  } catch (...) {
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(engine);
  Engine& e = *engine;
  Headless& h = e.host();

  auto small_task = e.enqueue(tool_spec(strings({"out:small"})));
  auto big_task =
      e.enqueue(shell_spec("i=0; while [ $i -lt 500 ]; do echo \"line $i "
                           "........................................................\"; i=$((i+1)); done",
                           {{"title", std::string(40 * 1024, 't')}}));
  ASSERT_TRUE(e.wait_status(small_task, "success"));
  ASSERT_TRUE(e.wait_status(big_task, "success"));

  const auto target = h.home() / "report.txt";
  ASSERT_TRUE(h.invoke("task_export_diagnostics", export_args(small_task, target.string())).ok);
  const auto earlier = util::read_file(target).value_or("");
  ASSERT_NE(earlier.find(small_task), std::string::npos);

  auto reply = h.invoke("task_export_diagnostics", export_args(big_task, target.string()));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), "Failed to write diagnostics file: File too large (os error 27)");
  EXPECT_EQ(util::read_file(target).value_or("<unread>"), earlier);
  for (auto& entry : fs::directory_iterator(h.home()))
    EXPECT_NE(entry.path().filename().string().rfind(".tessary-diag-", 0), 0u) << entry.path();
}

// --- shutdown ---------------------------------------------------------------------------------

void request_shutdown(Headless& h) {
  try {
    h.invoke("shutdown_app");  // the program may end before it answers
  } catch (...) {
  }
}

TEST(TaskShutdown, NothingActiveExitsAtOnce) {
  Engine e;
  auto id = e.enqueue(tool_spec(strings({"out:x"})));
  ASSERT_TRUE(e.wait_status(id, "success"));
  auto start = std::chrono::steady_clock::now();
  request_shutdown(e.host());
  EXPECT_EQ(e.host().wait_exit(20s), 0);
  // Far inside the 8-second wait: no poll waited for anything.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(db_row(e.data_dir() / "tasks.db", id)["status"], "success");
}

TEST(TaskShutdown, CancelsEveryActiveTaskAndLeavesNoToolBehind) {
  Engine e;
  auto pids_file = e.data_dir() / "stubborn.pids";
  // A tool and its child that both ignore SIGTERM.
  auto stubborn =
      e.enqueue(shell_spec("trap '' TERM; sleep 1000 & echo \"$$ $!\" > " + pids_file.string() + ".tmp && mv " +
                               pids_file.string() + ".tmp " + pids_file.string() + "; echo ready; wait",
                           {{"pool", "download"}}));
  ASSERT_TRUE(e.wait_log(stubborn, "ready"));
  auto tree_file = e.data_dir() / "tree.pids";
  auto tree =
      e.enqueue(tool_spec(strings({"tree:" + tree_file.string(), "out:ready", "hang"}), {{"pool", "download"}}));
  ASSERT_TRUE(e.wait_log(tree, "ready"));
  auto third = e.enqueue(tool_spec(strings({"hang"}), {{"pool", "download"}}));
  ASSERT_TRUE(e.wait_status(third, "running"));
  auto waiting = e.enqueue(tool_spec(strings({"out:never"}), {{"pool", "download"}}));
  std::vector<pid_t> pids = read_pids(pids_file);
  for (pid_t p : read_pids(tree_file)) pids.push_back(p);
  ASSERT_EQ(pids.size(), 4u);

  auto start = std::chrono::steady_clock::now();
  request_shutdown(e.host());
  EXPECT_EQ(e.host().wait_exit(20s), 0);
  EXPECT_LE(std::chrono::steady_clock::now() - start, 8250ms);
  for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return gone(p); }, 5s)) << p;
  for (const auto& id : {stubborn, tree, third, waiting})
    EXPECT_EQ(db_row(e.data_dir() / "tasks.db", id)["status"], "canceled") << id;
}

// SIGTERM (a session's logout) or SIGINT (Ctrl+C) ends the program as shutdown_app would: the
// running tasks are canceled (a tool killed reports the cancel's exit code, never 137), the queued
// ones canceled, and no task is stored as failed. The tools fork children of their own.
TEST(TaskShutdown, ATerminatingSignalStoresNoTaskAsFailed) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Engine e;
    std::vector<std::string> running, queued;
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
      auto tree_file = e.data_dir() / ("tree" + std::to_string(i));
      running.push_back(
          e.enqueue(tool_spec(strings({"tree:" + tree_file.string(), "out:ready", "hang"}), {{"pool", "download"}})));
      ASSERT_TRUE(e.wait_log(running.back(), "ready"));
      for (pid_t p : read_pids(tree_file)) pids.push_back(p);
    }
    for (int i = 0; i < 2; ++i) queued.push_back(e.enqueue(tool_spec(strings({"out:never"}), {{"pool", "download"}})));
    ASSERT_EQ(pids.size(), 6u);

    ASSERT_EQ(::kill(e.host().pid(), sig), 0);
    EXPECT_EQ(e.host().wait_exit(30s), 0);
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return gone(p); }, 10s)) << p;
    for (const auto& id : queued) EXPECT_EQ(db_row(e.data_dir() / "tasks.db", id)["status"], "canceled") << id;
    for (const auto& id : running) {
      auto row = db_row(e.data_dir() / "tasks.db", id);
      // canceling only when the wait for it ran out; the next start marks it interrupted
      EXPECT_TRUE(row["status"] == "canceled" || row["status"] == "canceling") << id << " " << row["status"];
      if (row["status"] == "canceled") {
        EXPECT_EQ(row["exit_code"], "1") << id;
      }
    }
  }
}

TEST(TaskShutdown, GivesUpOnATaskThatStaysCanceling) {
  Engine e;
  auto own = e.data_dir() / "own.pid";
  // The tool ignores SIGTERM; a process outside the task (this test) holds its output open, so
  // the task cannot finish canceling.
  auto id = e.enqueue(shell_spec("trap '' TERM; echo $$ > " + own.string() + "; echo ready; exec sleep 1000"));
  ASSERT_TRUE(e.wait_log(id, "ready"));
  auto tool_pid = read_pids(own);
  ASSERT_EQ(tool_pid.size(), 1u);
  const int holder = ::open(("/proc/" + std::to_string(tool_pid[0]) + "/fd/1").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);

  auto start = std::chrono::steady_clock::now();
  request_shutdown(e.host());
  auto code = e.host().wait_exit(20s);
  auto took = std::chrono::steady_clock::now() - start;
  ::close(holder);
  EXPECT_EQ(code, 0);
  // It gave up at 8 s rather than waiting on; above that only the program's own exit, which a
  // loaded machine slows down, is measured.
  EXPECT_GE(took, 8s);
  EXPECT_LE(took, 10s);
  EXPECT_TRUE(eventually([&] { return gone(tool_pid[0]); }, 5s));
  EXPECT_EQ(db_row(e.data_dir() / "tasks.db", id)["status"], "canceling");
}

// A grandchild of the tool that calls setsid leaves the task's process group and session; it dies
// all the same when the task is canceled, ends, or the program ends (killed, or by shutdown_app).
TEST(TaskEnds, AGrandchildThatLeftTheSessionDiesWithEveryEnd) {
  enum class End { cancel, normal_end, program_killed, shutdown };
  const std::vector<std::pair<End, const char*>> ends = {{End::cancel, "cancel"},
                                                         {End::normal_end, "normal end"},
                                                         {End::program_killed, "kill -9"},
                                                         {End::shutdown, "shutdown_app"}};
  for (const auto& [end, name] : ends) {
    SCOPED_TRACE(name);
    Engine e;
    auto pids_file = e.data_dir() / "escape.pids";
    const bool normal = end == End::normal_end;
    // At the normal end the grandchild holds no output, so the task ends when the tool does.
    auto argv = normal ? strings({"detach:" + pids_file.string(), "out:ready"})
                       : strings({"escape:" + pids_file.string(), "out:ready", "hang"});
    auto id = e.enqueue(tool_spec(argv, {{"pool", "download"}}));
    ASSERT_TRUE(e.wait_log(id, "ready"));
    auto pids = read_pids(pids_file);
    ASSERT_EQ(pids.size(), 2u);
    const pid_t escaped = pids[1];
    ASSERT_EQ(::getsid(escaped), escaped);  // it left the tool's session
    ASSERT_NE(::getsid(escaped), ::getsid(pids[0]));

    std::string status;
    switch (end) {
      case End::cancel:
        e.cancel(id);
        ASSERT_TRUE(e.wait_status(id, "canceled"));  // its output closed: the task could finish
        status = "canceled";
        break;
      case End::normal_end:
        ASSERT_TRUE(e.wait_status(id, "success"));
        status = "success";
        break;
      case End::program_killed:
        e.host().kill_hard();
        status = "running";
        break;
      case End::shutdown:
        request_shutdown(e.host());
        EXPECT_EQ(e.host().wait_exit(20s), 0);
        status = "canceled";
        break;
    }
    EXPECT_TRUE(eventually([&] { return gone(escaped) && gone(pids[0]); }, 5s)) << escaped;
    EXPECT_EQ(db_row(e.data_dir() / "tasks.db", id)["status"], status);
  }
}

}  // namespace
}  // namespace tessary::testing
