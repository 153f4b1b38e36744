// Keeps a benchmark on CPUs of one speed.
//
// On a virtual machine whose processors share physical cores with other guests, some of them can
// run the same code a third slower than the rest, and which ones changes over minutes. A bare
// child started with posix_spawn stays on its parent's processor while a child forked elsewhere
// lands wherever the scheduler puts it, so comparing the two measures the processors as much as
// the code. keep_to_even_cpus(), first thing in main (run_benchmarks_on_even_cpus() does so),
// times a short loop on each processor this process may use, keeps those within 10% of the
// fastest, and sets that mask before any thread or child exists, so every thread and child
// started later inherits it. Where two ways of starting the same tool are compared, put_on_cpu()
// also gives both the same processor in each round, so a processor that slows down in the middle
// of a run weighs on both alike.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tessary::bench {

// The processors this process may use, in order.
inline std::vector<int> usable_cpus() {
  std::vector<int> cpus;
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  return cpus;
}

// Puts the calling thread (pid 0) or a process on one processor; what either starts afterwards
// inherits it.
inline bool put_on_cpu(pid_t pid, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return ::sched_setaffinity(pid, sizeof one, &one) == 0;
}

// Puts the calling thread (pid 0) or a process on every processor in `cpus`.
inline bool put_on_cpus(pid_t pid, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  return ::sched_setaffinity(pid, sizeof set, &set) == 0;
}

inline double loop_ms_on(int cpu) {
  if (!put_on_cpu(0, cpu)) return -1;
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    volatile unsigned long sum = 0;
    for (unsigned long i = 0; i < 5'000'000; ++i) sum = sum + i * i;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
  }
  return best;
}

inline void keep_to_even_cpus() {
  const std::vector<int> all = usable_cpus();
  std::vector<std::pair<int, double>> timed;
  double fastest = 1e9;
  for (int cpu : all) {
    double ms = loop_ms_on(cpu);
    if (ms < 0) continue;
    timed.emplace_back(cpu, ms);
    fastest = std::min(fastest, ms);
  }
  std::vector<int> kept;
  std::string kept_list, left_out;
  for (const auto& [cpu, ms] : timed) {
    const bool even = ms <= fastest * 1.1;
    if (even) kept.push_back(cpu);
    std::string& list = even ? kept_list : left_out;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
  }
  if (kept.empty() || !put_on_cpus(0, kept)) {
    put_on_cpus(0, all);
    return;
  }
  std::fprintf(stderr, "running on CPUs %s%s%s\n", kept_list.c_str(),
               left_out.empty() ? "" : " (more than 10% slower: ", left_out.empty() ? "" : (left_out + ")").c_str());
}

// The main of a benchmark program that keeps to processors of one speed.
inline int run_benchmarks_on_even_cpus(int argc, char** argv) {
  keep_to_even_cpus();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tessary::bench
