#include "platform/process.hpp"

#include "platform/process_guard.h"
#include "platform/process_spawner.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace tessary::platform {

namespace detail {

// A child is waited for either through its pidfd (a child of this program) or through the status
// socket of its guard (a grouped child, whose parent is the guard). For a grouped child `waitfd` is
// an epoll set: the status socket, the child's pidfd until the child has ended, then a timer that
// ticks while the guard's answer is due. One wait covers them all (awaitable operators are not
// safe on an executor that runs on several threads).
struct ChildState {
  ChildState(const boost::asio::any_io_executor& ex, pid_t p, int wait_fd, bool relayed, int status_fd = -1,
             int tool_pidfd = -1)
      : pid(p),
        waitfd(ex, wait_fd),
        status_fd(status_fd),
        tool_pidfd(tool_pidfd),
        relayed(relayed),
        kill_on_drop(relayed) {}
  ~ChildState() {
    for (int fd : {status_fd, tool_pidfd, timer_fd})
      if (fd >= 0) ::close(fd);
  }

  pid_t pid;
  boost::asio::posix::stream_descriptor waitfd;
  int status_fd;   // grouped: the guard's status socket
  int tool_pidfd;  // grouped: the child's pidfd, readable once it has ended; -1 when none
  int timer_fd = -1;
  StatusNonce nonce{};  // grouped: what the guard's frames carry
  bool relayed;
  bool kill_on_drop;
  std::shared_ptr<GroupState> group;
  mutable std::mutex mutex;
  std::optional<ExitStatus> status;
  int wait_error = 0;
  std::optional<GuardLost::Reason> lost;
  std::optional<std::chrono::steady_clock::time_point> tool_ended_at;
};

}  // namespace detail

namespace {

// Once the child has ended, how often its guard is looked at while the status is awaited, and how
// long the guard may take to hand it over at most.
constexpr auto kGuardCheckInterval = std::chrono::milliseconds(100);
constexpr auto kGuardAnswerLimit = std::chrono::seconds(30);

ExitStatus status_from_wait(int raw, const detail::GroupState* group) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
    s.code = 128 + s.signal;
    if (group != nullptr && s.signal == SIGKILL) {
      if (auto code = group->terminate_code(); code) {
        s.code = *code;
        s.terminated = true;
      }
    }
  }
  return s;
}

[[noreturn]] void wait_failed(detail::ChildState& s, int error) {
  s.wait_error = error;
  throw boost::system::system_error(error, boost::system::system_category());
}

// The guard failed: it is killed (the warden then kills whatever it held) and so is the child.
[[noreturn]] void guard_lost(detail::ChildState& s, GuardLost::Reason reason) {
  s.lost = reason;
  s.wait_error = ECHILD;
  if (s.group) s.group->end_guard();
  throw GuardLost(reason);
}

