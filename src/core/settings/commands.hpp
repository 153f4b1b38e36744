#pragma once
#include "runtime/command_table.hpp"

namespace tessary::settings {
// app_settings, save_app_settings, set_language, set_dependency_preference
void register_settings_commands(runtime::CommandTable& table);
}  // namespace tessary::settings
