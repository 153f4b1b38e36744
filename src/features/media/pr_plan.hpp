#pragma once
// The "PR Smart Compat" conversion of one file, planned from the codecs an ffprobe probe found:
// video an editor reads is copied, other video becomes ProRes 422 10-bit; audio is copied or
// becomes 24-bit PCM or AAC; a subtitle-only file becomes SRT. Pure apart from the message locale.
#include <optional>
#include <string>
#include <vector>

#include "features/common/preview.hpp"
#include "base/json/value.hpp"
#include "base/util/result.hpp"
#include "features/media/paths.hpp"

namespace tessary::media {

struct StreamProbe {
  std::vector<std::string> video;     // at most one: the first video stream that is no attached picture
  std::vector<std::string> audio;     // every audio stream, in order
  std::vector<std::string> subtitle;  // every subtitle stream, in order
  friend bool operator==(const StreamProbe&, const StreamProbe&) = default;
};

// From ffprobe's "-show_entries stream=codec_type,codec_name:stream_disposition=attached_pic"
// JSON; never fails (anything unexpected is skipped).
StreamProbe parse_stream_probe(const json::Value& document);

struct PrPlan {
  features::AdapterOutput output;
  std::string output_path;
};

// The plan, or the translated refusal (image-based subtitles only, or no stream at all).
util::Result<PrPlan> plan_pr_conversion(const std::string& input, const StreamProbe& probe,
                                        const std::optional<std::string>& output_directory,
                                        PathStyle style = native_path_style);

// <folder>/<stem>.pr.<extension>: the output folder when given and not blank, else the input's
// folder; the stem "output" when the input has none.
std::string pr_output_path(const std::string& input, const std::optional<std::string>& output_directory,
                           const std::string& extension, PathStyle style = native_path_style);

// "m4a", "wav" or "mp3".
std::string pr_audio_extension(const std::vector<std::string>& audio);

// True when the list is not empty and every codec is lossless (pcm_*, dsd_*, flac, alac, ...).
bool all_lossless_codecs(const std::vector<std::string>& codecs);

// The file name's stem: the name without its last extension; a leading dot alone is no extension.
std::optional<std::string> path_file_stem(const std::string& path, PathStyle style = native_path_style);

}  // namespace tessary::media
