#pragma once
// The media adapter: a media intent (form or manual command) to one FFmpeg command line with its
// title and expected outputs.
#include <array>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "features/common/preview.hpp"
#include "base/json/value.hpp"
#include "features/media/paths.hpp"

namespace tessary::media {

// What the user asked for: a form (any JSON value) or a manual argument list.
struct MediaRequest {
  bool manual = false;
  json::Value form;               // when not manual
  std::vector<std::string> argv;  // when manual
};

// `text` is the reader's failure text of invalid_intent.
enum class MediaFailureKind { missing_input, invalid_intent, empty_argv };
using MediaFailure = features::AdapterFailure<MediaFailureKind>;
using MediaCommand = features::AdapterResult<MediaFailureKind>;

// Pure: reads only its arguments and the current message locale.
MediaCommand prepare_media_command(const MediaRequest& request, const std::optional<std::string>& default_video_encoder,
                                   PathStyle style = native_path_style);
MediaCommand prepare_media_form(const json::Value& form, const std::optional<std::string>& default_video_encoder,
                                PathStyle style = native_path_style);
MediaCommand prepare_media_manual(const std::vector<std::string>& argv);

// The failure's message in the current locale.
std::string media_adapter_error_message(const MediaFailure& failure);

// FFmpeg's options whose value is secret ("-headers" holds header lines, the others a secret as a
// whole). FFmpeg takes no abbreviations.
inline constexpr std::array<std::string_view, 8> SECRET_FFMPEG_OPTIONS = {
    "-headers", "-cookies", "-passphrase", "-key", "-decryption_key", "-encryption_key", "-cryptokey", "-hls_enc_key"};

// The masked copy of an FFmpeg argument list (same length): the value after a secret option
// masked (the header lines of "-headers" one by one), every other argument through
// redaction::redact_text.
std::vector<std::string> redact_ffmpeg_args(const std::vector<std::string>& argv);

}  // namespace tessary::media
