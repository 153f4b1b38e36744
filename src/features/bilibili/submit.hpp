#pragma once
// The steps of `bilibili_submit` up to the task that would be queued, and the logout.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/deps/resolution.hpp"
#include "core/task/model.hpp"
#include "features/bilibili/intent.hpp"

namespace tessary::bilibili {

// Everything the task engine gets for one BBDown task.
struct BilibiliTaskPlan {
  std::string title;
  std::string tool;  // "bbdown"
  std::filesystem::path program;
  std::vector<std::string> argv;
  std::vector<std::string> argv_redacted;
  std::vector<std::string> output_paths;
  std::optional<std::filesystem::path> working_dir;  // BBDown's own folder
  std::string env_path;                              // the child's PATH
  TaskIntent intent;                                 // the stored copy, secrets removed
  task::Pool pool = task::Pool::download;
  task::Feature feature = task::Feature::bilibili;
};

struct BilibiliServices {
  std::function<std::optional<deps::ResolvedTool>()> resolve_bbdown;
  std::function<std::string()> child_tool_path;
};
// The tool manager's resolution and PATH.
BilibiliServices default_bilibili_services();

// The adapter first (so a bad form wins over a missing BBDown), then BBDown, its folder, the
// child's PATH and the stored intent. The plan, or the translated failure text.
std::variant<BilibiliTaskPlan, std::string> plan_bilibili_submit(const TaskIntent& intent,
                                                                 const BilibiliServices& services);

// Deletes BBDown.data beside the resolved BBDown. Nothing on success, else the failure text.
std::optional<std::string> bilibili_logout(const BilibiliServices& services);

}  // namespace tessary::bilibili
