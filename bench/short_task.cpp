// The fixed cost of a short task: an FFmpeg remux of about 0.2 s queued through the task engine
// (stored in a task store on disk, one event listener) until its finished "changed" event, against
// the same command run bare (posix_spawn and waitpid). The two alternate, so that a busy machine
// weighs on both alike; `ratio` is the engine's mean over the bare tool's. Each side starts with
// the file system's writes settled (sync, not timed): a commit's flush would otherwise also write
// out the other side's output and, on a file system mounted with discard, discard the blocks its
// truncated output freed. The program keeps to processors of one speed (lib/even_cpus.hpp).
//
// Where the fixed cost goes: /bin/true through the engine against /bin/true bare, with the time
// from the call to the stored row (`stored_ms`), on to the "running" event (`start_ms`) and on to
// the finished event (`end_ms`); and each step of it alone (BM_Step: a row commit, opening a log
// file, reading the settings, a guarded start and wait, one event to a listener).
//
//   build/bench/bench_short_task --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/settings/settings.hpp"
#include "core/task/events.hpp"
#include "core/task/hub.hpp"
#include "core/task/logfile.hpp"
#include "core/task/store.hpp"
#include "lib/even_cpus.hpp"
#include "platform/process.hpp"
#include "platform/process_spawner.hpp"

extern char** environ;

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const bool kSmoke = std::getenv("TESSARY_BENCH_SMOKE") != nullptr;

