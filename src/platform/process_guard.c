/* The warden and the guard of each task (see process_guard.h). System calls only: no allocation,
 * no stdio. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "platform/process_guard.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

_Static_assert(sizeof(uintptr_t) == sizeof(char*), "plan offsets become pointers in place");

static pid_t guard_tool;
static int tool_reaped;
static unsigned char guard_nonce[TESSARY_NONCE_SIZE];
/* Children the killing passes over (the warden's guards); none in a guard. */
static int (*spared_child)(pid_t);

static void send_with_fd(int sock, void* data, size_t size, int fd);

/* Sends one status frame to the program, with a descriptor attached when there is one. */
static void send_status(uint32_t kind, int32_t value, int fd) {
  struct tessary_status_frame frame;
  memset(&frame, 0, sizeof frame);
  frame.magic = TESSARY_STATUS_MAGIC;
  frame.kind = kind;
  frame.value = value;
  memcpy(frame.nonce, guard_nonce, sizeof frame.nonce);
  send_with_fd(1, &frame, sizeof frame, fd);
}

/* Hands the tool's wait status to the program, once. */
static void note_reaped(pid_t pid, int status) {
  if (pid != guard_tool || tool_reaped) return;
  tool_reaped = 1;
  send_status(TESSARY_STATUS_ENDED, status, -1);
}

static void reap_ended(void) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(-1, &status, WNOHANG | __WALL);
    if (r > 0) {
      note_reaped(r, status);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

static int append_number(char* out, int at, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) out[at++] = digits[--n];
  return at;
}

/* Kills every pid listed (blank-separated) in an open file; the count of pids found, or -1 when
 * the file cannot be read. */
static int kill_listed(int fd) {
  char buf[4096];
  long pid = -1;
  int found = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (c >= '0' && c <= '9') {
        pid = (pid < 0 ? 0 : pid * 10) + (c - '0');
      } else if (pid >= 0) {
        if (!spared_child || !spared_child((pid_t)pid)) {
          kill((pid_t)pid, SIGKILL);
          ++found;
        }
        pid = -1;
      }
    }
  }
  if (pid >= 0 && (!spared_child || !spared_child((pid_t)pid))) {
    kill((pid_t)pid, SIGKILL);
    ++found;
  }
  return found;
}

/* The parent pid field of /proc/<pid>/stat, or -1. */
static long parent_of(const char* stat_path) {
  int fd = open(stat_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return -1;
  /* "pid (comm) state ppid ...": the name may hold anything, so look for the last ")". */
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < n; ++i)
    if (buf[i] == ')') close_paren = i;
  if (close_paren < 0 || close_paren + 4 >= n) return -1;
  long ppid = 0;
  ssize_t i = close_paren + 4;
  if (buf[i] < '0' || buf[i] > '9') return -1;
  for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) ppid = ppid * 10 + (buf[i] - '0');
  return ppid;
}

/* Without the children file: every process whose parent is this one, from /proc. */
static int kill_children_by_scan(void) {
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const pid_t self = getpid();
  int found = 0;
  char entries[4096];
  for (;;) {
    ssize_t n = getdents64(dir, entries, sizeof entries);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      struct dirent64* e = (struct dirent64*)(entries + at);
      at += e->d_reclen;
      long pid = 0;
      const char* name = e->d_name;
      if (*name == '\0') continue;
      int numeric = 1;
      for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') {
          numeric = 0;
          break;
        }
        pid = pid * 10 + (*p - '0');
      }
      if (!numeric || pid == self) continue;
      char path[64] = "/proc/";
      int len = append_number(path, 6, pid);
      const char tail[] = "/stat";
      for (unsigned k = 0; k < sizeof tail; ++k) path[len + (int)k] = tail[k];
      if (parent_of(path) == self && (!spared_child || !spared_child((pid_t)pid))) {
        kill((pid_t)pid, SIGKILL);
        ++found;
      }
    }
  }
  close(dir);
  return found;
}

