#pragma once
// Masking a JSON value (a stored form, a call's arguments) with its member names in view.
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace tessary::redaction {

// Masks a JSON value at any depth: the value of a member named as a secret (is_secret_name, not
// names_a_location) or as a holder of secrets (a name whose last word is cookie(s), header(s),
// param(s) or credential(s): "requestHeaders", "params") loses every text and number it holds
// ("***"; an empty text stays empty), and so does the "value" of an object whose "name" is a
// secret or a header that is not harmless ({"name": "Authorization", "value": ...}, as HAR files
// write headers); every other text goes through redact_text.
void redact_json(json::Value& value);

// What redact_json hides of a value: the texts and numbers it masks whole, and the pieces of the
// texts it masks in part, each with its secret_parts (at least four bytes each).
std::vector<std::string> json_hidden_values(const json::Value& value);

}  // namespace tessary::redaction
