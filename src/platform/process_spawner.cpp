#include "platform/process_spawner.hpp"

#include "platform/process_guard.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace tessary::platform {

namespace detail {
extern const unsigned char kGuardImage[];
extern const std::size_t kGuardImageSize;
}  // namespace detail

namespace {

// --- small helpers --------------------------------------------------------------------------

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void close_quietly(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns a descriptor until released.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() { close_quietly(fd); }
  int release() noexcept { return std::exchange(fd, -1); }
};

[[noreturn]] void throw_os(int e) { throw SpawnError(e, os_error_text(e)); }

// Moves a descriptor to 3 or above, so dup2 onto 0, 1 and 2 in the child never meets a source.
void raise_fd(Fd& f) {
  if (f.fd < 0 || f.fd > 2) return;
  int moved = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw_os(errno);
  ::close(f.fd);
  f.fd = moved;
}

void make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw_os(errno);
  read_end.fd = p[0];
  write_end.fd = p[1];
  raise_fd(read_end);
  raise_fd(write_end);
}

void make_socket_pair(Fd& a, Fd& b, int type = SOCK_STREAM) {
  int p[2];
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, p) != 0) throw_os(errno);
  a.fd = p[0];
  b.fd = p[1];
  raise_fd(a);
  raise_fd(b);
}

// A guard's status socket: packets, and on the program's end the sender's credentials with each.
void make_status_pair(Fd& program_end, Fd& guard_end) {
  make_socket_pair(program_end, guard_end, SOCK_SEQPACKET);
  const int on = 1;
  if (::setsockopt(program_end.fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) throw_os(errno);
}

StatusNonce new_nonce() {
  StatusNonce n{};
  std::size_t got = 0;
  while (got < n.size()) {
    ssize_t r = ::getrandom(n.data() + got, n.size() - got, 0);
    if (r > 0) got += static_cast<std::size_t>(r);
    else if (errno != EINTR) throw_os(errno);
  }
  return n;
}

// Reads exactly `size` bytes; false at end of file or on an error.
bool read_exact(int fd, void* out, std::size_t size) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// --- the registry of live groups ------------------------------------------------------------

int send_signal(int pidfd, int sig) noexcept {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U));
}

// The lifelines of the live guards, each with the guard's pidfd.
struct Registry {
  std::mutex mutex;
  std::unordered_map<int, int> lifelines;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: used from atexit
  return *r;
}

// Asks a guard to kill every descendant, waking it first should it have been stopped.
void send_kill(int lifeline, int guard_pidfd) noexcept {
  send_signal(guard_pidfd, SIGCONT);
  const char command = 'k';
  while (::send(lifeline, &command, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

void register_group(int lifeline, int guard_pidfd) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit([] { kill_registered_groups(); }); });
  std::lock_guard lock(registry().mutex);
  registry().lifelines.emplace(lifeline, guard_pidfd);
}

void unregister_group(int lifeline) noexcept {
  std::lock_guard lock(registry().mutex);
  registry().lifelines.erase(lifeline);
}

std::atomic<bool> in_process_guard{false};

