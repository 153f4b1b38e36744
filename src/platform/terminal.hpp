#pragma once
// A visible terminal window running a PowerShell script: on this system the desktop's
// `x-terminal-emulator` running `pwsh -NoProfile -EncodedCommand <script>`. The window is the one
// child that is neither hidden nor grouped: it outlives the program.
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/process.hpp"

namespace tessary::platform {

inline constexpr const char* kTerminalProgram = "x-terminal-emulator";
inline constexpr const char* kPowerShellProgram = "pwsh";

// The terminal's arguments for a PowerShell program and an encoded command.
std::vector<std::string> terminal_arguments(const std::string& powershell, const std::string& encoded_command);

// Starts the terminal with PATH set to `path_env` (both programs are looked up there; the rest of
// the environment is inherited). Throws SpawnError ("<program>: program not found" when one of
// them is missing).
DetachedProcess open_powershell_terminal(const boost::asio::any_io_executor& executor,
                                         const std::string& encoded_command, const std::string& path_env);

}  // namespace tessary::platform
