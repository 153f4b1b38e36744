#pragma once
// Short runs of outside tools for the tool manager: hidden, both outputs captured, standard input
// inherited, killed when given up.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_probe.hpp"

namespace tessary::deps {

struct ToolProbe {
  std::filesystem::path program;
  std::vector<std::string> args;
  // PATH of the child; none keeps the inherited one.
  std::optional<std::string> path_env;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::chrono::steady_clock::duration> time_limit;
};

platform::ProbeOptions probe_options(const ToolProbe& probe);

// Exit status text of a failed run: the code in decimal, or in hexadecimal with "0x" when its top
// bit is set.
std::string exit_code_text(int code);

}  // namespace tessary::deps
