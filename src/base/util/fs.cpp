#include "base/util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

namespace tessary::util {

namespace fs = std::filesystem;

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = ::strerror_r(err, buf, sizeof buf);  // the GNU form returns the text
  return fmt::format("{} (os error {})", msg, err);
}
std::string os_error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

Result<> replace_file_atomically(const fs::path& target, const fs::path& tmp, std::string_view data, unsigned mode) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return util::failure(os_error_text(errno), util::FailureKind::os);
  auto failed = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Result<>(failure(os_error_text(err), FailureKind::os));
  };
  ::fchmod(fd, mode);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return failed(errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return failed(errno);
  int dir =
      ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {

// fsync of one file or folder, not following a link.
Result<> sync_one(const fs::path& path, bool folder) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return util::failure(os_error_text(errno), util::FailureKind::os);
  const int synced = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (synced != 0) return util::failure(os_error_text(err), util::FailureKind::os);
  return {};
}

}  // namespace

Result<> sync_tree(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::regular) {
      if (auto error = sync_one(it->path(), false); !error) return error;
    } else if (type == fs::file_type::directory) {
      folders.push_back(it->path());
    }
  }
  if (ec) return util::failure(os_error_text(ec), util::FailureKind::os);
  // Deepest first: each folder after what it holds.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (auto error = sync_one(*it, true); !error) return error;
  return sync_one(root, true);
}

Result<> sync_folder(const fs::path& folder) { return sync_one(folder.empty() ? fs::path(".") : folder, true); }

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(os_error_text(errno), FailureKind::os);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failure(os_error_text(err), FailureKind::os);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<> create_dirs(const fs::path& path, unsigned mode) {
  if (has_nul(path.native())) return util::failure(os_error_text(EINVAL), util::FailureKind::os);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  if (!path.parent_path().empty() && path.parent_path() != path)
    if (auto err = create_dirs(path.parent_path(), 0755); !err) return err;
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && fs::is_directory(path, ec)) return {};
    return util::failure(os_error_text(err), util::FailureKind::os);
  }
  ::chmod(path.c_str(), mode);
  return {};
}

namespace {
std::mutex private_temp_mutex;
std::optional<fs::path> private_temp_root;
}  // namespace

void set_private_temp_root(const fs::path& root) {
  std::lock_guard lock(private_temp_mutex);
  private_temp_root = root;
}

Result<fs::path> make_private_temp_folder(std::string_view prefix) {
  std::optional<fs::path> root;
  {
    std::lock_guard lock(private_temp_mutex);
    root = private_temp_root;
  }
  if (root) {
    if (auto made = create_dirs(*root, 0700); !made) return std::move(made).failure();
  } else {
    std::error_code ec;
    root = fs::temp_directory_path(ec);
    if (ec) return util::failure(os_error_text(ec), util::FailureKind::os);
  }
  std::string pattern = (*root / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return util::failure(os_error_text(errno), util::FailureKind::os);
  return fs::path(pattern);
}

std::optional<fs::path> make_private_temp_dir() {
  auto made = make_private_temp_folder(".tessary-");
  if (!made) return std::nullopt;
  return *std::move(made);
}

Result<> remove_path(const fs::path& path, bool folders) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return failure(os_error_text(ec), FailureKind::os);
  }
  if (st.type() == fs::file_type::not_found) return {};
  if (st.type() == fs::file_type::directory) {
    if (!folders) return failure(os_error_text(EISDIR), FailureKind::os);
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return failure(os_error_text(ec), FailureKind::os);
  return {};
}

void remove_path_quietly(const fs::path& path) {
  std::ignore = remove_path(path);  // see the declaration: the caller has nothing to do about it
}

}  // namespace tessary::util
