/*
 * Turns a network task, either a form or a hand-written argument list, into a yt-dlp command line
 * together with a version fit for display. A form is read and its address checked before
 * ytdlp_args builds the arguments; a manual list is kept as written apart from an added ffmpeg
 * location. Both then pass through redact_ytdlp_args, and titles are made from redacted text.
 * Probes reuse the same form reading and argument building with other closing options. The real
 * arguments and the redacted ones are kept apart, so masking does not alter what is run.
 */
#include "features/network/adapter.hpp"

#include <algorithm>
#include <utility>

#include "core/i18n/messages.hpp"
#include "core/redaction/json.hpp"
#include "core/redaction/redaction.hpp"
#include "base/util/text.hpp"
#include "features/common/form_reader.hpp"

namespace tessary::network {

namespace {

using util::trim_unicode;

bool present(const std::optional<std::string>& path) { return path && !path->empty(); }

// The YouTube labels take an "id" parameter, while the plain ones are followed by the address, so
// the flag must agree with how network_form_title fills the text. The return after the switch
// serves only a value outside the listed modes.
std::string_view mode_label_key(NetworkMode mode, bool youtube) {
  switch (mode) {
    case NetworkMode::video:
      return youtube ? "backend.network.adapter.title_youtube_video" : "backend.network.adapter.title_video";
    case NetworkMode::audio:
      return youtube ? "backend.network.adapter.title_youtube_audio" : "backend.network.adapter.title_audio";
    case NetworkMode::thumbnail:
      return youtube ? "backend.network.adapter.title_youtube_thumbnail" : "backend.network.adapter.title_thumbnail";
    case NetworkMode::subtitles:
      return youtube ? "backend.network.adapter.title_youtube_subtitle" : "backend.network.adapter.title_subtitle";
  }
  return "backend.network.adapter.title_video";
}

// Keeps empty parts: "a//b" split at '/' gives "a", "" and "b", and an empty text gives one empty
// part. The parts are views, so the text they came from must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The character before the domain must be a dot, so "m.youtube.com" matches "youtube.com" (13
// characters against 11, with the dot at index 1), while "notyoutube.com" does not. Both arguments
// are compared as given, so the host has to be in lower case already.
bool host_is_or_under(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Nothing when the form's address may be used, or the failure that refuses it.
util::Result<void, NetworkFailure> check_url(const std::string& trimmed_url) {
  if (trimmed_url.empty()) return NetworkFailure{NetworkFailureKind::missing_url, {}};
  // The address is passed as a bare argument without a "--" before it, so one that begins with a
  // dash would be read by yt-dlp as an option.
  if (trimmed_url.front() == '-') return NetworkFailure{NetworkFailureKind::option_like_url, {}};
  return {};
}

util::Result<NetworkIntent, NetworkFailure> read_form_checked(const NetworkTaskIntent& intent) {
  auto read = read_network_intent(form_value(intent));
  if (!read) return NetworkFailure{NetworkFailureKind::invalid_intent, read.error()};
  // The check runs on the trimmed address because that is what goes into the arguments; " -x"
  // would otherwise pass here and become "-x" later. The form itself keeps the untrimmed text.
  if (auto checked = check_url(trim_unicode(read->url)); !checked) return std::move(checked).failure();
  return std::move(read).value();
}

}  // namespace

std::string network_adapter_error_message(const NetworkFailure& failure) {
  switch (failure.kind) {
    case NetworkFailureKind::missing_url:
      return i18n::translate_message("backend.network.adapter.missing_url");
    case NetworkFailureKind::invalid_intent:
      return i18n::translate_message("backend.network.adapter.invalid_intent", {{"e", failure.text}});
    case NetworkFailureKind::empty_argv:
      return i18n::translate_message("backend.network.adapter.empty_argv");
    case NetworkFailureKind::option_like_url:
      return i18n::translate_message("backend.network.adapter.url_starts_with_dash");
  }
  return {};
}

// Adds the option and its value together or neither, so a blank field cannot leave an option that
// swallows the argument after it.
void push_option_value(std::vector<std::string>& argv, std::string_view option, std::string_view value) {
  std::string trimmed = trim_unicode(value);
  if (trimmed.empty()) return;
  argv.emplace_back(option);
  argv.push_back(std::move(trimmed));
}

void append_ffmpeg_location(std::vector<std::string>& argv, const YtdlpHelperPaths& tools) {
  if (!present(tools.ffmpeg)) return;
  // After "--" every argument is an address: the option goes before it, and one named there is none.
  const auto end_of_options = std::find(argv.begin(), argv.end(), "--");
  // A location named by the user wins, whether its value is attached with "=" or follows as a
  // separate argument.
  const bool named = std::any_of(argv.begin(), end_of_options, [](const std::string& a) {
    return a == "--ffmpeg-location" || a.starts_with("--ffmpeg-location=");
  });
  if (named) return;
  // The first insertion may move the vector's storage, so the second works from the returned
  // iterator and not from end_of_options. With "--" and an address in the list the result is the
  // option, the path, "--", the address; without "--" the pair lands at the end.
  const auto at = argv.insert(end_of_options, "--ffmpeg-location");
  argv.insert(at + 1, *tools.ffmpeg);
}

// Expects a form whose address has passed check_url. Text fields that are blank after trimming are
// left out so that yt-dlp's own defaults apply, while the two numeric options are written whatever
// their value.
std::vector<std::string> ytdlp_args(const NetworkIntent& form, const YtdlpHelperPaths& tools) {
  std::vector<std::string> argv;
  if (present(tools.deno)) {
    argv.emplace_back("--js-runtimes");
    argv.push_back("deno:" + *tools.deno);
  }
  push_option_value(argv, "--proxy", form.proxy);
  push_option_value(argv, "--cookies", form.cookies_file);
  push_option_value(argv, "-P", form.output_directory);
  push_option_value(argv, "-o", form.output_template);
  push_option_value(argv, "-f", form.format);
  push_option_value(argv, "-I", form.playlist_items);
  argv.emplace_back("--retries");
  argv.push_back(std::to_string(form.retries));
  argv.emplace_back("--concurrent-fragments");
  argv.push_back(std::to_string(form.concurrent_fragments));
  const std::pair<bool, const char*> flags[] = {
      {form.no_playlist, "--no-playlist"},         {form.embed_metadata, "--embed-metadata"},
      {form.embed_thumbnail, "--embed-thumbnail"}, {form.embed_subtitles, "--embed-subs"},
      {form.write_info_json, "--write-info-json"}, {form.verbose, "--verbose"},
  };
  for (const auto& [on, flag] : flags)
    if (on) argv.emplace_back(flag);
  switch (form.mode) {
    case NetworkMode::video:
      break;
    case NetworkMode::audio: {
      std::string format = trim_unicode(form.audio_format);
      argv.emplace_back("-x");
      argv.emplace_back("--audio-format");
      // A blank audio format becomes "best" because the option has already been pushed and needs a
      // value.
      argv.push_back(format.empty() ? std::string("best") : std::move(format));
      break;
    }
    case NetworkMode::thumbnail:
      argv.emplace_back("--skip-download");
      argv.emplace_back("--write-thumbnail");
      break;
    case NetworkMode::subtitles:
      argv.emplace_back("--skip-download");
      argv.emplace_back("--write-subs");
      push_option_value(argv, "--sub-langs", form.subtitle_languages);
      break;
  }
  argv.push_back(trim_unicode(form.url));
  append_ffmpeg_location(argv, tools);
  return argv;
}

// Accepts exactly 11 characters from letters, digits, '-' and '_'. This tests the shape only, not
// whether such a video exists.
std::optional<std::string> youtube_video_id(std::string_view candidate) {
  if (candidate.size() != 11) return std::nullopt;
  for (const char c : candidate) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(candidate);
}

// Finds the id without a full URL parser: scheme and fragment are cut off, then the rest is
// divided into host, path and query. An address without a scheme works too, but the scheme
// prefixes are matched in lower case only.
std::optional<std::string> youtube_id_of_url(std::string_view url) {
  while (url.starts_with("https://")) url.remove_prefix(8);
  while (url.starts_with("http://")) url.remove_prefix(7);
  url = url.substr(0, url.find('#'));
  const auto q = url.find('?');
  const std::string_view path_part = url.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : url.substr(q + 1);

  const auto slash = path_part.find('/');
  const std::string host = util::ascii_lower(path_part.substr(0, slash));
  // A host part with a port or user details is refused, so such an address gets the plain title
  // with the whole address instead.
  if (host.empty() || host.find_first_of(":@") != std::string::npos) return std::nullopt;
  std::vector<std::string_view> segments;
  if (slash != std::string_view::npos) segments = split(path_part.substr(slash + 1), '/');

  if (host_is_or_under(host, "youtu.be")) {
    for (const auto segment : segments) {
      std::string trimmed = trim_unicode(segment);
      // On the short domain the first segment that is not blank decides; if it is no valid id,
      // later segments are not tried.
      if (!trimmed.empty()) return youtube_video_id(trimmed);
    }
    return std::nullopt;
  }
  if (!host_is_or_under(host, "youtube.com") && !host_is_or_under(host, "youtube-nocookie.com")) return std::nullopt;

  if (!query.empty()) {
    for (const auto piece : split(query, '&')) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) continue;
      if (trim_unicode(piece.substr(0, eq)) != "v") continue;
      // A "v" parameter of the wrong shape does not end the search: further parameters and then
      // the path are still tried.
      if (auto id = youtube_video_id(trim_unicode(piece.substr(eq + 1)))) return id;
    }
  }
  bool after_marker = false;
  for (const auto segment : segments) {
    std::string trimmed = trim_unicode(segment);
    if (after_marker)
      if (auto id = youtube_video_id(trimmed)) return id;
    // Set after the test above, so a marker applies only to the segment right behind it. In
    // "/embed/" plus an id, the first segment sets it and the second is read as the id.
    after_marker = trimmed == "v" || trimmed == "live" || trimmed == "embed" || trimmed == "shorts";
  }
  return std::nullopt;
}

