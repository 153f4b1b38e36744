/*
 * Runs the registered hooks once, in the order added, then ends the process with _exit, so no
 * destructors or atexit handlers run.
 */
#include "runtime/exit.hpp"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

namespace tessary::runtime {

namespace {
std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& hooks() {
  static std::vector<std::function<void()>> h;
  return h;
}
}  // namespace

void add_exit_hook(std::function<void()> hook) {
  std::lock_guard lock(hooks_mutex());
  hooks().push_back(std::move(hook));
}

void exit_process(int code) {
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::function<void()>> hs;
    {
      // Copied under the lock but run outside it, so a hook may call add_exit_hook without
      // deadlock.
      std::lock_guard lock(hooks_mutex());
      hs = hooks();
    }
    for (auto& h : hs) h();
  });
  // _exit leaves stdio buffers unflushed.
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace tessary::runtime
