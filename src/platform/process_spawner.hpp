#pragma once
// Inside of the process layer: the spawner thread, the warden that forks every task guard,
// background reaping and the registry of live groups. Used by process.cpp only.

#include "platform/process.hpp"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tessary::platform {

namespace detail {

// One task's processes: its guard (the tool's parent, a child subreaper forked by the warden) and
// this program's end of the guard's lifeline. kill() asks the guard to kill every descendant
// (waking it first, should it have been stopped); destroying it closes the lifeline (the guard then
// kills every descendant and ends; the warden reaps it).
struct GroupState {
  GroupState(pid_t guard, int guard_pidfd, int lifeline) noexcept;
  GroupState(const GroupState&) = delete;
  GroupState& operator=(const GroupState&) = delete;
  ~GroupState();

  pid_t pgid() const noexcept { return pgid_; }
  pid_t guard() const noexcept { return guard_; }
  int lifeline() const noexcept { return lifeline_; }
  int guard_pidfd() const noexcept { return guard_pidfd_; }
  void set_pgid(pid_t pgid) noexcept { pgid_ = pgid; }
  void terminate(int exit_code) noexcept;
  void kill() const noexcept;
  std::optional<int> terminate_code() const noexcept;
  // Whether the guard is stopped (by a signal or a tracer) and so cannot answer.
  bool guard_stopped() const noexcept;
  // Ends every process the guard holds, then the guard itself (see end_under_stopped_guard).
  void end_guard() const noexcept;

 private:
  pid_t guard_;
  pid_t pgid_ = 0;
  int guard_pidfd_;
  int lifeline_;
  mutable std::mutex mutex_;
  std::optional<int> terminate_code_;
};

// Ends every process below a guard that cannot do it: stops the guard and kills its children,
// and what they held, until none is left alive. The guard itself is left stopped.
void end_under_stopped_guard(pid_t guard, int guard_pidfd) noexcept;

// Runs the warden (and so every guard) inside a forked copy of this program instead of the small
// guard executable (what happens when the executable cannot be started). For tests.
void use_in_process_guard(bool in_process) noexcept;

// The pid of the warden that forks the guards of the current mode, once one runs; 0 before.
pid_t warden_pid() noexcept;

}  // namespace detail

enum class SpawnKind { grouped, detached };

// What a guard puts in every frame of its status socket; chosen anew for each guard.
using StatusNonce = std::array<unsigned char, 16>;

// One frame read from a guard's status socket.
struct StatusRead {
  enum class Kind { frame, nothing_yet, closed, failed } kind = Kind::nothing_yet;
  std::int32_t value = 0;
  int attached = -1;  // a descriptor sent with the frame (owned by the caller), -1 when none
  int error = 0;      // failed: the errno
};

// Reads the next frame of `kind` that the guard `guard` sent with `nonce` off its status socket;
// every other packet (the wrong size, sender, nonce or kind) is dropped. nothing_yet when a
// non-blocking socket has no more packets, closed at its end.
StatusRead read_status_frame(int fd, pid_t guard, const StatusNonce& nonce, std::uint32_t kind);

struct RawChild {
  pid_t pid = -1;
  int pidfd = -1;       // the child's pidfd (grouped: -1 when the system gives none)
  int status_fd = -1;   // grouped only: where the guard writes the child's wait status
  StatusNonce nonce{};  // grouped only: what the guard's status frames carry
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
