#pragma once
// Manual installs: the install command of a tool run by the POSIX shell in a visible terminal,
// and the event "dependency-install-finished" when that terminal's process has ended.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"
#include "core/deps/tool_name.hpp"
#include "platform/process.hpp"
#include "runtime/app.hpp"

namespace tessary::deps {

// A shell literal: the bytes in single quotes, each single quote inside written as '\'' (close,
// escaped quote, reopen). Nothing inside is expanded: $, `, \, " and line feeds stay as they are.
std::string sh_quote(std::string_view text);
// A path as a shell literal, byte for byte.
std::string sh_quote_path(const std::filesystem::path& path);

// What the musicdl script is built from.
struct MusicdlScriptInputs {
  std::optional<std::filesystem::path> python;       // a usable interpreter
  std::optional<std::string> python_setup;           // else the line that installs Python 3
  std::optional<std::filesystem::path> pipx;         // a pipx executable, else a plain venv is used
  std::optional<std::filesystem::path> environment;  // musicdl's pipx environment folder: repair it
  std::optional<std::filesystem::path> resolved;     // the resolved musicdl executable
};

// The sh script that installs musicdl with pipx (or into a venv of its own, linked into
// ~/.local/bin, where there is no pipx), or rebuilds its pipx environment; lines joined by line
// feeds, no line feed at the end.
std::string musicdl_install_script(const MusicdlScriptInputs& in);

// The terminal's sh script around an install command: runs it in a subshell that stops at the
// first failing line, prints "Exit code: N" in red when it failed, and waits for Enter with the
// translated `backend.deps.installDone` prompt.
std::string terminal_wrapper_script(std::string_view command);

// Opens a terminal running the wrapped command with /bin/sh, with PATH set to the extended search
// path. The started process; the translated `backend.deps.noTerminal` (naming the command) when
// there is no terminal, `backend.deps.terminalOpenFailed` when it cannot be started.
util::Result<platform::DetachedProcess> open_install_terminal(const runtime::AppHandle& app, std::string_view command);

// Waits for the terminal's process and then emits "dependency-install-finished" with the tool
// (whatever its exit code); nothing when the wait fails or the application is gone. The job holds
// the application weakly, so a terminal left open never keeps it alive.
boost::asio::awaitable<void> report_terminal_install(platform::DetachedProcess process, std::weak_ptr<runtime::App> app,
                                                     ToolName tool);

// The command's work: the install command of the tool opened in a terminal; answers once the
// terminal has started; fails with the failure text (the reason there is no command, when known).
boost::asio::awaitable<util::Result<>> dependency_install(runtime::AppHandle app, ToolName tool);

}  // namespace tessary::deps
