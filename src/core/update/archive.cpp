#include "core/update/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "base/util/fs.hpp"

namespace tessary::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;
// Longest entry name and extended header taken; a release's are far shorter.
constexpr std::uint64_t kMaxNameBytes = 4096;
constexpr std::uint64_t kMaxPaxBytes = 64 * 1024;

class Reader {
 public:
  explicit Reader(gzFile f) : f_(f) {}
  // Reads exactly `size` bytes; false at an early end or a broken stream.
  bool read(char* out, std::size_t size) {
    while (size > 0) {
      const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1 << 20));
      const int n = gzread(f_, out, chunk);
      if (n <= 0) return false;
      out += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool skip(std::uint64_t size) {
    char buf[16384];
    while (size > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buf));
      if (!read(buf, n)) return false;
      size -= n;
    }
    return true;
  }

 private:
  gzFile f_;
};

std::uint64_t padding(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

// An octal header field (spaces and NULs around it); nothing for anything else, base-256 among it.
std::optional<std::uint64_t> octal(const char* field, std::size_t width) {
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
  }
  for (; i < width; ++i)
    if (field[i] != '\0' && field[i] != ' ') return std::nullopt;
  return value;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool checksum_holds(const std::array<char, kBlock>& h) {
  auto stored = octal(h.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return sum == *stored;
}

// The "path" and "size" records of a pax extended header; false when it is not one.
bool read_pax(std::string_view text, std::optional<std::string>& path, std::optional<std::uint64_t>& size) {
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    auto length = decimal(text.substr(0, space));
    if (!length || *length <= space + 1 || *length > text.size() || text[*length - 1] != '\n') return false;
    const std::string_view record = text.substr(space + 1, *length - space - 2);
    text.remove_prefix(*length);
    const std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = record.substr(0, eq), value = record.substr(eq + 1);
    if (key == "path") path = std::string(value);
    else if (key == "size") {
      size = decimal(value);
      if (!size) return false;
    }
  }
  return true;
}

// The entry's name as parts, with "." parts and a trailing "/" dropped; nothing for an absolute
// name, a ".." part, a backslash or a NUL.
std::optional<std::vector<std::string>> name_parts(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

Result<> fail(std::string text) { return util::failure(std::move(text), util::FailureKind::invalid); }

// Makes `dir` and its missing parents below `dest`, never through a link.
Result<> make_folders(const fs::path& dest, const std::vector<std::string>& parts, std::size_t count) {
  fs::path at = dest;
  for (std::size_t i = 0; i < count; ++i) {
    at /= parts[i];
    if (::mkdir(at.c_str(), 0755) == 0) continue;
    if (errno != EEXIST) return util::failure(util::os_error_text(errno), util::FailureKind::os);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(fmt::format("the release archive names {} both as a file and as a folder", at.filename().string()));
  }
  return {};
}

Result<> write_file(Reader& reader, const fs::path& path, std::uint64_t size, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return fail(fmt::format("the release archive holds {} twice", path.filename().string()));
    return util::failure(util::os_error_text(errno), util::FailureKind::os);
  }
  auto close_with = [&](Result<> result) {
    if (::close(fd) != 0 && result) return Result<>(util::failure(util::os_error_text(errno), util::FailureKind::os));
    return result;
  };
  char buf[65536];
  while (size > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof buf));
    if (!reader.read(buf, n)) return close_with(fail("the release archive ends early or is damaged"));
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return close_with(util::failure(util::os_error_text(w < 0 ? errno : ENOSPC), util::FailureKind::os));
      done += static_cast<std::size_t>(w);
    }
    size -= n;
  }
  // umask may have taken bits away; the owner's execute bit must stay.
  if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
    return close_with(util::failure(util::os_error_text(errno), util::FailureKind::os));
  return close_with({});
}

}  // namespace

