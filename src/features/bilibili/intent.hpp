#pragma once
// The bilibili download form, and the task intent that carries it (a form or an own command line).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"
#include "core/task/model.hpp"
#include "base/util/result.hpp"

namespace tessary::bilibili {

enum class BilibiliApi { web, tv, app, intl };
TESSARY_JSON_ENUM(BilibiliApi, {BilibiliApi::web, "web"}, {BilibiliApi::tv, "tv"}, {BilibiliApi::app, "app"},
                  {BilibiliApi::intl, "intl"})

enum class BilibiliMode { video, video_only, audio, cover, subtitle, danmaku, info };
TESSARY_JSON_ENUM(BilibiliMode, {BilibiliMode::video, "video"}, {BilibiliMode::video_only, "video-only"},
                  {BilibiliMode::audio, "audio"}, {BilibiliMode::cover, "cover"}, {BilibiliMode::subtitle, "subtitle"},
                  {BilibiliMode::danmaku, "danmaku"}, {BilibiliMode::info, "info"})

struct BilibiliIntent {
  std::string url;
  BilibiliApi api = BilibiliApi::web;
  BilibiliMode mode = BilibiliMode::video;
  std::string pages;
  std::string encoding_priority;
  std::string quality_priority;
  std::string file_pattern;
  std::string multi_file_pattern;
  std::string output_directory;
  bool use_mp4box = false;
  bool use_aria2c = false;
  bool show_all = false;
  bool hide_streams = false;
  bool skip_mux = false;
  bool skip_subtitle = false;
  bool skip_cover = false;
  bool skip_ai = false;
  bool multi_thread = false;
  bool force_http = false;
  bool download_danmaku = false;
  bool video_ascending = false;
  bool audio_ascending = false;
  bool allow_pcdn = false;
  bool force_replace_host = false;
  bool save_archive = false;
  bool debug = false;
  std::string language;
  std::string user_agent;
  std::string cookie;
  std::string access_token;
  std::string aria2c_args;
  std::string mp4box_path;
  std::string aria2c_path;
  std::string upos_host;
  std::string delay_per_page;
  std::string host;
  std::string ep_host;
  std::string area;
  std::string config_file;
  std::string extra_args;
};
TESSARY_JSON_RECORD(BilibiliIntent, url, api, mode, pages, encoding_priority, quality_priority, file_pattern,
                    multi_file_pattern, output_directory, use_mp4box, use_aria2c, show_all, hide_streams, skip_mux,
                    skip_subtitle, skip_cover, skip_ai, multi_thread, force_http, download_danmaku, video_ascending,
                    audio_ascending, allow_pcdn, force_replace_host, save_archive, debug, language, user_agent, cookie,
                    access_token, aria2c_args, mp4box_path, aria2c_path, upos_host, delay_per_page, host, ep_host, area,
                    config_file, extra_args)

// Reads a form: an object by key (unknown keys skipped, absent ones at their defaults), an array
// by position (at most 40 entries); anything else fails. Never throws; trims nothing.
util::Result<BilibiliIntent> read_bilibili_intent(const json::Value& form);

using TaskIntent = task::TaskIntent;

// Reads the `intent` argument: {"type": "form", "data": <any>} or {"type": "manual", "data":
// {"argv": [...]}}. Throws json::ReadError.
TaskIntent read_task_intent(const json::Value& v);
// The JSON form of an intent, as stored with a task.
json::Value task_intent_value(const TaskIntent& intent);

}  // namespace tessary::bilibili
