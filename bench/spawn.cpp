// The cost of starting a tool and waiting for its end: a child with its guard (the embedded guard
// executable, and the guard run in the forked copy of the program), against posix_spawn and
// waitpid of the same program without any guard. BM_GuardedAgainstPosixSpawn takes turns between
// the two in every iteration, so that a machine whose load changes weighs on both alike, and
// reports the medians and their ratio.
//
//   build/bench/bench_spawn
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "lib/even_cpus.hpp"
#include "platform/process.hpp"
#include "platform/process_spawner.hpp"

extern char** environ;

namespace {

using namespace tessary;

void BM_PosixSpawnTrue(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("posix_spawn");
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMicrosecond);

void spawn_and_wait(benchmark::State& state, bool in_process_guard) {
  platform::detail::use_in_process_guard(in_process_guard);
  boost::asio::io_context io;
  platform::ProcessOptions options;
  options.program = "/bin/true";
  for (auto _ : state) {
    auto child = platform::spawn_process(io.get_executor(), options);
    child.wait_blocking();
  }
  platform::detail::use_in_process_guard(false);
}

void BM_SpawnProcessTrue(benchmark::State& state) { spawn_and_wait(state, false); }
BENCHMARK(BM_SpawnProcessTrue)->Unit(benchmark::kMicrosecond);

void BM_SpawnProcessTrueInProcessGuard(benchmark::State& state) { spawn_and_wait(state, true); }
BENCHMARK(BM_SpawnProcessTrueInProcessGuard)->Unit(benchmark::kMicrosecond);

void posix_spawn_true() {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  ::waitpid(pid, &status, 0);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_GuardedAgainstPosixSpawn(benchmark::State& state) {
  boost::asio::io_context io;
  platform::ProcessOptions options;
  options.program = "/bin/true";
  std::vector<double> bare, guarded;
  auto timed = [](auto&& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  };
  auto guarded_start = [&] {
    auto child = platform::spawn_process(io.get_executor(), options);
    child.wait_blocking();
  };
  bool guarded_first = false;
  for (auto _ : state) {
    if (guarded_first) guarded.push_back(timed(guarded_start));
    bare.push_back(timed(posix_spawn_true));
    if (!guarded_first) guarded.push_back(timed(guarded_start));
    guarded_first = !guarded_first;
  }
  const double b = median(bare), g = median(guarded);
  state.counters["posix_spawn_us"] = b;
  state.counters["guarded_us"] = g;
  state.counters["ratio"] = b > 0 ? g / b : 0;
}
BENCHMARK(BM_GuardedAgainstPosixSpawn)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return tessary::bench::run_benchmarks_on_even_cpus(argc, argv); }
