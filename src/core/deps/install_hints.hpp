#pragma once
// The command that installs a tool system-wide, shown by the dependency status: the running
// distribution's package manager through sudo or pkexec, pipx for yt-dlp and musicdl.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/deps/tool_name.hpp"
#include "runtime/app.hpp"

namespace tessary::deps {

enum class PackageFamily { debian, fedora, arch, suse };

// The package family of the distribution an os-release file describes: its ID, else the first
// word of ID_LIKE that names one. Debian and Ubuntu use apt, Fedora (and RHEL-likes) dnf, Arch
// pacman, openSUSE and SUSE zypper.
std::optional<PackageFamily> package_family(std::string_view os_release);

// Where the running system's os-release is read: the endpoint "TESSARY_OS_RELEASE" when the test
// host sets it, else /etc/os-release, else /usr/lib/os-release.
std::optional<PackageFamily> running_package_family(const runtime::AppHandle& app);

// How a command gains root: not at all (already root), sudo, pkexec, or no way found.
enum class Elevation { root, sudo, pkexec, unavailable };

// What the install commands are built from.
struct InstallHost {
  std::optional<PackageFamily> family;  // none: an unknown distribution
  Elevation elevation = Elevation::unavailable;
  std::optional<std::filesystem::path> pipx;  // a pipx executable on the search path
};

// The running system's: its distribution, root or the first of sudo and pkexec on the search
// path, and pipx on the search path.
InstallHost running_install_host(const runtime::AppHandle& app);

// An install command, or the translated reason there is none (none when the tool simply has no
// install command here: BBDown and Deno come from the mirror, ffprobe with FFmpeg).
struct InstallHint {
  std::optional<std::string> command;
  std::optional<std::string> reason;
};

// The line that installs `packages` with the family's package manager, prefixed by the elevation
// ("sudo apt install aria2"). Needs an elevation other than `unavailable`.
std::string package_manager_command(PackageFamily family, Elevation elevation,
                                    const std::vector<std::string_view>& packages);

// The command of every tool but musicdl.
InstallHint tool_install_hint(ToolName tool, const InstallHost& host);

// The install command of a tool given its resolved copy and whether musicdl's import check
// failed. musicdl: a script that installs it afresh, or, after a failed check, rebuilds the pipx
// environment that holds it (none when there is no copy or its environment is not known).
boost::asio::awaitable<InstallHint> install_hints(const InstallHost& host, ToolName tool,
                                                  std::optional<std::filesystem::path> resolved,
                                                  bool health_check_failed);

}  // namespace tessary::deps
