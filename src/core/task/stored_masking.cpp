#include "core/task/stored_masking.hpp"

#include <algorithm>

#include "core/redaction/redaction.hpp"

namespace tessary::task {

std::vector<std::string> argument_hidden_values(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& argv_redacted) {
  if (argv.size() != argv_redacted.size()) return {};
  return redaction::hidden_values(argv, argv_redacted);
}

void mask_json_texts(json::Value& value) {
  if (value.is_string()) {
    std::string masked = redaction::redact_text(value.as_string());
    if (masked != value.as_string()) value = json::Value(std::move(masked));
  } else if (value.is_array()) {
    for (auto& entry : value.as_array()) mask_json_texts(entry);
  } else if (value.is_object()) {
    for (auto& member : value.as_object()) mask_json_texts(member.value);
  }
}

void mask_spec_for_storage(TaskSpec& spec) {
  spec.title = redaction::redact_text(spec.title);
  // The adapter's own masks line up with the arguments better than the text rules laid over them:
  // the pieces of both.
  std::vector<std::string> hidden;
  if (spec.hidden_values.empty()) hidden = argument_hidden_values(spec.argv, spec.argv_redacted);
  for (auto& arg : spec.argv_redacted) arg = redaction::redact_text(arg);
  if (spec.hidden_values.empty()) {
    for (auto& v : argument_hidden_values(spec.argv, spec.argv_redacted))
      if (std::find(hidden.begin(), hidden.end(), v) == hidden.end()) hidden.push_back(std::move(v));
    spec.hidden_values = std::move(hidden);
  }
  if (auto* manual = std::get_if<TaskIntent::Manual>(&spec.intent.value)) {
    for (auto& arg : manual->argv) arg = redaction::redact_text(arg);
  } else {
    mask_json_texts(std::get<json::Value>(spec.intent.value));
  }
}

}  // namespace tessary::task
