#pragma once
// The task intent as the aria2 commands read and store it.
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace tessary::aria2 {

struct TaskIntent {
  struct Manual {
    std::vector<std::string> argv;
    friend bool operator==(const Manual&, const Manual&) = default;
  };
  std::variant<json::Value, Manual> value;

  static TaskIntent form(json::Value v) { return TaskIntent{std::move(v)}; }
  static TaskIntent manual(std::vector<std::string> argv) { return TaskIntent{Manual{std::move(argv)}}; }
  bool is_manual() const { return value.index() == 1; }
  friend bool operator==(const TaskIntent&, const TaskIntent&) = default;
};

// {"type": "form" | "manual", "data": ...}; throws json::ReadError.
TaskIntent read_task_intent(const json::Value& v);
json::Value task_intent_value(const TaskIntent& intent);

}  // namespace tessary::aria2
