#pragma once
#include "runtime/command_table.hpp"

namespace tessary::deps {
// dependency_status, ffmpeg_encoders, dependency_mirror_status, dependency_install,
// dependency_install_mirror
void register_deps_commands(runtime::CommandTable& table);
}  // namespace tessary::deps
