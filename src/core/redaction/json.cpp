#include "core/redaction/json.hpp"

#include <algorithm>

#include "base/util/text.hpp"
#include "core/redaction/redaction.hpp"

namespace tessary::redaction {

namespace {

// The last word of a member name, lower case ("requestHeaders": "headers").
std::string last_word(std::string_view key) {
  std::string last;
  for (std::size_t i = key.size(); i > 0; --i) {
    const char c = key[i - 1];
    if (c == '_' || c == '-' || c == '.' || c == ' ') break;
    last.insert(last.begin(), util::ascii_lower(c));
    if (c >= 'A' && c <= 'Z') break;
  }
  return last;
}

bool names_headers(std::string_view key) {
  const std::string last = last_word(key);
  return last == "header" || last == "headers";
}

// A member whose every value is a secret or may be one: a secret name, or a holder of cookies,
// headers, parameters or credentials (a header written as text is read as header lines).
bool holds_secrets(std::string_view key, const json::Value& value) {
  if (names_a_location(key)) return false;
  if (is_secret_name(key)) return true;
  if (value.is_string() && names_headers(key)) return false;
  const std::string last = last_word(key);
  for (std::string_view word :
       {"cookie", "cookies", "header", "headers", "param", "params", "credential", "credentials"})
    if (last == word) return true;
  return false;
}

// An object that names its value: {"name": "Authorization", "value": ...}.
bool names_a_secret_value(const json::Value& object) {
  const json::Value* name = object.find("name");
  if (name == nullptr || !name->is_string() || object.find("value") == nullptr) return false;
  return is_secret_name(name->as_string()) || !is_harmless_header(name->as_string());
}

struct Walker {
  std::vector<std::string>* hidden = nullptr;  // when set, what is masked is kept here

  void keep(const std::string& original, const std::string& masked) {
    if (!hidden) return;
    for (auto& v : hidden_values({original}, {masked}))
      if (std::find(hidden->begin(), hidden->end(), v) == hidden->end()) hidden->push_back(std::move(v));
  }

  // Every text and number inside a secret member's value, masked.
  void mask_everything(json::Value& value) {
    if (value.is_string()) {
      if (!value.as_string().empty()) {
        keep(value.as_string(), std::string(mask));
        value = json::Value(std::string(mask));
      }
    } else if (value.is_number()) {
      keep(json::to_string(value), std::string(mask));
      value = json::Value(std::string(mask));
    } else if (value.is_array()) {
      for (auto& entry : value.as_array()) mask_everything(entry);
    } else if (value.is_object()) {
      for (auto& member : value.as_object()) mask_everything(member.value);
    }
  }

  void walk(json::Value& value) {
    if (value.is_string()) {
      std::string masked = redact_text(value.as_string());
      if (masked != value.as_string()) {
        keep(value.as_string(), masked);
        value = json::Value(std::move(masked));
      }
    } else if (value.is_array()) {
      for (auto& entry : value.as_array()) walk(entry);
    } else if (value.is_object()) {
      const bool named = names_a_secret_value(value);
      for (auto& member : value.as_object()) {
        if (holds_secrets(member.key, member.value) || (named && member.key == "value")) {
          mask_everything(member.value);
        } else if (member.value.is_string() && names_headers(member.key) && !names_a_location(member.key)) {
          std::string masked = redact_header_lines(member.value.as_string());
          if (masked != member.value.as_string()) {
            keep(member.value.as_string(), masked);
            member.value = json::Value(std::move(masked));
          }
        } else {
          walk(member.value);
        }
      }
    }
  }
};

}  // namespace

void redact_json(json::Value& value) { Walker{}.walk(value); }

std::vector<std::string> json_hidden_values(const json::Value& value) {
  std::vector<std::string> out;
  json::Value copy = value;
  Walker{&out}.walk(copy);
  return out;
}

}  // namespace tessary::redaction
