/*
 * Finds media files in folders and decides by extension what counts as media or as a subtitle.
 * scan_media_folder walks a folder tree with a stack instead of recursion and returns paths in the
 * order the directories deliver them. media_scan_inputs applies it to a mixed list of files and
 * folders, filters subtitles through drop_subtitle_hits, then sorts the result and removes
 * repeats. An unreadable folder or a missing input ends the work with a failure instead of a
 * partial list.
 */
#include "features/media/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>
#include <utility>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"

namespace tessary::media {

namespace {

// Kept apart from the other extensions because subtitles can be left out on request.
constexpr std::array<std::string_view, 15> subtitle_extensions = {
    "srt", "ass", "ssa", "vtt", "webvtt", "sub", "mpl2", "jss", "rt", "sbv", "smi", "sami", "ttml", "dfxp", "lrc"};

// Entries are lower case and without the dot. The length has to match the list: too large a number
// would leave empty entries at the end, and a name like "clip.", whose extension is empty, would
// then count as media.
constexpr std::array<std::string_view, 108> other_media_extensions = {
    // video and containers
    "mp4", "mkv", "mov", "avi", "webm", "flv", "f4v", "m4v", "3gp", "3g2", "asf", "wmv", "vob", "ogv", "rm", "rmvb",
    "divx", "mpg", "mpeg", "mpe", "m1v", "m2v", "ts", "mts", "m2ts", "m2t", "mxf", "mod", "tod", "dat", "y4m", "ivf",
    "roq", "nsv", "nut", "dv", "qt", "ogm", "wtv", "dvr-ms", "gxf", "lxf", "evo", "m2p", "ps", "trp", "tp", "amv",
    "bik", "smk", "swf", "mve", "mvi", "svi", "viv", "vivo", "h264", "264", "avc", "h265", "265", "hevc", "av1", "vp8",
    "vp9", "mjpg", "mjpeg",
    // audio
    "mp3", "mp2", "mpa", "m4a", "aac", "flac", "wav", "wave", "ogg", "oga", "opus", "aiff", "aif", "aifc", "alac",
    "ape", "wv", "wma", "ac3", "eac3", "dts", "mka", "amr", "au", "snd", "caf", "tta", "dsf", "dff", "mlp", "thd",
    "spx", "ra", "ram", "voc", "gsm", "tak", "shn",
    // tracker modules
    "xm", "it", "s3m"};

using util::ascii_lower;

bool valid_utf8(std::string_view s) { return util::is_valid_utf8(s); }

std::string lossy_utf8(std::string_view s) { return util::utf8_lossy(s); }

bool ends_with_separator(const std::string& s) { return !s.empty() && s.back() == '/'; }

// A path as received, with each NUL shown as U+2400 (a failure text ends at a NUL).
std::string shown_path(const std::string& path) {
  if (!util::has_nul(path)) return path;
  std::string out;
  for (char c : path) out += c == '\0' ? std::string("\u2400") : std::string(1, c);
  return out;
}

std::string read_dir_failed(const std::string& folder, int error) {
  return i18n::translate_message("backend.media.query.readDirFailed",
                                 {{"directory", lossy_utf8(folder)}, {"error", util::os_error_text(error)}});
}

std::string read_entry_failed(const std::string& folder, int error) {
  return i18n::translate_message("backend.media.query.readDirEntryFailed",
                                 {{"directory", lossy_utf8(folder)}, {"error", util::os_error_text(error)}});
}

}  // namespace

// Compares exactly, so the caller lowers the extension first; is_subtitle_extension does that
// itself.
bool is_media_extension(std::string_view lower_extension) {
  for (auto e : other_media_extensions)
    if (e == lower_extension) return true;
  for (auto e : subtitle_extensions)
    if (e == lower_extension) return true;
  return false;
}

bool is_subtitle_extension(std::string_view extension) {
  const std::string lower = ascii_lower(extension);
  for (auto e : subtitle_extensions)
    if (e == lower) return true;
  return false;
}

// Looks at the last component alone, so the dot in "/v.1/clip" is not taken for an extension.
// "a.tar.gz" gives "gz" in its original case, and ".srt" gives nothing because its dot comes
// first.
std::optional<std::string> file_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A name that is not valid UTF-8 has no extension here, so a folder scan passes over such a
  // file.
  if (!valid_utf8(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

util::Result<std::vector<std::string>> scan_media_folder(const std::string& folder) {
  std::vector<std::string> paths;
  // Folders still to list, and every folder listed (device and inode): a bind mount that shows a
  // folder inside itself is listed once. A folder's sub-folders come right after it, in order.
  std::vector<std::string> pending{folder};
  std::set<std::pair<dev_t, ino_t>> listed;
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    DIR* dir = ::opendir(current.c_str());
    // One folder that cannot be opened, at any depth, fails the whole scan and discards the paths
    // found so far.
    if (!dir) return util::failure(read_dir_failed(current, errno), util::FailureKind::os);
    // Closes the directory on each way out of this round: the early continue, the returns and the
    // normal end. Sub-folders wait on the stack, so just one directory is open at a time.
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{dir};
    struct stat self {};
    // Identity is read from the opened directory itself, not looked up again by path. If fstat
    // fails, the folder is listed without the repeat check.
    if (::fstat(::dirfd(dir), &self) == 0 && !listed.emplace(self.st_dev, self.st_ino).second) continue;
    const std::string prefix = ends_with_separator(current) ? current : current + "/";
    std::vector<std::string> subfolders;
    while (true) {
      // readdir returns null both at the end and on an error, and errno tells them apart. It has
      // to be cleared before each call, since the lstat below may have left a value in it.
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) return util::failure(read_entry_failed(current, errno), util::FailureKind::os);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name.front() == '.') continue;  // hidden, with everything below
      std::string path = prefix + std::string(name);
      struct stat st {};
      // lstat does not follow links, so a link inside the tree is skipped whether it leads to a
      // file or a folder. The starting folder may itself be a link, because opendir follows it.
      if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
          subfolders.push_back(std::move(path));
          continue;
        }
      } else if (entry->d_type == DT_DIR) {
        // When lstat fails, the type reported by the directory entry still lets a sub-folder be
        // queued; opening it later then reports the error.
        subfolders.push_back(std::move(path));
        continue;
      }
      if (auto ext = file_extension(name); ext && is_media_extension(ascii_lower(*ext)))
        paths.push_back(lossy_utf8(path));
    }
    // Pushed in reverse because the stack is taken from its end: for sub-folders a and b, b goes
    // in first, so a and everything below it are listed before b.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
  }
  return paths;
}

