// Real child processes: exit codes, start failures, environment, output, group kills, probes,
// detached starts, and the program being killed while tools run.

#include "platform/process.hpp"
#include "platform/process_output.hpp"
#include "platform/process_probe.hpp"
#include "platform/process_spawner.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using tessary::platform::ChildProcess;
using tessary::platform::ExitStatus;
using tessary::platform::OutputMode;
using tessary::platform::ProbeOptions;
using tessary::platform::ProbeResult;
using tessary::platform::ProcessOptions;
using tessary::platform::SpawnError;

namespace {

const std::string tree_script = std::string(TESSARY_SOURCE_DIR) + "/tests/fakes/process/tree.sh";
const std::string escape_script = std::string(TESSARY_SOURCE_DIR) + "/tests/fakes/process/escape.sh";
const std::string steal_script = std::string(TESSARY_SOURCE_DIR) + "/tests/fakes/task/steal_status.py";

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tessary-process-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

ProcessOptions cmd(std::string program, std::vector<std::string> args = {}) {
  ProcessOptions o;
  o.program = std::move(program);
  o.args = std::move(args);
  return o;
}

ProcessOptions sh(const std::string& script) { return cmd("/bin/sh", {"-c", script}); }

ProcessOptions tree(const fs::path& pidfile) { return cmd("/bin/sh", {tree_script, pidfile.string()}); }

// A tool whose grandchild calls setsid; with `detach` the tool ends and the grandchild holds no
// output.
ProcessOptions escape(const fs::path& pidfile, bool detach = false) {
  std::vector<std::string> args = {escape_script, pidfile.string()};
  if (detach) args.push_back("detach");
  return cmd("/bin/sh", args);
}

ProbeOptions probe(ProcessOptions o, std::optional<std::chrono::steady_clock::duration> limit = std::nullopt,
                   std::size_t cap = std::size_t{64} << 20) {
  ProbeOptions p;
  p.process = std::move(o);
  p.time_limit = limit;
  p.output_cap = cap;
  return p;
}

ProcessOptions in_dir(ProcessOptions o, fs::path dir) {
  o.working_dir = std::move(dir);
  return o;
}

template <typename T>
T run(boost::asio::io_context& io, awaitable<T> a) {
  auto f = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
  io.restart();
  io.run();
  return f.get();
}

// A process that is gone or a zombie no one has reaped yet counts as gone.
bool gone(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!f || !std::getline(f, line)) return true;
  auto paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z' || line[paren + 2] == 'X';
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool all_gone(const std::vector<pid_t>& pids) {
  return eventually([&] {
    for (pid_t p : pids)
      if (!gone(p)) return false;
    return true;
  });
}

// "<tool pid> <grandchild pid>" written by tree.sh.
std::vector<pid_t> wait_for_pidfile(const fs::path& file) {
  std::vector<pid_t> pids;
  eventually([&] { return fs::exists(file); }, 30s);
  std::ifstream f(file);
  pid_t p;
  while (f >> p) pids.push_back(p);
  return pids;
}

pid_t pgid_of(pid_t pid) { return ::getpgid(pid); }

// The parent pid of a live process, -1 when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return -1;
  auto paren = line.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream rest(line.substr(paren + 2));
  std::string state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// Runs each test in both guard modes: the embedded guard executable and the guard inside the
// forked copy of this program (what runs when the executable cannot be started).
class GuardModes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { tessary::platform::detail::use_in_process_guard(GetParam()); }
  void TearDown() override { tessary::platform::detail::use_in_process_guard(false); }
};

std::string guard_mode_name(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "InProcessGuard" : "GuardExecutable";
}

std::set<pid_t> own_children() {
  std::set<pid_t> r;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(task.path() / "children");
    pid_t p;
    while (f >> p) r.insert(p);
  }
  return r;
}

std::string status_field(pid_t pid, const std::string& name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(name + ":", 0) == 0) {
      auto v = line.substr(name.size() + 1);
      return v.substr(v.find_first_not_of(" \t"));
    }
  return {};
}

