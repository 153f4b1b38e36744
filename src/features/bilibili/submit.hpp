#pragma once
// The steps of `bilibili_submit` up to the task that would be queued, and the logout.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/util/result.hpp"
#include "core/deps/resolution.hpp"
#include "core/task/messages.hpp"
#include "core/task/model.hpp"
#include "features/bilibili/intent.hpp"

namespace tessary::bilibili {

struct BilibiliServices {
  std::function<std::optional<deps::ResolvedTool>()> resolve_bbdown;
  std::function<std::string()> child_tool_path;
};
// The tool manager's resolution and PATH.
BilibiliServices default_bilibili_services();

// The adapter first (so a bad form wins over a missing BBDown), then BBDown, its folder, the
// child's PATH and the stored intent. The task (run in BBDown's own folder), or the translated
// failure.
util::Result<task::TaskSpec> plan_bilibili_submit(const TaskIntent& intent, const BilibiliServices& services);

// Deletes BBDown.data beside the resolved BBDown.
util::Result<> bilibili_logout(const BilibiliServices& services);

}  // namespace tessary::bilibili
