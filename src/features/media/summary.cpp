/*
 * Builds the report by looking up members of a parsed JSON tree and appending one translated line
 * for each value that is present and usable. The first general track supplies the file's section,
 * then each other track gets a numbered heading and its own lines. Numbers may arrive as JSON
 * numbers or as text; both become doubles and pass through the formatters, which either clamp
 * extreme values or decline them so that the line is left out.
 */
#include "features/media/summary.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "base/util/text.hpp"

namespace tessary::media {

namespace {

// A double holds 2^64 exactly but not UINT64_MAX, so range checks compare against this with >=.
// Converting a double of this size or more to uint64_t would be undefined behaviour.
constexpr double two_pow_64 = 18446744073709551616.0;

// The last member with this key (a repeated key counts as written last), or nullptr.
const json::Value* member(const json::Value& object, std::string_view key) {
  // A null result also covers a value that is not an object, so callers can look into any track
  // without checking its kind first.
  if (!object.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& m : object.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

// An empty string counts as absent, which keeps lines with a label and no value out of the report.
std::optional<std::string> text_member(const json::Value& track, std::string_view key) {
  const json::Value* v = member(track, key);
  if (!v || !v->is_string() || v->as_string().empty()) return std::nullopt;
  return v->as_string();
}

std::optional<double> number_of(const json::Value& track, std::string_view key) {
  return number_member(member(track, key));
}

using util::is_ascii_digit;

// Created on first use and kept for the life of the process. Parsing with it makes "." the decimal
// point whatever the process locale is; under a comma locale plain strtod would stop at the dot in
// "23.976".
locale_t c_locale() {
  static locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Collects the report, ending each line with a newline. finish() trims the whole text, so the last
// newline does not reach the caller.
class Lines {
 public:
  void add(std::string_view key, std::initializer_list<i18n::MessageArg> args = {}) {
    text_ += i18n::translate_message(key, args);
    text_ += '\n';
  }
  void raw(std::string_view line) {
    text_ += line;
    text_ += '\n';
  }
  void blank() { text_ += '\n'; }
  std::string finish() const { return util::trim_unicode(text_); }

 private:
  std::string text_;
};

// The match is exact and case-sensitive, and any other type gets the general label. The returned
// view points at a string literal, so it stays valid.
std::string_view track_label_key(const std::string& type) {
  static const std::map<std::string, std::string_view, std::less<>> keys = {
      {"Video", "backend.media.inspect.trackVideo"},
      {"Audio", "backend.media.inspect.trackAudio"},
      {"Text", "backend.media.inspect.trackSubtitle"},
      {"Image", "backend.media.inspect.trackImage"},
      {"Menu", "backend.media.inspect.trackMenu"}};
  auto it = keys.find(type);
  return it == keys.end() ? std::string_view("backend.media.inspect.trackOther") : it->second;
}

bool is_general(const json::Value& track) {
  const json::Value* type = member(track, "@type");
  return type && type->is_string() && type->as_string() == "General";
}

void general_section(const json::Value& t, Lines& lines) {
  if (auto v = text_member(t, "Format")) lines.add("backend.media.inspect.containerFormat", {{"format", *v}});
  if (auto v = text_member(t, "Format_Profile")) lines.add("backend.media.inspect.formatProfile", {{"profile", *v}});
  // A size or rate that is not finite, such as one parsed from "1e999", drops its line. A duration
  // has no such case: duration_text clamps and gives text for any number.
  if (auto n = number_of(t, "FileSize"))
    if (auto s = size_text(*n)) lines.add("backend.media.inspect.fileSize", {{"size", *s}});
  if (auto n = number_of(t, "Duration")) lines.add("backend.media.inspect.duration", {{"value", duration_text(*n)}});
  if (auto n = number_of(t, "OverallBitRate"))
    if (auto s = rate_text(*n)) lines.add("backend.media.inspect.overallBitrate", {{"value", *s}});
  if (auto v = text_member(t, "Title")) lines.add("backend.media.inspect.title", {{"title", *v}});
  if (auto v = text_member(t, "Performer")) lines.add("backend.media.inspect.performer", {{"performer", *v}});
}

void track_section(const json::Value& t, Lines& lines) {
  // The profile is only a suffix here, so a track with a profile but no format gets no line for
  // either. Colour space and chroma below work the same way.
  if (auto format = text_member(t, "Format")) {
    const auto profile = text_member(t, "Format_Profile");
    const std::string suffix = profile ? " / " + *profile : std::string();
    lines.add("backend.media.inspect.codecFormat", {{"format", *format}, {"profile", suffix}});
  }
  if (auto v = text_member(t, "CodecID")) lines.add("backend.media.inspect.codecId", {{"codec", *v}});
  const auto width = number_of(t, "Width"), height = number_of(t, "Height");
  // The resolution needs both sides; one alone gives no line.
  if (width && height) {
    const std::string w = fmt::to_string(whole_number(*width)), h = fmt::to_string(whole_number(*height));
    lines.add("backend.media.inspect.resolution", {{"width", w}, {"height", h}});
  }
  if (auto n = number_of(t, "FrameRate"))
    if (auto s = frame_rate_text(*n)) lines.add("backend.media.inspect.frameRate", {{"value", *s}});
  if (auto n = number_of(t, "BitRate"))
    if (auto s = rate_text(*n)) lines.add("backend.media.inspect.bitrate", {{"value", *s}});
  if (auto n = number_of(t, "BitDepth"))
    lines.add("backend.media.inspect.bitDepth", {{"value", fmt::to_string(whole_number(*n))}});
  if (auto color = text_member(t, "ColorSpace")) {
    const auto chroma = text_member(t, "ChromaSubsampling");
    const std::string suffix = chroma ? " / " + *chroma : std::string();
    lines.add("backend.media.inspect.colorSpace", {{"color", *color}, {"chroma", suffix}});
  }
  if (auto n = number_of(t, "Channels"))
    lines.add("backend.media.inspect.channels", {{"value", fmt::to_string(whole_number(*n))}});
  if (auto v = text_member(t, "ChannelLayout")) lines.add("backend.media.inspect.channelLayout", {{"layout", *v}});
  if (auto n = number_of(t, "SamplingRate"))
    if (auto s = sample_rate_text(*n)) lines.add("backend.media.inspect.sampleRate", {{"value", *s}});
  if (auto v = text_member(t, "Language")) lines.add("backend.media.inspect.language", {{"language", *v}});
  if (auto v = text_member(t, "Title")) lines.add("backend.media.inspect.trackTitle", {{"title", *v}});
}

}  // namespace

// Checks the grammar by hand before converting, because strtod would also take leading spaces,
// hexadecimal, "inf" and "nan", and would ignore trailing text. "5.", ".5" and "-1e3" pass; ".",
// "1e", " 5" and "5 fps" give nothing.
std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && is_ascii_digit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_ascii_digit(text[i])) ++i, ++digits;
  }
  // Digits on both sides of the point share one count, so either side may be empty but not both.
  if (digits == 0) return std::nullopt;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < n && is_ascii_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  // A string_view need not end in a NUL, which strtod_l requires.
  const std::string copy(text);
  // Out of range gives an infinity or zero, as wanted; errno is not needed.
  return ::strtod_l(copy.c_str(), nullptr, c_locale());
}

std::optional<double> number_member(const json::Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->as_number();
  if (v->is_string()) return parse_decimal(v->as_string());
  return std::nullopt;
}

std::uint64_t whole_number(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  const double t = std::trunc(v);
  if (t >= two_pow_64) return UINT64_MAX;
  return static_cast<std::uint64_t>(t);
}

// Rounds to whole seconds before splitting, so a carry reaches the larger units: 59.5 becomes 60
// and prints "01:00", and 3599.6 prints "01:00:00". NaN and negative values print "00:00". Hours
// are padded to two digits but not capped, so 360000 prints "100:00:00".
std::string duration_text(double seconds) {
  std::uint64_t s = 0;
  if (!std::isnan(seconds) && seconds > 0) {
    const double r = std::round(seconds);
    s = r >= two_pow_64 ? UINT64_MAX : static_cast<std::uint64_t>(r);
  }
  const std::uint64_t h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  if (s >= 3600) return fmt::format("{:02}:{:02}:{:02}", h, m, r);
  return fmt::format("{:02}:{:02}", m, r);
}

// Divides by 1024 * 1024: 1572864 bytes give "1.50 MiB". The rates below divide by 1000 instead,
// so 1411200 bits give "1411 kb/s".
std::optional<std::string> size_text(double bytes) {
  if (!std::isfinite(bytes)) return std::nullopt;
  return fmt::format("{:.2f} MiB", bytes / 1048576.0);
}

std::optional<std::string> rate_text(double bits) {
  if (!std::isfinite(bits)) return std::nullopt;
  return fmt::format("{:.0f} kb/s", bits / 1000.0);
}

std::optional<std::string> frame_rate_text(double fps) {
  if (!std::isfinite(fps)) return std::nullopt;
  return fmt::format("{:.3f} fps", fps);
}

std::optional<std::string> sample_rate_text(double hz) {
  if (!std::isfinite(hz)) return std::nullopt;
  return fmt::format("{:.1f} kHz", hz / 1000.0);
}

// An empty track array is accepted and gives just the heading and the path; only a missing or
// non-array value fails.
util::Result<std::string> render_mediainfo_summary(const json::Value& document, std::string_view path) {
  const json::Value* media = member(document, "media");
  const json::Value* tracks = media ? member(*media, "track") : nullptr;
  if (!tracks || !tracks->is_array())
    return util::failure(i18n::translate_message("backend.media.query.missingTracks"), util::FailureKind::invalid);

  Lines lines;
  lines.add("backend.media.inspect.fileInfo");
  lines.add("backend.media.inspect.path", {{"path", path}});
  // The general track may stand anywhere in the array. Only the first is reported, and the second
  // loop skips them all.
  for (const auto& track : tracks->as_array()) {
    if (is_general(track)) {
      general_section(track, lines);
      break;
    }
  }

  std::map<std::string, std::uint64_t> counts;
  for (const auto& track : tracks->as_array()) {
    if (is_general(track)) continue;
    const json::Value* type = member(track, "@type");
    const std::string type_text =
        type && type->is_string() && !type->as_string().empty() ? type->as_string() : std::string("Other");
    // Numbers run separately for each type text, starting at 1: Video, Audio, Audio gives 1, 1, 2.
    // A track with no usable type is counted as "Other", which has no entry in the label table and
    // so gets the general label.
    const std::uint64_t n = ++counts[type_text];
    lines.blank();
    lines.raw(i18n::translate_message(track_label_key(type_text)) + " " + fmt::to_string(n));
    track_section(track, lines);
  }
  return lines.finish();
}

}  // namespace tessary::media
