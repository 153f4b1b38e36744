#include "core/redaction/json.hpp"

#include "core/redaction/redaction.hpp"

namespace tessary::redaction {

namespace {

// Every text and number inside a secret member's value, masked.
void mask_everything(json::Value& value) {
  if (value.is_string()) {
    if (!value.as_string().empty()) value = json::Value(std::string(mask));
  } else if (value.is_number()) {
    value = json::Value(std::string(mask));
  } else if (value.is_array()) {
    for (auto& entry : value.as_array()) mask_everything(entry);
  } else if (value.is_object()) {
    for (auto& member : value.as_object()) mask_everything(member.value);
  }
}

}  // namespace

void redact_json(json::Value& value) {
  if (value.is_string()) {
    std::string masked = redact_text(value.as_string());
    if (masked != value.as_string()) value = json::Value(std::move(masked));
  } else if (value.is_array()) {
    for (auto& entry : value.as_array()) redact_json(entry);
  } else if (value.is_object()) {
    for (auto& member : value.as_object()) {
      if (is_secret_name(member.key) && !names_a_location(member.key)) mask_everything(member.value);
      else redact_json(member.value);
    }
  }
}

}  // namespace tessary::redaction