std::string network_form_title(const NetworkIntent& form) {
  const std::string url = trim_unicode(form.url);
  std::string title;
  if (auto id = youtube_id_of_url(url)) {
    title = i18n::translate_message(mode_label_key(form.mode, true), {{"id", *id}});
  } else {
    title = i18n::translate_message(mode_label_key(form.mode, false)) + " " + url;
  }
  // The whole title is redacted, since without a video id it contains the address as the user
  // typed it.
  return redaction::redact_text(title);
}

features::AdapterResult<NetworkFailureKind> prepare_network_command(const NetworkTaskIntent& intent,
                                                                    const YtdlpHelperPaths& tools,
                                                                    const std::optional<std::string>& default_dir) {
  features::AdapterOutput out;
  out.tool_name = "yt-dlp";
  out.pool = task::Pool::download;
  if (intent.is_manual()) {
    const auto& user = manual_argv(intent);
    const bool blank =
        std::all_of(user.begin(), user.end(), [](const std::string& a) { return trim_unicode(a).empty(); });
    // An empty list counts as blank too, because all_of is true for no elements. That guarantees a
    // first argument for the title below, as redact_ytdlp_args returns one entry for each
    // argument.
    if (blank) return NetworkFailure{NetworkFailureKind::empty_argv, {}};
    out.argv = user;
    append_ffmpeg_location(out.argv, tools);
    if (default_dir) out.working_dir = *default_dir;
    out.argv_redacted = redact_ytdlp_args(out.argv);
    // The title names the first argument as shown, so a secret there stays masked.
    out.title =
        i18n::translate_message("backend.network.adapter.manual_title", {{"command", out.argv_redacted.front()}});
    return out;
  }
  auto form = read_form_checked(intent);
  if (!form) return std::move(form).failure();
  auto& f = *form;
  // The default folder is filled in before the arguments are built, so "-P", the working directory
  // and the reported output path all name the same folder.
  if (trim_unicode(f.output_directory).empty() && default_dir) f.output_directory = *default_dir;
  out.argv = ytdlp_args(f, tools);
  out.argv_redacted = redact_ytdlp_args(out.argv);
  out.working_dir = trim_unicode(f.output_directory);
  if (!out.working_dir.empty()) out.output_paths.push_back(out.working_dir);
  out.title = network_form_title(f);
  return out;
}

