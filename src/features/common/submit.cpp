/*
 * Merges an adapter's output and a feature's extras into one TaskSpec, then submits it to the hub.
 * The parts are moved, not copied, so the caller's moved-in objects are spent afterwards. Awaiting
 * the submission gives the task's id or throws the hub's refusal.
 */
#include "features/common/submit.hpp"

#include "runtime/call.hpp"

namespace tessary::features {

task::TaskSpec feature_task_spec(features::AdapterOutput out, TaskExtras extras) {
  task::TaskSpec spec;
  spec.title = std::move(out.title);
  spec.tool = std::move(out.tool_name);
  spec.program = std::move(extras.program);
  spec.argv = std::move(out.argv);
  spec.argv_redacted = std::move(out.argv_redacted);
  spec.working_dir = std::move(extras.working_dir);
  // The extras' folder was moved in just above and wins; the adapter's fills the gap if it is not
  // empty. With neither, the field stays unset.
  if (!spec.working_dir && !out.working_dir.empty()) spec.working_dir = std::filesystem::path(out.working_dir);
  spec.env_path = std::move(extras.env_path);
  spec.output_paths = std::move(out.output_paths);
  spec.output_files = std::move(out.output_files);
  spec.intent = std::move(extras.intent);
  spec.progress_parser = std::move(extras.progress_parser);
  spec.preparation = std::move(extras.preparation);
  spec.cleanup_path = std::move(extras.cleanup_path);
  spec.pool = out.pool;
  spec.feature = extras.feature;
  return spec;
}

namespace {

boost::asio::awaitable<std::string> queued_id(boost::asio::awaitable<task::EnqueueOutcome> enqueue) {
  task::EnqueueOutcome queued = co_await std::move(enqueue);
  // The awaitable carries a plain string, so a refusal has to leave as an exception.
  if (!queued) throw runtime::CommandFailure(queued.error());
  co_return *std::move(queued);
}

}  // namespace

// Not a coroutine itself: g++ 12 mishandles coroutine parameters that own callables, as a TaskSpec's
// progress parser and preparation are.
boost::asio::awaitable<std::string> queue_feature_task(const task::TaskHub& hub, task::TaskSpec spec) {
  // submit_task is called right away, but its outcome is handled in queued_id, which runs once the
  // returned awaitable is awaited.
  return queued_id(task::submit_task(hub, std::move(spec)));
}

}  // namespace tessary::features
