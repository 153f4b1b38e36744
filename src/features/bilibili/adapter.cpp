/*
 * Turns a Bilibili download request, either a form or a ready argument list, into a BBDown command
 * line with a masked copy, a title and the output paths, and makes a sanitised version of the same
 * request. prepare_bilibili_command and sanitize_bilibili_form both branch on which alternative
 * the TaskIntent holds. Masking of arguments and of extra lines goes through redact_entry, one
 * entry at a time, with a Pending value that the caller keeps between entries because an option
 * and its secret may be neighbours. Text meant for aria2c is handed to redact_aria2c_args, which
 * masks single words and leaves the rest as typed. Apart from constant tables the functions share
 * no state.
 */
#include "features/bilibili/adapter.hpp"

#include <algorithm>
#include <utility>

#include "core/i18n/messages.hpp"
#include "core/redaction/json.hpp"
#include "core/redaction/redaction.hpp"
#include "base/util/text.hpp"
#include "features/aria2/redact.hpp"

namespace tessary::bilibili {

// Row order matters: sanitize_form_value reads a form stored as an array by position, so entry 28
// is the cookie because row 28 is. An empty option marks a field that has no single option of its
// own: the URL is positional, api and mode each choose among several switches, and extraArgs is
// added line by line. prepare_form spells its options out itself, so a new field has to be added
// in both places.
const std::array<BbdownOptionRow, 40> kBbdownOptionTable = {{
    {"url", "", false},
    {"api", "", false},
    {"mode", "", false},
    {"pages", "--select-page", false},
    {"encodingPriority", "--encoding-priority", false},
    {"qualityPriority", "--dfn-priority", false},
    {"filePattern", "--file-pattern", false},
    {"multiFilePattern", "--multi-file-pattern", false},
    {"outputDirectory", "--work-dir", false},
    {"useMp4box", "--use-mp4box", false},
    {"useAria2c", "--use-aria2c", false},
    {"showAll", "--show-all", false},
    {"hideStreams", "--hide-streams", false},
    {"skipMux", "--skip-mux", false},
    {"skipSubtitle", "--skip-subtitle", false},
    {"skipCover", "--skip-cover", false},
    {"skipAi", "--skip-ai", false},
    {"multiThread", "--multi-thread", false},
    {"forceHttp", "--force-http", false},
    {"downloadDanmaku", "--download-danmaku", false},
    {"videoAscending", "--video-ascending", false},
    {"audioAscending", "--audio-ascending", false},
    {"allowPcdn", "--allow-pcdn", false},
    {"forceReplaceHost", "--force-replace-host", false},
    {"saveArchive", "--save-archives-to-file", false},
    {"debug", "--debug", false},
    {"language", "--language", false},
    {"userAgent", "--user-agent", false},
    {"cookie", "--cookie", true},
    {"accessToken", "--access-token", true},
    {"aria2cArgs", "--aria2c-args", false},
    {"mp4boxPath", "--mp4box-path", false},
    {"aria2cPath", "--aria2c-path", false},
    {"uposHost", "--upos-host", false},
    {"delayPerPage", "--delay-per-page", false},
    {"host", "--host", false},
    {"epHost", "--ep-host", false},
    {"area", "--area", false},
    {"configFile", "--config-file", false},
    {"extraArgs", "", false},
}};

// BBDown also takes "-c" for "--cookie" and "-token" for "--access-token".
const std::array<std::string_view, 4> kSecretOptionSpellings = {"--cookie", "--access-token", "-c", "-token"};

namespace {

std::string message(std::string_view key) { return i18n::translate_message(key); }

std::string_view mode_title_key(BilibiliMode mode) {
  switch (mode) {
    case BilibiliMode::video:
      return "backend.bilibili.adapter.title_video";
    case BilibiliMode::video_only:
      return "backend.bilibili.adapter.title_video_track";
    case BilibiliMode::audio:
      return "backend.bilibili.adapter.title_audio";
    case BilibiliMode::cover:
      return "backend.bilibili.adapter.title_cover";
    case BilibiliMode::subtitle:
      return "backend.bilibili.adapter.title_subtitle";
    case BilibiliMode::danmaku:
      return "backend.bilibili.adapter.title_danmaku";
    case BilibiliMode::info:
      return "backend.bilibili.adapter.title_info";
  }
  // Reached only by a value outside the enumerators, which then gets the plain video title.
  return "backend.bilibili.adapter.title_video";
}

// Matches a whole entry exactly and case-sensitively; an option joined to its value in one entry
// is handled separately in redact_entry.
bool is_secret_option(std::string_view entry) {
  for (auto s : kSecretOptionSpellings)
    if (entry == s) return true;
  return false;
}

// Characters that may stand between an option and its value inside one entry, as in "--cookie=abc"
// or "--cookie: abc".
bool is_joiner(char c) { return c == ' ' || c == '\t' || c == '=' || c == ':'; }

constexpr std::string_view kAria2cArgsOption = "--aria2c-args";

// What the entry after an option is, when the option takes the next entry as its value.
enum class Pending { none, secret, aria2c_args };

// One entry of the masking walk; `pending` carries over to the next entry.
std::string redact_entry(std::string_view entry, Pending& pending) {
  // The state is cleared before the entry is handled, so an option claims exactly one following
  // entry. With "--cookie", "a", "b", the "a" becomes the mask and "b" is treated as an ordinary
  // entry. The claimed entry is not examined as an option, even if it begins with a dash.
  if (pending != Pending::none) {
    const Pending was = std::exchange(pending, Pending::none);
    return was == Pending::secret ? std::string(redaction::mask) : redact_aria2c_args(entry);
  }
  if (is_secret_option(entry)) {
    pending = Pending::secret;
    return std::string(entry);
  }
  if (entry == kAria2cArgsOption) {
    pending = Pending::aria2c_args;
    return std::string(entry);
  }
  // The joiner test keeps a short spelling from matching longer words: "-c=abc" becomes "-c=" plus
  // the mask, while "-cover" does not match because "o" is no joiner. The size test comes first so
  // that s.size() is a valid index into the entry.
  for (auto s : kSecretOptionSpellings) {
    if (entry.size() > s.size() && entry.starts_with(s) && is_joiner(entry[s.size()]))
      return std::string(s) + entry[s.size()] + std::string(redaction::mask);
  }
  // Option and joiner are kept and only the text after them goes through redact_aria2c_args, so
  // harmless aria2c arguments stay readable.
  if (entry.size() > kAria2cArgsOption.size() && entry.starts_with(kAria2cArgsOption) &&
      is_joiner(entry[kAria2cArgsOption.size()]))
    return std::string(entry.substr(0, kAria2cArgsOption.size() + 1)) +
           redact_aria2c_args(entry.substr(kAria2cArgsOption.size() + 1));
  return redaction::redact_text(entry);
}

// The lines of extraArgs: pieces between CR and LF, trimmed, blank ones dropped.
std::vector<std::string> extra_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The index runs one past the last character so that a final line without a line break is still
  // collected. CR LF yields an empty piece between the two characters, which is dropped like any
  // blank line.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      std::string piece = util::trim_unicode(text.substr(start, i - start));
      if (!piece.empty()) out.push_back(std::move(piece));
      start = i + 1;
    }
  }
  return out;
}

