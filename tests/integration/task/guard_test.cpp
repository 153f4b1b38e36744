// A task whose process guard fails (killed, stopped by its own tool, with or without the warden)
// ends all the same: no process of it survives, it does not stay active, its pool slot is free and
// its failure reason says why. A tool that takes a guard's status socket forges no status.
#include <signal.h>

#include <algorithm>
#include <sstream>

#include "engine_support.hpp"

namespace tessary::testing {
namespace {

json::Value tool_spec(std::vector<std::string> args) {
  json::Array argv;
  for (auto& a : args) argv.emplace_back(std::move(a));
  return json::object({{"program", fake_tool()},
                       {"tool", "faketool"},
                       {"title", "fake"},
                       {"pool", "download"},
                       {"argv", json::Value(std::move(argv))}});
}

// The state letter and the parent of a live process ('\0' and -1 when it is gone).
std::pair<char, pid_t> state_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return {'\0', -1};
  auto paren = line.rfind(')');
  if (paren == std::string::npos) return {'\0', -1};
  std::istringstream rest(line.substr(paren + 2));
  char state = '\0';
  pid_t ppid = -1;
  rest >> state >> ppid;
  return {state, ppid};
}

void request_shutdown(Headless& h) {
  try {
    h.invoke("shutdown_app");  // the program may end before it answers
  } catch (...) {
  }
}

std::vector<std::string> system_lines(Engine& e, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& f : e.events(id))
    if (type_of(f) == "log" && data_of(f).find("stream")->as_string() == "system")
      out.push_back(data_of(f).find("line")->as_string());
  return out;
}

const std::string kGuardEnded = "The task's process guard ended unexpectedly; every process of the task has been ended";
const std::string kGuardStopped =
    "The task's process guard stopped answering; it has been ended with every process of the task";

