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

// How redact_ffmpeg_args masks the value of a secret FFmpeg option.
enum class FfmpegSecret {
  whole,    // "***"
  headers,  // header lines, one by one (redaction::redact_header_lines)
  proxy,    // a proxy address (redaction::redact_proxy)
};

struct FfmpegSecretOption {
  std::string_view name;
  FfmpegSecret value = FfmpegSecret::whole;
};

// FFmpeg's options whose value is secret: request headers and cookies, keys and passphrases of
// the decrypting and encrypting formats and protocols (Audible, CENC, HLS, SRT, SRTP, crypto),
// RTMP stream keys and connection data, and the HTTP proxy. FFmpeg takes no abbreviations.
inline constexpr std::array<FfmpegSecretOption, 21> SECRET_FFMPEG_OPTIONS = {{
    {"-headers", FfmpegSecret::headers},
    {"-cookies"},
    {"-passphrase"},
    {"-key"},
    {"-iv"},
    {"-decryption_key"},
    {"-decryption_keys"},
    {"-encryption_key"},
    {"-encryption_kid"},
    {"-encryption_iv"},
    {"-cryptokey"},
    {"-cryptoiv"},
    {"-hls_enc_key"},
    {"-hls_enc_iv"},
    {"-activation_bytes"},
    {"-audible_key"},
    {"-audible_iv"},
    {"-srtp_in_params"},
    {"-srtp_out_params"},
    {"-rtmp_playpath"},
    {"-http_proxy", FfmpegSecret::proxy},
}};

// The masked copy of an FFmpeg argument list (same length): the value after a secret option
// masked as its row says, every other argument (a user agent or "-rtmp_conn" among them) through
// redaction::redact_text.
std::vector<std::string> redact_ffmpeg_args(const std::vector<std::string>& argv);

}  // namespace tessary::media
