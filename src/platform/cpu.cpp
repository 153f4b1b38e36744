#include "platform/cpu.hpp"

#include <sched.h>

#include <cerrno>

namespace tessary::platform {

unsigned logical_processor_count() noexcept {
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 0;
    }
    int e = errno;
    CPU_FREE(set);
    if (e != EINVAL) return 0;
  }
  return 0;
}

}  // namespace tessary::platform