// The guard executable as an in-memory file, made once; -1 when that
// fails, and the warden then runs in the forked copy of this program.
int guard_image() {
  static const int fd = [] {
    // Executable on purpose (kernels from 6.3 ask to say so; older ones refuse the flag).
    constexpr unsigned kExec = 0x0010U;  // MFD_EXEC
    Fd f(::memfd_create("tessary-process-guard", MFD_CLOEXEC | MFD_ALLOW_SEALING | kExec));
    if (f.fd < 0 && errno == EINVAL) f.fd = ::memfd_create("tessary-process-guard", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f.fd < 0) return -1;
    try {
      raise_fd(f);
    } catch (const SpawnError&) {
      return -1;
    }
    const auto* data = detail::kGuardImage;
    std::size_t left = detail::kGuardImageSize;
    while (left > 0) {
      ssize_t n = ::write(f.fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::fcntl(f.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return f.release();
  }();
  return fd;
}

// --- the spawner thread ---------------------------------------------------------------------

// Forks every detached child (from a thread that lives as long as the program, whatever thread
// asked) and reaps children handed over by pidfd. All signals stay blocked on it.
class Spawner {
 public:
  static Spawner& get() {
    static auto* s = new Spawner;  // never destroyed: the thread runs until the program ends
    return *s;
  }

  template <typename F>
  auto call(F f) -> decltype(f()) {
    using R = decltype(f());
    if (!running_ || owner_ != ::getpid() || std::this_thread::get_id() == thread_id_) return f();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = task->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    wake();
    return result.get();
  }

  void reap_later(int pidfd, pid_t pid) noexcept {
    if (!running_ || owner_ != ::getpid()) {
      ::waitpid(pid, nullptr, WNOHANG);
      ::close(pidfd);
      return;
    }
    try {
      std::lock_guard lock(mutex_);
      reap_.push_back({pidfd, pid});
    } catch (...) {
      ::close(pidfd);
      return;
    }
    wake();
  }

 private:
  struct Reap {
    int pidfd;
    pid_t pid;
  };

  Spawner() : owner_(::getpid()) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return;
    try {
      std::thread t([this] { loop(); });
      thread_id_ = t.get_id();
      t.detach();
      running_ = true;
    } catch (...) {
      close_quietly(wake_fd_);
    }
  }

  void wake() noexcept {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }

  void loop() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake_fd_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        for (const auto& r : reap_) fds.push_back({r.pidfd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) continue;
      std::uint64_t count;
      [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);

      std::vector<std::function<void()>> jobs;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();

      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        std::lock_guard lock(mutex_);
        auto it = std::find_if(reap_.begin(), reap_.end(), [&](const Reap& r) { return r.pidfd == fds[i].fd; });
        if (it == reap_.end()) continue;
        pid_t r = ::waitpid(it->pid, nullptr, WNOHANG);
        if (r == it->pid || (r < 0 && errno != EINTR)) {
          ::close(it->pidfd);
          reap_.erase(it);
        }
      }
    }
  }

  pid_t owner_;
  int wake_fd_ = -1;
  bool running_ = false;
  std::thread::id thread_id_;
  std::mutex mutex_;
  std::vector<std::function<void()>> jobs_;
  std::vector<Reap> reap_;
};

// --- preparation (in the calling thread) ----------------------------------------------------

struct Prepared {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::optional<std::string> cwd;
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool is_executable_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::string> search_path(const std::string& name, const std::string& path_value,
                                       const std::optional<std::string>& cwd) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path_value.find(':', start);
    std::string dir = path_value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    if (dir.front() != '/' && cwd) dir = *cwd + "/" + dir;
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

void prepare(const ProcessOptions& o, Prepared& p) {
  bool bad = has_nul(o.program) || (o.path_env && has_nul(*o.path_env));
  for (const auto& a : o.args) bad = bad || has_nul(a);
  for (const auto& [k, v] : o.env)
    bad = bad || k.empty() || has_nul(k) || has_nul(v) || k.find('=') != std::string::npos;
  if (o.working_dir) bad = bad || has_nul(o.working_dir->native());
  if (bad) throw_os(EINVAL);

  if (o.working_dir) p.cwd = o.working_dir->native();

  // Environment: inherited, then PATH, then the caller's variables (a later one wins).
  std::vector<std::pair<std::string, std::string>> vars;
  auto set = [&](const std::string& k, const std::string& v) {
    auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& e) { return e.first == k; });
    if (it != vars.end()) it->second = v;
    else vars.emplace_back(k, v);
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  if (o.path_env) set("PATH", *o.path_env);
  for (const auto& [k, v] : o.env) set(k, v);
  for (const auto& [k, v] : vars) p.envp.push_back(k + "=" + v);

  if (o.program.find('/') != std::string::npos) {
    p.path = o.program;
  } else {
    std::string path_value = "/usr/local/bin:/usr/bin:/bin";
    auto it = std::find_if(vars.begin(), vars.end(), [](const auto& e) { return e.first == "PATH"; });
    if (it != vars.end()) path_value = it->second;
    auto found = o.program.empty() ? std::nullopt : search_path(o.program, path_value, p.cwd);
    if (!found) throw SpawnError(ENOENT, "program not found");
    p.path = *found;
  }

