#include "features/bilibili/cookie_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"

namespace tessary::bilibili {

namespace fs = std::filesystem;

namespace {

std::string escape_commas(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == ',') out += "%2C";
    else out += c;
  }
  return out;
}

bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

util::Result<fs::path> bbdown_directory(const fs::path& executable) {
  fs::path path = executable;
  std::error_code ec;
  fs::path real = fs::canonical(executable, ec);
  if (!ec) path = real;
  if (path.empty() || !path.has_parent_path() || path.parent_path() == path)
    return util::failure(i18n::translate_message("backend.bilibili.login.bbdown_dir_unavailable"),
                         util::FailureKind::missing);
  return path.parent_path();
}

std::vector<std::string> known_cookie_pairs(const CookieMap& cookies) {
  std::vector<std::string> out;
  for (auto name : KNOWN_COOKIE_NAMES) {
    auto it = cookies.find(std::string(name));
    if (it == cookies.end()) continue;
    out.push_back(std::string(name) + "=" + escape_commas(it->second));
  }
  return out;
}

std::string build_cookie_string(const CookieMap& cookies) {
  std::string out;
  for (const auto& pair : known_cookie_pairs(cookies)) {
    if (!out.empty()) out += ';';
    out += pair;
  }
  return out;
}

util::Result<> write_bbdown_data(const fs::path& target, std::string_view cookie_line) {
  const fs::path tmp = target.parent_path() / (target.filename().string() + "." + new_uuid_v4() + ".tmp");
  auto write_failed = [](int err) {
    return util::failure(
        i18n::translate_message("backend.bilibili.login.write_failed", {{"error", util::os_error_text(err)}}),
        util::FailureKind::os);
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return write_failed(errno);
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, cookie_line) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return write_failed(err);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return write_failed(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return util::failure(
        i18n::translate_message("backend.bilibili.login.save_data_failed", {{"error", util::os_error_text(err)}}),
        util::FailureKind::os);
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

CookieMap parse_cookie_text(std::string_view text) {
  CookieMap out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ';') continue;
    std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    out[util::trim_unicode(piece.substr(0, eq))] = util::trim_unicode(piece.substr(eq + 1));
  }
  return out;
}

bool has_required_cookies(const CookieMap& cookies) {
  for (std::string_view name : {"SESSDATA", "bili_jct", "DedeUserID"}) {
    auto it = cookies.find(std::string(name));
    if (it == cookies.end() || it->second.empty()) return false;
  }
  return true;
}

std::optional<std::string> read_bbdown_cookie(const fs::path& file) {
  auto bytes = util::read_file(file);
  if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  if (!has_required_cookies(parse_cookie_text(*bytes))) return std::nullopt;
  return util::trim_unicode(*bytes);
}

util::Result<> delete_bbdown_data(const fs::path& folder) {
  const fs::path file = folder / std::string(kBbdownDataName);
  if (::unlink(file.c_str()) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  return util::failure(
      i18n::translate_message("backend.bilibili.login.logout_failed", {{"error", util::os_error_text(err)}}),
      util::FailureKind::os);
}

bool is_safe_cookie_text(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace tessary::bilibili
