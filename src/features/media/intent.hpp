#pragma once
// The media form: one FFmpeg job as the user set it on the media page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/codec.hpp"
#include "base/util/result.hpp"

namespace tessary::media {

enum class Operation { remux, transcode, video_extract, audio, subtitle_extract, thumbnail, gif, frames };
TESSARY_JSON_ENUM(Operation, {Operation::remux, "remux"}, {Operation::transcode, "transcode"},
                  {Operation::video_extract, "video-extract"}, {Operation::audio, "audio"},
                  {Operation::subtitle_extract, "subtitle-extract"}, {Operation::thumbnail, "thumbnail"},
                  {Operation::gif, "gif"}, {Operation::frames, "frames"})

struct MediaIntent {
  std::string input;
  std::string output_directory;
  Operation operation = Operation::transcode;
  std::string container = "mov";
  std::string video_codec = "copy";
  std::string audio_codec = "copy";
  bool map_all = true;
  bool preserve_metadata = true;
  bool overwrite = false;
  std::string start_time;
  std::string duration;
  std::string video_stream_index = "0";
  std::string audio_stream_index = "0";
  std::string subtitle_stream_index = "0";
  std::string video_bitrate;
  std::string crf = "20";
  std::string frame_rate;
  std::string width;
  std::string height;
  std::string scaling_algorithm = "lanczos";
  std::string pixel_format;
  std::string preset = "medium";
  std::string video_profile;
  std::string aspect_ratio;
  std::string crop;
  std::string rotation = "none";
  bool flip_horizontal = false;
  bool flip_vertical = false;
  bool deinterlace = false;
  bool fast_start = true;
  double speed = 1.0;
  std::string audio_bitrate = "192k";
  std::string sample_rate;
  std::string channels;
  std::string volume;
  bool loudness_normalization = false;
  std::uint32_t gif_fps = 12;
  std::uint32_t gif_width = 720;
};
TESSARY_JSON_RECORD(MediaIntent, input, output_directory, operation, container, video_codec, audio_codec, map_all,
                    preserve_metadata, overwrite, start_time, duration, video_stream_index, audio_stream_index,
                    subtitle_stream_index, video_bitrate, crf, frame_rate, width, height, scaling_algorithm,
                    pixel_format, preset, video_profile, aspect_ratio, crop, rotation, flip_horizontal, flip_vertical,
                    deinterlace, fast_start, speed, audio_bitrate, sample_rate, channels, volume,
                    loudness_normalization, gif_fps, gif_width)

// Reads a media form (object by key, array by position); never throws.
util::Result<MediaIntent> read_media_intent(const json::Value& form);

// The message key of an operation's label ("backend.media.operation.remux", ...).
std::string_view operation_label_key(Operation op);

}  // namespace tessary::media
