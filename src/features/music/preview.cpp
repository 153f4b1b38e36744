#include "features/music/preview.hpp"

#include "features/common/preview.hpp"
#include "core/redaction/redaction.hpp"
#include "core/net/url.hpp"
#include "base/util/text.hpp"

namespace tessary::music {

namespace {

bool is_preview_space(char32_t c) {
  if (c == 0x85) return false;
  return c == 0xFEFF || util::is_unicode_white_space(c);
}

std::string trim_preview(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    char32_t c;
    std::size_t n = util::decode_utf8_at(s, begin, c);
    if (!is_preview_space(c)) break;
    begin += n;
  }
  // Find the last character that is not white space.
  std::size_t last_end = begin;
  for (std::size_t i = begin; i < end;) {
    char32_t c;
    std::size_t n = util::decode_utf8_at(s, i, c);
    i += n;
    if (!is_preview_space(c)) last_end = i;
  }
  return std::string(s.substr(begin, last_end - begin));
}

std::string mask_proxy_argument(std::string_view arg) {
  constexpr std::string_view prefix = "--proxy=";
  std::string_view rest = arg.substr(prefix.size());
  if (auto url = net::parse_url(rest); url && (!url->username.empty() || !url->password.empty())) {
    net::set_url_username(*url, "***");
    net::set_url_password(*url, "***");
    return std::string(prefix) + url->serialize();
  }
  return std::string(arg);
}

}  // namespace

void push_json_option(std::vector<std::string>& args, std::string_view flag, const JsonObject& object) {
  if (object.members().empty()) return;
  args.emplace_back(flag);
  args.push_back(json::to_string(object.value));
}

std::vector<std::string> musicdl_preview_args(const MusicdlPreviewRequest& request) {
  std::vector<std::string> args;
  if (std::string keyword = trim_preview(request.keyword); !keyword.empty()) {
    args.emplace_back("-k");
    args.push_back(std::move(keyword));
  }
  if (std::string url = trim_preview(request.playlist_url); !url.empty()) {
    args.emplace_back("-p");
    args.push_back(std::move(url));
  }
  if (!request.music_sources.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < request.music_sources.size(); ++i) {
      if (i) joined += ',';
      joined += request.music_sources[i];
    }
    args.emplace_back("-m");
    args.push_back(std::move(joined));
  }
  push_json_option(args, "-i", request.init_music_clients_cfg);
  push_json_option(args, "-r", request.requests_overrides);
  push_json_option(args, "-c", request.clients_threadings);
  push_json_option(args, "-s", request.search_rules);
  return args;
}

std::string musicdl_display_line(const std::vector<std::string>& args) {
  std::string line = "musicdl";
  bool mask_next = false;
  for (const auto& arg : args) {
    line += ' ';
    if (mask_next) {
      line += features::shell_quote("***");
      mask_next = false;
      continue;
    }
    if (arg == "-i" || arg == "-r" || arg == "--init-music-clients-cfg" || arg == "--requests-overrides") {
      line += features::shell_quote(arg);
      mask_next = true;
    } else if (arg.rfind("--proxy=", 0) == 0) {
      line += features::shell_quote(redaction::redact_text(mask_proxy_argument(arg)));
    } else {
      line += features::shell_quote(redaction::redact_text(arg));
    }
  }
  return line;
}

std::string musicdl_preview(const MusicdlPreviewRequest& request) {
  return musicdl_display_line(musicdl_preview_args(request));
}

}  // namespace tessary::music
