#include "core/deps/terminal_install.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/deps/install_hints.hpp"
#include "core/deps/mirror_install.hpp"
#include "core/deps/python.hpp"
#include "core/deps/resolution.hpp"
#include "core/deps/search_path.hpp"
#include "core/i18n/messages.hpp"
#include "platform/terminal.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string sh_quote_path(const fs::path& path) { return sh_quote(path.native()); }

std::string musicdl_install_script(const MusicdlScriptInputs& in) {
  std::vector<std::string> lines;
  if (in.python) {
    lines.push_back("python=" + sh_quote_path(*in.python));
  } else {
    lines.push_back(in.python_setup.value_or(""));
    lines.push_back("python=$(command -v python3) || { echo 'Python 3 was not found.' >&2; exit 1; }");
  }
  if (in.pipx) {
    lines.push_back("pipx=" + sh_quote_path(*in.pipx));
    if (in.environment) {
      lines.push_back("export PIPX_HOME=" + sh_quote_path(in.environment->parent_path().parent_path()));
      if (in.resolved) {
        fs::path folder = in.resolved->parent_path();
        if (!folder.empty() && !lies_inside(folder, *in.environment))
          lines.push_back("export PIPX_BIN_DIR=" + sh_quote_path(folder));
      }
      lines.push_back("\"$pipx\" reinstall " + sh_quote_path(in.environment->filename()) + " --python \"$python\"");
    } else {
      lines.push_back("\"$pipx\" install musicdl --python \"$python\"");
    }
    lines.push_back("\"$pipx\" ensurepath");
    return join_lines(lines);
  }
  if (in.environment) {
    lines.push_back("venv=" + sh_quote_path(*in.environment));
    lines.push_back("\"$python\" -m venv --clear \"$venv\"");
  } else {
    lines.push_back("venv=\"${XDG_DATA_HOME:-$HOME/.local/share}/musicdl-venv\"");
    lines.push_back("\"$python\" -m venv \"$venv\"");
  }
  lines.push_back("\"$venv/bin/python\" -m pip install musicdl");
  if (in.environment) {
    if (in.resolved && !in.resolved->parent_path().empty() && !lies_inside(in.resolved->parent_path(), *in.environment))
      lines.push_back("ln -sf \"$venv/bin/musicdl\" " + sh_quote_path(*in.resolved));
  } else {
    lines.push_back("mkdir -p \"$HOME/.local/bin\"");
    lines.push_back("ln -sf \"$venv/bin/musicdl\" \"$HOME/.local/bin/musicdl\"");
  }
  return join_lines(lines);
}

std::string terminal_wrapper_script(std::string_view command) {
  return join_lines(std::vector<std::string>{
      "(", "set -e", std::string(command), ")", "status=$?",
      "[ \"$status\" -eq 0 ] || printf '\\033[31m%s\\033[0m\\n' \"Exit code: $status\" >&2",
      "printf '%s ' " + sh_quote(i18n::translate_message("backend.deps.installDone")), "read -r answer || :"});
}

util::Result<platform::DetachedProcess> open_install_terminal(const runtime::AppHandle& app, std::string_view command) {
  std::vector<std::string> shell = {"/bin/sh", "-c", terminal_wrapper_script(command)};
  try {
    auto opened = platform::open_terminal(app->runtime().get_executor(), shell, tool_search_path());
    if (!opened)
      return util::failure(i18n::translate_message("backend.deps.noTerminal", {{"command", std::string(command)}}),
                           util::FailureKind::missing);
    return *std::move(opened);
  } catch (const std::exception& e) {
    return util::failure(i18n::translate_message("backend.deps.terminalOpenFailed", {{"error", e.what()}}),
                         util::FailureKind::os);
  }
}

boost::asio::awaitable<void> report_terminal_install(platform::DetachedProcess process, std::weak_ptr<runtime::App> app,
                                                     ToolName tool) {
  try {
    co_await process.wait();
  } catch (const std::exception&) {
    co_return;
  }
  auto handle = app.lock();
  if (!handle) co_return;
  try {
    handle->emit(kInstallFinishedEvent, json::to_json(tool));
  } catch (const std::exception&) {
  }
}

boost::asio::awaitable<util::Result<>> dependency_install(runtime::AppHandle app, ToolName tool) {
  auto resolved = resolve_tool(tool);
  std::optional<fs::path> resolved_path;
  if (resolved) resolved_path = resolved->path;
  bool health_check_failed = false;
  if (tool == ToolName::musicdl && resolved_path)
    health_check_failed = !(co_await musicdl_health_check(*resolved_path)).ok();
  auto hint = co_await install_hints(running_install_host(app), tool, resolved_path, health_check_failed);
  if (!hint.command)
    co_return util::failure(hint.reason.value_or(i18n::translate_message("backend.deps.installNotSupported")));
  auto opened = open_install_terminal(app, *hint.command);
  if (!opened) co_return std::move(opened).failure();
  boost::asio::co_spawn(app->runtime(),
                        report_terminal_install(*std::move(opened), std::weak_ptr<runtime::App>(app), tool),
                        boost::asio::detached);
  co_return util::Result<>();
}

}  // namespace tessary::deps
