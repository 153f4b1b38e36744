#pragma once
// How the running program was installed, which decides whether it may replace itself:
//   <root>/lib/tessary/<version>/tessary     the program
//   <root>/lib/tessary/current -> <version>  the version that starts
// A tree of the user's own in that layout (the per-user archive) is replaced by the program; one
// that the system's package manager owns, or a build folder, never is.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app.hpp"

namespace tessary::update {

enum class InstallKind { per_user, package, other };

struct Installation {
  InstallKind kind = InstallKind::other;
  std::filesystem::path versions;  // <root>/lib/tessary (per-user installs only)
  std::string version;             // the running version's folder name (per-user installs only)
};

// The file in which dpkg lists what the package installed.
inline constexpr std::string_view kDpkgList = "/var/lib/dpkg/info/tessary.list";

// Judges the program at `exe` (a real path, no links in it) against the package list `dpkg_list`.
Installation detect_installation(const std::filesystem::path& exe, const std::filesystem::path& dpkg_list);

// Test-host override (tessary-headless only): a prefix whose `lib/tessary/current` stands for the
// running program's own install, so that a test can place a per-user tree anywhere (on a small
// disk, say) without a copy of the program in it.
inline constexpr const char* kInstallRootEndpoint = "TESSARY_UPDATE_INSTALL_ROOT";

// The running program's installation (the real path of /proc/self/exe).
Installation running_installation(const runtime::AppHandle& app);

// The bundle kind the update client asks for: "archive" for a per-user install, "deb" for a
// package, none for anything else.
std::optional<std::string> bundle_kind(InstallKind kind);

}  // namespace tessary::update
