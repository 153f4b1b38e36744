/*
 * Picks the folder downloads go to, checks a folder as typed and creates it on disk.
 * check_output_folder judges the text alone, so a folder it passes may still fail in
 * make_output_dir, which does the creating and explains a failure.
 */
#include "core/settings/output_folder.hpp"

#include <cerrno>
#include <system_error>

#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "core/i18n/messages.hpp"
#include "core/i18n/os_reason.hpp"
#include "core/settings/settings.hpp"
#include "platform/folders.hpp"

namespace tessary::settings {

namespace fs = std::filesystem;

namespace {

// A path as shown in a message: each NUL as U+2400 (a text would end at it).
std::string path_text(const fs::path& p) {
  std::string out;
  // Going byte by byte keeps other characters whole, as no multi-byte UTF-8 character contains a
  // zero byte.
  for (char c : p.native()) out += c == '\0' ? std::string("\u2400") : std::string(1, c);
  return out;
}

// The nearest part of `folder` (itself included) that exists and is not a folder.
std::optional<fs::path> file_in_the_way(const fs::path& folder) {
  // Climbs towards the root: for /a/b/c with a regular file at /a/b, the first round finds nothing
  // at c and the second returns /a/b.
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code ec;
    const auto status = fs::status(at, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) return at;
    // The root is its own parent, so the loop would not end without this; a relative path runs
    // empty instead.
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> user_output_dir() {
  if (auto chosen = load_settings().default_output_directory) {
    std::string trimmed = util::trim_unicode(*chosen);
    // A blank setting falls through to the Downloads folder.
    if (!trimmed.empty()) return trimmed;
  }
  auto downloads = platform::downloads_dir();
  if (!downloads) return std::nullopt;
  return (*downloads / "Tessary").string();
}

util::Result<> check_output_folder(std::string_view folder) {
  const std::string trimmed = util::trim_unicode(std::string(folder));
  if (trimmed.empty() || util::has_nul(trimmed) || fs::path(trimmed).is_absolute()) return {};
  return util::failure(i18n::translate_message("backend.task.folderRelative", {{"path", trimmed}}),
                       util::FailureKind::invalid);
}

util::Result<> make_output_dir(const fs::path& folder) {
  std::error_code ec;
  // The system calls end a path at its first NUL, so a shorter folder would be created.
  if (util::has_nul(folder.native())) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    fs::create_directories(folder, ec);
    // an existing file of that name: creating "succeeds" without a folder
    if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (!ec) return {};
  const std::string shown = path_text(folder);
  // Both codes can mean that a file stands where a folder is needed. When the search finds none,
  // the general message below is used.
  if (ec.value() == ENOTDIR || ec.value() == EEXIST) {
    if (auto file = file_in_the_way(folder))
      return util::failure(
          i18n::translate_message("backend.task.folderBlocked", {{"path", shown}, {"file", path_text(*file)}}),
          util::FailureKind::os);
  }
  return util::failure(
      i18n::translate_message("backend.task.folderFailed", {{"path", shown}, {"reason", i18n::os_error_reason(ec)}}),
      util::FailureKind::os);
}

}  // namespace tessary::settings
