#pragma once
// The translated text report of a MediaInfo JSON document ("--Output=JSON").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/util/result.hpp"

namespace tessary::media {

// The report's lines, or the translated "missing track information" message when the document
// has no track array at "/media/track". Pure apart from the current message locale.
util::Result<std::string> render_mediainfo_summary(const json::Value& document, std::string_view path);

// The number forms of the report, each safe for any double (huge, negative, infinite, NaN).
std::uint64_t whole_number(double v);                    // truncated; negative and NaN give 0, too large the largest
std::string duration_text(double seconds);               // "mm:ss" or "hh:mm:ss"
std::optional<std::string> size_text(double bytes);      // "1.00 MiB"; nothing when not finite
std::optional<std::string> rate_text(double bits);       // "2 kb/s"
std::optional<std::string> frame_rate_text(double fps);  // "23.976 fps"
std::optional<std::string> sample_rate_text(double hz);  // "44.1 kHz"

// A JSON number, or a string that is wholly a decimal number (sign, digits, fraction, exponent).
std::optional<double> number_member(const json::Value* v);
std::optional<double> parse_decimal(std::string_view text);

}  // namespace tessary::media