awaitable<std::string> read_all(ChildProcess& child) {
  std::string out;
  auto pipe = child.take_stdout();
  co_await tessary::platform::read_to_end(*pipe, out, std::string::npos);
  co_return out;
}

awaitable<ExitStatus> wait(ChildProcess& child) { co_return co_await child.wait(); }

}  // namespace

// --- exit codes and start failures ----------------------------------------------------------

TEST(Process, ExitStatusOfChildren) {
  struct Case {
    std::string script;
    int code;
    int signal;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", 128 + SIGTERM, SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL, SIGKILL},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    auto child = tessary::platform::spawn_process(io.get_executor(), sh(c.script));
    ExitStatus s = run(io, wait(child));
    EXPECT_EQ(s.code, c.code) << c.script;
    EXPECT_EQ(s.signal, c.signal) << c.script;
    EXPECT_FALSE(s.terminated) << c.script;
    EXPECT_EQ(s.success(), c.code == 0) << c.script;
    ASSERT_TRUE(child.exit_status().has_value());
    EXPECT_EQ(child.exit_status()->code, c.code);
    // Waiting again gives the same status.
    EXPECT_EQ(run(io, wait(child)).code, c.code);
  }
}

TEST(Process, StartFailuresReportTheSystemErrorAndLeaveNothingBehind) {
  TempDir dir;
  const fs::path plain = dir.path / "plain.txt";
  std::ofstream(plain) << "not a program\n";
  ::chmod(plain.c_str(), 0644);
  const fs::path garbage = dir.path / "garbage";
  std::ofstream(garbage) << "\x01\x02\x03 not an executable format\n";
  ::chmod(garbage.c_str(), 0755);
  const fs::path bad_interpreter = dir.path / "bad-interpreter";
  std::ofstream(bad_interpreter) << "#!/nonexistent/interpreter\n";
  ::chmod(bad_interpreter.c_str(), 0755);

  struct Case {
    ProcessOptions options;
    std::string text;
    int os_error;
  };
  std::vector<Case> cases = {
      {cmd("/nonexistent/tessary-tool"), "No such file or directory (os error 2)", ENOENT},
      {cmd("tessary-no-such-program"), "program not found", ENOENT},
      {cmd(""), "program not found", ENOENT},
      {cmd(dir.path.string()), "Permission denied (os error 13)", EACCES},
      {cmd(plain.string()), "Permission denied (os error 13)", EACCES},
      {cmd(garbage.string()), "Exec format error (os error 8)", ENOEXEC},
      {cmd(bad_interpreter.string()), "No such file or directory (os error 2)", ENOENT},
      {in_dir(cmd("/bin/true"), dir.path / "missing"), "No such file or directory (os error 2)", ENOENT},
      {in_dir(cmd("/bin/true"), plain), "Not a directory (os error 20)", ENOTDIR},
      {cmd("/bin/echo", {std::string("a\0b", 3)}), "Invalid argument (os error 22)", EINVAL},
  };
  // A bare name is looked up in the child's PATH, not the program's.
  auto bare = cmd("sh");
  bare.path_env = dir.path.string();
  cases.push_back({bare, "program not found", ENOENT});

  boost::asio::io_context io;
  // The warden that forks every guard is a child of the program for good.
  tessary::platform::spawn_process(io.get_executor(), cmd("/bin/true")).wait_blocking();
  const pid_t warden = tessary::platform::detail::warden_pid();
  ASSERT_GT(warden, 0);
  const auto before = own_children();
  for (const auto& c : cases) {
    try {
      auto child = tessary::platform::spawn_process(io.get_executor(), c.options);
      ADD_FAILURE() << "started: " << c.options.program;
    } catch (const SpawnError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.options.program;
      EXPECT_EQ(e.os_error(), c.os_error) << c.options.program;
    }
  }
  // The guards of the failed starts are killed and reaped.
  EXPECT_TRUE(eventually([&] {
    for (pid_t p : own_children())
      if (!before.count(p)) return false;
    std::ifstream f("/proc/" + std::to_string(warden) + "/task/" + std::to_string(warden) + "/children");
    pid_t guard;
    return !(f >> guard);
  }));
  EXPECT_EQ(tessary::platform::detail::warden_pid(), warden);
}