  p.argv.push_back(o.program);
  p.argv.insert(p.argv.end(), o.args.begin(), o.args.end());
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> r;
  r.reserve(v.size() + 1);
  for (auto& s : v) r.push_back(s.data());
  r.push_back(nullptr);
  return r;
}

int descriptor_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 20));
}

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// --- the warden -----------------------------------------------------------------------------

// How long the warden may take to answer a request before it counts as lost.
constexpr int kWardenAnswerMs = 10'000;

// The warden of one mode (the guard executable, or the forked copy of this program), touched only
// under grouped_mutex, apart from wake_wardens().
struct Warden {
  pid_t pid = 0;
  int pidfd = -1;
  int socket = -1;
};

Warden wardens[2];
// Held by the thread that starts a grouped child: it talks to the warden itself (a hop to the
// spawner thread and back would cost two thread switches for every start).
std::mutex grouped_mutex;
// What other threads may read of the wardens: their pidfds (for wake_wardens()) and pids.
std::mutex warden_mutex;
int warden_pidfds[2] = {-1, -1};
std::atomic<pid_t> warden_pids[2] = {0, 0};

void forget_warden(int mode) noexcept {
  Warden& w = wardens[mode];
  {
    std::lock_guard lock(warden_mutex);
    warden_pidfds[mode] = -1;
  }
  warden_pids[mode] = 0;
  // Killed in case it only stopped answering; the spawner reaps it.
  if (w.pidfd >= 0) send_signal(w.pidfd, SIGKILL);
  close_quietly(w.socket);
  close_quietly(w.pidfd);
  w.pid = 0;
}

// Continues every warden, should one have been stopped: it must take in what a lost guard left.
void wake_wardens() noexcept {
  std::lock_guard lock(warden_mutex);
  for (int pidfd : warden_pidfds)
    if (pidfd >= 0) send_signal(pidfd, SIGCONT);
}

bool warden_alive(const Warden& w) {
  if (w.socket < 0) return false;
  pollfd p{w.socket, POLLOUT, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void reap_later_on_spawner(int pidfd, pid_t pid) noexcept;

// Starts the warden of a mode: a child subreaper in a group of its own with its request socket as
// descriptor 0 and the null device as 1 and 2, running the small executable when it can.
void start_warden(int mode, int fd_limit) {
  Fd ours, theirs, devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.fd < 0) throw_os(errno);
  raise_fd(devnull);
  int p[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) throw_os(errno);
  ours.fd = p[0];
  theirs.fd = p[1];
  raise_fd(ours);
  raise_fd(theirs);
  const int image = mode == 1 ? -1 : guard_image();
  const pid_t program = ::getpid();
  // The child starts with every signal blocked, so no handler of this program runs in it before
  // the dispositions are reset (the warden sets its own mask).
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pid_t pid = ::_Fork();
  if (pid == 0) {
    tessary_reset_signals();
    ::setpgid(0, 0);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::getppid() != program) ::_exit(127);
    ::dup2(theirs.fd, 0);
    ::dup2(devnull.fd, 1);
    ::dup2(devnull.fd, 2);
    tessary_descriptors_from_3(fd_limit, 0);
    if (image >= 0) {
      char name[] = "tessary-process-guard";
      char* const argv[] = {name, nullptr};
      char* const envp[] = {nullptr};
      char empty[] = "";
      ::syscall(SYS_execveat, image, empty, argv, envp, AT_EMPTY_PATH);
    }
    tessary_descriptors_from_3(fd_limit, 1);
    tessary_process_warden(0);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) throw_os(fork_error);
  Fd pidfd(open_pidfd(pid));
  if (pidfd.fd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw_os(e);
  }
  raise_fd(pidfd);
  // A second pidfd for the reaping, which closes its own.
  int reaped = ::fcntl(pidfd.fd, F_DUPFD_CLOEXEC, 3);
  if (reaped < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw_os(e);
  }
  reap_later_on_spawner(reaped, pid);
  Warden& w = wardens[mode];
  w.pid = pid;
  w.socket = ours.release();
  w.pidfd = pidfd.release();
  {
    std::lock_guard lock(warden_mutex);
    warden_pidfds[mode] = w.pidfd;
  }
  warden_pids[mode] = pid;
}