// Builds a command that asks yt-dlp about an address instead of carrying out the task. Manual
// lists are refused because there are no form fields to take the address and the access options
// from.
util::Result<std::vector<std::string>, NetworkFailure> ytdlp_probe_args(const NetworkTaskIntent& intent,
                                                                        const YtdlpHelperPaths& tools, ProbeKind kind) {
  if (intent.is_manual())
    return NetworkFailure{NetworkFailureKind::invalid_intent,
                          i18n::translate_message("backend.network.adapter.probe_form_only")};
  auto read = read_form_checked(intent);
  if (!read) return std::move(read).failure();
  NetworkIntent form = std::move(read).value();

  std::vector<std::string> argv;
  // A cookie probe needs only what affects access, so the folder, format and mode options are left
  // out, and the playlist is limited to its first entry.
  if (kind == ProbeKind::cookie) {
    if (present(tools.deno)) {
      argv.emplace_back("--js-runtimes");
      argv.push_back("deno:" + *tools.deno);
    }
    push_option_value(argv, "--proxy", form.proxy);
    push_option_value(argv, "--cookies", form.cookies_file);
    for (const char* a : {"--simulate", "--playlist-end", "1"}) argv.emplace_back(a);
    argv.push_back(trim_unicode(form.url));
    return argv;
  }
  // Video mode adds no arguments of its own, so the answer is not shaped by audio, thumbnail or
  // subtitle options. The options pushed after the address further down still count, as yt-dlp
  // accepts options behind positional arguments.
  form.mode = NetworkMode::video;
  YtdlpHelperPaths without_ffmpeg{tools.deno, std::nullopt};
  argv = ytdlp_args(form, without_ffmpeg);
  if (kind == ProbeKind::formats) {
    argv.emplace_back("--list-formats");
  } else {
    argv.emplace_back("--skip-download");
    argv.emplace_back("--dump-single-json");
  }
  return argv;
}

