// History at size: "tasks_snapshot" of 10,000 stored tasks through the command layer, against
// `sqlite3 -json` of the same table (when the sqlite3 program is installed), and the test host's
// start-up (to its ready line) with 10,000 stored tasks against start-up with none.
//
//   build/bench/bench_task_history --benchmark_counters_tabular=true
//   TESSARY_HEADLESS=/other/build/tessary-headless build/bench/bench_task_history   (another build's host)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.hpp"
#include "core/task/events.hpp"
#include "core/task/hub.hpp"
#include "core/task/store.hpp"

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

void BM_TasksSnapshot(benchmark::State& state) {
  auto& f = fixture();
  shell::FaceHooks hooks;
  hooks.post_main = [](std::function<void()> fn) { fn(); };
  hooks.deliver_frame = [](const std::string&) {};
  hooks.exit = [](int) {};
  auto app = std::make_shared<shell::App>(std::move(hooks), shell::Endpoints{});
  auto store = task::open_task_store(f.db).value();
  auto hub = task::start_task_hub(store, task::make_task_event_sink(app), 3, 4, f.dir / "logs", app);
  app->manage(std::make_shared<task::TaskHub>(hub));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::promise<shell::Outcome> answered;
    auto start = std::chrono::steady_clock::now();
    shell::Invocation call{"tasks_snapshot", json::Value(json::Object{}), app,
                           [&](shell::Outcome o) { answered.set_value(std::move(o)); }};
    app::dispatch_command(call);
    auto outcome = answered.get_future().get();
    state.SetIterationTime(seconds_since(start));
    if (!outcome.ok) state.SkipWithError("tasks_snapshot failed");
    bytes = outcome.json.size();
  }
  state.counters["tasks"] = static_cast<double>(kTasks);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  hub.close();
  app->stop_runtime();
}
BENCHMARK(BM_TasksSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Sqlite3Json(benchmark::State& state) {
  auto& f = fixture();
  if (!run_quiet({"sqlite3", "-version"})) {
    state.SkipWithError("the sqlite3 program is not installed");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!run_quiet({"sqlite3", "-json", f.db.string(), "SELECT * FROM tasks"})) state.SkipWithError("sqlite3 failed");
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_Sqlite3Json)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

std::string headless_program() {
  if (const char* p = std::getenv("TESSARY_HEADLESS")) return p;
  return TESSARY_BINARY_DIR "/tessary-headless";
}

// The test host from its start to its ready line, in a fresh data folder (with a copy of the
// stored tasks when `with_tasks`); then it is ended.
double host_start_up(const fs::path& root, bool with_tasks) {
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::path app_dir = root / "data" / "tessary";
  fs::create_directories(app_dir);
  fs::create_directories(root / "home");
  if (with_tasks) fs::copy_file(fixture().db, app_dir / "tasks.db");
  std::vector<std::string> env_text = {"HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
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

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return -1;
  }
  std::string seen;
  char buf[512];
  double elapsed = -1;
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    if (seen.find("TESSARY_HTTP port=") != std::string::npos && seen.find('\n') != std::string::npos) {
      elapsed = seconds_since(start);
      break;
    }
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  return elapsed;
}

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
