#pragma once
// The FFmpeg argument list of one media job.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/media/intent.hpp"

namespace tessary::media {

// The arguments (without the program) that run `intent` on `input` writing `output`: first
// "-hide_banner", last `output`. `default_video_encoder` replaces "copy" when video filters force
// a re-encode; none means "libx264". Pure; never fails.
std::vector<std::string> ffmpeg_args(std::string_view input, std::string_view output, const MediaIntent& intent,
                                     const std::optional<std::string>& default_video_encoder);

// `value` in plain decimal notation with exactly `digits` digits after the point, rounded to
// nearest (ties to even); independent of the C locale.
std::string fixed_decimal(double value, int digits);

}  // namespace tessary::media
