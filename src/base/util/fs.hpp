#pragma once
// File helpers: OS error texts, files that replace others atomically and paths owned until released.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/util/result.hpp"

namespace tessary::util {

// Whether a path text holds a NUL. The system reads such a path cut short at the NUL, so it names
// something other than what was asked for: refuse it where it comes in.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// "No such file or directory (os error 2)"
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// Writes `data` to `tmp` (created or truncated, mode `mode`), fsyncs it, renames it over `target`
// and fsyncs the folder. On failure removes `tmp`, leaves `target` untouched and fails with the OS
// error text.
Result<> replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& tmp,
                                 std::string_view data, unsigned mode = 0600);

// Hands every regular file and folder under `root` (links are not followed) and `root` itself to
// the disk, each folder after what it holds, so that a rename of `root` afterwards never shows files
// that a power cut emptied. Fails with the OS error text of the first failure.
Result<> sync_tree(const std::filesystem::path& root);

// Hands a folder's entries (new names, renames) to the disk; fails with the OS error text.
Result<> sync_folder(const std::filesystem::path& folder);

// Reads a whole file; fails with the OS error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates a folder with its parents, the new ones with `mode`. Fails with the OS error text
// (EINVAL's for a path holding a NUL).
Result<> create_dirs(const std::filesystem::path& path, unsigned mode = 0700);

// The program's own folder for temporary files, set once at start-up to a folder under its
// application data, where the next start finds what a crash left and removes it. Until it is set
// (tests of single parts), the system's temporary folder stands in.
void set_private_temp_root(const std::filesystem::path& root);

// A new folder of the user's own (mode 0700), named `prefix` and six random characters, in the
// program's folder for temporary files (made, mode 0700, when missing): for files that hand a tool
// its secrets, or that are too large to leave lying about. Its path, or the OS error text.
Result<std::filesystem::path> make_private_temp_folder(std::string_view prefix);
// The same named ".tessary-..."; nothing when it cannot be made.
std::optional<std::filesystem::path> make_private_temp_dir();

// Removes a path without following links: anything but a real folder as a single entry, a real
// folder with everything under it (or, when `folders` is false, not at all: "Is a directory").
// A missing path is success; otherwise the OS error text.
Result<> remove_path(const std::filesystem::path& path, bool folders = true);

// remove_path with every failure ignored: for clean-up whose failure changes nothing.
void remove_path_quietly(const std::filesystem::path& path);

// A path that belongs to one owner and is removed with remove_path_quietly when released.
class OwnedPath {
 public:
  OwnedPath() = default;
  explicit OwnedPath(std::filesystem::path p) : path_(std::move(p)) {}
  explicit OwnedPath(std::optional<std::filesystem::path> p) : path_(std::move(p)) {}
  OwnedPath(OwnedPath&& o) noexcept : path_(std::exchange(o.path_, std::nullopt)) {}
  OwnedPath& operator=(OwnedPath&& o) noexcept {
    if (this != &o) {
      reset();
      path_ = std::exchange(o.path_, std::nullopt);
    }
    return *this;
  }
  ~OwnedPath() { reset(); }

  explicit operator bool() const { return path_.has_value(); }
  const std::optional<std::filesystem::path>& path() const { return path_; }
  // Removes the path now (if any).
  void reset() {
    if (path_) remove_path_quietly(*path_);
    path_.reset();
  }
  // Gives the path up without removing it.
  std::optional<std::filesystem::path> release() { return std::exchange(path_, std::nullopt); }

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace tessary::util
