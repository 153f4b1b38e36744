#ifndef TESSARY_PLATFORM_PROCESS_GUARD_H
#define TESSARY_PLATFORM_PROCESS_GUARD_H
/* The processes that hold the line around every task's tool.
 *
 * The warden: one per program, a child subreaper started once. It forks every task's guard on
 * request, so it is the nearest subreaper above all of them: when a guard dies (killed, or ended
 * by the program because it stopped answering), whatever the guard held is re-parented to the
 * warden, which kills it at once. Its only children of its own are the guards; everything else
 * that comes to it is killed. When the program's end of its request socket closes (the program
 * ended in any way) it kills every guard and everything that reaches it, then ends.
 *
 * The guard of one task: a child subreaper that is the parent of the task's tool, so every process
 * the tool leaves behind (even one that called setsid) is re-parented to it. Descriptor 0 is the
 * lifeline, a socket whose other end only the program holds: a byte "k" there kills every
 * descendant; end of file (the program released the group or ended in any way) kills every
 * descendant and ends the guard. Descriptor 1 is the status socket, a packet socket made for this
 * guard alone: first a frame with the tool's pid (the tool's pidfd attached), then one with the
 * tool's wait status once the tool has ended. The program takes a frame only when it has the exact
 * size, carries the nonce the program chose for this guard, and was sent by the guard's own pid
 * (SCM_CREDENTIALS), so a copy of the descriptor in any other process cannot forge one.
 * SIGTERM, SIGINT and SIGHUP also kill every descendant and end the guard.
 *
 * The warden and the guards are not dumpable: no process of the user can trace them, read their
 * memory (the nonces) or take their descriptors (pidfd_getfd) without CAP_SYS_PTRACE.
 *
 * Only system calls are used, so the same code runs in a freshly forked copy of a multithreaded
 * program when the small executable cannot be started. */

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a child runs before its program: descriptors are -1 where they stay as they are. */
struct tessary_child_plan {
  int detached; /* a session of its own; else a group of its own, killed with its parent */
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd; /* null: unchanged */
  int stdin_fd;
  int stdout_fd;
  int stderr_fd;
  int error_pipe; /* receives errno when the start fails */
  pid_t parent;   /* grouped: the parent it must still have */
  int fd_limit;
};

/* Resets the signal dispositions and the mask, sets up the descriptors and runs the program; on
 * failure writes errno to the error pipe and exits 127. */
__attribute__((noreturn)) void tessary_exec_child(const struct tessary_child_plan* plan);

/* Resets every signal disposition to its default. */
void tessary_reset_signals(void);

/* Marks every descriptor from 3 up close-on-exec; closes them with `close_them`. */
void tessary_descriptors_from_3(int fd_limit, int close_them);

/* A request to the warden over its stream socket: this header, with the descriptors
 * TESSARY_SPAWN_FDS attached in this order: the error pipe, the guard's lifeline and status
 * socket, then the tool's standard input, output and error; then the plan, plan_size bytes. */
#define TESSARY_SPAWN_MAGIC 0x54535057u
#define TESSARY_SPAWN_FDS 6
#define TESSARY_SPAWN_PLAN_MAX (64u << 20)
struct tessary_spawn_request {
  uint32_t magic;
  uint32_t plan_size;
};

/* A frame on a guard's status socket. */
#define TESSARY_STATUS_MAGIC 0x54535453u
#define TESSARY_NONCE_SIZE 16
#define TESSARY_STATUS_STARTED 1u /* value: the tool's pid, its pidfd attached */
#define TESSARY_STATUS_ENDED 2u   /* value: the tool's wait status */
struct tessary_status_frame {
  uint32_t magic;
  uint32_t kind;
  int32_t value;
  uint32_t reserved; /* 0 */
  unsigned char nonce[TESSARY_NONCE_SIZE];
};

/* The warden's answer: the guard's pid and, attached, its pidfd; or error != 0 (an errno). */
struct tessary_spawn_reply {
  int32_t pid;
  int32_t error;
};

/* The plan: this header, then argc + 1 and envc + 1 offsets (0 ends each list), then the texts,
 * the last byte a NUL. Offsets count from the start of the plan; cwd is 0 when unchanged. */
struct tessary_spawn_plan {
  uint32_t magic;
  uint32_t argc;
  uint32_t envc;
  int32_t fd_limit;
  unsigned char nonce[TESSARY_NONCE_SIZE]; /* what the guard puts in every status frame */
  uintptr_t path;
  uintptr_t cwd;
  uintptr_t lists[];
};

/* Runs the warden on the request socket `requests` (descriptor 0 when started as the small
 * executable). The calling process must already be a child subreaper. Never returns. */
__attribute__((noreturn)) void tessary_process_warden(int requests);

/* Runs the guard until the lifeline ends; `tool` is the guard's child that runs the tool, `nonce`
 * what its status frames carry. The calling process must already be a child subreaper. Never
 * returns. */
__attribute__((noreturn)) void tessary_process_guard(pid_t tool, const unsigned char* nonce);

#ifdef __cplusplus
}
#endif

#endif