TEST(Process, EnvironmentPathAndWorkingFolder) {
  TempDir dir;
  const fs::path tool = dir.path / "tessary-fake-tool";
  std::ofstream(tool) << "#!/bin/sh\necho \"tool in $(pwd)\"\n";
  ::chmod(tool.c_str(), 0755);
  ::setenv("TESSARY_INHERITED", "yes", 1);

  boost::asio::io_context io;
  ProcessOptions o = sh(R"x(printf '%s|%s|%s|%s' "$PATH" "$TESSARY_A" "$TESSARY_INHERITED" "$(pwd)")x");
  o.path_env = dir.path.string() + ":/usr/bin:/bin";
  o.env = {{"TESSARY_A", "1"}, {"TESSARY_A", "2"}};
  o.working_dir = dir.path;
  auto child = tessary::platform::spawn_process(io.get_executor(), o);
  EXPECT_EQ(run(io, read_all(child)), dir.path.string() + ":/usr/bin:/bin|2|yes|" + fs::canonical(dir.path).string());
  EXPECT_EQ(run(io, wait(child)).code, 0);

  // A bare name found through the replaced PATH; relative entries count from the working folder.
  ProcessOptions bare = cmd("tessary-fake-tool");
  bare.path_env = "bin-missing:.:/usr/bin:/bin";
  bare.working_dir = dir.path;
  auto found = tessary::platform::spawn_process(io.get_executor(), bare);
  EXPECT_EQ(run(io, read_all(found)), "tool in " + fs::canonical(dir.path).string() + "\n");
  EXPECT_EQ(run(io, wait(found)).code, 0);
}