// extraArgs with the secrets of its lines masked where they stand; everything else unchanged.
std::string redact_extra_args(std::string_view text) {
  std::string out;
  // Lives across lines because each line later becomes one argument: "--cookie" on one line makes
  // the next non-blank line a secret.
  Pending masking = Pending::none;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
    std::string_view line = text.substr(start, i - start);
    std::string trimmed = util::trim_unicode(line);
    // A blank line is copied without touching the pending state, matching extra_lines, which drops
    // it. So "--cookie", a blank line and "  abc" still end with two blanks and the mask.
    if (trimmed.empty()) {
      out += line;
    } else {
      // Finding the trimmed text within its line lets the blanks on both sides be copied back
      // unchanged.
      std::size_t at = line.find(trimmed);
      out += line.substr(0, at);
      out += redact_entry(trimmed, masking);
      out += line.substr(at + trimmed.size());
    }
    // Puts back the very separator that ended the line, so CR, LF and CR LF all survive; at the
    // end of the text there is none to copy.
    if (i < text.size()) out += text[i];
    start = i + 1;
  }
  return out;
}

std::optional<std::string> id_of_segment(std::string_view s) {
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The prefix may be in either case and is written as "BV", but the ten characters after it keep
  // their case: "bv1Ab2Cd3Ef4" gives "BV1Ab2Cd3Ef4".
  if (s.size() == 12 && (s[0] == 'b' || s[0] == 'B') && (s[1] == 'v' || s[1] == 'V')) {
    bool ok = true;
    for (std::size_t i = 2; i < 12; ++i) ok = ok && alnum(s[i]);
    if (ok) return "BV" + std::string(s.substr(2));
  }
  // At least one digit must follow the prefix, so a bare "av" or "ep" is no id. These prefixes
  // match in lower case only, and the segment is returned as it stands.
  if (s.size() > 2) {
    for (std::string_view prefix : {"av", "au", "ss", "ep"}) {
      if (!s.starts_with(prefix)) continue;
      bool ok = true;
      for (std::size_t i = 2; i < s.size(); ++i) ok = ok && digit(s[i]);
      if (ok) return std::string(s);
    }
  }
  return std::nullopt;
}

