#pragma once
// The web video form: one yt-dlp job as the user set it on the web video page, and the task
// intent that carries it.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/value.hpp"
#include "core/task/model.hpp"
#include "base/util/result.hpp"

namespace tessary::network {

enum class NetworkMode { video, audio, thumbnail, subtitles };
TESSARY_JSON_ENUM(NetworkMode, {NetworkMode::video, "video"}, {NetworkMode::audio, "audio"},
                  {NetworkMode::thumbnail, "thumbnail"}, {NetworkMode::subtitles, "subtitles"})

struct NetworkIntent {
  std::string url;
  NetworkMode mode = NetworkMode::video;
  std::string output_template = "%(title)s [%(id)s].%(ext)s";
  std::string output_directory;
  std::string proxy;
  std::string format;
  std::string audio_format = "best";
  std::string subtitle_languages = "zh.*,en.*";
  std::string cookies_file;
  std::string playlist_items;
  std::uint32_t retries = 10;
  std::uint32_t concurrent_fragments = 4;
  bool embed_metadata = true;
  bool embed_thumbnail = false;
  bool embed_subtitles = false;
  bool write_info_json = false;
  bool no_playlist = false;
  bool verbose = false;
};
TESSARY_JSON_RECORD(NetworkIntent, url, mode, output_template, output_directory, proxy, format, audio_format,
                    subtitle_languages, cookies_file, playlist_items, retries, concurrent_fragments, embed_metadata,
                    embed_thumbnail, embed_subtitles, write_info_json, no_playlist, verbose)

// Reads a form value: an object by key (unknown keys skipped), an array by position, absent
// fields at their defaults. Never throws.
util::Result<NetworkIntent> read_network_intent(const json::Value& form);

// What the user asked for: a form value, or an own yt-dlp argument list (without the program).
using NetworkTaskIntent = task::TaskIntent;

inline const json::Value& form_value(const NetworkTaskIntent& intent) { return std::get<json::Value>(intent.value); }
inline const std::vector<std::string>& manual_argv(const NetworkTaskIntent& intent) {
  return std::get<NetworkTaskIntent::Manual>(intent.value).argv;
}

}  // namespace tessary::network