TEST(Process, ChildStartsCleanInItsOwnGroup) {
  // Something the child must not inherit: a descriptor without close-on-exec, an ignored signal.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  auto old_term = ::signal(SIGTERM, SIG_IGN);

  boost::asio::io_context io;
  auto other = tessary::platform::spawn_process(io.get_executor(), cmd("/bin/sleep", {"1000"}));
  auto child = tessary::platform::spawn_process(io.get_executor(), cmd("/bin/sleep", {"1000"}));
  ::signal(SIGTERM, old_term);
  ::close(leaked);

  // The tool may briefly open files of its own at start (locale data): a leaked descriptor stays.
  std::set<std::string> fds;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fds.clear();
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd"))
      fds.insert(e.path().filename().string());
    if (fds.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/fd/0"), "/dev/null");
  EXPECT_EQ(status_field(child.pid(), "SigBlk"), "0000000000000000");
  EXPECT_EQ(status_field(child.pid(), "SigIgn"), "0000000000000000");

  // Its own group, distinct from ours and from the other child's; its parent is its guard, a
  // child subreaper in a group of its own.
  EXPECT_EQ(pgid_of(child.pid()), child.group().id());
  EXPECT_EQ(child.group().id(), child.pid());
  EXPECT_NE(child.group().id(), ::getpgrp());
  EXPECT_NE(child.group().id(), other.group().id());
  const pid_t guard = child.group().guard_pid();
  EXPECT_EQ(parent_of(child.pid()), guard);
  EXPECT_EQ(pgid_of(guard), guard);
  EXPECT_NE(guard, other.group().guard_pid());

  ::kill(child.pid(), SIGTERM);
  EXPECT_EQ(run(io, wait(child)).signal, SIGTERM);
}

TEST(Process, StandardInputReadsEmpty) {
  boost::asio::io_context io;
  auto child = tessary::platform::spawn_process(io.get_executor(), cmd("/bin/cat"));
  EXPECT_EQ(run(io, read_all(child)), "");
  EXPECT_EQ(run(io, wait(child)).code, 0);
}

// --- output ---------------------------------------------------------------------------------

TEST(Process, LargeOutputOnBothStreamsAtOnce) {
  using namespace boost::asio::experimental::awaitable_operators;
  constexpr int lines = 200000;
  boost::asio::io_context io;
  auto child = tessary::platform::spawn_process(
      io.get_executor(),
      sh("yes 0123456789abcdefghij | head -n 200000 & yes err-line | head -n 200000 >&2; wait; printf tail"));
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  ASSERT_TRUE(out && err);
  EXPECT_FALSE(child.take_stdout().has_value());

  int out_lines = 0, err_lines = 0, bad = 0;
  std::string last;
  auto on_out = [&](std::string_view l) {
    ++out_lines;
    if (l != "0123456789abcdefghij") last = l;
  };
  auto on_err = [&](std::string_view l) {
    ++err_lines;
    bad += l != "err-line";
  };
  run(io, [&]() -> awaitable<void> {
    co_await (tessary::platform::read_lines(*out, on_out) && tessary::platform::read_lines(*err, on_err));
  }());
  EXPECT_EQ(out_lines, lines + 1);
  EXPECT_EQ(last, "tail");  // the unterminated last piece
  EXPECT_EQ(err_lines, lines);
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(run(io, wait(child)).code, 0);
}

TEST(Process, LinesKeepInnerCarriageReturns) {
  boost::asio::io_context io;
  auto child = tessary::platform::spawn_process(io.get_executor(), sh(R"x(printf 'a\r\r\n\r\n10%%\r20%%\r30%%\nb')x"));
  auto out = child.take_stdout();
  std::vector<std::string> lines;
  run(io, tessary::platform::read_lines(
              *out, [&](std::string_view l) { lines.emplace_back(tessary::platform::strip_line_end(l)); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "10%\r20%\r30%", "b"}));
  run(io, wait(child));
}

// --- terminate, release, exit ---------------------------------------------------------------

TEST(Process, TerminateKillsTheWholeGroupAndReportsTheGivenCode) {
  TempDir dir;
  boost::asio::io_context io;
  auto child = tessary::platform::spawn_process(io.get_executor(), tree(dir.path / "pids"));
  auto pids = wait_for_pidfile(dir.path / "pids");
  ASSERT_EQ(pids.size(), 2u);
  ASSERT_EQ(pids[0], child.pid());
  ASSERT_FALSE(gone(pids[1]));
  const pid_t guard = child.group().guard_pid();

  auto job = child.group();  // a second holder, as the task hub keeps one
  job.terminate(1);
  EXPECT_TRUE(job.terminated());
  // The grandchild held the pipe too: the output ends only because it died as well.
  EXPECT_EQ(run(io, read_all(child)), "ready\n");
  ExitStatus s = run(io, wait(child));
  EXPECT_EQ(s.code, 1);
  EXPECT_TRUE(s.terminated);
  EXPECT_EQ(s.signal, SIGKILL);
  EXPECT_TRUE(all_gone({pids[1]}));
  // The guard stays while a handle is held, and ends (reaped) when the last one goes.
  EXPECT_FALSE(gone(guard));
  child = tessary::platform::spawn_process(io.get_executor(), sh("exit 0"));
  job = {};
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(guard)); }));
  run(io, wait(child));
}

TEST(Process, DroppingAnUnwaitedChildKillsItsGroup) {
  TempDir dir;
  boost::asio::io_context io;
  std::vector<pid_t> pids;
  tessary::platform::ProcessGroup job;
  {
    auto child = tessary::platform::spawn_process(io.get_executor(), tree(dir.path / "pids"));
    job = child.group();
    pids = wait_for_pidfile(dir.path / "pids");
    ASSERT_EQ(pids.size(), 2u);
  }
  EXPECT_TRUE(all_gone(pids));
  // The group handle still held keeps its guard.
  const auto guard_entry = "/proc/" + std::to_string(job.guard_pid());
  EXPECT_FALSE(gone(job.guard_pid()));
  job = {};
  EXPECT_TRUE(eventually([&] { return !fs::exists(guard_entry); }));
}