features::AdapterOutput base_output() {
  features::AdapterOutput out;
  out.tool_name = "bbdown";
  out.pool = task::Pool::download;
  return out;
}

features::AdapterResult<BilibiliFailureKind> prepare_manual(const std::vector<std::string>& argv) {
  // One non-blank entry is enough. The list is then passed on as given, blank entries included.
  bool any = false;
  for (const auto& a : argv) any = any || !util::trim_unicode(a).empty();
  if (!any) return BilibiliFailure{BilibiliFailureKind::empty_argv, {}};
  features::AdapterOutput out = base_output();
  out.argv = argv;
  out.argv_redacted = redact_bbdown_args(argv);
  // front() is valid here: a non-blank entry was found, so the list is not empty, and
  // redact_bbdown_args returns one entry for each input. The title takes the masked entry, never
  // the raw one.
  out.title =
      i18n::translate_message("backend.bilibili.adapter.manual_title", {{"command", out.argv_redacted.front()}});
  return out;
}

// Builds the arguments in a fixed order: URL, API and mode switches, options with values and plain
// switches, and the extra lines at the end. A form that cannot be read fails with the reader's
// error text, which bilibili_adapter_error_message puts into its message.
features::AdapterResult<BilibiliFailureKind> prepare_form(const json::Value& form) {
  auto read = read_bilibili_intent(form);
  if (!read) return BilibiliFailure{BilibiliFailureKind::invalid_intent, read.error()};
  const BilibiliIntent& f = *read;
  std::string url = util::trim_unicode(f.url);
  if (url.empty()) return BilibiliFailure{BilibiliFailureKind::missing_url, {}};
  // BBDown would take it for an option.
  if (url.front() == '-') return BilibiliFailure{BilibiliFailureKind::option_like_url, {}};

  std::vector<std::string> args{url};
  // The web API adds no switch, and neither does the video mode below; every other choice adds
  // exactly one.
  switch (f.api) {
    case BilibiliApi::web:
      break;
    case BilibiliApi::tv:
      args.emplace_back("--use-tv-api");
      break;
    case BilibiliApi::app:
      args.emplace_back("--use-app-api");
      break;
    case BilibiliApi::intl:
      args.emplace_back("--use-intl-api");
      break;
  }
  switch (f.mode) {
    case BilibiliMode::video:
      break;
    case BilibiliMode::video_only:
      args.emplace_back("--video-only");
      break;
    case BilibiliMode::audio:
      args.emplace_back("--audio-only");
      break;
    case BilibiliMode::cover:
      args.emplace_back("--cover-only");
      break;
    case BilibiliMode::subtitle:
      args.emplace_back("--sub-only");
      break;
    case BilibiliMode::danmaku:
      args.emplace_back("--danmaku-only");
      break;
    case BilibiliMode::info:
      args.emplace_back("--only-show-info");
      break;
  }
  push_option_value(args, "--select-page", f.pages);
  push_option_value(args, "--encoding-priority", f.encoding_priority);
  push_option_value(args, "--dfn-priority", f.quality_priority);
  push_option_value(args, "--file-pattern", f.file_pattern);
  push_option_value(args, "--multi-file-pattern", f.multi_file_pattern);
  const std::pair<bool, const char*> switches[] = {
      {f.use_mp4box, "--use-mp4box"},
      {f.use_aria2c, "--use-aria2c"},
      {f.show_all, "--show-all"},
      {f.hide_streams, "--hide-streams"},
      {f.skip_mux, "--skip-mux"},
      {f.skip_subtitle, "--skip-subtitle"},
      {f.skip_cover, "--skip-cover"},
      {f.skip_ai, "--skip-ai"},
      {f.multi_thread, "--multi-thread"},
      {f.force_http, "--force-http"},
      {f.download_danmaku, "--download-danmaku"},
      {f.video_ascending, "--video-ascending"},
      {f.audio_ascending, "--audio-ascending"},
      {f.allow_pcdn, "--allow-pcdn"},
      {f.force_replace_host, "--force-replace-host"},
      {f.save_archive, "--save-archives-to-file"},
      {f.debug, "--debug"},
  };
  for (const auto& [on, option] : switches)
    if (on) args.emplace_back(option);
  push_option_value(args, "--language", f.language);
  push_option_value(args, "--user-agent", f.user_agent);
  push_option_value(args, "--cookie", f.cookie);
  push_option_value(args, "--access-token", f.access_token);
  push_option_value(args, "--aria2c-args", f.aria2c_args);
  push_option_value(args, "--mp4box-path", f.mp4box_path);
  push_option_value(args, "--aria2c-path", f.aria2c_path);
  push_option_value(args, "--upos-host", f.upos_host);
  push_option_value(args, "--delay-per-page", f.delay_per_page);
  push_option_value(args, "--host", f.host);
  push_option_value(args, "--ep-host", f.ep_host);
  push_option_value(args, "--area", f.area);
  push_option_value(args, "--config-file", f.config_file);
  push_option_value(args, "--work-dir", f.output_directory);
  // Each line becomes one argument and is not split at blanks: "--name value" on a single line
  // stays a single entry, so an option and a separate value need two lines.
  for (auto& line : extra_lines(f.extra_args)) args.push_back(std::move(line));

  features::AdapterOutput out = base_output();
  // The masked copy must be made before args is moved into out.argv, since the moved-from vector
  // can no longer be relied on. It also has to follow the extra lines, so that secrets typed there
  // are masked too.
  out.argv_redacted = redact_bbdown_args(args);
  out.argv = std::move(args);
  std::string output_directory = util::trim_unicode(f.output_directory);
  // Trimmed in the same way as the "--work-dir" value, so the recorded path equals the argument; a
  // blank directory records no path.
  if (!output_directory.empty()) out.output_paths.push_back(std::move(output_directory));
  // The title shows the short id when the URL contains one, otherwise the URL after redact_text.
  auto id = bilibili_video_id(url);
  out.title = message(mode_title_key(f.mode)) + " " + (id ? *id : redaction::redact_text(url));
  return out;
}

