#include "platform/terminal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tessary::platform {

namespace {

namespace fs = std::filesystem;

bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable regular file `name` in an absolute entry of the ":" list.
std::optional<std::string> find_program(std::string_view name, std::string_view path_list) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view entry = path_list.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate = std::string(entry) + "/" + std::string(name);
      if (is_executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

constexpr std::string_view kKnownTerminals[] = {"gnome-terminal", "konsole", "xfce4-terminal", "xterm"};

TerminalLaunch launch(std::string program, const std::vector<std::string>& command) {
  auto args = terminal_arguments(fs::path(program).filename().string(), command);
  return {std::move(program), std::move(args)};
}

}  // namespace

std::vector<std::string> terminal_arguments(std::string_view name, const std::vector<std::string>& command) {
  std::vector<std::string> args;
  if (name == "gnome-terminal") args = {"--wait", "--"};
  else if (name == "konsole") args = {"--separate", "-e"};
  else if (name == "xfce4-terminal") args = {"--disable-server", "-x"};
  else if (name != "kitty" && name != "foot") args = {"-e"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::optional<TerminalLaunch> choose_terminal(const std::vector<std::string>& command, const std::string& path_env,
                                              const std::optional<std::string>& terminal_env) {
  if (auto found = find_program(kTerminalProgram, path_env)) {
    std::error_code ec;
    std::string target = fs::canonical(*found, ec).filename().string();
    if (!ec && target.ends_with(".wrapper")) target.resize(target.size() - std::string_view(".wrapper").size());
    for (auto known : kKnownTerminals)
      if (!ec && target == known)
        if (auto real = find_program(known, path_env)) return launch(*real, command);
    return TerminalLaunch{*found, terminal_arguments(kTerminalProgram, command)};
  }
  if (terminal_env && !terminal_env->empty()) {
    if (terminal_env->front() == '/') {
      if (is_executable(*terminal_env)) return launch(*terminal_env, command);
    } else if (auto found = find_program(*terminal_env, path_env)) {
      return launch(*found, command);
    }
  }
  for (auto known : kKnownTerminals)
    if (auto found = find_program(known, path_env)) return launch(*found, command);
  return std::nullopt;
}

std::optional<DetachedProcess> open_terminal(const boost::asio::any_io_executor& executor,
                                             const std::vector<std::string>& command, const std::string& path_env) {
  std::optional<std::string> terminal_env;
  if (const char* v = std::getenv("TERMINAL")) terminal_env = v;
  auto chosen = choose_terminal(command, path_env, terminal_env);
  if (!chosen) return std::nullopt;
  ProcessOptions options;
  options.program = chosen->program;
  options.args = std::move(chosen->args);
  options.path_env = path_env;
  options.stdin_mode = StdinMode::inherit;
  options.stdout_mode = OutputMode::inherit;
  options.stderr_mode = OutputMode::inherit;
  return start_detached(executor, options);
}

}  // namespace tessary::platform
