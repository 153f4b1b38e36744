#pragma once
// Masking a JSON value (a stored form, a call's arguments) with its member names in view.
#include "base/json/value.hpp"

namespace tessary::redaction {

// Masks a JSON value at any depth: the value of a member named as a secret (is_secret_name, not
// names_a_location) loses every text and number it holds ("***"; an empty text stays empty);
// every other text goes through redact_text.
void redact_json(json::Value& value);

}  // namespace tessary::redaction
