#pragma once
// The sink through which the hub reports every TaskEvent ("task-event").
#include <functional>
#include <memory>

#include "core/task/model.hpp"
#include "runtime/app.hpp"

namespace tessary::task {

// Shared callable; called only from the hub, in the hub's order.
using TaskEventSink = std::shared_ptr<const std::function<void(const TaskEvent&)>>;

inline constexpr const char* kTaskEventName = "task-event";

// Emits "task-event" with the event's JSON through the application; failures are dropped.
TaskEventSink make_task_event_sink(runtime::AppHandle app);

inline void emit_task_event(const TaskEventSink& sink, const TaskEvent& event) {
  if (sink && *sink) (*sink)(event);
}

}  // namespace tessary::task
