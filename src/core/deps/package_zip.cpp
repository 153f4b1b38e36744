/*
 * Unpacks a package ZIP into a folder, checks the executables in it and swaps the folder in for an
 * installed one. Extraction makes two passes: the first goes through all directory entries and
 * refuses bad names, links, encryption and excessive sizes before anything is written, the second
 * writes the files and counts the bytes that really come out. The executable check needs the
 * extracted files on disk, and the swap comes last. A failed extraction leaves what it has
 * written, so the caller should unpack into a folder it can discard.
 */
#include "core/deps/package_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <tuple>
#include <cerrno>
#include <cstring>

#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "base/util/fs.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;

// The packed size is compared with the quotient first because multiplying a huge size by the ratio
// could overflow. Small packages get at least the floor, and the outer min keeps the result within
// the overall maximum.
std::uint64_t unpacked_limit(std::uint64_t packed_size) {
  const std::uint64_t by_ratio =
      packed_size > kMaxUnpackedBytes / kMaxUnpackRatio ? kMaxUnpackedBytes : packed_size * kMaxUnpackRatio;
  return std::min(kMaxUnpackedBytes, std::max(kUnpackedFloorBytes, by_ratio));
}

// Walks the name part by part and counts how deep it is below the target. "a/../b" goes 1, 0, 1
// and passes; "a/../../b" meets its second ".." at depth 0 and is refused, since it would leave
// the target. Empty parts and "." do not change the depth.
bool enclosed_name_ok(std::string_view name) {
  if (name.empty()) return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  if (name.front() == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive prefix
  int depth = 0;
  size_t pos = 0;
  // The test includes equality for names that end in a slash: for "a/" `pos` reaches 2, the size,
  // the last part is empty and the loop ends.
  while (pos <= name.size()) {
    size_t next = name.find('/', pos);
    std::string_view part = name.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      if (part.find(':') != std::string_view::npos) return false;  // no stream or drive names anywhere
      ++depth;
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return true;
}

namespace {

std::string unsafe_text() { return i18n::translate_message("backend.deps.unsafePackagePath"); }

std::string zip_error_text(zip_t* za) { return zip_strerror(za); }

// Whether any name in the central directory holds a NUL byte (the reader hands out C strings and
// alters such names). Reads only the end record and the directory. False when the directory
// cannot be read here.
bool any_raw_name_with_nul(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } fd_closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return false;
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  // pread() may return fewer bytes than asked, so reading goes on until `length` is reached; the
  // end of the file before that is a failure.
  auto read_at = [&](std::uint64_t offset, std::size_t length, std::string& out) {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  // ZIP numbers are little-endian whatever the host: the bytes 0x50 0x4b give 0x4b50.
  auto u16 = [](const std::string& d, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
  };
  auto u32 = [&](const std::string& d, size_t at) {
    return static_cast<std::uint32_t>(u16(d, at)) | (static_cast<std::uint32_t>(u16(d, at + 2)) << 16);
  };
  // The end record: 22 bytes and a comment of at most 65535.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, 22 + 65535));
  std::string tail;
  if (!read_at(file_size - tail_size, tail_size, tail)) return false;
  size_t eocd = std::string::npos;
  // Searches backwards from the last place where a 22-byte record still fits, so the match nearest
  // the file's end is taken. A tail of exactly 22 bytes is tried at index 0 alone.
  for (size_t i = tail.size() - 22 + 1; i-- > 0;)
    if (u32(tail, i) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (eocd == std::string::npos) return false;
  const std::uint16_t count = u16(tail, eocd + 10);
  const std::uint32_t directory_size = u32(tail, eocd + 12);
  const std::uint32_t offset = u32(tail, eocd + 16);
  // 0xFFFFFFFF says that the real offset is in the 64-bit extension, which is not read here. The
  // sum is made in 64 bits so that two large 32-bit values cannot wrap past the check.
  if (offset == 0xFFFFFFFF || std::uint64_t{offset} + directory_size > file_size) return false;
  std::string data;
  if (!read_at(offset, directory_size, data)) return false;
  size_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Each directory header has 46 fixed bytes, then name, extra field and comment. A 9-byte name
    // without the other two moves `at` by 55; the bounds are tested again on each round because
    // these lengths come from the file.
    if (at + 46 > data.size() || u32(data, at) != 0x02014b50) return false;
    std::uint16_t n = u16(data, at + 28), extra = u16(data, at + 30), comment = u16(data, at + 32);
    if (at + 46 + n > data.size()) return false;
    if (std::string_view(data).substr(at + 46, n).find('\0') != std::string_view::npos) return true;
    at += 46 + n + extra + comment;
  }
  return false;
}

// Rounds up to whole MiB: a limit of 1048577 bytes is shown as 2.
std::string too_large_text(std::uint64_t allowed) {
  return i18n::translate_message("backend.deps.packageTooLarge",
                                 {{"limit", std::to_string((allowed + (1 << 20) - 1) >> 20)}});
}

}  // namespace

util::Result<> extract_package_zip(const fs::path& zip_path, const fs::path& target) {
  int err = 0;
  zip_t* za = zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) {
    // For these two codes the system's error says more than the library's; ENOENT stands in when
    // errno is not set.
    if (err == ZIP_ER_OPEN || err == ZIP_ER_NOENT) return util::failure(util::os_error_text(errno ? errno : ENOENT));
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    // The text is copied because zip_error_fini() releases the string behind it.
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return util::failure(text);
  }
  // zip_discard() closes the archive without writing changes, and the guard does so on each return
  // below.
  struct Closer {
    zip_t* za;
    ~Closer() { zip_discard(za); }
  } closer{za};

  zip_int64_t n = zip_get_num_entries(za, 0);
  if (any_raw_name_with_nul(zip_path)) return util::failure(unsafe_text());
  std::error_code size_ec;
  // When the size cannot be read, file_size() returns the largest value and the limit becomes the
  // overall maximum.
  const std::uint64_t allowed = unpacked_limit(fs::file_size(zip_path, size_ec));
  std::uint64_t declared_total = 0;
  struct Entry {
    zip_uint64_t index;
    std::string name;
    bool dir;
    std::uint64_t size;  // as the directory declares it
  };
  std::vector<Entry> entries;
  for (zip_int64_t i = 0; i < n; ++i) {
    auto idx = static_cast<zip_uint64_t>(i);
    // The raw flag turns off character conversion, so the name that is checked is byte for byte
    // the one used for the path.
    const char* name = zip_get_name(za, idx, ZIP_FL_ENC_RAW);
    if (!name) return util::failure(zip_error_text(za));
    std::string s(name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, idx, 0, &opsys, &attributes) != 0)
      return util::failure(zip_error_text(za));
    // Both bits of the link type set: links, and the types that share them (0o160000), are refused.
    bool link = opsys == ZIP_OPSYS_UNIX && attributes != 0 && ((attributes >> 16) & 0120000) == 0120000;
    // A regular file's mode 0100644 leaves 0100000 under the mask and a folder's 040755 leaves 0,
    // so neither counts as a link.
    if (link || !enclosed_name_ok(s)) return util::failure(unsafe_text());
    zip_stat_t st;
    if (zip_stat_index(za, idx, 0, &st) != 0) return util::failure(zip_error_text(za));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return util::failure(std::string("Encryption not supported"));
    // An entry that declares no size counts as 0, so the second pass refuses it as soon as it
    // yields a byte.
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Capping each term keeps the sum from wrapping. With 100 allowed and 60 so far, a declared
    // 2^64 - 10 would wrap to 50 and pass; capped at 101 it gives 161 and is refused.
    declared_total += std::min<std::uint64_t>(declared, allowed + 1);
    if (declared_total > allowed) return util::failure(too_large_text(allowed));
    entries.push_back({idx, s, s.back() == '/', declared});
  }

  if (auto e = util::create_dirs(target, 0755); !e) return e;
  std::uint64_t written_total = 0;
  for (const auto& e : entries) {
    // Resolves ".." in the text alone, without looking at the disk; enclosed_name_ok() has already
    // ensured that the result stays within the target.
    fs::path out = (target / fs::path(e.name)).lexically_normal();
    std::error_code ec;
    if (e.dir) {
      fs::create_directories(out, ec);
      if (ec) return util::failure(util::os_error_text(ec));
      continue;
    }
    // An archive may list a file before its folder, or not list the folder at all.
    fs::create_directories(out.parent_path(), ec);
    if (ec) return util::failure(util::os_error_text(ec));
    // Never write through a link that is already there.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return util::failure(util::os_error_text(errno));
    zip_file_t* zf = zip_fopen_index(za, e.index, 0);
    if (!zf) {
      ::close(fd);
      return util::failure(zip_error_text(za));
    }
    char buf[65536];
    zip_int64_t got;
    std::uint64_t written = 0;
    while ((got = zip_fread(zf, buf, sizeof buf)) > 0) {
      // Never more than the directory declared, whatever the compressed data holds.
      written += static_cast<std::uint64_t>(got);
      written_total += static_cast<std::uint64_t>(got);
      // Tested before the chunk is written, so the bytes that go over a limit do not reach the
      // file.
      if (written > e.size || written_total > allowed) {
        zip_fclose(zf);
        ::close(fd);
        return util::failure(written_total > allowed ? too_large_text(allowed)
                                                     : std::string("Inconsistent entry size: ") + e.name);
      }
      size_t done = 0;
      while (done < static_cast<size_t>(got)) {
        ssize_t w = ::write(fd, buf + done, static_cast<size_t>(got) - done);
        if (w < 0) {
          // errno is saved first because the two closing calls may change it.
          int werr = errno;
          zip_fclose(zf);
          ::close(fd);
          return util::failure(util::os_error_text(werr));
        }
        done += static_cast<size_t>(w);
      }
    }
    // The message belongs to the open entry and must be copied before zip_fclose(). A `got` of 0
    // is the normal end, a negative one a read or checksum error.
    std::string read_error = got < 0 ? zip_file_strerror(zf) : "";
    zip_fclose(zf);
    ::close(fd);
    if (got < 0) return util::failure(read_error);
  }
  return {};
}

