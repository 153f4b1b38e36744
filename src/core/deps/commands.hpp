#pragma once
#include "app/dispatcher.hpp"

namespace tessary::deps {
// dependency_status, ffmpeg_encoders
void register_deps_commands(app::CommandTable& table);
}  // namespace tessary::deps
