#include "runtime/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/util/fs.hpp"

namespace tessary::runtime {

namespace fs = std::filesystem;

namespace {

// Removes group and other permissions from a folder or a regular file; never follows a link.
void tighten(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) != 0) ::chmod(p.c_str(), st.st_mode & 07700);
}

}  // namespace

util::Result<> make_private_folder(const fs::path& dir, bool tree) {
  if (auto made = util::create_dirs(dir, 0700); !made) return made;
  tighten(dir);
  if (!tree) return {};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    tighten(it->path());
  return {};
}

}  // namespace tessary::runtime
