/*
 * Works out from an executable's path, the dpkg file list and the folders on disk how a program
 * was installed. running_installation finds the path and hands it to detect_installation, whose
 * answer stays `other` unless the tests for a package or a per-user tree pass.
 */
#include "core/update/install_kind.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tessary::update {

namespace fs = std::filesystem;

namespace {

// Whether the package list names `exe`. The list is the system's own; a list beyond a few MiB is
// not one dpkg wrote for this package and is not read.
bool listed_by_dpkg(const fs::path& exe, const fs::path& dpkg_list) {
  // A missing or unreadable list sets `ec` and counts as not listed.
  std::error_code ec;
  auto size = fs::file_size(dpkg_list, ec);
  if (ec || size > (8u << 20)) return false;
  std::ifstream in(dpkg_list);
  for (std::string line; std::getline(in, line);)
    if (line == exe.string()) return true;
  return false;
}

bool under(const fs::path& path, const fs::path& folder) {
  // Compares whole path components: /usr/lib/x is under /usr, /usrlocal/x is not.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

}  // namespace

Installation detect_installation(const fs::path& exe, const fs::path& dpkg_list) {
  Installation found;
  if (!exe.is_absolute()) return found;
  if (under(exe, "/usr") || listed_by_dpkg(exe, dpkg_list)) {
    found.kind = InstallKind::package;
    return found;
  }
  // For /home/u/.local/lib/tessary/3.3.0/tessary, `folder` ends in 3.3.0 and `versions` in
  // lib/tessary.
  const fs::path folder = exe.parent_path();
  const fs::path versions = folder.parent_path();
  if (exe.filename() != "tessary" || versions.filename() != "tessary" || versions.parent_path().filename() != "lib")
    return found;

  std::error_code ec;
  const fs::path current = versions / "current";
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return found;
  // Both sides are resolved first, so a relative link such as `3.3.0` matches; a copy in a folder
  // that `current` does not name stays `other`.
  auto target = fs::canonical(current, ec);
  if (ec || target != fs::canonical(folder, ec) || ec) return found;

  // lstat does not follow links, so a `versions` that is itself a symlink is refused.
  struct stat st {};
  if (::lstat(versions.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return found;
  if (::access(versions.c_str(), W_OK) != 0) return found;

  found.kind = InstallKind::per_user;
  found.versions = versions;
  found.version = folder.filename().string();
  return found;
}

Installation running_installation(const runtime::AppHandle& app) {
  std::error_code ec;
  if (app)
    if (auto root = app->endpoints().get(kInstallRootEndpoint); root && !root->empty()) {
      const fs::path versions = fs::path(*root) / "lib/tessary";
      auto named = fs::read_symlink(versions / "current", ec);
      if (ec) return {};
      return detect_installation(versions / named / "tessary", kDpkgList);
    }
  // Linux appends " (deleted)" to this link once the file is removed; the file name test then
  // fails and the kind is `other`.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return detect_installation(exe, kDpkgList);
}

std::optional<std::string> bundle_kind(InstallKind kind) {
  switch (kind) {
    case InstallKind::per_user:
      return "archive";
    case InstallKind::package:
      return "deb";
    case InstallKind::other:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tessary::update