TEST(Process, ReleasingTheLastGroupHandleKillsWhatTheToolLeftRunning) {
  boost::asio::io_context io;
  auto child = tessary::platform::spawn_process(io.get_executor(), sh("sleep 1000 >/dev/null 2>&1 & echo $!"));
  const std::string out = run(io, read_all(child));
  const pid_t orphan = std::stoi(out);
  EXPECT_EQ(run(io, wait(child)).code, 0);
  const pid_t guard = child.group().guard_pid();
  EXPECT_FALSE(gone(orphan));  // a waited child does not take its group with it
  EXPECT_TRUE(eventually([&] { return parent_of(orphan) == guard; }));        // re-parented to the guard
  child = tessary::platform::spawn_process(io.get_executor(), sh("exit 0"));  // releases the old one
  EXPECT_TRUE(all_gone({orphan, guard}));
  run(io, wait(child));
}

TEST(Process, KillAllProcessGroupsReachesEveryLiveGroup) {
  boost::asio::io_context io;
  auto a = tessary::platform::spawn_process(io.get_executor(), cmd("/bin/sleep", {"1000"}));
  auto b = tessary::platform::spawn_process(io.get_executor(), cmd("/bin/sleep", {"1000"}));
  tessary::platform::kill_all_process_groups();
  EXPECT_EQ(a.wait_blocking().signal, SIGKILL);
  EXPECT_EQ(b.wait_blocking().signal, SIGKILL);
}

TEST(Process, WaitForGivesUpWithoutKilling) {
  boost::asio::io_context io;
  auto child = tessary::platform::spawn_process(io.get_executor(), cmd("/bin/sleep", {"1000"}));
  auto r = run(io, child.wait_for(100ms));
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(gone(child.pid()));
  child.terminate(1);
  auto done = run(io, child.wait_for(60s));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->code, 1);

  // The callback form.
  auto quick = tessary::platform::spawn_process(io.get_executor(), sh("exit 7"));
  auto f = quick.async_wait(boost::asio::use_future);
  io.restart();
  io.run();
  EXPECT_EQ(f.get().code, 7);
}

// --- probes ---------------------------------------------------------------------------------

TEST(Probe, CapturesBothOutputsAndTheExitCode) {
  boost::asio::io_context io;
  auto r = run(io, tessary::platform::run_probe(probe(sh("echo out; echo err >&2; exit 4"), 60s)));
  EXPECT_EQ(r.outcome, ProbeResult::Outcome::exited);
  EXPECT_EQ(r.status.code, 4);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");

  auto big = run(io, tessary::platform::run_probe(probe(sh("yes | head -c 3000000"), std::nullopt, 1000)));
  EXPECT_EQ(big.outcome, ProbeResult::Outcome::exited);
  EXPECT_EQ(big.status.code, 0);
  EXPECT_EQ(big.out.size(), 1000u);
  EXPECT_TRUE(big.out_truncated);
  EXPECT_FALSE(big.err_truncated);

  auto missing = run(io, tessary::platform::run_probe(probe(cmd("tessary-no-such-program"), 60s)));
  EXPECT_EQ(missing.outcome, ProbeResult::Outcome::launch_failed);
  EXPECT_EQ(missing.error, "program not found");
}

TEST(Probe, TimeOutKillsTheGroup) {
  TempDir dir;
  boost::asio::io_context io;
  auto r = run(io, tessary::platform::run_probe(probe(tree(dir.path / "pids"), 2s)));
  EXPECT_EQ(r.outcome, ProbeResult::Outcome::timed_out);
  EXPECT_EQ(r.out, "ready\n");
  auto pids = wait_for_pidfile(dir.path / "pids");
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(all_gone(pids));
}

