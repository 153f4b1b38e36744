// The task engine's output pipeline: a tool printing 1,000,000 lines, followed through the pumps,
// decoding, redaction, the log file and the "task-event" events (delivered to one listener),
// against `cat` of the same lines to a file.
//
//   build/bench/bench_output_pipeline --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "core/task/events.hpp"
#include "core/task/hub.hpp"
#include "core/task/store.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// the smoke run in CI (TESSARY_BENCH_SMOKE) only checks that it runs to its end
const std::size_t kLines = std::getenv("TESSARY_BENCH_SMOKE") ? 20'000 : 1'000'000;

struct Fixture {
  fs::path dir;
  fs::path input;
  std::atomic<std::size_t> frames{0};
  Fixture() {
    char tmpl[] = "/tmp/tessary-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    input = dir / "lines.txt";
    std::ofstream out(input);
    for (std::size_t i = 0; i < kLines; ++i)
      out << fmt::format("[download]  {:5.1f}% of ~ 812.34MiB at  4.56MiB/s ETA 00:{:02} (frag {})\n",
                         (i % 1000) / 10.0, i % 60, i);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CatToFile(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string cmd = "cat '" + f.input.string() + "' > '" + (f.dir / "cat.out").string() + "'";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cat failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(kLines * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CatToFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EnginePipeline(benchmark::State& state) {
  auto& f = fixture();
  runtime::FaceHooks hooks;
  hooks.post_main = [](std::function<void()> fn) { fn(); };
  hooks.deliver_frame = [&](const std::string&) { f.frames.fetch_add(1, std::memory_order_relaxed); };
  hooks.exit = [](int) {};
  auto app = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
  app->listen(task::kTaskEventName);

  auto store = task::open_task_store(f.dir / "tasks.db").value();
  std::promise<void>* done = nullptr;
  std::mutex done_mutex;
  auto real = task::make_task_event_sink(app);
  auto sink = std::make_shared<const std::function<void(const task::TaskEvent&)>>([&, real](const task::TaskEvent& e) {
    (*real)(e);
    if (const auto* r = std::get_if<task::TaskRecord>(&e.value); r && task::is_finished(r->status)) {
      std::lock_guard lock(done_mutex);
      if (done) done->set_value();
    }
  });
  auto hub = task::start_task_hub(store, sink, 3, 4, f.dir / "logs", app);

  for (auto _ : state) {
    std::promise<void> finished;
    {
      std::lock_guard lock(done_mutex);
      done = &finished;
    }
    auto start = std::chrono::steady_clock::now();
    task::TaskSpec spec;
    spec.title = "bench";
    spec.tool = "cat";
    spec.program = "/bin/cat";
    spec.argv = {f.input.string()};
    spec.argv_redacted = spec.argv;
    spec.pool = task::Pool::download;
    task::enqueue_task(hub, std::move(spec), [](task::EnqueueOutcome) {});
    finished.get_future().wait();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::lock_guard lock(done_mutex);
    done = nullptr;
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(kLines * state.iterations()), benchmark::Counter::kIsRate);
  hub.close();
  app->stop_runtime();
}
BENCHMARK(BM_EnginePipeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