// The wait status the guard relays, once it is there. Only a frame of the guard's own counts.
std::optional<ExitStatus> try_read_status(detail::ChildState& s) {
  const StatusRead r = read_status_frame(s.status_fd, s.group ? s.group->guard() : 0, s.nonce, TESSARY_STATUS_ENDED);
  if (r.attached >= 0) ::close(r.attached);
  switch (r.kind) {
    case StatusRead::Kind::frame:
      s.status = status_from_wait(r.value, s.group.get());
      return s.status;
    case StatusRead::Kind::nothing_yet:
      return std::nullopt;
    case StatusRead::Kind::closed:
      guard_lost(s, GuardLost::Reason::ended);  // it ended without telling
    case StatusRead::Kind::failed:
      break;
  }
  wait_failed(s, r.error != 0 ? r.error : EIO);
}

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Once the child has ended its guard must hand over the status at once: a guard that is stopped,
// or still silent after kGuardAnswerLimit, is lost. From the child's end on, a timer in the wait
// set ticks every kGuardCheckInterval.
void check_guard(detail::ChildState& s) {
  std::lock_guard lock(s.mutex);
  if (s.status || s.wait_error != 0) return;
  if (!s.tool_ended_at) {
    if (s.tool_pidfd < 0 || !readable(s.tool_pidfd)) return;
    s.tool_ended_at = std::chrono::steady_clock::now();
    const int set = s.waitfd.native_handle();
    ::epoll_ctl(set, EPOLL_CTL_DEL, s.tool_pidfd, nullptr);
    s.timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (s.timer_fd >= 0) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kGuardCheckInterval).count();
      const timespec tick{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
      const itimerspec every{tick, tick};
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = s.timer_fd;
      if (::timerfd_settime(s.timer_fd, 0, &every, nullptr) != 0 ||
          ::epoll_ctl(set, EPOLL_CTL_ADD, s.timer_fd, &e) != 0) {
        ::close(s.timer_fd);  // without ticks only the guard's own answer ends the wait
        s.timer_fd = -1;
      }
    }
  } else if (s.timer_fd >= 0) {
    std::uint64_t ticks;
    [[maybe_unused]] auto n = ::read(s.timer_fd, &ticks, sizeof ticks);
  }
  if (s.group &&
      (s.group->guard_stopped() || std::chrono::steady_clock::now() - *s.tool_ended_at > kGuardAnswerLimit)) {
    if (try_read_status(s)) return;  // it answered before it stopped
    guard_lost(s, GuardLost::Reason::stopped);
  }
}

// Reaps the child if it has ended. Throws system_error when the wait itself fails.
std::optional<ExitStatus> try_reap(detail::ChildState& s, bool block) {
  std::lock_guard lock(s.mutex);
  if (s.status) return s.status;
  if (s.lost) throw GuardLost(*s.lost);
  if (s.wait_error != 0) throw boost::system::system_error(s.wait_error, boost::system::system_category());
  if (s.relayed) return try_read_status(s);
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(s.pid, &raw, block ? 0 : WNOHANG);
    if (r == s.pid) {
      s.status = status_from_wait(raw, s.group.get());
      return s.status;
    }
    if (r == 0) return std::nullopt;
    if (errno == EINTR) continue;
    wait_failed(s, errno);
  }
}

}  // namespace

GuardLost::GuardLost(Reason reason)
    : boost::system::system_error(
          ECHILD, boost::system::system_category(),
          reason == Reason::ended ? "the process guard ended" : "the process guard stopped answering"),
      reason_(reason) {}

std::string os_error_text(int os_error) {
  char buf[256];
  const char* msg = ::strerror_r(os_error, buf, sizeof buf);  // the GNU form returns the text
  return fmt::format("{} (os error {})", msg, os_error);
}

// --- ProcessGroup ---------------------------------------------------------------------------

ProcessGroup make_process_group(std::shared_ptr<detail::GroupState> s) { return ProcessGroup(std::move(s)); }

pid_t ProcessGroup::id() const noexcept { return state_ ? state_->pgid() : 0; }

pid_t ProcessGroup::guard_pid() const noexcept { return state_ ? state_->guard() : 0; }

void ProcessGroup::terminate(int exit_code) const noexcept {
  if (state_) state_->terminate(exit_code);
}

bool ProcessGroup::terminated() const noexcept { return state_ && state_->terminate_code().has_value(); }

// --- ChildProcess ---------------------------------------------------------------------------