bool run_quiet(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

const char* kFfmpeg = "/usr/bin/ffmpeg";

struct Fixture {
  fs::path dir;
  fs::path input;
  bool ready = false;
  Fixture() {
    char tmpl[] = "/tmp/tessary-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    input = dir / "input.mp4";
    // The engine reads the settings from the application-data folder: one of its own.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    // A file that FFmpeg remuxes in about 0.2 s on a quiet machine (a smaller one for the smoke run).
    ready = run_quiet({kFfmpeg, "-hide_banner", "-nostdin", "-y", "-f", "lavfi", "-i",
                       kSmoke ? "testsrc2=size=320x240:rate=25" : "testsrc2=size=1280x720:rate=30", "-t",
                       kSmoke ? "2" : "12", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", input.string()});
  }
  ~Fixture() { fs::remove_all(dir); }
  std::vector<std::string> remux_args(const fs::path& out) const {
    return {"-hide_banner", "-nostdin", "-y", "-i", input.string(), "-c", "copy", out.string()};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The task engine as the program runs it (a store on disk, one listener of "task-event"), with
// the time each "changed" event of the task being followed reached the listener.
class Engine {
 public:
  explicit Engine(const fs::path& dir) {
    runtime::FaceHooks hooks;
    hooks.post_main = [](std::function<void()> fn) { fn(); };
    hooks.deliver_frame = [](const std::string&) {};
    hooks.exit = [](int) {};
    app_ = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
    app_->listen(task::kTaskEventName);
    auto real = task::make_task_event_sink(app_);
    auto sink =
        std::make_shared<const std::function<void(const task::TaskEvent&)>>([this, real](const task::TaskEvent& e) {
          (*real)(e);
          const auto* r = std::get_if<task::TaskRecord>(&e.value);
          if (!r) return;
          std::lock_guard lock(mutex_);
          if (r->status == task::TaskStatus::running) running_at_ = Clock::now();
          if (task::is_finished(r->status)) {
            finished_ = r->status;
            finished_at_ = Clock::now();
            done_.notify_all();
          }
        });
    hub_ = task::start_task_hub(task::open_task_store(dir / "tasks.db").value(), sink, 3, 4, dir / "logs", app_);
  }
  ~Engine() {
    hub_.close();
    app_->stop_runtime();
  }

  struct Run {
    task::TaskStatus status;
    double stored_ms, start_ms, end_ms, total_s;
  };

  // Runs one task to its finished event.
  Run run(const std::string& program, std::vector<std::string> args, std::vector<std::string> outputs) {
    {
      std::lock_guard lock(mutex_);
      finished_.reset();
    }
    auto start = Clock::now();
    task::TaskSpec spec;
    spec.title = "short";
    spec.tool = fs::path(program).filename().string();
    spec.program = program;
    spec.argv = args;
    spec.argv_redacted = std::move(args);
    spec.output_paths = std::move(outputs);
    spec.pool = task::Pool::local;
    std::promise<void> queued;
    task::enqueue_task(hub_, std::move(spec), [&](task::EnqueueOutcome) { queued.set_value(); });
    queued.get_future().wait();
    auto stored = Clock::now();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_.has_value(); });
    return Run{*finished_, ms_between(start, stored), ms_between(stored, running_at_),
               ms_between(running_at_, finished_at_), seconds_since(start)};
  }

 private:
  runtime::AppHandle app_;
  task::TaskHub hub_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<task::TaskStatus> finished_;
  Clock::time_point running_at_, finished_at_;
};

// Sums of the phases over the runs.
struct Phases {
  double bare = 0, engine = 0, stored = 0, start = 0, end = 0;
  void add(double bare_s, const Engine::Run& r) {
    bare += bare_s;
    engine += r.total_s;
    stored += r.stored_ms;
    start += r.start_ms;
    end += r.end_ms;
  }
  void report(benchmark::State& state) const {
    auto n = static_cast<double>(state.iterations());
    if (n == 0 || bare <= 0) return;
    state.counters["bare_ms"] = bare / n * 1000;
    state.counters["engine_ms"] = engine / n * 1000;
    state.counters["stored_ms"] = stored / n;
    state.counters["start_ms"] = start / n;
    state.counters["end_ms"] = end / n;
    state.counters["ratio"] = engine / bare;
  }
};

// Runs the bare tool and the engine's tool of one round on the same processor, taking the
// processors in turn: this thread starts the bare tool, the warden forks the engine's guard and
// tool (the hub's threads stay where they are). A first task starts the engine's warden.
class SameCpuEachRound {
 public:
  explicit SameCpuEachRound(Engine& engine) : cpus_(bench::usable_cpus()) { engine.run("/bin/true", {}, {}); }
  ~SameCpuEachRound() {
    bench::put_on_cpus(0, cpus_);
    if (pid_t warden = platform::detail::warden_pid(); warden > 0) bench::put_on_cpus(warden, cpus_);
  }
  void next_round() {
    if (cpus_.empty()) return;
    const int cpu = cpus_[round_++ % cpus_.size()];
    bench::put_on_cpu(0, cpu);
    if (pid_t warden = platform::detail::warden_pid(); warden > 0) bench::put_on_cpu(warden, cpu);
  }

 private:
  std::vector<int> cpus_;
  std::size_t round_ = 0;
};

// `overwrite`: each run writes over its output of the run before (-y), as a user repeating a task
// does. Otherwise each run writes a new file, as most tasks do. On ext4 the difference is large:
// truncating a written file makes its new data part of the next commit, whose flush then writes
// it out (and discards the freed blocks), so the engine's final commit takes some milliseconds
// more while the bare tool leaves its output unflushed.
void BM_ShortRemux(benchmark::State& state, bool overwrite) {
  auto& f = fixture();
  if (!f.ready) {
    state.SkipWithError("ffmpeg could not make the input file");
    return;
  }
  Engine engine(f.dir);
  Phases phases;
  const fs::path bare_out = f.dir / "bare.mkv";
  const fs::path engine_out = f.dir / "engine.mkv";
  SameCpuEachRound placement(engine);
  for (auto _ : state) {
    placement.next_round();
    if (!overwrite) {
      fs::remove(bare_out);
      fs::remove(engine_out);
    }
    ::sync();
    auto bare_start = Clock::now();
    std::vector<std::string> bare = {kFfmpeg};
    for (auto& a : f.remux_args(bare_out)) bare.push_back(a);
    if (!run_quiet(bare)) state.SkipWithError("the bare remux failed");
    double bare_s = seconds_since(bare_start);

    ::sync();
    auto run = engine.run(kFfmpeg, f.remux_args(engine_out), {engine_out.string()});
    state.SetIterationTime(run.total_s);
    phases.add(bare_s, run);
    if (run.status != task::TaskStatus::success) state.SkipWithError("the remux task failed");
  }
  phases.report(state);
}
BENCHMARK_CAPTURE(BM_ShortRemux, new_output, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSmoke ? 2 : 30);
BENCHMARK_CAPTURE(BM_ShortRemux, overwrite, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSmoke ? 2 : 30);

// The fixed cost alone: a tool that does nothing.
void BM_TrueTask(benchmark::State& state) {
  Engine engine(fixture().dir);
  Phases phases;
  SameCpuEachRound placement(engine);
  for (auto _ : state) {
    placement.next_round();
    auto bare_start = Clock::now();
    if (!run_quiet({"/bin/true"})) state.SkipWithError("/bin/true failed");
    double bare_s = seconds_since(bare_start);
    auto run = engine.run("/bin/true", {}, {});
    state.SetIterationTime(run.total_s);
    phases.add(bare_s, run);
    if (run.status != task::TaskStatus::success) state.SkipWithError("the task failed");
  }
  phases.report(state);
}
BENCHMARK(BM_TrueTask)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kSmoke ? 2 : 200);

// The steps of a short task's fixed cost, each alone.
enum Step { kRowCommit, kLogOpen, kSettingsRead, kGuardedStart, kPosixSpawn, kEvent };

void BM_Step(benchmark::State& state, Step step) {
  const fs::path dir = fixture().dir / ("step-" + std::to_string(static_cast<int>(step)));
  fs::create_directories(dir);
  std::shared_ptr<task::TaskDb> store;
  task::TaskRecord record;
  record.id = "00000000-0000-4000-8000-000000000000";
  record.title = "short";
  record.tool = "ffmpeg";
  record.created_at = task::Timestamp::now();
  record.argv_redacted = {"-i", "in.mp4", "-c", "copy", "out.mkv"};
  record.intent = task::TaskIntent::manual(record.argv_redacted);
  if (step == kRowCommit) store = task::open_task_store(dir / "tasks.db").value();
  boost::asio::io_context io;
  platform::ProcessOptions options;
  options.program = "/bin/true";
  char true_path[] = "/bin/true";
  char* true_argv[] = {true_path, nullptr};
  runtime::FaceHooks hooks;
  hooks.post_main = [](std::function<void()> fn) { fn(); };
  hooks.deliver_frame = [](const std::string&) {};
  hooks.exit = [](int) {};
  auto app = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
  app->listen(task::kTaskEventName);
  auto sink = task::make_task_event_sink(app);
  for (auto _ : state) {
    switch (step) {
      case kRowCommit:
        record.status =
            record.status == task::TaskStatus::queued ? task::TaskStatus::running : task::TaskStatus::queued;
        if (!store->upsert_task(record).ok()) state.SkipWithError("the row was not written");
        break;
      case kLogOpen: {
        auto log = task::open_task_log(dir / "logs", record.id);
        if (!log) state.SkipWithError("the log did not open");
        break;
      }
      case kSettingsRead:
        benchmark::DoNotOptimize(settings::load_settings());
        break;
      case kGuardedStart:
        platform::spawn_process(io.get_executor(), options).wait_blocking();
        break;
      case kPosixSpawn: {
        pid_t pid = 0;
        if (::posix_spawn(&pid, true_path, nullptr, nullptr, true_argv, environ) != 0) state.SkipWithError("spawn");
        ::waitpid(pid, nullptr, 0);
        break;
      }
      case kEvent:
        task::emit_task_event(sink, task::TaskEvent::changed(record));
        break;
    }
  }
  app->stop_runtime();
}
const bool steps_registered = [] {
  const std::pair<const char*, Step> steps[] = {{"BM_Step/row_commit", kRowCommit},
                                                {"BM_Step/log_open", kLogOpen},
                                                {"BM_Step/settings_read", kSettingsRead},
                                                {"BM_Step/guarded_start_and_wait", kGuardedStart},
                                                {"BM_Step/posix_spawn_and_wait", kPosixSpawn},
                                                {"BM_Step/event", kEvent}};
  for (const auto& [name, step] : steps)
    benchmark::RegisterBenchmark(name, BM_Step, step)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace

int main(int argc, char** argv) { return tessary::bench::run_benchmarks_on_even_cpus(argc, argv); }
