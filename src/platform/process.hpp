#pragma once
// Child processes on Linux, standing in for hidden processes in kill-on-close job objects.
//
// Every child started by spawn_process has a guard process of its own as its parent: a child
// subreaper, so every process the child leaves behind is re-parented to the guard, even one that
// left the child's process group or session. The guard holds one end of a socket whose other end
// only this program holds; when the program asks (terminate, a released unwaited child), when that
// socket closes (the last ProcessGroup handle is released, or the program ends in any way, SIGKILL
// included), the guard kills every descendant, over and over until none is left. It relays the
// child's exit status to this program through a socket of its own (which the child cannot open
// through /proc). The child runs in a process group of its own and carries
// PR_SET_PDEATHSIG(SIGKILL) against its guard.
//
// The guards are forked by the warden, one small child subreaper per program that this program
// starts once: a guard that dies leaves what it held to the warden, which kills it. This program
// watches each guard too: once the child has ended (seen through its pidfd), a guard that is
// stopped or does not hand over the status is held stopped while this program kills every process
// under it, then killed, and the wait fails with GuardLost. The status is taken only in a frame
// that the guard itself sent (see process_guard.h). Children
// start with every signal disposition and the signal mask reset and every descriptor but 0, 1 and
// 2 closed.
//
// Never set SIGCHLD to SIG_IGN and never call waitpid(-1, ...) in this program: detached children
// and the warden are reaped by pid through their pidfd.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/system_error.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessary::platform {

enum class StdinMode { null_device, inherit };
enum class OutputMode { pipe, null_device, inherit };

struct ProcessOptions {
  // A path (anything with a "/") is used as given (a relative one from working_dir); a bare name
  // is searched in the child's PATH (path_env when given, else the inherited PATH), relative
  // entries from working_dir.
  std::string program;
  std::vector<std::string> args;  // argv[1..]; argv[0] is the program text
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::string> path_env;                   // replaces PATH
  std::vector<std::pair<std::string, std::string>> env;  // set after PATH, in order
  StdinMode stdin_mode = StdinMode::null_device;
  OutputMode stdout_mode = OutputMode::pipe;
  OutputMode stderr_mode = OutputMode::pipe;
};

// A start that failed. what() is the text callers show: "program not found" for a bare name
// found nowhere on the search path, else the system's message and " (os error N)".
class SpawnError : public std::runtime_error {
 public:
  SpawnError(int os_error, const std::string& text) : std::runtime_error(text), os_error_(os_error) {}
  int os_error() const noexcept { return os_error_; }

 private:
  int os_error_;
};

// "<system message> (os error N)" for an errno value.
std::string os_error_text(int os_error);

// The guard of a grouped child ended without handing over the child's status, or stopped
// answering once the child had ended. A guard that stopped answering has been ended by this
// program with every process it held; what a guard that died held is killed by the warden. A
// system_error with ECHILD.
class GuardLost : public boost::system::system_error {
 public:
  enum class Reason { ended, stopped };
  explicit GuardLost(Reason reason);
  Reason reason() const noexcept { return reason_; }

 private:
  Reason reason_;
};

struct ExitStatus {
  // The exit code; for a death by signal 128 + the signal number, except a child killed by
  // ProcessGroup::terminate, which reports the exit code given there.
  int code = 0;
  int signal = 0;           // the signal that ended it, 0 when it exited by itself
  bool terminated = false;  // ended by ProcessGroup::terminate
  bool success() const noexcept { return code == 0 && signal == 0; }
};

namespace detail {
struct GroupState;
struct ChildState;
}  // namespace detail

class DetachedProcess;
struct ProcessOptions;

// Shared handle of one child's job: the child, its guard and everything the child started. Copies
// share one job; when the last copy is released every process still in it is killed and the guard
// ends. Thread-safe.
class ProcessGroup {
 public:
  ProcessGroup() = default;
  explicit operator bool() const noexcept { return static_cast<bool>(state_); }
  pid_t id() const noexcept;         // the process group id (the child's pid), 0 for an empty handle
  pid_t guard_pid() const noexcept;  // the guard process, 0 for an empty handle
  // Kills the child and everything it started (SIGKILL); a child it kills reports `exit_code`.
  void terminate(int exit_code = 1) const noexcept;
  bool terminated() const noexcept;