TEST(TaskGuard, AFailingGuardEndsItsTaskAndLeavesNoProcessBehind) {
  enum class Fault {
    killed,
    killed_then_canceled,
    killed_then_shutdown,
    stopped_then_exit,
    stopped_then_canceled,
    stopped_then_shutdown,
    warden_killed_then_stopped,
    stopped_then_program_killed,
  };
  struct Case {
    Fault fault;
    const char* name;
    std::vector<std::string> statuses;  // the task ends in one of these
    std::optional<std::string> note;    // the system line that says why
  };
  const std::vector<Case> cases = {
      {Fault::killed, "guard killed", {"failed"}, kGuardEnded},
      {Fault::killed_then_canceled, "guard killed, then task_cancel", {"failed", "canceled"}, std::nullopt},
      {Fault::killed_then_shutdown, "guard killed, then shutdown_app", {"failed", "canceled"}, std::nullopt},
      {Fault::stopped_then_exit, "guard stopped by its tool, which ends", {"failed"}, kGuardStopped},
      {Fault::stopped_then_canceled, "guard stopped by its tool, then task_cancel", {"canceled"}, std::nullopt},
      {Fault::stopped_then_shutdown, "guard stopped by its tool, then shutdown_app", {"canceled"}, std::nullopt},
      {Fault::warden_killed_then_stopped,
       "warden killed and guard stopped by the tool, which ends",
       {"failed"},
       kGuardStopped},
      // the warden kills what the stopped guard held; the row is marked at the next start
      {Fault::stopped_then_program_killed,
       "guard stopped by its tool, then the program killed",
       {"running"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    const fs::path tree = e.data_dir() / "tree.pids", escape = e.data_dir() / "escape.pids";
    const fs::path go = e.data_dir() / "go";  // the tool goes on once its guard is known
    // Two grandchildren that hold the task's output: one in the tool's group, one that left its
    // session.
    std::vector<std::string> args = {"tree:" + tree.string(), "escape:" + escape.string(), "out:ready"};
    switch (c.fault) {
      case Fault::stopped_then_exit:
        args.insert(args.end(), {"awaitfile:" + go.string(), "stopguard", "exit:0"});
        break;
      case Fault::warden_killed_then_stopped:
        args.insert(args.end(), {"awaitfile:" + go.string(), "killwarden", "stopguard", "exit:0"});
        break;
      case Fault::stopped_then_canceled:
      case Fault::stopped_then_shutdown:
      case Fault::stopped_then_program_killed:
        args.insert(args.end(), {"awaitfile:" + go.string(), "stopguard", "hang"});
        break;
      default:
        args.push_back("hang");
    }
    const auto id = e.enqueue(tool_spec(args));
    ASSERT_TRUE(e.wait_log(id, "ready"));
    std::vector<pid_t> pids = read_pids(tree);
    ASSERT_EQ(pids.size(), 2u);
    const auto escaped = read_pids(escape);
    ASSERT_EQ(escaped.size(), 2u);
    pids.push_back(escaped[1]);
    const pid_t guard = state_of(pids[0]).second;
    ASSERT_GT(guard, 1);
    pids.push_back(guard);
    std::ofstream(go) << "";

    bool shut_down = false, program_killed = false;
    switch (c.fault) {
      case Fault::killed:
        ASSERT_EQ(::kill(guard, SIGKILL), 0);
        break;
      case Fault::killed_then_canceled:
        ASSERT_EQ(::kill(guard, SIGKILL), 0);
        e.cancel(id);
        break;
      case Fault::killed_then_shutdown:
        ASSERT_EQ(::kill(guard, SIGKILL), 0);
        request_shutdown(e.host());
        shut_down = true;
        break;
      case Fault::stopped_then_canceled:
        ASSERT_TRUE(eventually([&] { return state_of(guard).first == 'T'; }));
        e.cancel(id);
        break;
      case Fault::stopped_then_shutdown:
        ASSERT_TRUE(eventually([&] { return state_of(guard).first == 'T'; }));
        request_shutdown(e.host());
        shut_down = true;
        break;
      case Fault::stopped_then_program_killed:
        ASSERT_TRUE(eventually([&] { return state_of(guard).first == 'T'; }));
        e.host().kill_hard();
        program_killed = true;
        break;
      default:
        break;
    }

    std::string status;
    if (shut_down || program_killed) {
      if (shut_down) {
        EXPECT_EQ(e.host().wait_exit(20s), 0);
      }
      status = db_row(e.data_dir() / "tasks.db", id)["status"];
    } else {
      auto ended = e.host().wait_event(
          [&](const json::Value& f) {
            if (!f.find("payload") || type_of(f) != "changed" || task_of(f) != id) return false;
            auto s = data_of(f).find("status")->as_string();
            return s != "queued" && s != "running" && s != "canceling";
          },
          30s);
      ASSERT_TRUE(ended) << "the task stayed active";
      status = data_of(*ended).find("status")->as_string();
      if (c.note) {
        EXPECT_EQ(system_lines(e, id), std::vector<std::string>{*c.note});
        // the reason is the lost guard, not the tool's last line ("ready")
        EXPECT_EQ(data_of(*ended).find("failureReason")->as_string(), *c.note);
      }
      EXPECT_TRUE(eventually([&] { return db_row(e.data_dir() / "tasks.db", id)["status"] == status; }));
      if (c.note) {
        EXPECT_EQ(db_row(e.data_dir() / "tasks.db", id)["failure_reason"], *c.note);
      }
    }
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end()) << status;

    // Not one process of the task is left.
    EXPECT_TRUE(eventually([&] { return std::all_of(pids.begin(), pids.end(), gone); }, 10s));
    for (pid_t p : pids) EXPECT_TRUE(gone(p)) << p;
    if (shut_down || program_killed) continue;

    // Every slot of the download pool is free again.
    std::vector<std::string> fill;
    for (int i = 0; i < 3; ++i) fill.push_back(e.enqueue(tool_spec({"hang"})));
    for (const auto& f : fill) EXPECT_TRUE(e.wait_status(f, "running"));
  }
}

// A tool takes the status socket of its own guard and of another task's guard (pidfd_getfd) and
// writes made-up statuses there first: both tasks are recorded as they really ended. Without the
// ptrace privilege it cannot take a descriptor of the warden or of any guard at all.
TEST(TaskGuard, AToolThatTakesTheGuardsStatusSocketForgesNothing) {
  Engine e;
  const fs::path go = e.data_dir() / "go", report = e.data_dir() / "report";
  const auto other = e.enqueue(tool_spec({"out:ready", "awaitfile:" + go.string(), "exit:3"}));
  ASSERT_TRUE(e.wait_log(other, "ready"));
  const auto attacker = e.enqueue(tool_spec({"steal:" + report.string(), "err:ERROR: nothing done", "exit:5"}));

  auto attacker_done = e.wait_status(attacker, "failed");
  ASSERT_TRUE(attacker_done) << "the attacker's run was not recorded as failed";
  EXPECT_EQ(json::to_string(*attacker_done->find("exitCode")), "5");
  std::ofstream(go) << "";
  auto other_done = e.wait_status(other, "failed");
  ASSERT_TRUE(other_done) << "the other task was not recorded as failed";
  EXPECT_EQ(json::to_string(*other_done->find("exitCode")), "3");
  for (const auto& id : {attacker, other}) {
    auto row = db_row(e.data_dir() / "tasks.db", id);
    EXPECT_EQ(row["status"], "failed") << id;
  }

  std::ifstream f(report);
  std::vector<std::string> tried;
  for (std::string line; std::getline(f, line);) tried.push_back(line);
  ASSERT_FALSE(tried.empty());
  EXPECT_EQ(tried.back().rfind("forged ", 0), 0u) << tried.back();
  tried.pop_back();
  std::size_t guards = 0;
  for (const auto& line : tried) {
    EXPECT_TRUE(line.size() > 8 && line.substr(line.size() - 8) == " refused") << line;
    guards += line.rfind("guard ", 0) == 0;
  }
  EXPECT_EQ(tried.size(), guards + 1) << "the warden was not tried";
  EXPECT_EQ(guards, 2u);
}

}  // namespace
}  // namespace tessary::testing
