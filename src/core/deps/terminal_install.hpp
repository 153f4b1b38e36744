#pragma once
// Manual installs: the install command of a tool run in a visible PowerShell terminal, and the
// event "dependency-install-finished" when that terminal's process has ended.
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

// A PowerShell literal string: the text (invalid UTF-8 replaced by U+FFFD) in single quotes, each
// quote inside doubled. Every character PowerShell reads as a single quote is doubled: the ASCII
// one and U+2018, U+2019, U+201A and U+201B.
std::string powershell_quote(std::string_view text);
// A path as a PowerShell literal string.
std::string powershell_quote_path(const std::filesystem::path& path);

// What the musicdl script is built from.
struct MusicdlScriptInputs {
  std::optional<std::filesystem::path> python;       // a usable interpreter, else Python 3.13 is installed
  std::optional<std::filesystem::path> pipx;         // a pipx executable, else pipx runs as a module
  std::optional<std::filesystem::path> environment;  // musicdl's pipx environment folder: repair it
  std::optional<std::filesystem::path> resolved;     // the resolved musicdl executable
};

// The script that installs musicdl with pipx, or reinstalls its environment; lines joined by line
// feeds, no line feed at the end.
std::string musicdl_install_script(const MusicdlScriptInputs& in);

// The terminal's script around an install command: stops on errors, prints them in red and waits
// for Enter with the translated `backend.deps.installDone` prompt.
std::string terminal_wrapper_script(std::string_view command);

// The script as PowerShell's -EncodedCommand value: UTF-16LE bytes, standard Base64.
std::string powershell_encoded_command(std::string_view script);

// Opens the terminal running the wrapped command, with PATH set to the extended search path.
// The started process, or the translated `backend.deps.terminalOpenFailed`.
util::Result<platform::DetachedProcess> open_install_terminal(const runtime::AppHandle& app, std::string_view command);

// Waits for the terminal's process and then emits "dependency-install-finished" with the tool
// (whatever its exit code); nothing when the wait fails or the application is gone. The job holds
// the application weakly, so a terminal left open never keeps it alive.
boost::asio::awaitable<void> report_terminal_install(platform::DetachedProcess process, std::weak_ptr<runtime::App> app,
                                                     ToolName tool);

// The command's work: the install command of the tool opened in a terminal; answers once the
// terminal has started; fails with the failure text.
boost::asio::awaitable<util::Result<>> dependency_install(runtime::AppHandle app, ToolName tool);

}  // namespace tessary::deps