namespace {

// The secret option an option name (the part before "=" or a blank) stands for, exactly or as
// a beginning of its name.
const SecretOption* find_secret_ytdlp_option(std::string_view name) {
  // Exact names are tried first. After that a beginning of a secret name counts as well, because
  // yt-dlp accepts shortened long options: if the table holds "--password", then "--passw" finds
  // it. Names in the second table are options in their own right and must not be taken for such a
  // shortening.
  for (const auto& option : SECRET_YTDLP_OPTIONS)
    if (option.name == name) return &option;
  if (name.size() < 3 || !name.starts_with("--")) return nullptr;
  for (auto other : YTDLP_OPTIONS_BEFORE_SECRET_ONES)
    if (other == name) return nullptr;
  for (const auto& option : SECRET_YTDLP_OPTIONS)
    if (option.name.starts_with(name)) return &option;
  return nullptr;
}

std::string mask_ytdlp_value(const SecretOption& option, std::string_view value) {
  // A header value goes through the header rules, which work on a whole header line; any other
  // secret is replaced entirely, so not even its length shows.
  if (option.value == SecretValue::header) return redaction::redact_header_line(value);
  return std::string(redaction::mask);
}

// Where a group of one-letter options ("-vp") reaches a secret one: the index of its letter.
std::optional<std::size_t> secret_short_option(std::string_view arg) {
  // Walks the letters as an option parser would. Switches take no value, so the walk goes on past
  // them; any other letter that is not secret ends it, because the rest of the argument is then
  // that option's value. If 'v' is a switch and 'p' is secret, "-vp" gives 2.
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const char c = arg[k];
    if (SECRET_YTDLP_SHORT_OPTIONS.find(c) != std::string_view::npos) return k;
    if (YTDLP_SHORT_SWITCHES.find(c) == std::string_view::npos) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Masks header values inside a command line held in one string. In `curl -H "Cookie: a=b"` the
// word -H marks the next word as a header, and that word is read without its quotes, masked, and
// written back in quotes. Words whose value the header rules leave unchanged are not rewritten and
// stay part of the surrounding text.
std::string redact_embedded_headers(std::string_view text) {
  // Words: runs of characters other than blanks, in which quoted parts may hold blanks; each with
  // the span of its content inside quotes (or the whole word).
  std::string out;
  std::size_t copied = 0;
  bool header_next = false;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    const std::size_t begin = i;
    std::string content;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
      if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        while (i < text.size() && text[i] != quote) content += text[i++];
        // Skips the closing quote; a quote that is never closed simply runs to the end of the
        // text.
        if (i < text.size()) ++i;
      } else {
        content += text[i++];
      }
    }
    const std::string_view word(content);
    std::string_view value;
    bool masked = false;
    if (header_next) {
      value = word;
      masked = true;
    } else if (const std::size_t eq = word.find('=');
               eq != std::string_view::npos &&
               (word.substr(0, eq) == "--header" || word.substr(0, eq) == "--add-header")) {
      value = word.substr(eq + 1);
      masked = true;
    }
    // An option may follow the program's name ("ffmpeg:-headers", as --postprocessor-args writes).
    std::string_view option = word;
    if (const std::size_t colon = option.find(':');
        colon != std::string_view::npos && option.substr(colon + 1).starts_with('-'))
      option.remove_prefix(colon + 1);
    header_next = option == "-H" || option == "--header" || option == "--add-header" || option == "-headers";
    if (!masked) continue;
    const std::string replaced = redaction::redact_header_lines(value);
    if (replaced == value) continue;
    // The text between masked words goes through the text rules on its own: run over a masked
    // word again, they would take its closing quote for part of the value.
    out += redaction::redact_text(text.substr(copied, begin - copied));
    // Puts back what stood before the value, such as "--header=", so that only the value changes.
    // The first quote character found in the original word is used again, or an apostrophe if it
    // had none.
    std::string whole = std::string(word.substr(0, word.size() - value.size())) + replaced;
    char quote = '\'';
    for (std::size_t k = begin; k < i; ++k)
      if (text[k] == '"' || text[k] == '\'') {
        quote = text[k];
        break;
      }
    out += quote + whole + quote;
    copied = i;
  }
  // A replaced word always ends beyond position 0, so zero here means that nothing was replaced
  // and the text can be redacted in one go.
  if (copied == 0) return redaction::redact_text(text);
  out += redaction::redact_text(text.substr(copied));
  return out;
}

