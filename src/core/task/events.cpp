#include "core/task/events.hpp"

namespace tessary::task {

TaskEventSink make_task_event_sink(shell::AppHandle app) {
  return std::make_shared<const std::function<void(const TaskEvent&)>>([app = std::move(app)](const TaskEvent& e) {
    try {
      app->emit(kTaskEventName, json::to_json(e));
    } catch (...) {
    }
  });
}

}  // namespace tessary::task
