#pragma once
// A visible terminal window running a command: `x-terminal-emulator`, else the program named by
// $TERMINAL, else the first of gnome-terminal, konsole, xfce4-terminal and xterm on the search
// path. The window is the one child that is neither hidden nor grouped: it outlives the program.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/process.hpp"

namespace tessary::platform {

inline constexpr const char* kTerminalProgram = "x-terminal-emulator";

struct TerminalLaunch {
  std::string program;            // the terminal's path
  std::vector<std::string> args;  // its arguments, ending with the command
};

// The arguments that make the terminal with file name `name` run `command` in its window and
// end when the command ends: "--wait --" for gnome-terminal, "--separate -e" for konsole,
// "--disable-server -x" for xfce4-terminal, the command alone for kitty and foot, "-e" otherwise.
std::vector<std::string> terminal_arguments(std::string_view name, const std::vector<std::string>& command);

// The terminal to start for `command`, looked up in `path_env`; `terminal_env` is the value of
// $TERMINAL (a path, or a name on the search path). An `x-terminal-emulator` that is a link to
// one of the terminals above ("<name>.wrapper" included) is started as that terminal when it is
// on the search path. None when no terminal is found.
std::optional<TerminalLaunch> choose_terminal(const std::vector<std::string>& command, const std::string& path_env,
                                              const std::optional<std::string>& terminal_env);

// Starts the chosen terminal with PATH set to `path_env` (the rest of the environment is
// inherited). None when no terminal is found; throws SpawnError when it cannot be started.
std::optional<DetachedProcess> open_terminal(const boost::asio::any_io_executor& executor,
                                             const std::vector<std::string>& command, const std::string& path_env);

}  // namespace tessary::platform