// One stored form field: a secret emptied, the extra lines and the aria2c arguments masked in
// place, every other text through redact_text.
void sanitize_field(std::string_view key, json::Value& value) {
  const auto row = std::find_if(kBbdownOptionTable.begin(), kBbdownOptionTable.end(),
                                [&](const BbdownOptionRow& r) { return r.key == key; });
  // Tested before the string check, so a secret field is replaced by an empty string whatever type
  // its value has. A key missing from the table is not secret here, and its text takes one of the
  // later branches.
  if (row != kBbdownOptionTable.end() && row->secret) {
    value = json::Value(std::string());
  } else if (!value.is_string()) {
    // Numbers, booleans and nested values are left alone at this point; the redact_json pass in
    // sanitize_form_value runs over the form afterwards.
    return;
  } else if (key == "extraArgs") {
    value = json::Value(redact_extra_args(value.as_string()));
  } else if (key == "aria2cArgs") {
    value = json::Value(redact_aria2c_args(value.as_string()));
  } else {
    value = json::Value(redaction::redact_text(value.as_string()));
  }
}

// Accepts a form stored as an object, matched by key, or as an array, matched by table position.
json::Value sanitize_form_value(json::Value form) {
  if (form.is_object()) {
    for (auto& m : form.as_object()) sanitize_field(m.key, m.value);
  } else if (form.is_array()) {
    auto& entries = form.as_array();
    // Stops at the shorter of the two lengths: a short array is fine, and entries past the last
    // row get only the redact_json pass.
    for (std::size_t i = 0; i < entries.size() && i < kBbdownOptionTable.size(); ++i)
      sanitize_field(kBbdownOptionTable[i].key, entries[i]);
  }
  // Members of any depth, the form's own or not (any other form is refused, never stored).
  if (form.is_object() || form.is_array()) redaction::redact_json(form);
  return form;
}

}  // namespace

// Option and value become two separate entries, so a value with blanks needs no quoting, and
// redact_entry sees the value as the entry after its option. A blank value drops the option as
// well, which keeps an option from swallowing the next argument.
void push_option_value(std::vector<std::string>& args, std::string_view option, std::string_view value) {
  std::string trimmed = util::trim_unicode(value);
  if (trimmed.empty()) return;
  args.emplace_back(option);
  args.push_back(std::move(trimmed));
}

// Returns one entry for each input, in the same order; prepare_manual relies on this. The state
// starts fresh with each call, so the whole list has to be passed at once, or a secret split from
// its option would lose its context.
std::vector<std::string> redact_bbdown_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  Pending masking = Pending::none;
  for (const auto& a : args) out.push_back(redact_entry(a, masking));
  return out;
}

