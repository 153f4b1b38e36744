#include "platform/terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

namespace tessary::platform {

namespace {

// The first executable regular file `name` in an absolute entry of the ":" list.
std::optional<std::string> find_program(std::string_view name, std::string_view path_list) {
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view entry = path_list.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate = std::string(entry) + "/" + std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string require_program(std::string_view name, const std::string& path_env) {
  auto found = find_program(name, path_env);
  if (!found) throw SpawnError(ENOENT, std::string(name) + ": program not found");
  return *found;
}

}  // namespace

std::vector<std::string> terminal_arguments(const std::string& powershell, const std::string& encoded_command) {
  return {"-e", powershell, "-NoProfile", "-EncodedCommand", encoded_command};
}

DetachedProcess open_powershell_terminal(const boost::asio::any_io_executor& executor,
                                         const std::string& encoded_command, const std::string& path_env) {
  std::string terminal = require_program(kTerminalProgram, path_env);
  std::string powershell = require_program(kPowerShellProgram, path_env);
  ProcessOptions options;
  options.program = terminal;
  options.args = terminal_arguments(powershell, encoded_command);
  options.path_env = path_env;
  options.stdin_mode = StdinMode::inherit;
  options.stdout_mode = OutputMode::inherit;
  options.stderr_mode = OutputMode::inherit;
  return start_detached(executor, options);
}

}  // namespace tessary::platform
