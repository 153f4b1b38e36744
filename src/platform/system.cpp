/*
 * Wraps Linux calls that act on the process as a whole: user id, instance lock, signal disposition
 * and allocator tuning. The one piece of shared state is an atomic descriptor, -1 when empty,
 * which lock_instance fills and release_instance_lock empties. Both swap it with exchange, so a
 * stored descriptor is closed by just one caller.
 */
#include "platform/system.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/process.hpp"

namespace tessary::platform {

bool running_as_root() { return ::geteuid() == 0; }

namespace {
std::atomic<int> instance_lock_fd{-1};
}  // namespace

util::Result<bool> lock_instance(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::failure(os_error_text(errno), util::FailureKind::os);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    // A held lock is an answer, not an error. flock belongs to the open file description, so a
    // second call here on the same file also gets false.
    if (err == EWOULDBLOCK) return false;
    return util::failure(os_error_text(err), util::FailureKind::os);
  }
  // The descriptor stays open until the process ends or lets the lock go.
  if (int old = instance_lock_fd.exchange(fd); old >= 0) ::close(old);
  return true;
}

void release_instance_lock() {
  int fd = instance_lock_fd.exchange(-1);
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

std::string machine_architecture() {
  struct utsname names {};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

std::string package_platform(std::string_view machine) {
  if (machine == "x86_64") return "linux-x64";
  if (machine == "aarch64") return "linux-arm64";
  return "linux-" + std::string(machine);
}

void fail_writes_past_the_file_size_limit() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void keep_allocator_compact() { ::mallopt(M_ARENA_MAX, 4); }

void release_free_memory() { ::malloc_trim(0); }

}  // namespace tessary::platform
