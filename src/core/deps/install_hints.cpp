#include "core/deps/install_hints.hpp"

#include "base/util/fs.hpp"
#include "core/deps/python.hpp"
#include "core/deps/search_path.hpp"
#include "core/deps/terminal_install.hpp"
#include "core/i18n/messages.hpp"
#include "platform/system.hpp"
#include "platform/system_facts.hpp"

namespace tessary::deps {

namespace {

// os-release files are a few hundred bytes; anything past this is not read.
constexpr std::uintmax_t kOsReleaseLimit = 64 * 1024;

std::optional<PackageFamily> family_of(std::string_view id) {
  if (id == "debian" || id == "ubuntu") return PackageFamily::debian;
  if (id == "fedora" || id == "rhel") return PackageFamily::fedora;
  if (id == "arch") return PackageFamily::arch;
  if (id == "suse" || id == "sles" || id.starts_with("opensuse")) return PackageFamily::suse;
  return std::nullopt;
}

std::optional<std::string> read_limited(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kOsReleaseLimit) return std::nullopt;
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  return *std::move(text);
}

std::vector<std::string_view> packages_of(ToolName tool, PackageFamily family) {
  switch (tool) {
    case ToolName::aria2:
      return {"aria2"};
    case ToolName::ffmpeg:
      return {family == PackageFamily::fedora ? "ffmpeg-free" : "ffmpeg"};
    case ToolName::mediainfo:
      return {"mediainfo"};
    case ToolName::python:
      if (family == PackageFamily::debian) return {"python3", "python3-venv"};
      return {family == PackageFamily::arch ? "python" : "python3"};
    default:
      return {};
  }
}

std::string_view pipx_package(PackageFamily family) {
  switch (family) {
    case PackageFamily::arch:
      return "python-pipx";
    case PackageFamily::suse:
      return "python3-pipx";
    default:
      return "pipx";
  }
}

}  // namespace

std::optional<PackageFamily> package_family(std::string_view os_release) {
  if (auto id = platform::os_release_value(os_release, "ID"))
    if (auto family = family_of(*id)) return family;
  auto like = platform::os_release_value(os_release, "ID_LIKE");
  if (!like) return std::nullopt;
  std::string_view words = *like;
  while (!words.empty()) {
    size_t start = words.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    words.remove_prefix(start);
    size_t end = words.find_first_of(" \t");
    if (auto family = family_of(words.substr(0, end))) return family;
    if (end == std::string_view::npos) break;
    words.remove_prefix(end);
  }
  return std::nullopt;
}

std::optional<PackageFamily> running_package_family(const runtime::AppHandle& app) {
  std::vector<std::filesystem::path> files = {"/etc/os-release", "/usr/lib/os-release"};
  if (app)
    if (auto configured = app->endpoints().get("TESSARY_OS_RELEASE")) files = {*configured};
  for (const auto& file : files)
    if (auto text = read_limited(file)) return package_family(*text);
  return std::nullopt;
}

InstallHost running_install_host(const runtime::AppHandle& app) {
  InstallHost host;
  host.family = running_package_family(app);
  if (platform::running_as_root()) host.elevation = Elevation::root;
  else if (search_system_tool("sudo")) host.elevation = Elevation::sudo;
  else if (search_system_tool("pkexec")) host.elevation = Elevation::pkexec;
  host.pipx = search_system_tool("pipx");
  return host;
}

std::string package_manager_command(PackageFamily family, Elevation elevation,
                                    const std::vector<std::string_view>& packages) {
  std::string line = elevation == Elevation::sudo ? "sudo " : elevation == Elevation::pkexec ? "pkexec " : "";
  switch (family) {
    case PackageFamily::debian:
      line += "apt install";
      break;
    case PackageFamily::fedora:
      line += "dnf install";
      break;
    case PackageFamily::arch:
      line += "pacman -S --needed";
      break;
    case PackageFamily::suse:
      line += "zypper install";
      break;
  }
  for (auto p : packages) {
    line += ' ';
    line += p;
  }
  return line;
}

namespace {

std::optional<std::string> package_manager_reason(const InstallHost& host) {
  if (!host.family) return i18n::translate_message("backend.deps.unknownDistribution");
  if (host.elevation == Elevation::unavailable) return i18n::translate_message("backend.deps.noElevation");
  return std::nullopt;
}

std::optional<std::string> pipx_setup_line(const InstallHost& host) {
  if (package_manager_reason(host)) return std::nullopt;
  return package_manager_command(*host.family, host.elevation, {pipx_package(*host.family)});
}

std::optional<std::string> python_setup_line(const InstallHost& host) {
  if (package_manager_reason(host)) return std::nullopt;
  return package_manager_command(*host.family, host.elevation, packages_of(ToolName::python, *host.family));
}

}  // namespace

InstallHint tool_install_hint(ToolName tool, const InstallHost& host) {
  switch (tool) {
    case ToolName::bbdown:
    case ToolName::deno:
    case ToolName::ffprobe:
    case ToolName::musicdl:
      return {};
    case ToolName::yt_dlp:
      if (host.pipx) return {sh_quote_path(*host.pipx) + " install yt-dlp", std::nullopt};
      if (auto setup = pipx_setup_line(host)) return {*setup + "\npipx install yt-dlp", std::nullopt};
      return {std::nullopt, package_manager_reason(host)};
    case ToolName::aria2:
    case ToolName::ffmpeg:
    case ToolName::mediainfo:
    case ToolName::python:
      if (auto reason = package_manager_reason(host)) return {std::nullopt, reason};
      return {package_manager_command(*host.family, host.elevation, packages_of(tool, *host.family)), std::nullopt};
  }
  return {};
}

boost::asio::awaitable<InstallHint> install_hints(const InstallHost& host, ToolName tool,
                                                  std::optional<std::filesystem::path> resolved,
                                                  bool health_check_failed) {
  if (tool != ToolName::musicdl) co_return tool_install_hint(tool, host);
  MusicdlScriptInputs in;
  in.resolved = resolved;
  if (health_check_failed) {
    if (!resolved) co_return InstallHint{};
    in.environment = pipx_package_name(*resolved);
    if (!in.environment) co_return InstallHint{};
  }
  std::optional<std::filesystem::path> preferred;
  if (resolved)
    if (auto interpreter = musicdl_interpreter(*resolved)) preferred = *interpreter;
  in.python = co_await find_python(preferred);
  if (!in.python) {
    in.python_setup = python_setup_line(host);
    if (!in.python_setup) co_return InstallHint{std::nullopt, package_manager_reason(host)};
  }
  in.pipx = host.pipx;
  co_return InstallHint{musicdl_install_script(in), std::nullopt};
}

}  // namespace tessary::deps