TEST(Probe, CancelledProbeKillsTheGroup) {
  TempDir dir;
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  auto f =
      tessary::platform::async_run_probe(io.get_executor(), probe(tree(dir.path / "pids")),
                                         boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
  std::thread runner([&] { io.run(); });
  auto pids = wait_for_pidfile(dir.path / "pids");
  boost::asio::post(io, [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  EXPECT_THROW(f.get(), boost::system::system_error);  // cancelled
  runner.join();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(all_gone(pids));
}

TEST(Probe, DestroyedRuntimeKillsTheGroup) {
  TempDir dir;
  std::vector<pid_t> pids;
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, tessary::platform::run_probe(probe(tree(dir.path / "pids"))), boost::asio::detached);
    std::thread runner([&] { io.run(); });
    pids = wait_for_pidfile(dir.path / "pids");
    io.stop();
    runner.join();
  }
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(all_gone(pids));
}

// --- detached -------------------------------------------------------------------------------

TEST(Detached, OutlivesGroupsAndIsReapedWhenReleased) {
  boost::asio::io_context io;
  pid_t pid;
  {
    auto d = tessary::platform::start_detached(io.get_executor(), cmd("/bin/sleep", {"1000"}));
    pid = d.pid();
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(pgid_of(pid), pid);
    tessary::platform::kill_all_process_groups();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(gone(pid));
  }
  EXPECT_FALSE(gone(pid));  // released, not killed
  ::kill(pid, SIGKILL);
  // Reaped in the background: no zombie is left.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));

  auto e = tessary::platform::start_detached(io.get_executor(), sh("exit 5"));
  EXPECT_EQ(e.wait_blocking().code, 5);
}

// --- a grandchild that leaves the session ----------------------------------------------------

class EscapingGrandchild : public GuardModes {};

// A tool's grandchild that called setsid is in neither the tool's group nor its session; it dies
// with every end of the job all the same.
TEST_P(EscapingGrandchild, DiesWithEveryEndOfTheJob) {
  enum class End { terminate, drop_unwaited, release_after_normal_end, kill_all_groups };
  const std::vector<std::pair<End, const char*>> ends = {{End::terminate, "terminate"},
                                                         {End::drop_unwaited, "drop unwaited"},
                                                         {End::release_after_normal_end, "release after the end"},
                                                         {End::kill_all_groups, "kill all groups"}};
  boost::asio::io_context io;
  for (const auto& [end, name] : ends) {
    SCOPED_TRACE(name);
    TempDir dir;
    const bool detach = end == End::release_after_normal_end;
    std::optional<ChildProcess> child(
        tessary::platform::spawn_process(io.get_executor(), escape(dir.path / "pids", detach)));
    auto pids = wait_for_pidfile(dir.path / "pids");
    ASSERT_EQ(pids.size(), 2u);
    const pid_t escaped = pids[1];
    ASSERT_EQ(::getsid(escaped), escaped);  // it left the session
    ASSERT_NE(pgid_of(escaped), child->group().id());
    const pid_t guard = child->group().guard_pid();
    // The guard runs the small embedded executable, unless told to stay in the forked copy. (Its
    // executable's link cannot be read: the guard is not dumpable.)
    std::string command_line;
    std::getline(std::ifstream("/proc/" + std::to_string(guard) + "/cmdline"), command_line, '\0');
    EXPECT_EQ(command_line == "tessary-process-guard", !GetParam()) << command_line;

    switch (end) {
      case End::terminate: {
        child->terminate(1);
        // The grandchild held the output: it ends only because the grandchild died too.
        EXPECT_EQ(run(io, read_all(*child)), "ready\n");
        EXPECT_EQ(run(io, wait(*child)).code, 1);
        break;
      }
      case End::drop_unwaited:
        child.reset();
        break;
      case End::release_after_normal_end: {
        EXPECT_EQ(run(io, read_all(*child)), "ready\n");
        EXPECT_EQ(run(io, wait(*child)).code, 0);
        EXPECT_FALSE(gone(escaped));  // the job lasts as long as its handles
        EXPECT_TRUE(eventually([&] { return parent_of(escaped) == guard; }));
        child.reset();
        break;
      }
      case End::kill_all_groups:
        tessary::platform::kill_all_process_groups();
        EXPECT_EQ(run(io, wait(*child)).signal, SIGKILL);
        break;
    }
    EXPECT_TRUE(all_gone({escaped, pids[0]})) << escaped;
    child.reset();
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(guard)); }));
  }
}

INSTANTIATE_TEST_SUITE_P(Guards, EscapingGrandchild, ::testing::Bool(), guard_mode_name);

// --- a guard that fails ----------------------------------------------------------------------

class FailingGuard : public GuardModes {};

