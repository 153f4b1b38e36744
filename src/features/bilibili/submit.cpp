/*
 * Plans a BBDown task from a submitted form and removes the saved login. Planning returns at the
 * first step that fails and queues nothing itself; its result is a TaskSpec for the caller. Both
 * operations find the tool through BilibiliServices, so other lookups can be passed in.
 */
#include "features/bilibili/submit.hpp"

#include "core/i18n/messages.hpp"
#include "core/settings/output_folder.hpp"
#include "features/bilibili/adapter.hpp"
#include "features/common/submit.hpp"
#include "features/bilibili/cookie_file.hpp"

namespace tessary::bilibili {

// The lambdas run the lookups when called, not when the services are built.
BilibiliServices default_bilibili_services() {
  return {[] { return deps::resolve_tool(deps::ToolName::bbdown); }, [] { return deps::child_tool_path(); }};
}

util::Result<task::TaskSpec> plan_bilibili_submit(const TaskIntent& intent, const BilibiliServices& services) {
  auto command = prepare_bilibili_command(intent);
  if (!command) return util::failure(bilibili_adapter_error_message(command.failure()), util::FailureKind::invalid);
  // Just the first output path is checked, and a command without any skips the check.
  if (!command->output_paths.empty())
    if (auto checked = settings::check_output_folder(command->output_paths.front()); !checked)
      return std::move(checked).failure();

  auto bbdown = services.resolve_bbdown();
  if (!bbdown)
    return util::failure(i18n::translate_message("backend.bilibili.commands.bbdown_not_found"),
                         util::FailureKind::missing);
  auto folder = bbdown_directory(bbdown->path);
  if (!folder) return std::move(folder).failure();

  // The command was built from the raw intent, but the task stores the sanitized one. The folder
  // given here takes precedence over the adapter's own working folder.
  return features::feature_task_spec(*std::move(command), {.program = bbdown->path,
                                                           .intent = sanitize_bilibili_form(intent),
                                                           .feature = task::Feature::bilibili,
                                                           .env_path = services.child_tool_path(),
                                                           .working_dir = *std::move(folder)});
}

util::Result<> bilibili_logout(const BilibiliServices& services) {
  auto bbdown = services.resolve_bbdown();
  // Without the tool there is no folder to delete from, so this fails rather than reporting
  // success.
  if (!bbdown)
    return util::failure(i18n::translate_message("backend.bilibili.commands.bbdown_not_found"),
                         util::FailureKind::missing);
  auto folder = bbdown_directory(bbdown->path);
  if (!folder) return std::move(folder).failure();
  return delete_bbdown_data(*folder);
}

}  // namespace tessary::bilibili
