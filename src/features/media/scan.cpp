#include "features/media/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/i18n/messages.hpp"
#include "core/util/fs.hpp"

namespace tessary::media {

namespace {

constexpr std::array<std::string_view, 15> subtitle_extensions = {
    "srt", "ass", "ssa", "vtt", "webvtt", "sub", "mpl2", "jss", "rt", "sbv", "smi", "sami", "ttml", "dfxp", "lrc"};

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

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Valid UTF-8 (a name that is not has no usable extension).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { n = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 3; cp = c & 0x07; }
    else return false;
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    for (std::size_t n = 1; n <= 4 && i + n <= s.size(); ++n)
      if (valid_utf8(s.substr(i, n))) {
        len = n;
        break;
      } else {
        len = 0;
      }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

bool ends_with_separator(const std::string& s) { return !s.empty() && s.back() == '/'; }

struct WalkFailure {
  std::string message;
};

void walk(const std::string& folder, std::vector<std::string>& hits) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir)
    throw WalkFailure{i18n::translate_message("backend.media.query.readDirFailed",
                                              {{"directory", lossy_utf8(folder)}, {"error", util::os_error_text(errno)}})};
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  const std::string prefix = ends_with_separator(folder) ? folder : folder + "/";
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0)
        throw WalkFailure{i18n::translate_message(
            "backend.media.query.readDirEntryFailed",
            {{"directory", lossy_utf8(folder)}, {"error", util::os_error_text(errno)}})};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.front() == '.') continue;  // hidden, with everything below
    const std::string path = prefix + std::string(name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        walk(path, hits);
        continue;
      }
    } else if (entry->d_type == DT_DIR) {
      walk(path, hits);
      continue;
    }
    if (auto ext = file_extension(name); ext && is_media_extension(ascii_lower(*ext))) hits.push_back(lossy_utf8(path));
  }
}

}  // namespace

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

std::optional<std::string> file_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!valid_utf8(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

ScanResult scan_media_folder(const std::string& folder) {
  ScanResult result;
  try {
    walk(folder, result.paths);
  } catch (const WalkFailure& f) {
    return {false, {}, f.message};
  }
  return result;
}

std::vector<std::string> drop_subtitle_hits(std::vector<std::string> hits, bool include_subtitles) {
  if (include_subtitles) return hits;
  std::erase_if(hits, [](const std::string& p) {
    auto ext = file_extension(p);
    return ext && is_subtitle_extension(*ext);
  });
  return hits;
}

ScanResult media_scan_inputs(const std::vector<std::string>& inputs, bool include_subtitles) {
  ScanResult result;
  for (const auto& input : inputs) {
    struct stat st {};
    const bool exists = ::stat(input.c_str(), &st) == 0;  // links followed
    if (exists && S_ISDIR(st.st_mode)) {
      ScanResult folder = scan_media_folder(input);
      if (!folder.ok) return folder;
      for (auto& p : drop_subtitle_hits(std::move(folder.paths), include_subtitles)) result.paths.push_back(std::move(p));
    } else if (exists && S_ISREG(st.st_mode)) {
      auto ext = file_extension(input);
      if (ext && is_subtitle_extension(*ext) && !include_subtitles)
        return {false, {}, i18n::translate_message("backend.media.query.subtitleHint")};
      result.paths.push_back(input);
    } else {
      return {false, {}, i18n::translate_message("backend.media.query.inputNotFound", {{"path", input}})};
    }
  }
  std::sort(result.paths.begin(), result.paths.end());
  result.paths.erase(std::unique(result.paths.begin(), result.paths.end()), result.paths.end());
  return result;
}

}  // namespace tessary::media