// The guard of a child fails: it is killed, stopped by the child (with or without the warden), or
// its status socket is taken by the child and fed made-up statuses. The program holds the line all
// the same: the wait ends with what really happened, and not one process of the child is left (the
// warden kills what a dead guard held; the program ends what a stopped guard holds).
TEST_P(FailingGuard, TheWaitEndsAndNoProcessIsLeft) {
  using Reason = tessary::platform::GuardLost::Reason;
  enum class Fault { killed, stopped_then_exit, warden_killed_then_stopped, stopped_then_terminate, status_forged };
  struct Case {
    Fault fault;
    const char* name;
    const char* script;  // $1: the pid file ("<tool> <grandchild>"), $2: the file to wait for
    std::optional<Reason> lost;
    int code;  // when not lost
  };
  // The grandchild leaves the child's session and holds its output.
  const std::string start =
      "setsid sleep 1000 & echo \"$$ $!\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"; "
      "while [ ! -e \"$2\" ]; do sleep 0.02; done; ";
  const std::vector<Case> cases = {
      {Fault::killed, "guard killed", "exec sleep 1000", Reason::ended, 0},
      {Fault::stopped_then_exit, "guard stopped by the child, which ends", "kill -STOP $PPID; exit 0", Reason::stopped,
       0},
      // nothing above the guard takes in what it holds: this program ends it (the guard is stopped
      // once it has a new parent; stopped before, the kernel would wake it, its group orphaned)
      {Fault::warden_killed_then_stopped, "warden killed and guard stopped by the child, which ends",
       "w=$(cut -d' ' -f4 /proc/$PPID/stat); kill -KILL $w; "
       "while [ $(cut -d' ' -f4 /proc/$PPID/stat) = $w ]; do sleep 0.01; done; kill -STOP $PPID; exit 0",
       Reason::stopped, 0},
      {Fault::stopped_then_terminate, "guard stopped by the child, then terminate", "kill -STOP $PPID; exec sleep 1000",
       std::nullopt, 1},
      {Fault::status_forged, "child takes the guard's status socket and writes made-up statuses there",
       "python3 \"$3\" $PPID \"$1.report\"; exec 1>&- 2>&-; exit 7", std::nullopt, 7},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path pidfile = dir.path / "pids", go = dir.path / "go";
    auto child = tessary::platform::spawn_process(
        io.get_executor(), cmd("/bin/sh", {"-c", start + c.script, "sh", pidfile.string(), go.string(), steal_script}));
    auto pids = wait_for_pidfile(pidfile);
    ASSERT_EQ(pids.size(), 2u);
    const pid_t guard = child.group().guard_pid();
    ASSERT_EQ(parent_of(pids[0]), guard);
    ASSERT_TRUE(eventually([&] { return ::getsid(pids[1]) == pids[1]; }));  // it left the session
    pids.push_back(guard);
    std::ofstream(go) << "";

    if (c.fault == Fault::killed) {
      ASSERT_EQ(::kill(guard, SIGKILL), 0);
    }
    if (c.fault == Fault::stopped_then_terminate) {
      ASSERT_TRUE(eventually([&] { return status_field(guard, "State").rfind('T', 0) == 0; }));
      child.terminate(1);
    }
    if (c.lost) {
      try {
        run(io, wait(child));
        ADD_FAILURE() << "the wait ended without the guard";
      } catch (const tessary::platform::GuardLost& e) {
        EXPECT_EQ(e.reason(), *c.lost);
        EXPECT_EQ(e.code().value(), ECHILD);
      }
      // Asked again, the wait says the same.
      EXPECT_THROW(child.wait_blocking(), tessary::platform::GuardLost);
    } else {
      ExitStatus s = run(io, wait(child));
      EXPECT_EQ(s.code, c.code);
      EXPECT_EQ(s.terminated, c.fault == Fault::stopped_then_terminate);
      child = tessary::platform::spawn_process(io.get_executor(), sh("exit 0"));  // releases the job
      run(io, wait(child));
    }
    EXPECT_TRUE(all_gone(pids));
    for (pid_t p : pids) EXPECT_TRUE(gone(p)) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Guards, FailingGuard, ::testing::Bool(), guard_mode_name);

// The warden forks every guard: its own group, the program's child, and gone with the program
// (next test); when it is killed the next start brings up another.
TEST_P(FailingGuard, AKilledWardenIsReplaced) {
  boost::asio::io_context io;
  auto first = tessary::platform::spawn_process(io.get_executor(), cmd("/bin/sleep", {"1000"}));
  const pid_t warden = tessary::platform::detail::warden_pid();
  ASSERT_GT(warden, 0);
  EXPECT_EQ(parent_of(first.group().guard_pid()), warden);
  EXPECT_EQ(parent_of(warden), ::getpid());
  EXPECT_EQ(pgid_of(warden), warden);
  ASSERT_EQ(::kill(warden, SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(warden)); }));  // reaped
  // Its guards go on: the job still ends on terminate.
  first.terminate(1);
  EXPECT_EQ(run(io, wait(first)).code, 1);
  auto second = tessary::platform::spawn_process(io.get_executor(), sh("exit 3"));
  EXPECT_NE(tessary::platform::detail::warden_pid(), warden);
  EXPECT_EQ(run(io, wait(second)).code, 3);
}