Result<> unpack_folder(const fs::path& archive, std::string_view folder, const fs::path& dest,
                       const UnpackLimits& limits, const std::function<void()>& after_file) {
  auto wanted = name_parts(folder);
  if (!wanted) return fail("no folder to unpack");
  gzFile f = gzopen(archive.c_str(), "rb");
  if (!f) return util::failure(util::os_error_text(errno ? errno : ENOMEM), util::FailureKind::os);
  std::unique_ptr<std::remove_pointer_t<gzFile>, int (*)(gzFile)> closer(f, gzclose);
  gzbuffer(f, 1 << 17);
  Reader reader(f);
  if (::mkdir(dest.c_str(), 0755) != 0) return util::failure(util::os_error_text(errno), util::FailureKind::os);

  std::uint64_t total = 0;
  std::size_t entries = 0, taken = 0;
  std::optional<std::string> long_name;
  std::uint64_t long_size = 0;  // from an extended header; 0: none
  bool has_long_size = false;
  std::array<char, kBlock> h{};
  bool first = true;
  for (;;) {
    const bool whole = reader.read(h.data(), kBlock);
    // gzread hands a file that is not gzip through as it is: only a real gzip stream is read.
    if (first && gzdirect(f)) return fail("the release archive is not gzip-compressed");
    first = false;
    if (!whole) return fail("the release archive ends early or is damaged");
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == '\0'; })) break;
    if (!checksum_holds(h)) return fail("the release archive is damaged (a header's checksum does not hold)");
    if (++entries > limits.max_entries)
      return fail(fmt::format("the release archive has more than {} entries", limits.max_entries));
    auto size = octal(h.data() + 124, 12);
    if (!size) return fail("the release archive is damaged (a size is not a number)");
    const char type = h[156];

    // Headers that describe the next entry.
    if (type == 'x' || type == 'L' || type == 'g') {
      if (*size > (type == 'L' ? kMaxNameBytes : kMaxPaxBytes)) return fail("the release archive's names are too long");
      std::string data(*size, '\0');
      if (!reader.read(data.data(), data.size()) || !reader.skip(padding(*size)))
        return fail("the release archive ends early or is damaged");
      if (type == 'L') long_name = std::string(data.c_str());
      else if (type == 'x') {
        std::optional<std::uint64_t> pax_size;
        if (!read_pax(data, long_name, pax_size))
          return fail("the release archive is damaged (an extended header cannot be read)");
        has_long_size = pax_size.has_value();
        long_size = pax_size.value_or(0);
      }
      continue;
    }

    std::string name;
    if (long_name) name = *long_name;
    else {
      name = std::string(h.data(), strnlen(h.data(), 100));
      if (std::memcmp(h.data() + 257, "ustar", 5) == 0 && h[345] != '\0')
        name = std::string(h.data() + 345, strnlen(h.data() + 345, 155)) + "/" + name;
    }
    if (has_long_size) size = long_size;
    long_name.reset();
    has_long_size = false;
    // Every entry counts, also one that is passed over: its bytes are inflated all the same.
    total += *size;
    if (total > limits.max_bytes)
      return fail(fmt::format("the release unpacks to more than {} bytes", limits.max_bytes));

    auto parts = name_parts(name);
    if (!parts) return fail(fmt::format("the release archive holds an unsafe name: {}", name));
    const bool inside = parts->size() >= wanted->size() && std::equal(wanted->begin(), wanted->end(), parts->begin());
    const bool file = type == '0' || type == '\0' || type == '7';
    if (!file && type != '5') {
      // Links and devices are never unpacked; inside the folder they make the release unusable.
      if (inside) return fail(fmt::format("the release archive holds a link or special file: {}", name));
      if (!reader.skip(*size + padding(*size))) return fail("the release archive ends early or is damaged");
      continue;
    }
    if (!inside || parts->size() == wanted->size()) {
      if (!reader.skip(*size + padding(*size))) return fail("the release archive ends early or is damaged");
      continue;
    }
    std::vector<std::string> rel(parts->begin() + static_cast<std::ptrdiff_t>(wanted->size()), parts->end());
    if (type == '5') {
      if (auto made = make_folders(dest, rel, rel.size()); !made) return made;
      if (!reader.skip(*size + padding(*size))) return fail("the release archive ends early or is damaged");
      continue;
    }
    if (auto made = make_folders(dest, rel, rel.size() - 1); !made) return made;
    fs::path path = dest;
    for (const auto& p : rel) path /= p;
    auto mode = octal(h.data() + 100, 8).value_or(0644);
    const unsigned file_mode = (mode & 0100) ? 0755 : 0644;
    if (auto written = write_file(reader, path, *size, file_mode); !written) return written;
    if (!reader.skip(padding(*size))) return fail("the release archive ends early or is damaged");
    ++taken;
    if (after_file) after_file();
  }
  int err = 0;
  gzerror(f, &err);
  if (err != Z_OK && err != Z_STREAM_END) return fail("the release archive ends early or is damaged");
  if (taken == 0) return fail(fmt::format("the release archive holds nothing in {}", folder));
  return util::sync_tree(dest);
}

}  // namespace tessary::update
