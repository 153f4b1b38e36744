#include "features/bilibili/submit.hpp"

#include "core/i18n/messages.hpp"
#include "features/bilibili/adapter.hpp"
#include "features/common/submit.hpp"
#include "features/bilibili/cookie_file.hpp"

namespace tessary::bilibili {

namespace fs = std::filesystem;

BilibiliServices default_bilibili_services() {
  return {[] { return deps::resolve_tool(deps::ToolName::bbdown); }, [] { return deps::child_tool_path(); }};
}

std::variant<task::TaskSpec, std::string> plan_bilibili_submit(const TaskIntent& intent,
                                                               const BilibiliServices& services) {
  using Result = std::variant<task::TaskSpec, std::string>;
  BilibiliCommand command = prepare_bilibili_command(intent);
  if (auto* error = std::get_if<BilibiliAdapterError>(&command)) return Result(bilibili_adapter_error_message(*error));
  auto& output = std::get<features::AdapterOutput>(command);

  auto bbdown = services.resolve_bbdown();
  if (!bbdown) return Result(i18n::translate_message("backend.bilibili.commands.bbdown_not_found"));
  auto folder = bbdown_directory(bbdown->path);
  if (auto* error = std::get_if<std::string>(&folder)) return Result(*error);

  return Result(features::feature_task_spec(std::move(output), {.program = bbdown->path,
                                                                .intent = sanitize_bilibili_form(intent),
                                                                .feature = task::Feature::bilibili,
                                                                .env_path = services.child_tool_path(),
                                                                .working_dir = std::get<fs::path>(folder)}));
}

std::optional<std::string> bilibili_logout(const BilibiliServices& services) {
  auto bbdown = services.resolve_bbdown();
  if (!bbdown) return i18n::translate_message("backend.bilibili.commands.bbdown_not_found");
  auto folder = bbdown_directory(bbdown->path);
  if (auto* error = std::get_if<std::string>(&folder)) return *error;
  return delete_bbdown_data(std::get<fs::path>(folder));
}

}  // namespace tessary::bilibili