// The plan of a child as the warden reads it (see process_guard.h).
std::string write_plan(const Prepared& p, int fd_limit, const StatusNonce& nonce) {
  const std::size_t slots = p.argv.size() + 1 + p.envp.size() + 1;
  const std::size_t head = sizeof(tessary_spawn_plan) + slots * sizeof(std::uintptr_t);
  std::size_t total = head + p.path.size() + 1 + (p.cwd ? p.cwd->size() + 1 : 0);
  for (const auto& a : p.argv) total += a.size() + 1;
  for (const auto& e : p.envp) total += e.size() + 1;
  if (total > TESSARY_SPAWN_PLAN_MAX) throw_os(E2BIG);
  std::string plan(total, '\0');
  tessary_spawn_plan header{};
  header.magic = TESSARY_SPAWN_MAGIC;
  header.argc = static_cast<std::uint32_t>(p.argv.size());
  header.envc = static_cast<std::uint32_t>(p.envp.size());
  header.fd_limit = fd_limit;
  static_assert(sizeof header.nonce == std::tuple_size_v<StatusNonce>);
  std::memcpy(header.nonce, nonce.data(), nonce.size());
  std::vector<std::uintptr_t> lists;
  lists.reserve(slots);
  std::size_t at = head;
  auto put = [&](const std::string& text) {
    const std::uintptr_t offset = at;
    std::memcpy(plan.data() + at, text.data(), text.size());
    at += text.size() + 1;
    return offset;
  };
  header.path = put(p.path);
  header.cwd = p.cwd ? put(*p.cwd) : 0;
  for (const auto& a : p.argv) lists.push_back(put(a));
  lists.push_back(0);
  for (const auto& e : p.envp) lists.push_back(put(e));
  lists.push_back(0);
  std::memcpy(plan.data(), &header, sizeof header);
  std::memcpy(plan.data() + sizeof header, lists.data(), lists.size() * sizeof(std::uintptr_t));
  return plan;
}

// Hands a request to the warden; false when the warden is gone (nothing was sent).
bool send_request(const Warden& w, const std::string& plan, const int (&fds)[TESSARY_SPAWN_FDS]) {
  tessary_spawn_request request{TESSARY_SPAWN_MAGIC, static_cast<std::uint32_t>(plan.size())};
  iovec io{&request, sizeof request};
  union {
    char buf[CMSG_SPACE(sizeof(int) * TESSARY_SPAWN_FDS)];
    cmsghdr align;
  } control{};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.buf;
  m.msg_controllen = sizeof control.buf;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * TESSARY_SPAWN_FDS);
  std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  ssize_t sent;
  do {
    sent = ::sendmsg(w.socket, &m, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) return false;
  if (sent != static_cast<ssize_t>(sizeof request)) throw_os(sent < 0 ? errno : EIO);
  // The plan follows; the warden reads it while it comes.
  const char* data = plan.data();
  std::size_t left = plan.size();
  while (left > 0) {
    ssize_t n = ::send(w.socket, data, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_os(n < 0 && errno != EPIPE ? errno : ECHILD);
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Receives one message of `size` bytes with at most one descriptor attached (-1 when none); the
// bytes read, 0 at end of file.
ssize_t receive_with_fd(int socket, void* out, std::size_t size, int& fd) {
  fd = -1;
  iovec io{out, size};
  union {
    char buf[CMSG_SPACE(sizeof(int) * 4)];
    cmsghdr align;
  } control{};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.buf;
  m.msg_controllen = sizeof control.buf;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &m, MSG_CMSG_CLOEXEC | MSG_WAITALL);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int got;
      std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
      if (fd < 0) fd = got;
      else ::close(got);
    }
  }
  return n;
}

// The descriptor a child's standard stream uses: the pipe, the null device or this program's own.
int stream_fd(OutputMode mode, const Fd& pipe_end, const Fd& devnull, int own, Fd& copy) {
  switch (mode) {
    case OutputMode::pipe:
      return pipe_end.fd;
    case OutputMode::null_device:
      return devnull.fd;
    case OutputMode::inherit:
      copy.fd = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
      return copy.fd >= 0 ? copy.fd : devnull.fd;
  }
  return devnull.fd;
}

