// The fixed cost of a short task: an FFmpeg remux of about 0.2 s queued through the task engine
// (stored in a task store on disk, one event listener) until its finished "changed" event, against
// the same command run bare (posix_spawn and waitpid). The two alternate, so that a busy machine
// weighs on both alike; `ratio` is the engine's mean over the bare tool's.
//
//   build/bench/bench_short_task --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/task/events.hpp"
#include "core/task/hub.hpp"
#include "core/task/store.hpp"

extern char** environ;

namespace {

using namespace tessary;
namespace fs = std::filesystem;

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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    // A file that FFmpeg remuxes in about 0.2 s here (a smaller one for the smoke run).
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

void BM_ShortRemux(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ready) {
    state.SkipWithError("ffmpeg could not make the input file");
    return;
  }
  shell::FaceHooks hooks;
  hooks.post_main = [](std::function<void()> fn) { fn(); };
  hooks.deliver_frame = [](const std::string&) {};
  hooks.exit = [](int) {};
  auto app = std::make_shared<shell::App>(std::move(hooks), shell::Endpoints{});
  app->listen(task::kTaskEventName);
  auto store = task::open_task_store(f.dir / "tasks.db").value();

  std::mutex mutex;
  std::promise<task::TaskStatus>* done = nullptr;
  auto real = task::make_task_event_sink(app);
  auto sink = std::make_shared<const std::function<void(const task::TaskEvent&)>>([&, real](const task::TaskEvent& e) {
    (*real)(e);
    if (const auto* r = std::get_if<task::TaskRecord>(&e.value); r && task::is_finished(r->status)) {
      std::lock_guard lock(mutex);
      if (done) done->set_value(r->status);
    }
  });
  auto hub = task::start_task_hub(store, sink, 3, 4, f.dir / "logs", app);

  const fs::path bare_out = f.dir / "bare.mkv";
  const fs::path engine_out = f.dir / "engine.mkv";
  double bare_total = 0, engine_total = 0;
  for (auto _ : state) {
    auto bare_start = std::chrono::steady_clock::now();
    std::vector<std::string> bare = {kFfmpeg};
    for (auto& a : f.remux_args(bare_out)) bare.push_back(a);
    if (!run_quiet(bare)) state.SkipWithError("the bare remux failed");
    bare_total += seconds_since(bare_start);

    std::promise<task::TaskStatus> finished;
    {
      std::lock_guard lock(mutex);
      done = &finished;
    }
    auto start = std::chrono::steady_clock::now();
    task::TaskSpec spec;
    spec.title = "remux";
    spec.tool = "ffmpeg";
    spec.program = kFfmpeg;
    spec.argv = f.remux_args(engine_out);
    spec.argv_redacted = spec.argv;
    spec.output_paths = {engine_out.string()};
    spec.pool = task::Pool::local;
    task::enqueue_task(hub, std::move(spec), [](task::EnqueueOutcome) {});
    auto status = finished.get_future().get();
    double t = seconds_since(start);
    engine_total += t;
    state.SetIterationTime(t);
    {
      std::lock_guard lock(mutex);
      done = nullptr;
    }
    if (status != task::TaskStatus::success) state.SkipWithError("the remux task failed");
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare_total / n * 1000;
  state.counters["engine_ms"] = engine_total / n * 1000;
  state.counters["ratio"] = engine_total / bare_total;
  hub.close();
  app->stop_runtime();
}
BENCHMARK(BM_ShortRemux)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kSmoke ? 2 : 30);

}  // namespace

BENCHMARK_MAIN();
