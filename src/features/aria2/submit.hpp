#pragma once
// Queuing an aria2 download: the task spec with its progress parser and preparation step.
#include <optional>
#include <string>
#include <functional>

#include "base/util/result.hpp"
#include "core/deps/resolution.hpp"
#include "core/task/messages.hpp"
#include "features/aria2/intent.hpp"
#include "features/aria2/task_intent.hpp"
#include "runtime/app.hpp"

namespace tessary::aria2 {

// The progress parser every aria2 task carries (stateless, shared).
task::ProgressParser aria2_progress_parser();

// The preparation step: holds the job's inputs and, called once with the task's line sink,
// returns the preparation job.
task::PreparationStep aria2_job_factory(runtime::AppHandle app, deps::ResolvedTool aria2c, Aria2Intent form);

// The TaskSpec of one aria2 task, or the failure whose text answers the command. `resolve` finds
// aria2c; it runs only once the form has passed the adapter. `default_output_dir` gives the
// folder of a form that leaves it blank.
util::Result<task::TaskSpec> aria2_task_spec(const runtime::AppHandle& app, const TaskIntent& intent,
                                             const std::function<std::optional<deps::ResolvedTool>()>& resolve,
                                             const std::function<std::optional<std::string>()>& default_output_dir);

}  // namespace tessary::aria2