// Runs on the spawner thread.
RawChild fork_detached(Prepared& p, const ProcessOptions& o) {
  const int fd_limit = descriptor_limit();
  auto argv = pointers(p.argv);
  auto envp = pointers(p.envp);
  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.fd < 0) throw_os(errno);
  raise_fd(devnull);
  Fd fail_r, fail_w;
  make_pipe(fail_r, fail_w);
  auto pick = [&](OutputMode m) { return m == OutputMode::null_device ? devnull.fd : -1; };
  const tessary_child_plan plan{1,
                                p.path.c_str(),
                                argv.data(),
                                envp.data(),
                                p.cwd ? p.cwd->c_str() : nullptr,
                                o.stdin_mode == StdinMode::null_device ? devnull.fd : -1,
                                pick(o.stdout_mode),
                                pick(o.stderr_mode),
                                fail_w.fd,
                                ::getpid(),
                                fd_limit};
  pid_t pid = ::_Fork();
  if (pid == 0) tessary_exec_child(&plan);
  if (pid < 0) throw_os(errno);
  close_quietly(fail_w.fd);
  close_quietly(devnull.fd);
  int child_errno = 0;
  if (read_exact(fail_r.fd, &child_errno, sizeof child_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw_os(child_errno);
  }
  RawChild raw;
  raw.pidfd = open_pidfd(pid);
  if (raw.pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    throw_os(e);
  }
  raw.pid = pid;
  return raw;
}

// Runs under grouped_mutex: the warden forks the guard, the guard the tool.
RawChild fork_grouped(const Prepared& p, const ProcessOptions& o) {
  const int fd_limit = descriptor_limit();
  const int mode = in_process_guard.load() ? 1 : 0;
  if (wardens[mode].pid == 0 || !warden_alive(wardens[mode])) {
    forget_warden(mode);
    start_warden(mode, fd_limit);
  }

  Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devnull.fd < 0) throw_os(errno);
  raise_fd(devnull);
  Fd out_r, out_w, err_r, err_w, fail_r, fail_w, life_program, life_guard, status_program, status_guard;
  if (o.stdout_mode == OutputMode::pipe) make_pipe(out_r, out_w);
  if (o.stderr_mode == OutputMode::pipe) make_pipe(err_r, err_w);
  make_pipe(fail_r, fail_w);
  make_socket_pair(life_program, life_guard);
  make_status_pair(status_program, status_guard);
  const StatusNonce nonce = new_nonce();
  const std::string plan = write_plan(p, fd_limit, nonce);
  Fd own_in, own_out, own_err;
  int stdin_fd = devnull.fd;
  if (o.stdin_mode == StdinMode::inherit) {
    own_in.fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (own_in.fd >= 0) stdin_fd = own_in.fd;
  }
  const int fds[TESSARY_SPAWN_FDS] = {fail_w.fd,
                                      life_guard.fd,
                                      status_guard.fd,
                                      stdin_fd,
                                      stream_fd(o.stdout_mode, out_w, devnull, 1, own_out),
                                      stream_fd(o.stderr_mode, err_w, devnull, 2, own_err)};

  // A warden that a tool stopped must answer all the same; one that has gone is started again.
  send_signal(wardens[mode].pidfd, SIGCONT);
  try {
    if (!send_request(wardens[mode], plan, fds)) {
      forget_warden(mode);
      start_warden(mode, fd_limit);
      if (!send_request(wardens[mode], plan, fds)) throw_os(ECHILD);
    }
  } catch (const SpawnError&) {
    forget_warden(mode);  // broken off in the middle of a request: its stream cannot go on
    throw;
  }
  // Only the guard and the tool hold these now.
  for (Fd* f : {&fail_w, &life_guard, &status_guard, &out_w, &err_w, &devnull, &own_in, &own_out, &own_err})
    close_quietly(f->fd);

  pollfd answer{wardens[mode].socket, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&answer, 1, kWardenAnswerMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    forget_warden(mode);
    throw_os(ready == 0 ? ETIMEDOUT : errno);
  }
  tessary_spawn_reply reply{};
  int received = -1;
  const ssize_t n = receive_with_fd(wardens[mode].socket, &reply, sizeof reply, received);
  Fd guard_pidfd(received);
  if (n != static_cast<ssize_t>(sizeof reply)) {
    forget_warden(mode);
    throw_os(ECHILD);
  }
  if (reply.error != 0) throw_os(reply.error);
  if (guard_pidfd.fd < 0 || reply.pid <= 0) throw_os(ECHILD);
  raise_fd(guard_pidfd);

  RawChild raw;
  // From here on, releasing the group makes the guard kill whatever it started and end.
  raw.group = std::make_shared<detail::GroupState>(reply.pid, guard_pidfd.release(), life_program.release());
  const StatusRead started = read_status_frame(status_program.fd, reply.pid, nonce, TESSARY_STATUS_STARTED);
  const bool forked = started.kind == StatusRead::Kind::frame;
  const pid_t tool = forked ? started.value : 0;
  Fd tool_fd(started.attached);
  int child_errno = 0;
  if (read_exact(fail_r.fd, &child_errno, sizeof child_errno)) throw_os(child_errno);
  if (!forked || tool <= 0) throw_os(ECHILD);
  raw.group->set_pgid(tool);
  raw.pid = tool;
  if (tool_fd.fd >= 0) raise_fd(tool_fd);
  raw.pidfd = tool_fd.release();
  set_nonblocking(status_program.fd);
  raw.status_fd = status_program.release();
  raw.nonce = nonce;
  register_group(raw.group->lifeline(), raw.group->guard_pidfd());
  set_nonblocking(out_r.fd);
  set_nonblocking(err_r.fd);
  raw.stdout_fd = out_r.release();
  raw.stderr_fd = err_r.release();
  return raw;
}

}  // namespace

