#pragma once
// Inside of the process layer: the spawner thread, the group guard, background reaping and the
// registry of live groups. Used by process.cpp only.

#include "platform/process.hpp"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>

namespace tessary::platform {

namespace detail {

// One live process group: its guard (the group leader) and the write end of the guard's pipe.
// Destroying it kills the group, closes the pipe and reaps the guard in the background.
struct GroupState {
  GroupState(pid_t guard, int guard_pidfd, int lifeline) noexcept;
  GroupState(const GroupState&) = delete;
  GroupState& operator=(const GroupState&) = delete;
  ~GroupState();

  pid_t pgid() const noexcept { return guard_; }
  void terminate(int exit_code) noexcept;
  void kill() const noexcept;
  std::optional<int> terminate_code() const noexcept;

 private:
  pid_t guard_;
  int guard_pidfd_;
  int lifeline_;
  mutable std::mutex mutex_;
  std::optional<int> terminate_code_;
};

}  // namespace detail

enum class SpawnKind { grouped, detached };

struct RawChild {
  pid_t pid = -1;
  int pidfd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::shared_ptr<detail::GroupState> group;  // grouped only
};

// Forks and execs on the spawner thread. Throws SpawnError.
RawChild spawn_raw(const ProcessOptions& options, SpawnKind kind);

// Hands a child (by its pidfd, which is then owned here) to the spawner thread, which reaps it
// when it ends.
void reap_in_background(int pidfd, pid_t pid) noexcept;

void kill_registered_groups() noexcept;

}  // namespace tessary::platform
