#pragma once
#include "runtime/command_table.hpp"

namespace tessary::bilibili {

// bilibili_preview, bilibili_submit, bilibili_logout, bilibili_login_status, bilibili_login_start.
void register_bilibili_commands(runtime::CommandTable& table);

}  // namespace tessary::bilibili
