#include "platform/graphics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace tessary::platform {

namespace {

bool truthy(const char* value) {
  if (!value) return false;
  std::string_view v(value);
  return !v.empty() && v != "0" && v != "false";
}

}  // namespace

bool software_gl_only(const std::filesystem::path& dri) {
  if (truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
  }
  return true;
}

}  // namespace tessary::platform
