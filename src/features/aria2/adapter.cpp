#include "features/aria2/adapter.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "core/redaction/redaction.hpp"
#include "core/net/url.hpp"
#include "base/util/text.hpp"
#include "features/aria2/redact.hpp"

namespace tessary::aria2 {

namespace {

bool blank(const std::string& trimmed) { return trimmed.empty(); }

using util::ascii_lower;
using util::istarts_with;

size_t find_ci(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (istarts_with(text.substr(i), needle)) return i;
  return std::string_view::npos;
}

bool supported_scheme(const std::string& uri) {
  auto url = net::parse_url(uri);
  if (!url) return false;
  const std::string& s = url->scheme;
  return s == "http" || s == "https" || s == "ftp" || s == "sftp" || s == "magnet";
}

// ASCII control characters other than the tab, which HTTP allows in header values.
bool has_control_character(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// aria2c knows schemes in lower case only ("HTTP is not supported yet"); schemes are
// case-insensitive, so the source is handed over with its scheme lowered.
std::string lower_scheme(std::string uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string::npos) return uri;
  for (size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool scheme_char =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return uri;
  }
  for (size_t i = 0; i < colon; ++i) uri[i] = ascii_lower(uri[i]);
  return uri;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::string torrent_display_name(std::string_view path) {
  // A drive prefix ("C:") is not part of any name.
  if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t sep = path.find_first_of("/\\", start);
    if (sep == std::string_view::npos) sep = path.size();
    std::string_view part = path.substr(start, sep - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = sep + 1;
  }
  if (parts.empty() || parts.back() == "..") return {};
  std::string_view name = parts.back();
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::optional<std::string> magnet_info_hash(std::string_view uri) {
  if (!istarts_with(uri, "magnet:")) return std::nullopt;
  constexpr std::string_view marker = "xt=urn:btih:";
  size_t at = find_ci(uri, marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = uri.substr(at + marker.size());
  std::string_view hash = rest.substr(0, rest.find('&'));
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto b32 = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); };
  if (hash.size() == 40 && std::all_of(hash.begin(), hash.end(), hex)) return std::string(hash);
  if (hash.size() == 32 && std::all_of(hash.begin(), hash.end(), b32)) return std::string(hash);
  return std::nullopt;
}

features::AdapterResult<Aria2FailureKind> aria2_args(const Aria2Intent& form, const Aria2Context& context) {
  const std::string torrent = util::trim_unicode(form.torrent_file);
  const std::string uri = util::trim_unicode(form.uri);
  if (blank(torrent)) {
    if (blank(uri)) return Aria2Failure{Aria2FailureKind::MissingUri, {}};
    if (!supported_scheme(uri)) return Aria2Failure{Aria2FailureKind::UnsupportedUri, {}};
  }

  std::vector<std::string> argv = {
      "--continue=true", "--auto-file-renaming=false", "--show-console-readout=false", "--summary-interval=1",
      "--no-conf=true",  "--follow-torrent=false",     "--follow-metalink=false",      "--auto-save-interval=1"};
  // A line break inside a value that aria2c sends (or writes into its files) would smuggle a
  // header or an option line in; such a value cannot go into a file either, and would stay on
  // the command line.
  const std::pair<std::string_view, const std::string*> sent[] = {
      {"uri", &form.uri}, {"allProxy", &form.all_proxy}, {"userAgent", &form.user_agent}, {"referer", &form.referer}};
  for (const auto& [key, field] : sent) {
    const std::string value = util::trim_unicode(*field);
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      return Aria2Failure{Aria2FailureKind::InvalidIntent,
                          i18n::translate_message("backend.aria2.adapter.control_character", {{"field", key}})};
  }
  auto add_value = [&](std::string_view option, const std::string& field) {
    std::string value = util::trim_unicode(field);
    if (value.empty()) return;
    argv.emplace_back(option);
    argv.push_back(std::move(value));
  };
  add_value("--all-proxy", form.all_proxy);
  add_value("--max-overall-download-limit", form.max_overall_download_limit);
  add_value("--max-download-limit", form.max_download_limit);
  add_value("--max-overall-upload-limit", form.max_overall_upload_limit);
  add_value("--user-agent", form.user_agent);
  add_value("--referer", form.referer);
  for (std::string_view line : split_lines(form.header)) {
    std::string trimmed = util::trim_unicode(line);
    if (trimmed.empty()) continue;
    // A control character would let one header line smuggle another into the request.
    if (has_control_character(trimmed))
      return Aria2Failure{Aria2FailureKind::InvalidIntent, "header line contains a control character"};
    argv.emplace_back("--header");
    argv.push_back(std::move(trimmed));
  }
  add_value("--load-cookies", form.cookies_file);
  argv.emplace_back("--split");
  argv.push_back(std::to_string(std::max<std::uint32_t>(form.split, 1)));
  argv.emplace_back("--max-connection-per-server");
  argv.push_back(std::to_string(std::clamp<std::uint32_t>(form.max_connection_per_server, 1, 16)));
  if (form.seed_after_download) {
    argv.emplace_back("--seed-ratio");
    argv.push_back(fmt::format("{:.2f}", std::clamp(form.seed_ratio, 0.0, 10000.0)));
    if (form.seed_time_minutes != 0) {
      argv.emplace_back("--seed-time");
      argv.push_back(std::to_string(form.seed_time_minutes));
    }
  } else {
    argv.emplace_back("--seed-time");
    argv.emplace_back("0");
  }
  if (!form.dht) {
    argv.emplace_back("--enable-dht=false");
    argv.emplace_back("--enable-dht6=false");
  }
  if (!form.peer_exchange) argv.emplace_back("--enable-peer-exchange=false");
  if (form.lpd) argv.emplace_back("--bt-enable-lpd=true");
  const bool bittorrent = !blank(torrent) || istarts_with(uri, "magnet:");
  if (form.inject_trackers && bittorrent && !context.trackers.empty()) {
    std::string joined;
    for (const auto& t : context.trackers) {
      if (!joined.empty()) joined += ',';
      joined += t;
    }
    argv.emplace_back("--bt-tracker");
    argv.push_back(std::move(joined));
  }
  if (form.bt_max_peers != 55) {
    argv.emplace_back("--bt-max-peers");
    argv.push_back(std::to_string(form.bt_max_peers));
  }
  argv.emplace_back("--");
  argv.push_back(blank(torrent) ? lower_scheme(uri) : torrent);

  features::AdapterOutput out;
  out.argv_redacted = redact_aria2_args(argv);
  out.argv = std::move(argv);
  if (!blank(torrent)) {
    const std::string name = torrent_display_name(torrent);
    out.title = i18n::translate_message("backend.aria2.adapter.title_torrent", {{"name", name}});
  } else if (auto hash = magnet_info_hash(uri)) {
    out.title = i18n::translate_message("backend.aria2.adapter.title_magnet", {{"hash", *hash}});
  } else {
    const std::string masked = redaction::redact_urls(uri);
    out.title = i18n::translate_message("backend.aria2.adapter.title_uri", {{"uri", masked}});
  }
  // The download folder is the child's working folder; a blank one is the user's default.
  std::string dir = util::trim_unicode(form.output_directory);
  if (dir.empty() && context.default_output_dir) dir = *context.default_output_dir;
  if (!dir.empty()) out.output_paths.push_back(dir);
  out.working_dir = dir;
  out.tool_name = "aria2c";
  out.pool = task::Pool::download;
  return out;
}

util::Result<Aria2Intent, Aria2Failure> read_aria2_form(const TaskIntent& intent) {
  if (intent.is_manual()) return Aria2Failure{Aria2FailureKind::ManualUnsupported, {}};
  auto read = read_aria2_intent(std::get<json::Value>(intent.value));
  if (!read) return Aria2Failure{Aria2FailureKind::InvalidIntent, read.error()};
  return std::move(read).value();
}

features::AdapterResult<Aria2FailureKind> prepare_aria2_command(const TaskIntent& intent, const Aria2Context& context) {
  auto form = read_aria2_form(intent);
  if (!form) return std::move(form).failure();
  return aria2_args(*form, context);
}

std::string aria2_adapter_error_message(const Aria2Failure& failure) {
  using K = Aria2FailureKind;
  switch (failure.kind) {
    case K::MissingUri:
      return i18n::translate_message("backend.aria2.adapter.missing_uri");
    case K::InvalidIntent:
      return i18n::translate_message("backend.aria2.adapter.invalid_intent", {{"e", failure.text}});
    case K::ManualUnsupported:
      return i18n::translate_message("backend.aria2.adapter.manual_unsupported");
    case K::PrivateTorrentRejected:
      return i18n::translate_message("backend.aria2.adapter.private_torrent_rejected");
    case K::UnsupportedUri:
      return i18n::translate_message("backend.aria2.adapter.unsupported_uri");
  }
  return {};
}

}  // namespace tessary::aria2
