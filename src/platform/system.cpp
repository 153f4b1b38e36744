#include "platform/system.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.hpp"

namespace tessary::platform {

bool running_as_root() { return ::geteuid() == 0; }

util::Result<bool> lock_instance(const std::filesystem::path& lock_file) {
  int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::failure(os_error_text(errno), util::FailureKind::os);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return false;
    return util::failure(os_error_text(err), util::FailureKind::os);
  }
  return true;  // the descriptor stays open until the process ends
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