std::optional<std::string> bilibili_video_id(std::string_view url) {
  std::string trimmed = util::trim_unicode(url);
  std::string_view rest = trimmed;
  while (rest.starts_with("https://")) rest.remove_prefix(8);
  while (rest.starts_with("http://")) rest.remove_prefix(7);
  // Cuts the query and fragment so that an id in a parameter is not taken. Without either,
  // find_first_of returns npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t start = 0;
  // Tests each piece between slashes, including the last, and the first that is an id wins. For
  // "video/BV1Ab2Cd3Ef4/?p=2" the pieces are "video", which is no id, and then "BV1Ab2Cd3Ef4". A
  // bare id without any slash works as well.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '/') continue;
    std::string segment = util::trim_unicode(rest.substr(start, i - start));
    if (auto id = id_of_segment(segment)) return id;
    start = i + 1;
  }
  return std::nullopt;
}

features::AdapterResult<BilibiliFailureKind> prepare_bilibili_command(const TaskIntent& intent) {
  if (const auto* manual = std::get_if<TaskIntent::Manual>(&intent.value)) return prepare_manual(manual->argv);
  // std::get throws std::bad_variant_access if the intent holds neither a manual list nor a JSON
  // form.
  return prepare_form(std::get<json::Value>(intent.value));
}

// Keeps the kind of the intent, so a manual list stays a list and a form stays a form.
TaskIntent sanitize_bilibili_form(const TaskIntent& intent) {
  if (const auto* manual = std::get_if<TaskIntent::Manual>(&intent.value))
    return TaskIntent::manual(redact_bbdown_args(manual->argv));
  return TaskIntent::form(sanitize_form_value(std::get<json::Value>(intent.value)));
}

// Splits the text into words, masks them as an argument list, then splices only the changed words
// back at their recorded places. Blanks and quoting around unchanged words therefore remain
// exactly as typed.
std::string redact_aria2c_args(std::string_view text) {
  // The words of the text, a word being a run of characters other than blanks in which quoted
  // parts may hold blanks, each with its place in the text and its text without the quotes.
  struct Word {
    std::size_t begin, end;
    std::string text;
  };
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    Word w{i, i, {}};
    // A quote may open in the middle of a word: in -x 4 --foo="a b" the third word spans positions
    // 5 to 16 and its text is --foo=a b. There is no escape character, and an unclosed quote runs
    // to the end of the text.
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
      if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        while (i < text.size() && text[i] != quote) w.text += text[i++];
        if (i < text.size()) ++i;
      } else {
        w.text += text[i++];
      }
    }
    w.end = i;
    words.push_back(std::move(w));
  }
  std::vector<std::string> args;
  for (const auto& w : words) args.push_back(w.text);
  // The words go in as one list and the result is read by the same index, so it must hold an entry
  // for every word.
  const std::vector<std::string> masked = aria2::redact_aria2_args(args);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t k = 0; k < words.size(); ++k) {
    // The copied position stays put for an unchanged word, so its original text, quotes included,
    // is carried over with the next splice or by the final append.
    if (masked[k] == words[k].text) continue;
    out.append(text.substr(copied, words[k].begin - copied));
    // A replacement containing blanks is put in double quotes, as the blanks would otherwise split
    // it into several words.
    const bool quote = masked[k].find_first_of(" \t") != std::string::npos;
    out += quote ? "\"" + masked[k] + "\"" : masked[k];
    copied = words[k].end;
  }
  // Adds what follows the last changed word; when nothing was masked, copied is still 0 and this
  // is the whole text.
  out.append(text.substr(copied));
  return out;
}

// Only invalid_intent uses the failure's text; the other kinds have fixed messages. A value
// outside the enumerators gives an empty string.
std::string bilibili_adapter_error_message(const BilibiliFailure& failure) {
  switch (failure.kind) {
    case BilibiliFailureKind::missing_url:
      return message("backend.bilibili.adapter.missing_url");
    case BilibiliFailureKind::invalid_intent:
      return i18n::translate_message("backend.bilibili.adapter.invalid_intent", {{"e", failure.text}});
    case BilibiliFailureKind::empty_argv:
      return message("backend.bilibili.adapter.empty_argv");
    case BilibiliFailureKind::option_like_url:
      return message("backend.bilibili.adapter.url_starts_with_dash");
  }
  return {};
}

}  // namespace tessary::bilibili
