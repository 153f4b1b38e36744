#pragma once
#include "runtime/command_table.hpp"

namespace tessary::aria2 {

// aria2_preview, aria2_submit, aria2_tracker_list.
void register_aria2_commands(runtime::CommandTable& table);

}  // namespace tessary::aria2