std::vector<std::string> drop_subtitle_hits(std::vector<std::string> hits, bool include_subtitles) {
  if (include_subtitles) return hits;
  // Hits without an extension are kept, as they cannot be recognised as subtitles.
  std::erase_if(hits, [](const std::string& p) {
    auto ext = file_extension(p);
    return ext && is_subtitle_extension(*ext);
  });
  return hits;
}

// Subtitles are treated differently by origin when they are not wanted: those found in a folder
// are dropped silently, but one named directly is refused with a hint, so the user learns why it
// was not taken.
util::Result<std::vector<std::string>> media_scan_inputs(const std::vector<std::string>& inputs,
                                                         bool include_subtitles) {
  std::vector<std::string> paths;
  for (const auto& input : inputs) {
    struct stat st {};
    // A NUL would cut the path short: such an input names nothing.
    const bool exists = !util::has_nul(input) && ::stat(input.c_str(), &st) == 0;  // links followed
    if (exists && S_ISDIR(st.st_mode)) {
      auto folder = scan_media_folder(input);
      if (!folder) return folder;
      for (auto& p : drop_subtitle_hits(std::move(folder).value(), include_subtitles)) paths.push_back(std::move(p));
    } else if (exists && S_ISREG(st.st_mode)) {
      auto ext = file_extension(input);
      if (ext && is_subtitle_extension(*ext) && !include_subtitles)
        return util::failure(i18n::translate_message("backend.media.query.subtitleHint"), util::FailureKind::invalid);
      // A file named directly needs no known media extension, unlike one found by a folder scan.
      paths.push_back(input);
    } else {
      return util::failure(i18n::translate_message("backend.media.query.inputNotFound", {{"path", shown_path(input)}}),
                           util::FailureKind::missing);
    }
  }
  // Sorting puts equal paths side by side, which std::unique relies on. Paths compare as plain
  // text here, so "/v/a.mkv" and "/v//a.mkv" count as two.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace tessary::media
