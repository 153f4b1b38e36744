#include "features/aria2/submit.hpp"

#include "core/i18n/messages.hpp"
#include "core/settings/output_folder.hpp"
#include "features/aria2/adapter.hpp"
#include "features/aria2/job.hpp"
#include "features/aria2/progress.hpp"
#include "features/aria2/redact.hpp"
#include "features/common/submit.hpp"
#include "base/util/text.hpp"

namespace tessary::aria2 {

task::ProgressParser aria2_progress_parser() {
  return [](std::string_view line) {
    std::vector<task::TaskProgress> out;
    if (auto reading = parse_aria2_progress(line)) out.push_back(task::TaskProgress{reading->percent, reading->detail});
    return out;
  };
}

task::PreparationStep aria2_job_factory(runtime::AppHandle app, deps::ResolvedTool aria2c, Aria2Intent form) {
  auto held = std::make_shared<Aria2JobInputs>(Aria2JobInputs{std::move(app), std::move(aria2c.path), std::move(form)});
  return [held](task::LineSink sink) -> boost::asio::awaitable<task::PreparationResult> {
    Aria2JobInputs inputs = std::move(*held);
    Aria2JobResult result = co_await run_aria2_job(std::move(inputs), std::move(sink));
    if (!result) co_return task::PreparationResult(std::move(result).failure());
    Aria2Launch& launch = *result;
    co_return task::PreparationResult(task::PreparedLaunch{std::move(launch.argv), std::move(launch.argv_redacted),
                                                           task::OwnedPath(std::move(launch.temp_dir)),
                                                           std::move(launch.hidden_values)});
  };
}

util::Result<task::TaskSpec> aria2_task_spec(const runtime::AppHandle& app, const TaskIntent& intent,
                                             const std::function<std::optional<deps::ResolvedTool>()>& resolve,
                                             const std::function<std::optional<std::string>()>& default_output_dir) {
  auto form = read_aria2_form(intent);
  if (!form) return util::failure(aria2_adapter_error_message(form.failure()), util::FailureKind::invalid);
  // The folder is settled now: the preparation runs the adapter again with the same form.
  Aria2Intent& fields = *form;
  if (util::trim_unicode(fields.output_directory).empty())
    if (auto chosen = default_output_dir()) fields.output_directory = *chosen;
  auto command = aria2_args(fields, Aria2Context{});
  if (!command) return util::failure(aria2_adapter_error_message(command.failure()), util::FailureKind::invalid);
  if (auto checked = settings::check_output_folder(command->working_dir); !checked) return std::move(checked).failure();
  auto aria2c = resolve();
  if (!aria2c)
    return util::failure(i18n::translate_message("backend.aria2.commands.aria2_not_found"), util::FailureKind::missing);

  return features::feature_task_spec(*std::move(command),
                                     {.program = aria2c->path,
                                      .intent = sanitize_aria2_form(intent),
                                      .feature = task::Feature::aria2,
                                      .env_path = deps::child_tool_path(),
                                      .progress_parser = aria2_progress_parser(),
                                      .preparation = aria2_job_factory(app, *aria2c, *std::move(form))});
}

}  // namespace tessary::aria2
