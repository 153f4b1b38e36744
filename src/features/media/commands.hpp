#pragma once
#include "runtime/command_table.hpp"
#include "features/media/adapter.hpp"

namespace tessary::media {

// Reads the `intent` argument: {"type": "form", "data": any} or {"type": "manual", "data":
// {"argv": [...]}} (or the two-element array form). Throws json::ReadError.
MediaRequest read_task_intent(const json::Value& v);

void register_media_commands(runtime::CommandTable& table);

}  // namespace tessary::media