// Goes through the list once, remembering what the previous argument demands of the next one. Each
// argument yields exactly one output entry, so positions in the two lists match.
std::vector<std::string> redact_ytdlp_args(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  out.reserve(argv.size());
  const SecretOption* pending = nullptr;
  bool options_ended = false;
  bool command_next = false;
  for (const auto& arg : argv) {
    // Tested before anything else, because an option that needs a value takes the next argument
    // even if it begins with a dash or is "--".
    if (pending) {
      out.push_back(mask_ytdlp_value(*pending, arg));
      pending = nullptr;
      continue;
    }
    if (std::exchange(command_next, false)) {
      out.push_back(redact_embedded_headers(arg));
      continue;
    }
    if (!options_ended && arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string_view name = std::string_view(arg).substr(0, eq);
      // Options that carry a whole command are handled ahead of the secret ones, since their value
      // may contain headers that the plain text rules would not see as such.
      if (std::find(YTDLP_COMMAND_OPTIONS.begin(), YTDLP_COMMAND_OPTIONS.end(), name) != YTDLP_COMMAND_OPTIONS.end()) {
        if (eq == std::string::npos) {
          out.push_back(arg);
          command_next = true;
        } else {
          out.push_back(std::string(name) + "=" + redact_embedded_headers(std::string_view(arg).substr(eq + 1)));
        }
        continue;
      }
    }
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out.push_back(redaction::redact_text(arg));
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      out.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      // The value may be attached with "=" or, when both were given as one argument, with a blank.
      // The separator stays in the output, and only what follows it is masked.
      const std::size_t cut = arg.find_first_of("= ");
      const SecretOption* option = find_secret_ytdlp_option(std::string_view(arg).substr(0, cut));
      if (!option) {
        out.push_back(redaction::redact_text(arg));
      } else if (cut == std::string::npos) {
        out.push_back(arg);
        pending = option;
      } else {
        out.push_back(arg.substr(0, cut + 1) + mask_ytdlp_value(*option, std::string_view(arg).substr(cut + 1)));
      }
      continue;
    }
    if (auto k = secret_short_option(arg)) {
      // The secret letter is the last one, so its value is the next argument. With an attached
      // value the letters up to and including the secret one are kept, and the rest is masked.
      if (*k + 1 == arg.size()) {
        out.push_back(arg);
        static constexpr SecretOption whole{"-"};
        pending = &whole;
      } else {
        // The value is attached ("-pSECRET").
        out.push_back(arg.substr(0, *k + 1) + std::string(redaction::mask));
      }
      continue;
    }
    out.push_back(redaction::redact_text(arg));
  }
  return out;
}

