#include "features/aria2/torrent.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/i18n/messages.hpp"
#include "base/util/fs.hpp"
#include "features/aria2/bencode.hpp"

namespace tessary::aria2 {

namespace {

std::string invalid_text() { return i18n::translate_message("backend.aria2.commands.invalid_torrent"); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file, or nothing on any failure or when it holds more than the limit.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string data;
  const std::size_t limit = kMaxTorrentBytes + 1;
  data.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1));
  std::size_t used = 0;
  while (used < limit) {
    if (used == data.size()) data.resize(std::min(limit, data.size() * 2 + 4096));
    ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kMaxTorrentBytes) return std::nullopt;
  data.resize(used);
  return data;
}

}  // namespace

util::Result<std::string> check_torrent_file(const std::filesystem::path& path) {
  if (util::has_nul(path.native())) return util::failure(invalid_text(), util::FailureKind::invalid);  // names nothing
  auto data = read_regular_file(path);
  if (!data) return util::failure(invalid_text(), util::FailureKind::invalid);
  switch (check_torrent_bytes(*data)) {
    case TorrentVerdict::ok:
      return std::move(*data);
    case TorrentVerdict::private_torrent:
      return util::failure(i18n::translate_message("backend.aria2.adapter.private_torrent_rejected"),
                           util::FailureKind::invalid);
    case TorrentVerdict::invalid:
      break;
  }
  return util::failure(invalid_text(), util::FailureKind::invalid);
}

std::optional<std::filesystem::path> find_torrent_file(std::filesystem::directory_iterator listing) {
  std::error_code ec;
  for (auto it = std::move(listing); it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && name.compare(dot + 1, std::string::npos, "torrent") == 0) return it->path();
  }
  return std::nullopt;
}

}  // namespace tessary::aria2