ChildProcess::ChildProcess(boost::asio::any_io_executor ex, std::shared_ptr<detail::ChildState> s, ProcessGroup g)
    : executor_(std::move(ex)), state_(std::move(s)), group_(std::move(g)) {}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    abandon();
    executor_ = std::move(other.executor_);
    state_ = std::move(other.state_);
    group_ = std::move(other.group_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { abandon(); }

void ChildProcess::abandon() noexcept {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  if (!state_->status && state_->wait_error == 0) {
    if (state_->kill_on_drop && state_->group) state_->group->kill();
    boost::system::error_code ignored;
    state_->waitfd.cancel(ignored);
    if (!state_->relayed) {  // a grouped child is reaped by its guard
      int fd = state_->waitfd.release();
      if (fd >= 0) reap_in_background(fd, state_->pid);
    }
  }
  lock.unlock();
  state_.reset();
}

pid_t ChildProcess::pid() const noexcept { return state_ ? state_->pid : 0; }

std::optional<boost::asio::posix::stream_descriptor> ChildProcess::take_stdout() {
  auto r = std::move(stdout_);
  stdout_.reset();
  return r;
}

std::optional<boost::asio::posix::stream_descriptor> ChildProcess::take_stderr() {
  auto r = std::move(stderr_);
  stderr_.reset();
  return r;
}

boost::asio::awaitable<ExitStatus> ChildProcess::wait() {
  auto s = state_;
  if (!s) throw boost::system::system_error(boost::asio::error::bad_descriptor);
  for (;;) {
    if (s->relayed) check_guard(*s);
    if (auto st = try_reap(*s, false)) co_return *st;
    co_await s->waitfd.async_wait(boost::asio::posix::stream_descriptor::wait_read, boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto r = co_await (wait() || timer.async_wait(boost::asio::use_awaitable));
  if (r.index() == 0) co_return std::get<0>(r);
  co_return std::nullopt;
}

ExitStatus ChildProcess::wait_blocking() {
  if (!state_) throw boost::system::system_error(boost::asio::error::bad_descriptor);
  auto& s = *state_;
  if (!s.relayed) return *try_reap(s, true);
  for (;;) {
    check_guard(s);
    if (auto st = try_reap(s, false)) return *st;
    pollfd p{s.waitfd.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
      std::lock_guard lock(s.mutex);
      wait_failed(s, errno);
    }
  }
}

std::optional<ExitStatus> ChildProcess::exit_status() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

// --- starting -------------------------------------------------------------------------------

namespace {

std::optional<boost::asio::posix::stream_descriptor> wrap(const boost::asio::any_io_executor& ex, int fd) {
  if (fd < 0) return std::nullopt;
  return boost::asio::posix::stream_descriptor(ex, fd);
}

}  // namespace

ChildProcess spawn_process(const boost::asio::any_io_executor& executor, const ProcessOptions& options) {
  RawChild raw = spawn_raw(options, SpawnKind::grouped);
  std::shared_ptr<detail::GroupState> group_state = raw.group;
  ProcessGroup group = make_process_group(std::move(raw.group));  // kills the job on a throw below
  auto out = wrap(executor, raw.stdout_fd);
  auto err = wrap(executor, raw.stderr_fd);
  int set = ::epoll_create1(EPOLL_CLOEXEC);
  auto watch = [set](int fd) {
    if (fd < 0) return true;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) == 0;
  };
  if (set < 0 || !watch(raw.status_fd) || !watch(raw.pidfd)) {
    const int e = errno;
    for (int fd : {set, raw.status_fd, raw.pidfd})
      if (fd >= 0) ::close(fd);
    group.terminate(1);
    throw SpawnError(e, os_error_text(e));
  }
  auto state = std::make_shared<detail::ChildState>(executor, raw.pid, set, true, raw.status_fd, raw.pidfd);
  state->nonce = raw.nonce;
  state->group = std::move(group_state);
  ChildProcess child(executor, std::move(state), std::move(group));
  child.stdout_ = std::move(out);
  child.stderr_ = std::move(err);
  return child;
}

DetachedProcess start_detached(const boost::asio::any_io_executor& executor, const ProcessOptions& options) {
  ProcessOptions o = options;
  if (o.stdout_mode == OutputMode::pipe) o.stdout_mode = OutputMode::inherit;
  if (o.stderr_mode == OutputMode::pipe) o.stderr_mode = OutputMode::inherit;
  RawChild raw = spawn_raw(o, SpawnKind::detached);
  auto state = std::make_shared<detail::ChildState>(executor, raw.pid, raw.pidfd, false);
  return DetachedProcess(ChildProcess(executor, std::move(state), ProcessGroup()));
}

void kill_all_process_groups() noexcept { kill_registered_groups(); }

}  // namespace tessary::platform