util::Result<> check_package_executables(const fs::path& payload, const std::vector<std::string>& executables) {
  std::error_code ec;
  fs::path root = fs::canonical(payload, ec);
  if (ec) return util::failure(util::os_error_text(ec));
  for (const auto& entry : executables) {
    auto rel = safe_relative_path(entry);
    if (!rel) return util::failure(i18n::translate_message("backend.deps.invalidPackageExecutables"));
    // canonical() follows links and fails when the file is missing, so what is tested next is the
    // real file's location.
    fs::path p = fs::canonical(payload / *rel, ec);
    if (ec) return util::failure(util::os_error_text(ec));
    // The comparison goes by path parts, not characters: for the root "/s/payload",
    // "/s/payload2/x" differs at the second name and is refused although the text begins alike.
    auto [r, _] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    if (r != root.end() || p == root || !fs::is_regular_file(p, ec))
      return util::failure(i18n::translate_message("backend.deps.invalidPackageExecutables"));
    fs::permissions(p, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add,
                    ec);
    if (ec) return util::failure(util::os_error_text(ec));
  }
  return {};
}

// The three paths must be on one file system, as everything here is done by rename(). A link at
// `tool_dir` counts as an existing copy even when its target is gone.
util::Result<> swap_tool_folder(const fs::path& payload, const fs::path& tool_dir, const fs::path& previous) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(tool_dir, ec))) {
    if (::rename(payload.c_str(), tool_dir.c_str()) != 0) return util::failure(util::os_error_text(errno));
    // The copy is in place already: a failure here changes nothing.
    std::ignore = util::sync_folder(tool_dir.parent_path());
    return {};
  }
  // If this first move fails, nothing has changed. Between it and the next one there is briefly no
  // tool folder at all.
  if (::rename(tool_dir.c_str(), previous.c_str()) != 0) return util::failure(util::os_error_text(errno));
  if (::rename(payload.c_str(), tool_dir.c_str()) == 0) {
    std::ignore = util::sync_folder(tool_dir.parent_path());  // as above
    return {};
  }
  // The text is taken before the move back, which could overwrite errno.
  std::string move_error = util::os_error_text(errno);
  if (::rename(previous.c_str(), tool_dir.c_str()) == 0) return util::failure(move_error);
  std::string restore_error = util::os_error_text(errno);
  // Both moves failed, so the old copy is still at `previous`; the message names that path, and
  // the caller must not delete it.
  return util::failure(i18n::translate_message(
      "backend.deps.restoreFailed", {{"error", move_error}, {"restore", restore_error}, {"path", previous.string()}}));
}

}  // namespace tessary::deps
