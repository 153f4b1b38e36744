#pragma once
// The BBDown adapter: a bilibili task intent to one BBDown command line, with its redacted copy,
// title and output; the masking of secret option values; the intent copy stored with a task.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/common/preview.hpp"
#include "features/bilibili/intent.hpp"

namespace tessary::bilibili {

// One form field: its JSON key, the BBDown option it drives (none for url, api, mode and
// extraArgs, which are placed by rules of their own) and whether its value is a secret.
struct BbdownOptionRow {
  std::string_view key;
  std::string_view option;  // empty: none
  bool secret = false;
};
extern const std::array<BbdownOptionRow, 40> kBbdownOptionTable;

// The spellings of the secret options BBDown accepts: the long names, then their short aliases.
extern const std::array<std::string_view, 4> kSecretOptionSpellings;

// Why the adapter refused; the failure's text is the reader's for invalid_intent.
enum class BilibiliFailureKind { missing_url, invalid_intent, empty_argv, option_like_url };
using BilibiliFailure = features::AdapterFailure<BilibiliFailureKind>;

// Pure: reads only the intent and the current message locale. The output's working folder is
// left empty: BBDown always runs in the folder of its executable, which the caller resolves.
features::AdapterResult<BilibiliFailureKind> prepare_bilibili_command(const TaskIntent& intent);

// Masks the values of the secret options: the entry after a lone secret option, and the part
// after the blank, "=" or ":" joining a secret option and its value in one entry; the aria2c
// arguments of "--aria2c-args" through redact_aria2c_args; every other entry through
// redaction::redact_text.
std::vector<std::string> redact_bbdown_args(const std::vector<std::string>& args);

// The aria2c arguments BBDown passes on ("--aria2c-args"), one text of blank-separated words with
// quoted parts: each word masked as aria2c's own argument lists are, the rest of the text kept.
std::string redact_aria2c_args(std::string_view text);

// The copy of an intent stored with a task: a manual list redacted; a form with `cookie` and
// `accessToken` emptied where present, the secrets inside `extraArgs` and `aria2cArgs` masked in
// place and every other text through redaction::redact_text.
TaskIntent sanitize_bilibili_form(const TaskIntent& intent);

// The failure's message in the current locale.
std::string bilibili_adapter_error_message(const BilibiliFailure& failure);

// The video id in a bilibili address ("BV..." or an av/au/ss/ep id), for titles only.
std::optional<std::string> bilibili_video_id(std::string_view url);

// Appends the option and the trimmed value when the value is not blank.
void push_option_value(std::vector<std::string>& args, std::string_view option, std::string_view value);

}  // namespace tessary::bilibili
