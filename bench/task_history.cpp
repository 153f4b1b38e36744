// History at size: "tasks_snapshot" of 10,000 stored tasks through the command layer (again, and
// the first one after start, which reads every row) and through the test host (a keep-alive
// connection, the whole answer read), each against `sqlite3 -json` of the same table run in turn
// with it (`ratio` is the snapshot's mean over sqlite3's); every answer in the test host's first
// two seconds; and the test host's start-up (to its ready line) with 10,000 stored tasks against
// start-up with none.
//
//   build/bench/bench_task_history --benchmark_counters_tabular=true
//   TESSARY_HEADLESS=/other/build/tessary-headless build/bench/bench_task_history   (another build's host)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "core/task/events.hpp"
#include "core/task/hub.hpp"
#include "core/task/store.hpp"
#include "runtime/context.hpp"

extern char** environ;

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// the smoke run in CI (TESSARY_BENCH_SMOKE) only checks that it runs to its end
const std::size_t kTasks = std::getenv("TESSARY_BENCH_SMOKE") ? 200 : 10'000;

// A finished task as the features store them: media commands with their own argv, downloads with
// a form intent.
task::TaskRecord stored_task(std::size_t i, const task::Timestamp& now) {
  task::TaskRecord r;
  r.id = fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i * 7919);
  r.created_at = task::Timestamp{now.seconds - static_cast<std::int64_t>(i * 97 % 1'000'000),
                                 static_cast<std::uint32_t>(i * 1'000'003 % 1'000'000'000)};
  r.started_at = task::Timestamp{r.created_at.seconds + 1, 0};
  r.finished_at = task::Timestamp{r.created_at.seconds + 40, 250'000'000};
  r.status = i % 10 == 3 ? task::TaskStatus::failed : task::TaskStatus::success;
  r.exit_code = r.status == task::TaskStatus::success ? 0 : 1;
  r.working_dir = "/home/user/Downloads/Tessary";
  r.log_path = fmt::format("/home/user/.local/share/tessary/logs/{}.log", r.id);
  if (i % 2 == 0) {
    r.feature = task::Feature::media;
    r.pool = task::Pool::local;
    r.tool = "ffmpeg";
    r.tool_version = "5.1.6";
    r.title = fmt::format("Convert holiday \"{}\".mkv", i);
    r.argv_redacted = {"-hide_banner",
                       "-y",
                       "-i",
                       fmt::format("/home/user/Videos/holiday \"{}\".mkv", i),
                       "-c:v",
                       "libx264",
                       "-crf",
                       "23",
                       "-c:a",
                       "aac",
                       fmt::format("/home/user/Videos/holiday {}.mp4", i)};
    r.output_paths = {fmt::format("/home/user/Videos/holiday {}.mp4", i)};
    r.intent = task::TaskIntent::manual(r.argv_redacted);
  } else {
    r.feature = task::Feature::network;
    r.pool = task::Pool::download;
    r.tool = "yt-dlp";
    r.tool_version = "2023.03.04";
    r.title = fmt::format("https://www.example.com/watch?v=clip{}", i);
    r.argv_redacted = {"--newline",
                       "-f",
                       "bv*+ba/b",
                       "-o",
                       "%(title)s.%(ext)s",
                       "--proxy",
                       "http://***@proxy:8080",
                       fmt::format("https://www.example.com/watch?v=clip{}", i)};
    r.output_paths = {"/home/user/Downloads/Tessary"};
    r.intent = task::TaskIntent::form(json::object({{"url", fmt::format("https://www.example.com/watch?v=clip{}", i)},
                                                    {"format", "best"},
                                                    {"subtitles", json::Array{"en", "zh-Hans"}},
                                                    {"rateLimit", nullptr},
                                                    {"retries", 3},
                                                    {"cookies", "***"}}));
  }
  return r;
}

void fill_store(const fs::path& db_path) {
  auto store = task::open_task_store(db_path).value();
  auto now = task::Timestamp::now();
  // A store that cannot be filled would measure nothing.
  auto must = [](const auto& stored) {
    if (!stored.ok()) throw std::runtime_error("filling the task store failed: " + stored.error());
  };
  must(store->execute_for_test("BEGIN"));
  for (std::size_t i = 0; i < kTasks; ++i) must(store->upsert_task(stored_task(i, now)));
  must(store->execute_for_test("COMMIT"));
}

struct Fixture {
  fs::path dir;
  fs::path db;
  Fixture() {
    char tmpl[] = "/tmp/tessary-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    db = dir / "tasks.db";
    fill_store(db);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a program with its standard output on the null device; false when it cannot run or fails.
bool run_quiet(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `sqlite3 -json` of every stored row to the null device; seconds, or nothing when it cannot run.
std::optional<double> sqlite3_json_seconds() {
  static const bool installed = run_quiet({"sqlite3", "-version"});
  if (!installed) return std::nullopt;
  auto start = std::chrono::steady_clock::now();
  if (!run_quiet({"sqlite3", "-json", fixture().db.string(), "SELECT * FROM tasks"})) return std::nullopt;
  return seconds_since(start);
}

// Sums a measured figure against sqlite3's, run in turn with it so that a busy machine weighs on
// both alike.
struct AgainstSqlite3 {
  double ours = 0, theirs = 0;
  std::size_t runs = 0;
  bool baseline = true;

  void add(double ours_seconds) {
    ours += ours_seconds;
    ++runs;
    if (!baseline) return;
    if (auto t = sqlite3_json_seconds()) theirs += *t;
    else baseline = false;
  }
  void report(benchmark::State& state) const {
    if (runs == 0) return;
    state.counters["ms"] = ours / static_cast<double>(runs) * 1000;
    if (!baseline || theirs <= 0) return;
    state.counters["sqlite3_ms"] = theirs / static_cast<double>(runs) * 1000;
    state.counters["ratio"] = ours / theirs;
  }
};

// An application with the task hub over the stored tasks, as the program has it.
struct HubApp {
  runtime::AppHandle app;
  task::TaskHub hub;
  HubApp() {
    runtime::FaceHooks hooks;
    hooks.post_main = [](std::function<void()> fn) { fn(); };
    hooks.deliver_frame = [](const std::string&) {};
    hooks.exit = [](int) {};
    app = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
    auto store = task::open_task_store(fixture().db).value();
    hub = task::start_task_hub(store, task::make_task_event_sink(app), 3, 4, fixture().dir / "logs", app);
    app->manage(std::make_shared<task::TaskHub>(hub));
  }
  ~HubApp() {
    hub.close();
    app->stop_runtime();
  }
  // One "tasks_snapshot" through the command layer: its seconds, and its answer in `answer`.
  double snapshot(std::string& answer) {
    std::promise<runtime::Outcome> answered;
    auto start = std::chrono::steady_clock::now();
    runtime::Invocation call{"tasks_snapshot", json::Value(json::Object{}), app,
                             [&](runtime::Outcome o) { answered.set_value(std::move(o)); }};
    app::dispatch_command(call);
    auto outcome = answered.get_future().get();
    double t = seconds_since(start);
    answer = outcome.ok ? std::move(outcome.json) : std::string();
    return t;
  }
};

void BM_TasksSnapshot(benchmark::State& state) {
  HubApp h;
  std::string answer;
  h.snapshot(answer);  // the first one reads every row: BM_TasksSnapshotFirst
  AgainstSqlite3 figures;
  for (auto _ : state) {
    double t = h.snapshot(answer);
    state.SetIterationTime(t);
    if (answer.empty()) state.SkipWithError("tasks_snapshot failed");
    figures.add(t);
  }
  figures.report(state);
  state.counters["tasks"] = static_cast<double>(kTasks);
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_TasksSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The first listing after start: every row read from the file.
void BM_TasksSnapshotFirst(benchmark::State& state) {
  AgainstSqlite3 figures;
  for (auto _ : state) {
    state.PauseTiming();
    auto h = std::make_unique<HubApp>();
    state.ResumeTiming();
    std::string answer;
    double t = h->snapshot(answer);
    state.SetIterationTime(t);
    if (answer.empty()) state.SkipWithError("tasks_snapshot failed");
    state.PauseTiming();
    h.reset();
    figures.add(t);
    state.ResumeTiming();
  }
  figures.report(state);
}
BENCHMARK(BM_TasksSnapshotFirst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Sqlite3Json(benchmark::State& state) {
  if (!sqlite3_json_seconds()) {
    state.SkipWithError("the sqlite3 program is not installed");
    return;
  }
  for (auto _ : state) {
    auto t = sqlite3_json_seconds();
    if (!t) state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(t.value_or(0));
  }
}
BENCHMARK(BM_Sqlite3Json)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

std::string headless_program() {
  if (const char* p = std::getenv("TESSARY_HEADLESS")) return p;
  return TESSARY_BINARY_DIR "/tessary-headless";
}

// A test host in a fresh data folder (with a copy of the stored tasks when `with_tasks`), from
// its start to its ready line; ended on destruction.
struct HostProcess {
  pid_t pid = -1;
  int out = -1;
  double ready_seconds = -1;  // negative when it did not get ready
  unsigned port = 0;
  std::string token;

  HostProcess(const fs::path& root, bool with_tasks) {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::path app_dir = root / "data" / std::string(runtime::kIdentifier);
    fs::create_directories(app_dir);
    fs::create_directories(root / "home");
    if (with_tasks) fs::copy_file(fixture().db, app_dir / "tasks.db");
    std::vector<std::string> env_text = {"HOME=" + (root / "home").string(),
                                         "XDG_DATA_HOME=" + (root / "data").string(),
                                         "XDG_CACHE_HOME=" + (root / "cache").string(),
                                         "XDG_CONFIG_HOME=" + (root / "config").string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = headless_program();
    std::vector<std::string> args = {program, "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    auto start = std::chrono::steady_clock::now();
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
    if (rc != 0) {
      pid = -1;
      return;
    }
    std::string seen;
    char buf[512];
    for (;;) {
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return;
      seen.append(buf, static_cast<std::size_t>(n));
      auto at = seen.find("TESSARY_HTTP port=");
      auto end = seen.find('\n', at);
      if (at != std::string::npos && end != std::string::npos) {
        ready_seconds = seconds_since(start);
        char tok[128] = {};
        if (std::sscanf(seen.c_str() + at, "TESSARY_HTTP port=%u token=%127s", &port, tok) == 2) token = tok;
        return;
      }
    }
  }
  ~HostProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (out >= 0) ::close(out);
  }
};

// The test host from its start to its ready line; then it is ended.
double host_start_up(const fs::path& root, bool with_tasks) { return HostProcess(root, with_tasks).ready_seconds; }

// One keep-alive connection to the test host's /invoke.
class InvokeClient {
 public:
  InvokeClient(unsigned port, std::string token) : port_(port), token_(std::move(token)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~InvokeClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Sends the call and reads the whole answer; its body, or nothing on any failure.
  std::optional<std::string> invoke(std::string_view body) {
    if (fd_ < 0) return std::nullopt;
    std::string request = fmt::format(
        "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Tessary-Token: {}\r\nContent-Type: "
        "application/json\r\nContent-Length: {}\r\n\r\n{}",
        port_, token_, body.size(), body);
    for (std::size_t sent = 0; sent < request.size();) {
      ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return std::nullopt;
      sent += static_cast<std::size_t>(n);
    }
    std::string in;
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char buf[1 << 16];
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = in.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          head_end += 4;
          auto at = in.find("Content-Length: ");
          if (at == std::string::npos || at > head_end) return std::nullopt;
          length = std::stoull(in.substr(at + 16));
          in.reserve(head_end + length);
        }
      }
      if (head_end != std::string::npos && in.size() >= head_end + length) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return std::nullopt;
      in.append(buf, static_cast<std::size_t>(n));
    }
    if (in.compare(0, 12, "HTTP/1.1 200") != 0) return std::nullopt;
    return in.substr(head_end, length);
  }

 private:
  unsigned port_;
  std::string token_;
  int fd_ = -1;
};

void BM_TasksSnapshotThroughHost(benchmark::State& state) {
  HostProcess host(fixture().dir / "host-snapshot", true);
  if (host.ready_seconds < 0 || host.token.empty()) {
    state.SkipWithError("the test host did not get ready");
    return;
  }
  InvokeClient client(host.port, host.token);
  const std::string call = R"({"cmd":"tasks_snapshot","args":{}})";
  auto first = client.invoke(call);  // the first one reads every row
  // (every stored task in it: a record is far longer than its comma)
  if (!first || first->rfind(R"({"ok":true,"value":[)", 0) != 0 || first->size() < kTasks * 2) {
    state.SkipWithError("tasks_snapshot through the test host failed");
    return;
  }
  AgainstSqlite3 figures;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto answer = client.invoke(call);
    double t = seconds_since(start);
    state.SetIterationTime(t);
    if (!answer) {
      state.SkipWithError("tasks_snapshot through the test host failed");
      break;
    }
    bytes = answer->size();
    figures.add(t);
  }
  figures.report(state);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TasksSnapshotThroughHost)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The window asks for the list once at start and again soon after: every "tasks_snapshot" in the
// test host's first two seconds, asked back to back from its ready line. `first_ms` is the first
// answer, `slowest_later_ms` the slowest of the rest (start-up work that threw away the kept row
// texts would show there), `steady_ms` the median of the last ten. TESSARY_BENCH_TRACE=1 prints
// every answer's time.
void BM_TasksSnapshotAfterStart(benchmark::State& state) {
  std::vector<double> firsts, slowest, steady;
  for (auto _ : state) {
    HostProcess host(fixture().dir / "host-after-start", true);
    if (host.ready_seconds < 0 || host.token.empty()) {
      state.SkipWithError("the test host did not get ready");
      return;
    }
    InvokeClient client(host.port, host.token);
    const std::string call = R"({"cmd":"tasks_snapshot","args":{}})";
    std::vector<double> times;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
      auto start = std::chrono::steady_clock::now();
      if (!client.invoke(call)) {
        state.SkipWithError("tasks_snapshot through the test host failed");
        return;
      }
      times.push_back(seconds_since(start) * 1000);
    }
    if (std::getenv("TESSARY_BENCH_TRACE"))
      for (double t : times) std::fprintf(stderr, "%.0f ", t);
    state.SetIterationTime(times.front() / 1000);
    firsts.push_back(times.front());
    slowest.push_back(times.size() > 1 ? *std::max_element(times.begin() + 1, times.end()) : 0);
    std::vector<double> last(times.size() > 10 ? times.end() - 10 : times.begin(), times.end());
    std::sort(last.begin(), last.end());
    steady.push_back(last[last.size() / 2]);
  }
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
  };
  state.counters["first_ms"] = mean(firsts);
  state.counters["slowest_later_ms"] = mean(slowest);
  state.counters["steady_ms"] = mean(steady);
  if (auto t = sqlite3_json_seconds()) state.counters["sqlite3_ms"] = *t * 1000;
}
BENCHMARK(BM_TasksSnapshotAfterStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void start_up(benchmark::State& state, bool with_tasks) {
  fs::path root = fixture().dir / (with_tasks ? "start-full" : "start-empty");
  for (auto _ : state) {
    double t = host_start_up(root, with_tasks);
    if (t < 0) {
      state.SkipWithError("the test host did not get ready");
      break;
    }
    state.SetIterationTime(t);
  }
  state.counters["tasks"] = with_tasks ? static_cast<double>(kTasks) : 0.0;
}

void BM_HostStartUpEmpty(benchmark::State& state) { start_up(state, false); }
BENCHMARK(BM_HostStartUpEmpty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HostStartUpWithTasks(benchmark::State& state) { start_up(state, true); }
BENCHMARK(BM_HostStartUpWithTasks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