// --- the program killed while tools run -----------------------------------------------------

// Runs only inside the helper process started by the next test.
TEST(ProcessKillHelper, SpawnThenHang) {
  const char* dir = std::getenv("TESSARY_PROCESS_HELPER_DIR");
  if (dir == nullptr) GTEST_SKIP() << "helper of KillingTheProgramLeavesNoToolProcess";
  if (std::getenv("TESSARY_PROCESS_HELPER_IN_PROCESS") != nullptr)
    tessary::platform::detail::use_in_process_guard(true);
  boost::asio::io_context io;
  auto task = tessary::platform::spawn_process(io.get_executor(), tree(fs::path(dir) / "task"));
  auto escaping = tessary::platform::spawn_process(io.get_executor(), escape(fs::path(dir) / "escape"));
  boost::asio::co_spawn(io, tessary::platform::run_probe(probe(tree(fs::path(dir) / "probe"))), boost::asio::detached);
  // Spawned from a thread that then ends: the child must outlive that thread.
  std::thread([&] {
    new ChildProcess(tessary::platform::spawn_process(io.get_executor(), tree(fs::path(dir) / "thread")));
  }).join();
  std::this_thread::sleep_for(300ms);
  std::ofstream(fs::path(dir) / "thread-done") << "1";
  std::thread runner([&] { io.run(); });
  runner.detach();
  for (;;) ::pause();
}

class ProcessLifetime : public GuardModes {};

TEST_P(ProcessLifetime, KillingTheProgramWithSigkillLeavesNoToolProcess) {
  TempDir dir;
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
  env_s.push_back("TESSARY_PROCESS_HELPER_DIR=" + dir.path.string());
  if (GetParam()) env_s.push_back("TESSARY_PROCESS_HELPER_IN_PROCESS=1");
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=ProcessKillHelper.SpawnThenHang";
  char* argv[] = {self.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t helper;
  ASSERT_EQ(::posix_spawn(&helper, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::vector<pid_t> pids;
  for (const char* name : {"task", "probe", "thread", "escape"}) {
    auto some = wait_for_pidfile(dir.path / name);
    ASSERT_EQ(some.size(), 2u) << name;
    pids.push_back(parent_of(some[0]));  // the guard
    pids.insert(pids.end(), some.begin(), some.end());
  }
  // The escaping grandchild really left the tool's session.
  const pid_t escaped = pids.back();
  ASSERT_EQ(::getsid(escaped), escaped);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path / "thread-done"); }, 30s));
  for (pid_t p : pids) ASSERT_FALSE(gone(p));

  ::kill(helper, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(all_gone(pids));
  for (pid_t p : pids) EXPECT_TRUE(gone(p)) << p;
}

INSTANTIATE_TEST_SUITE_P(Guards, ProcessLifetime, ::testing::Bool(), guard_mode_name);