// --- a guard that cannot answer -------------------------------------------------------------

namespace {

// The state letter and the parent of a process ('\0' and -1 when it is gone).
std::pair<char, pid_t> state_and_parent(pid_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  Fd f(::open(path, O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return {'\0', -1};
  char buf[512];
  ssize_t n = ::read(f.fd, buf, sizeof buf);
  if (n <= 0) return {'\0', -1};
  std::string_view stat(buf, static_cast<std::size_t>(n));
  const auto paren = stat.rfind(')');  // the name may hold anything
  if (paren == std::string_view::npos || paren + 4 >= stat.size()) return {'\0', -1};
  long ppid = 0;
  for (std::size_t i = paren + 4; i < stat.size() && stat[i] >= '0' && stat[i] <= '9'; ++i)
    ppid = ppid * 10 + (stat[i] - '0');
  return {stat[paren + 2], static_cast<pid_t>(ppid)};
}

// The children of a process: its children file, or every process whose parent it is.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(parent), static_cast<int>(parent));
  if (FILE* f = std::fopen(path, "re")) {
    long pid;
    while (std::fscanf(f, "%ld", &pid) == 1) out.push_back(static_cast<pid_t>(pid));
    std::fclose(f);
    return out;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (state_and_parent(pid).second == parent) out.push_back(pid);
  }
  return out;
}

bool is_stopped(char state) { return state == 'T' || state == 't'; }
bool is_dead(char state) { return state == '\0' || state == 'Z' || state == 'X'; }

}  // namespace

namespace detail {

// A guard that is stopped cannot kill what it holds, and killing it would hand its processes to
// whatever subreaper is above it (none, once the warden is gone). So the program does the guard's
// work: the guard is held stopped (it reaps nothing, so no pid of a child of it can be reused), and
// its children are killed over and over (what a killed one held comes to the guard) until only
// dead ones are left.
void end_under_stopped_guard(pid_t guard, int guard_pidfd) noexcept {
  try {
    if (send_signal(guard_pidfd, SIGSTOP) != 0) return;  // it has ended
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::seconds(5);
    for (;;) {
      const char state = state_and_parent(guard).first;
      if (is_dead(state)) return;
      if (is_stopped(state) || clock::now() > until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (;;) {
      bool live = false;
      for (pid_t child : children_of(guard)) {
        Fd pidfd(open_pidfd(child));
        if (pidfd.fd < 0) continue;
        // Read after the pidfd is open: a child of the guard then, the pidfd is that child.
        const auto [state, parent] = state_and_parent(child);
        if (parent != guard || is_dead(state)) continue;
        send_signal(pidfd.fd, SIGKILL);
        live = true;
      }
      if (!live || clock::now() > until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
  }
}

}  // namespace detail

// --- GroupState -----------------------------------------------------------------------------

namespace detail {

GroupState::GroupState(pid_t guard, int guard_pidfd, int lifeline) noexcept
    : guard_(guard), guard_pidfd_(guard_pidfd), lifeline_(lifeline) {}

GroupState::~GroupState() {
  unregister_group(lifeline_);
  ::close(lifeline_);
  ::close(guard_pidfd_);
}

void GroupState::terminate(int exit_code) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (!terminate_code_) terminate_code_ = exit_code;
  }
  kill();
}

void GroupState::kill() const noexcept { send_kill(lifeline_, guard_pidfd_); }

std::optional<int> GroupState::terminate_code() const noexcept {
  std::lock_guard lock(mutex_);
  return terminate_code_;
}

bool GroupState::guard_stopped() const noexcept {
  pollfd ended{guard_pidfd_, POLLIN, 0};
  if (::poll(&ended, 1, 0) != 0) return false;  // it has ended (or cannot be asked): not stopped
  return is_stopped(state_and_parent(guard_).first);
}

void GroupState::end_guard() const noexcept {
  end_under_stopped_guard(guard_, guard_pidfd_);
  send_signal(guard_pidfd_, SIGKILL);
  wake_wardens();
}

}  // namespace detail

// --- entry points ---------------------------------------------------------------------------

namespace {
void reap_later_on_spawner(int pidfd, pid_t pid) noexcept { Spawner::get().reap_later(pidfd, pid); }
}  // namespace

RawChild spawn_raw(const ProcessOptions& options, SpawnKind kind) {
  Prepared prepared;
  prepare(options, prepared);
  if (kind == SpawnKind::detached) return Spawner::get().call([&] { return fork_detached(prepared, options); });
  std::lock_guard lock(grouped_mutex);
  return fork_grouped(prepared, options);
}

void reap_in_background(int pidfd, pid_t pid) noexcept { Spawner::get().reap_later(pidfd, pid); }

StatusRead read_status_frame(int fd, pid_t guard, const StatusNonce& nonce, std::uint32_t kind) {
  for (;;) {
    tessary_status_frame frame{};
    iovec io{&frame, sizeof frame};
    union {
      char buf[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 4)];
      cmsghdr align;
    } control{};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    const ssize_t n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    StatusRead out;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return out;
    if (n < 0) {
      out.kind = StatusRead::Kind::failed;
      out.error = errno;
      return out;
    }
    if (n == 0) {
      out.kind = StatusRead::Kind::closed;
      return out;
    }
    bool from_guard = false;
    int attached = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred who{};
        std::memcpy(&who, CMSG_DATA(c), sizeof who);
        from_guard = who.pid == guard;
      } else if (c->cmsg_type == SCM_RIGHTS) {
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int got;
          std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
          if (attached < 0) attached = got;
          else ::close(got);
        }
      }
    }
    // A packet of another size (MSG_TRUNC gives its real size), from another process, or without
    // this guard's nonce was not written by the guard: dropped.
    const bool sound = from_guard && n == static_cast<ssize_t>(sizeof frame) && (m.msg_flags & MSG_CTRUNC) == 0 &&
                       frame.magic == TESSARY_STATUS_MAGIC && frame.kind == kind && frame.reserved == 0 &&
                       std::memcmp(frame.nonce, nonce.data(), nonce.size()) == 0;
    if (!sound) {
      if (attached >= 0) ::close(attached);
      continue;
    }
    out.kind = StatusRead::Kind::frame;
    out.value = frame.value;
    out.attached = attached;
    return out;
  }
}

void kill_registered_groups() noexcept {
  std::lock_guard lock(registry().mutex);
  for (const auto& [lifeline, guard_pidfd] : registry().lifelines) send_kill(lifeline, guard_pidfd);
}

namespace detail {
void use_in_process_guard(bool in_process) noexcept { in_process_guard = in_process; }
pid_t warden_pid() noexcept { return warden_pids[in_process_guard.load() ? 1 : 0].load(); }
}  // namespace detail

}  // namespace tessary::platform
