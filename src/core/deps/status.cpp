/*
 * Builds one status record per tool, from finding its copies to reading its version. Each step
 * feeds the next: the resolved copy is health-checked when it is musicdl, that result settles
 * availability, and availability helps decide whether install hints and a version probe are
 * wanted. The tools are handled one after another, so the records come out in the order of
 * `kAllTools`.
 */
#include "core/deps/status.hpp"

#include "core/deps/install_hints.hpp"
#include "core/deps/installation.hpp"
#include "core/deps/python.hpp"
#include "core/deps/resolution.hpp"
#include "core/deps/search_path.hpp"
#include "core/deps/text.hpp"
#include "core/deps/version.hpp"
#include "core/i18n/messages.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;

namespace {

boost::asio::awaitable<DependencyStatus> tool_status(const InstallHost& host, ToolName tool) {
  DependencyStatus s;
  s.tool = tool;
  s.label = std::string(tool_label(tool));
  s.required = tool_required(tool);

  auto managed_dir = managed_tool_dir(tool);
  std::optional<fs::path> managed;
  if (managed_dir) managed = managed_executable(*managed_dir, tool);

  std::optional<fs::path> system;
  std::optional<ResolvedTool> resolved;
  if (tool == ToolName::python) {
    // The interpreter musicdl runs on is preferred; the search for another Python starts only when
    // that one cannot be found.
    if (auto musicdl = resolve_tool(ToolName::musicdl))
      if (auto interpreter = musicdl_interpreter(musicdl->path)) system = *interpreter;
    if (!system) system = co_await find_python(std::nullopt);
    if (system) resolved = ResolvedTool{*system, false};
  } else {
    system = search_system_tool(tool_executable_base(tool), managed);
    resolved = resolve_tool(tool);
  }
  s.managed_available = managed.has_value();
  s.system_available = system.has_value();

  if (tool == ToolName::musicdl && resolved) {
    if (auto healthy = co_await musicdl_health_check(resolved->path); !healthy) {
      s.health_check_failed = true;
      s.health_check_error = healthy.error();
    }
  }
  // A copy that fails its health check is unavailable, yet its source and path are still reported
  // below.
  s.available = resolved.has_value() && !s.health_check_failed;
  if (resolved) {
    s.source = resolved->managed ? "managed" : "system";
    s.path = path_text(resolved->path);
  }

  std::optional<std::string> reason;
  // Hints are also fetched when a managed copy works but no system copy exists.
  if (!system || !s.available) {
    std::optional<fs::path> resolved_path;
    if (resolved) resolved_path = resolved->path;
    auto hint = co_await install_hints(host, tool, resolved_path, s.health_check_failed);
    s.install_command = std::move(hint.command);
    reason = std::move(hint.reason);
  }

  if (s.available) {
    s.version = co_await probe_tool_version(tool, resolved->path);
    // The recorded version stands in only for a managed copy whose own probe gave none.
    if (!s.version && resolved->managed && managed_dir) {
      if (auto record = read_installation_record(*managed_dir)) s.version = record->version;
    }
  }

  // With an install command no hint text is set; a failed health check without one gets the repair
  // message in place of the reason.
  if (s.health_check_failed && !s.install_command)
    s.install_hint = i18n::translate_message("backend.deps.manualRepair");
  else if (!s.install_command) s.install_hint = std::move(reason);
  co_return s;
}

}  // namespace

boost::asio::awaitable<std::vector<DependencyStatus>> dependency_status(runtime::AppHandle app) {
  const InstallHost host = running_install_host(app);
  std::vector<DependencyStatus> out;
  for (ToolName tool : kAllTools) out.push_back(co_await tool_status(host, tool));
  co_return out;
}

}  // namespace tessary::deps