/* Kills every child of this process but the spared ones; the count killed, -1 when they cannot be
 * listed. */
static int kill_children(void) {
  char path[64] = "/proc/self/task/";
  int len = append_number(path, 16, getpid());
  const char tail[] = "/children";
  for (unsigned k = 0; k < sizeof tail; ++k) path[len + (int)k] = tail[k];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    int found = kill_listed(fd);
    close(fd);
    if (found >= 0) return found;
  }
  return kill_children_by_scan();
}

/* Kills every child, and everything re-parented here after them, over and over until none is
 * left; `reaped` hears of each child reaped. Where nothing can be listed (no /proc), it waits for
 * what the kills already sent reach, for at most `idle_turns` pauses of 20 ms. */
static void kill_and_reap_all(int idle_turns, void (*reaped)(pid_t, int)) {
  int idle = 0;
  for (;;) {
    int listed = kill_children();
    int status = 0;
    pid_t r = waitpid(-1, &status, listed <= 0 ? WNOHANG | __WALL : __WALL);
    if (r > 0) {
      if (reaped) reaped(r, status);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (++idle > idle_turns) return;
      struct timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, 0);
      continue;
    }
    return; /* no child left */
  }
}

/* Kills every descendant: the tool's group while the tool is unreaped (its id cannot have been
 * reused), then every child, since a killed process's children are re-parented here. A reaped
 * child is listed again only after its own children have come here. */
static void kill_descendants(void) {
  if (!tool_reaped) kill(-guard_tool, SIGKILL);
  kill_and_reap_all(10, note_reaped);
}

void tessary_process_guard(pid_t tool, const unsigned char* nonce) {
  guard_tool = tool;
  tool_reaped = 0;
  spared_child = 0;
  if (nonce != guard_nonce) memcpy(guard_nonce, nonce, sizeof guard_nonce);
  prctl(PR_SET_NAME, "tessary-guard", 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  struct sigaction ignore;
  for (unsigned k = 0; k < sizeof ignore; ++k) ((char*)&ignore)[k] = 0;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, 0);

  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGHUP);
  sigprocmask(SIG_BLOCK, &watched, 0);
  int sfd = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  reap_ended();
  for (;;) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {sfd, POLLIN, 0}};
    int ready = poll(fds, sfd >= 0 ? 2 : 1, sfd >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    if (sfd >= 0 && (fds[1].revents & POLLIN)) {
      struct signalfd_siginfo info[8];
      int stop = 0;
      ssize_t n;
      while ((n = read(sfd, info, sizeof info)) > 0)
        for (ssize_t i = 0; i < n / (ssize_t)sizeof info[0]; ++i)
          if (info[i].ssi_signo != SIGCHLD) stop = 1;
      if (stop) break;
    }
    reap_ended();
    if (ready > 0 && fds[0].revents) {
      char command;
      ssize_t n = read(0, &command, 1);
      if (n > 0) {
        kill_descendants();
        continue;
      }
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;
    }
  }
  kill_descendants();
  _exit(0);
}

/* --- starting a child ------------------------------------------------------------------------ */

void tessary_reset_signals(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &sa, 0); /* the C library's own signals refuse: fine */
  }
}

