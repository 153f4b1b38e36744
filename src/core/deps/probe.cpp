/*
 * Turns a tool description into options for the platform's process probe and formats exit codes
 * for messages.
 */
#include "core/deps/probe.hpp"

#include <fmt/format.h>

namespace tessary::deps {

platform::ProbeOptions probe_options(const ToolProbe& probe) {
  platform::ProbeOptions o;
  o.process.program = probe.program.string();
  o.process.args = probe.args;
  o.process.path_env = probe.path_env;
  o.process.env = probe.env;
  o.process.stdin_mode = platform::StdinMode::inherit;
  o.time_limit = probe.time_limit;
  return o;
}

std::string exit_code_text(int code) {
  // The cast keeps the bits: -1 becomes 0xffffffff rather than a signed number.
  if (code < 0) return fmt::format("0x{:x}", static_cast<unsigned>(code));
  return fmt::to_string(code);
}

}  // namespace tessary::deps