 private:
  friend class ChildProcess;
  friend ProcessGroup make_process_group(std::shared_ptr<detail::GroupState>);
  explicit ProcessGroup(std::shared_ptr<detail::GroupState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::GroupState> state_;
};

// One started child. Move-only, used from one thread at a time. Releasing it before its exit has
// been waited for kills its group; it is then reaped in the background.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  pid_t pid() const noexcept;
  const ProcessGroup& group() const noexcept { return group_; }
  void terminate(int exit_code = 1) const noexcept { group_.terminate(exit_code); }

  // The read ends of the piped outputs (non-blocking), each available once; nullopt when the
  // stream was not piped or was taken already.
  std::optional<boost::asio::posix::stream_descriptor> take_stdout();
  std::optional<boost::asio::posix::stream_descriptor> take_stderr();

  // Waits for the child's end and reaps it. Throws boost::system::system_error when the wait
  // fails or is cancelled (GuardLost when its guard failed). May be awaited again after it
  // completed (same status); a cancelled wait loses nothing.
  boost::asio::awaitable<ExitStatus> wait();
  // Waits at most `limit`; nullopt when the time ran out (the child is left running).
  boost::asio::awaitable<std::optional<ExitStatus>> wait_for(std::chrono::steady_clock::duration limit);
  // Callback / future form of wait(): signature void(std::exception_ptr, ExitStatus).
  template <typename CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return boost::asio::co_spawn(executor(), wait(), std::forward<CompletionToken>(token));
  }
  // Blocks the calling thread until the child ends (for blocking pools and tests).
  ExitStatus wait_blocking();
  // The status once the child has been reaped.
  std::optional<ExitStatus> exit_status() const;

  const boost::asio::any_io_executor& executor() const noexcept { return executor_; }

 private:
  friend ChildProcess spawn_process(const boost::asio::any_io_executor&, const ProcessOptions&);
  friend class DetachedProcess;
  friend DetachedProcess start_detached(const boost::asio::any_io_executor&, const ProcessOptions&);
  ChildProcess(boost::asio::any_io_executor ex, std::shared_ptr<detail::ChildState> s, ProcessGroup g);
  void abandon() noexcept;

  boost::asio::any_io_executor executor_;
  std::shared_ptr<detail::ChildState> state_;
  ProcessGroup group_;
  std::optional<boost::asio::posix::stream_descriptor> stdout_;
  std::optional<boost::asio::posix::stream_descriptor> stderr_;
};

// Starts a child in a new process group (see the top of this file). Throws SpawnError.
ChildProcess spawn_process(const boost::asio::any_io_executor& executor, const ProcessOptions& options);

// A child that outlives this program: a session of its own, no group guard, no death signal, not
// killed when released or when the program ends. Reaped in the background when released before
// it ended, so it never lingers as a zombie. Output modes `pipe` act as `inherit`.
class DetachedProcess {
 public:
  DetachedProcess(DetachedProcess&&) noexcept = default;
  DetachedProcess& operator=(DetachedProcess&&) noexcept = default;
  ~DetachedProcess() = default;

  pid_t pid() const noexcept { return child_.pid(); }
  boost::asio::awaitable<ExitStatus> wait() { return child_.wait(); }
  template <typename CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return child_.async_wait(std::forward<CompletionToken>(token));
  }
  ExitStatus wait_blocking() { return child_.wait_blocking(); }

 private:
  friend DetachedProcess start_detached(const boost::asio::any_io_executor&, const ProcessOptions&);
  explicit DetachedProcess(ChildProcess c) : child_(std::move(c)) {}
  ChildProcess child_;
};

// Throws SpawnError.
DetachedProcess start_detached(const boost::asio::any_io_executor& executor, const ProcessOptions& options);

// Kills every live process group (also run at exit). Safe from any thread.
void kill_all_process_groups() noexcept;

}  // namespace tessary::platform