void tessary_descriptors_from_3(int fd_limit, int close_them) {
  if (syscall(SYS_close_range, 3U, ~0U, close_them ? 0U : CLOSE_RANGE_CLOEXEC) == 0) return;
  for (int fd = 3; fd < fd_limit; ++fd) {
    if (close_them) close(fd);
    else fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

__attribute__((noreturn)) static void child_failed(int error_pipe, int e) {
  while (write(error_pipe, &e, sizeof e) < 0 && errno == EINTR) {
  }
  _exit(127);
}

void tessary_exec_child(const struct tessary_child_plan* c) {
  /* Every signal stays blocked (the forking thread's mask) until the dispositions are reset. */
  tessary_reset_signals();
  if (c->detached) {
    setsid();
  } else {
    if (setpgid(0, 0) != 0) child_failed(c->error_pipe, errno); /* never left in its parent's group */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(c->error_pipe, errno);
    if (getppid() != c->parent) _exit(127); /* the parent is already gone */
  }
  if (c->stdin_fd >= 0 && dup2(c->stdin_fd, 0) < 0) child_failed(c->error_pipe, errno);
  if (c->stdout_fd >= 0 && dup2(c->stdout_fd, 1) < 0) child_failed(c->error_pipe, errno);
  if (c->stderr_fd >= 0 && dup2(c->stderr_fd, 2) < 0) child_failed(c->error_pipe, errno);
  if (c->cwd && chdir(c->cwd) != 0) child_failed(c->error_pipe, errno);
  tessary_descriptors_from_3(c->fd_limit, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, 0);
  execve(c->path, c->argv, c->envp);
  child_failed(c->error_pipe, errno);
}

/* --- the guard's start, in a copy of the warden ---------------------------------------------- */

/* Sends one message on a socket, with a descriptor attached when there is one. */
static void send_with_fd(int sock, void* data, size_t size, int fd) {
  struct iovec io = {data, size};
  union {
    char buf[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } control;
  struct msghdr m;
  memset(&m, 0, sizeof m);
  memset(&control, 0, sizeof control);
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  if (fd >= 0) {
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    struct cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  while (sendmsg(sock, &m, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

#ifdef TESSARY_GUARD_EXECUTABLE
/* The small executable starts the tool the way posix_spawn does: on a stack of its own in the
 * guard's memory, the guard held until the tool's exec (or its failure), so no page of the guard
 * is copied. Not in the copy of the program: built with sanitizers, it must not run their checks
 * in memory that it shares. */
static char tool_stack[64 * 1024] __attribute__((aligned(64)));

static int exec_tool(void* plan) { tessary_exec_child((const struct tessary_child_plan*)plan); }

static pid_t start_tool(struct tessary_child_plan* plan) {
  return clone(exec_tool, tool_stack + sizeof tool_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, plan);
}
#else
static pid_t start_tool(struct tessary_child_plan* plan) {
  pid_t tool = _Fork();
  if (tool == 0) tessary_exec_child(plan);
  if (tool > 0) setpgid(tool, tool); /* whichever of the two runs first */
  return tool;
}
#endif

/* Becomes the guard of a new tool: a child subreaper in a group of its own that forks the tool,
 * tells the program the tool's pid and then watches it. */
__attribute__((noreturn)) static void guard_start(struct tessary_child_plan* tool_plan, int lifeline, int status,
                                                  const unsigned char* nonce) {
  spared_child = 0;
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); /* before anything of the task is in its memory */
  memcpy(guard_nonce, nonce, sizeof guard_nonce);
  tessary_reset_signals();
  setpgid(0, 0);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) child_failed(tool_plan->error_pipe, errno);
  tool_plan->parent = getpid();
  pid_t tool = start_tool(tool_plan);
  if (tool < 0) child_failed(tool_plan->error_pipe, errno);
  /* Let go of the error pipe before the tool's pid goes out: the program then finds the pipe ended
   * when it reads it, instead of waiting once more. */
  close(tool_plan->error_pipe);
  int pidfd = (int)syscall(SYS_pidfd_open, tool, 0);
  dup2(lifeline, 0);
  dup2(status, 1);
  send_status(TESSARY_STATUS_STARTED, (int32_t)tool, pidfd);
  if (pidfd >= 0) close(pidfd);
  tessary_descriptors_from_3(tool_plan->fd_limit, 1);
  tessary_process_guard(tool, guard_nonce);
}

/* --- the warden ------------------------------------------------------------------------------ */

static pid_t* warden_guards; /* the live guards, in memory of its own */
static size_t guard_count;
static size_t guard_room;

static int is_guard(pid_t pid) {
  for (size_t i = 0; i < guard_count; ++i)
    if (warden_guards[i] == pid) return 1;
  return 0;
}

static void forget_guard(pid_t pid) {
  for (size_t i = 0; i < guard_count; ++i)
    if (warden_guards[i] == pid) {
      warden_guards[i] = warden_guards[--guard_count];
      return;
    }
}

/* Room for one more guard; 0, or an errno. */
static int room_for_guard(void) {
  if (guard_count < guard_room) return 0;
  size_t room = guard_room ? guard_room * 2 : 1024;
  void* p = warden_guards ? mremap(warden_guards, guard_room * sizeof(pid_t), room * sizeof(pid_t), MREMAP_MAYMOVE)
                          : mmap(0, room * sizeof(pid_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return errno;
  warden_guards = p;
  guard_room = room;
  return 0;
}

/* A text at `offset` in a plan of `size` bytes whose last byte is a NUL, as a pointer; 0 when the
 * offset lies outside the texts. */
static char* plan_text(char* base, size_t size, size_t texts, uintptr_t offset) {
  if (offset < texts || offset >= size) return 0;
  return base + offset;
}

/* Turns a mapped plan into a child plan; 0, or an errno. */
static int read_plan(char* base, size_t size, struct tessary_child_plan* out) {
  struct tessary_spawn_plan* p = (struct tessary_spawn_plan*)base;
  if (size < sizeof *p || base[size - 1] != '\0' || p->magic != TESSARY_SPAWN_MAGIC) return EINVAL;
  if (p->argc == 0 || p->argc > size || p->envc > size) return EINVAL;
  const size_t slots = (size_t)p->argc + 1 + p->envc + 1;
  const size_t texts = sizeof *p + slots * sizeof(uintptr_t);
  if (texts > size) return EINVAL;
  for (size_t i = 0; i < slots; ++i) {
    const int end = i == p->argc || i == slots - 1;
    char* text = end ? 0 : plan_text(base, size, texts, p->lists[i]);
    if (!end && !text) return EINVAL;
    if (end && p->lists[i] != 0) return EINVAL;
    memcpy(&p->lists[i], &text, sizeof text);
  }
  memset(out, 0, sizeof *out);
  out->path = plan_text(base, size, texts, p->path);
  if (!out->path) return EINVAL;
  out->cwd = p->cwd ? plan_text(base, size, texts, p->cwd) : 0;
  if (p->cwd && !out->cwd) return EINVAL;
  out->argv = (char* const*)p->lists;
  out->envp = (char* const*)(p->lists + p->argc + 1);
  out->fd_limit = p->fd_limit;
  return 0;
}

static void send_reply(int requests, pid_t guard, int error, int pidfd) {
  struct tessary_spawn_reply reply = {(int32_t)guard, (int32_t)error};
  send_with_fd(requests, &reply, sizeof reply, pidfd);
}

/* Reads exactly `size` bytes; 0 at end of file or on an error. */
static int read_all(int fd, char* out, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    out += n;
    size -= (size_t)n;
  }
  return 1;
}

/* Takes one request: forks the guard it asks for and answers. 0 when the program has closed its
 * end of the socket (or broke off in the middle of a request). */
static int take_request(int requests) {
  struct tessary_spawn_request request;
  memset(&request, 0, sizeof request);
  struct iovec io = {&request, sizeof request};
  union {
    char buf[CMSG_SPACE(sizeof(int) * (TESSARY_SPAWN_FDS + 1))];
    struct cmsghdr align;
  } control;
  struct msghdr m;
  memset(&m, 0, sizeof m);
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.buf;
  m.msg_controllen = sizeof control.buf;
  ssize_t n;
  do {
    n = recvmsg(requests, &m, MSG_CMSG_CLOEXEC | MSG_WAITALL);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;

  int fds[TESSARY_SPAWN_FDS];
  int count = 0;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t got = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < got; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (count < TESSARY_SPAWN_FDS) fds[count++] = fd;
      else close(fd);
    }
  }
  /* Without a sound header the rest of the stream cannot be read: the program has broken off. */
  const size_t size = request.plan_size;
  int keep = n == (ssize_t)sizeof request && request.magic == TESSARY_SPAWN_MAGIC &&
             !(m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && size > 0 && size <= TESSARY_SPAWN_PLAN_MAX;
  char* plan_bytes = MAP_FAILED;
  if (keep) {
    plan_bytes = mmap(0, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (plan_bytes == MAP_FAILED || !read_all(requests, plan_bytes, size)) keep = 0;
  }
  if (!keep) {
    if (plan_bytes != MAP_FAILED) munmap(plan_bytes, size);
    for (int i = 0; i < count; ++i) close(fds[i]);
    return 0;
  }

  int error = count == TESSARY_SPAWN_FDS ? 0 : EINVAL;
  struct tessary_child_plan plan;
  if (!error) error = read_plan(plan_bytes, size, &plan);
  if (!error) error = room_for_guard();
  pid_t guard = -1;
  int pidfd = -1;
  if (!error) {
    plan.error_pipe = fds[0];
    plan.stdin_fd = fds[3];
    plan.stdout_fd = fds[4];
    plan.stderr_fd = fds[5];
    guard = _Fork();
    if (guard == 0) guard_start(&plan, fds[1], fds[2], ((struct tessary_spawn_plan*)plan_bytes)->nonce);
    if (guard < 0) {
      error = errno;
    } else {
      warden_guards[guard_count++] = guard;
      pidfd = (int)syscall(SYS_pidfd_open, guard, 0);
      if (pidfd < 0) {
        error = errno;
        kill(guard, SIGKILL);
      }
    }
  }
  /* The request's descriptors go before the answer: the program, once answered, waits only for
   * the guard to let go of the error pipe, not for the warden too. */
  for (int i = 0; i < count; ++i) close(fds[i]);
  send_reply(requests, error ? -1 : guard, error, error ? -1 : pidfd);
  if (pidfd >= 0) close(pidfd);
  munmap(plan_bytes, size);
  return 1;
}

/* Reaps every child that has ended. */
static void warden_reap(void) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(-1, &status, WNOHANG | __WALL);
    if (r > 0) {
      forget_guard(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return;
  }
}

/* Kills every child, guards included, and everything that comes here after them, until none is
 * left. */
static void warden_end_all(void) {
  spared_child = 0;
  kill_and_reap_all(50, 0);
}

void tessary_process_warden(int requests) {
  prctl(PR_SET_NAME, "tessary-warden", 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, 0);

  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGHUP);
  sigprocmask(SIG_SETMASK, &watched, 0);
  int sfd = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  spared_child = is_guard;

  int open = 1;
  while (open) {
    struct pollfd fds[2] = {{requests, POLLIN, 0}, {sfd, POLLIN, 0}};
    int ready = poll(fds, sfd >= 0 ? 2 : 1, sfd >= 0 ? -1 : 100);
    if (ready < 0 && errno != EINTR) break;
    int children = sfd < 0;
    if (sfd >= 0 && (fds[1].revents & POLLIN)) {
      struct signalfd_siginfo info[8];
      ssize_t n;
      while ((n = read(sfd, info, sizeof info)) > 0)
        for (ssize_t i = 0; i < n / (ssize_t)sizeof info[0]; ++i) {
          if (info[i].ssi_signo == SIGCHLD) children = 1;
          else open = 0;
        }
    }
    if (children) {
      /* A guard that died left its processes here: none of them may live on. */
      warden_reap();
      kill_children();
    }
    if (open && ready > 0 && fds[0].revents) open = take_request(requests);
  }
  close(requests);
  warden_end_all();
  _exit(0);
}
