#include "core/task/events.hpp"

namespace tessary::task {

namespace {

// A page that lags may skip log lines (the log file keeps them) and all but the newest progress of
// a task; every "changed" event reaches it.
runtime::EmitHint delivery_of(const TaskEvent& e) {
  if (const auto* p = std::get_if<ProgressEventData>(&e.value)) return {runtime::Delivery::merge, p->task_id};
  if (std::holds_alternative<LogEventData>(e.value)) return {runtime::Delivery::droppable, {}};
  return {};
}

}  // namespace

TaskEventSink make_task_event_sink(runtime::AppHandle app) {
  return std::make_shared<const std::function<void(const TaskEvent&)>>([app = std::move(app)](const TaskEvent& e) {
    if (!app->has_listener(kTaskEventName)) return;  // nobody to write it for
    try {
      app->emit(kTaskEventName, json::to_json(e), delivery_of(e));
    } catch (...) {
    }
  });
}

}  // namespace tessary::task