// Writes one quoted argument per line for a configuration file that is split by shell-like rules.
// An apostrophe cannot stand inside single quotes, so it closes them, appears in double quotes and
// opens them again: a'b becomes 'a'"'"'b'. Blanks and '#' inside an argument therefore stay
// literal.
std::string ytdlp_config_text(const std::vector<std::string>& argv) {
  std::string out = "# coding: utf-8\n";
  for (const auto& arg : argv) {
    out += '\'';
    for (char c : arg) {
      if (c == '\'') out += "'\"'\"'";
      else out += c;
    }
    out += "'\n";
  }
  return out;
}

// Makes a copy of the task with its secrets removed; the argument itself is not changed. Manual
// lists go through the same masking as the displayed command.
NetworkTaskIntent redact_network_intent(const NetworkTaskIntent& intent) {
  if (intent.is_manual()) return NetworkTaskIntent::manual(redact_ytdlp_args(manual_argv(intent)));
  json::Value form = form_value(intent);
  auto mask_url = [](json::Value& v) {
    if (v.is_string()) v = json::Value(redaction::redact_text(v.as_string()));
  };
  auto mask_field = [&](std::string_view key, json::Value& v) {
    const auto row = std::find_if(NETWORK_FIELD_OPTIONS.begin(), NETWORK_FIELD_OPTIONS.end(),
                                  [&](const FieldOption& r) { return r.field == key; });
    // Secret fields become empty rather than masked, because a mask would look like a real value,
    // whereas push_option_value leaves an empty one out.
    if (row != NETWORK_FIELD_OPTIONS.end() && row->secret) v = json::Value(std::string());
    else mask_url(v);
  };
  if (form.is_object()) {
    for (auto& member : form.as_object()) mask_field(member.key, member.value);
  } else if (form.is_array()) {
    // The positional form carries the same fields by their place in the record.
    auto& entries = form.as_array();
    for (std::size_t i = 0; i < entries.size(); ++i) mask_field(features::form_key_at<NetworkIntent>(i), entries[i]);
  }
  // Members of any depth, the form's own or not (any other form is refused, never stored).
  if (form.is_object() || form.is_array()) redaction::redact_json(form);
  return NetworkTaskIntent::form(std::move(form));
}

}  // namespace tessary::network
