/*
 * Turns the codec names found in one media file into an ffmpeg command line and the path of the
 * file it writes. parse_stream_probe sorts ffprobe's streams into codec lists; plan_pr_conversion
 * picks the output kind and extension from those lists, gets the path from pr_output_path and then
 * decides between copying and re-encoding. The extension is settled before the codec arguments and
 * the two must fit each other, so a change to one choice needs a look at the other. Nothing here
 * runs a tool or touches the disk, and no state is kept between calls.
 */
#include "features/media/pr_plan.hpp"

#include <algorithm>
#include <array>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "base/util/text.hpp"

namespace tessary::media {

namespace {

using Names = std::vector<std::string>;

template <std::size_t N>
bool one_of(const std::string& name, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// Video that a MOV output takes unchanged; a codec outside both video tables is re-encoded to
// ProRes. The names are ffprobe's codec_name spellings and are compared exactly, case included.
constexpr std::array<std::string_view, 6> copied_video = {"h264", "hevc", "dnxhd", "prores", "dvvideo", "mpeg2video"};
constexpr std::array<std::string_view, 2> mp4_video = {"h264", "hevc"};
constexpr std::array<std::string_view, 2> mp4_audio = {"aac", "mp3"};
// PCM may be copied into MOV but not into MP4: pcm_s16le beside prores is copied, while the same
// sound beside h264 is re-encoded to AAC.
constexpr std::array<std::string_view, 6> mov_audio = {"aac",       "mp3",       "pcm_s16le",
                                                       "pcm_s24le", "pcm_s32le", "pcm_f32le"};
constexpr std::array<std::string_view, 10> lossless_audio = {"flac", "alac",   "ape",     "tta",     "tak",
                                                             "mlp",  "truehd", "wavpack", "shorten", "wmalossless"};
// These subtitles are pictures, so they cannot be written as SRT text.
constexpr std::array<std::string_view, 4> image_subtitles = {"xsub", "dvd_subtitle", "dvb_subtitle",
                                                             "hdmv_pgs_subtitle"};

// True for an empty list, so a video without sound takes the copy branch; the optional audio map
// then selects nothing.
template <std::size_t N>
bool all_in(const Names& names, const std::array<std::string_view, N>& set) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return one_of(n, set); });
}

// Also true for an empty list, which the callers rule out beforehand.
bool all_equal(const Names& names, std::string_view codec) {
  return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return n == codec; });
}

bool is_lossless(const std::string& codec) {
  if (codec.size() >= 4 && (codec.starts_with("pcm_") || codec.starts_with("dsd_"))) return true;
  return one_of(codec, lossless_audio);
}

void append(Names& argv, std::initializer_list<std::string_view> args) {
  for (auto a : args) argv.emplace_back(a);
}

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

std::string join_path(const std::string& folder, const std::string& name, PathStyle style) {
  if (folder.empty()) return name;
  // A bare Windows drive gets no separator: "C:" and "a.mp4" give "C:a.mp4", relative to the
  // drive's current folder, whereas "C:\a.mp4" would name its root.
  if (is_sep(folder.back(), style) || (style == PathStyle::windows && folder.size() == 2 && folder[1] == ':'))
    return folder + name;
  return folder + (style == PathStyle::windows ? '\\' : '/') + name;
}

// When a key occurs twice the last value wins, because the loop runs on after a match. The pointer
// leads into `object` and must not outlive it.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const auto& m : object.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

std::string string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace

// A stream without a codec_name is still counted, under an empty name. That name matches no codec
// table, so such a stream is re-encoded rather than copied.
StreamProbe parse_stream_probe(const json::Value& document) {
  StreamProbe probe;
  const json::Value* streams = member(document, "streams");
  if (!streams || !streams->is_array()) return probe;
  for (const auto& stream : streams->as_array()) {
    const std::string kind = string_member(stream, "codec_type");
    std::string codec = string_member(stream, "codec_name");
    const json::Value* disposition = member(stream, "disposition");
    const json::Value* attached_pic = disposition ? member(*disposition, "attached_pic") : nullptr;
    // The flag has to be an unsigned 1; when it is missing or has another type, the stream counts
    // as ordinary video.
    const bool attached = attached_pic && attached_pic->kind() == json::Kind::uint && attached_pic->as_uint() == 1;
    // Attached pictures and later video streams match no branch and are dropped. An MP3 with cover
    // art therefore ends with an empty video list and is planned as audio.
    if (kind == "subtitle") probe.subtitle.push_back(std::move(codec));
    else if (kind == "audio") probe.audio.push_back(std::move(codec));
    else if (kind == "video" && !attached && probe.video.empty()) probe.video.push_back(std::move(codec));
  }
  return probe;
}

bool all_lossless_codecs(const std::vector<std::string>& codecs) {
  return !codecs.empty() && std::all_of(codecs.begin(), codecs.end(), is_lossless);
}

// A mixed list falls through to "m4a": flac with pcm_s16le gives "wav", two mp3 streams give
// "mp3", and flac with mp3 gives "m4a".
std::string pr_audio_extension(const std::vector<std::string>& audio) {
  if (audio.empty()) return "m4a";
  if (all_lossless_codecs(audio)) return "wav";
  if (all_equal(audio, "mp3")) return "mp3";
  return "m4a";
}

std::optional<std::string> path_file_stem(const std::string& path, PathStyle style) {
  auto name = path_file_name(path, style);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // "a.tar.gz" gives "a.tar", and ".hidden" stays whole because its dot is at position 0.
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::string pr_output_path(const std::string& input, const std::optional<std::string>& output_directory,
                           const std::string& extension, PathStyle style) {
  std::string folder;
  // Trimming serves the blank test alone: a folder that passes is used as given, with its outer
  // spaces.
  if (output_directory && !util::trim_unicode(*output_directory).empty()) {
    folder = *output_directory;
  } else if (auto parent = path_parent(input, style)) {
    folder = *parent;
  } else if (path_file_name(input, style)) {
    folder.clear();  // a bare file name: beside it, in the working folder
  } else {
    folder = ".";
  }
  // "/v/clip.mp4" planned as mp4 becomes "/v/clip.pr.mp4"; the ".pr" part keeps the output from
  // naming its own input.
  std::string stem = path_file_stem(input, style).value_or(std::string());
  if (stem.empty() || !util::is_valid_utf8(stem)) stem = "output";
  return join_path(folder, stem + ".pr." + extension, style);
}

util::Result<PrPlan> plan_pr_conversion(const std::string& input, const StreamProbe& probe,
                                        const std::optional<std::string>& output_directory, PathStyle style) {
  const std::string input_text = util::utf8_lossy(input);
  enum class Kind { video, audio, subtitle } kind;
  std::string extension;
  // Video outranks audio, and audio outranks subtitles. A film with subtitles is planned as video,
  // and as the maps below name no subtitle stream, its subtitles are left out.
  if (!probe.video.empty()) {
    kind = Kind::video;
    extension = one_of(probe.video.front(), mp4_video) ? "mp4" : "mov";
  } else if (!probe.audio.empty()) {
    kind = Kind::audio;
    extension = pr_audio_extension(probe.audio);
  } else if (!probe.subtitle.empty()) {
    const bool image = std::any_of(probe.subtitle.begin(), probe.subtitle.end(),
                                   [](const std::string& c) { return one_of(c, image_subtitles); });
    // One image subtitle refuses the file, even with a text subtitle beside it.
    if (image)
      return util::failure(i18n::translate_message("backend.media.adapter.prImageSubtitle", {{"path", input_text}}),
                           util::FailureKind::invalid);
    kind = Kind::subtitle;
    extension = "srt";
  } else {
    return util::failure(i18n::translate_message("backend.media.adapter.prNoStreams", {{"path", input_text}}),
                         util::FailureKind::invalid);
  }

  const std::string output_path = util::utf8_lossy(pr_output_path(input, output_directory, extension, style));
  Names argv;
  // With -n ffmpeg gives up instead of overwriting an existing output. The input path has to
  // follow -i directly.
  append(argv, {"-hide_banner", "-nostats", "-loglevel", "warning", "-n", "-i"});
  argv.push_back(guard_leading_dash(input_text));

  switch (kind) {
    case Kind::subtitle:
      append(argv, {"-map", "0:s:0", "-c:s", "srt"});
      break;
    case Kind::audio: {
      // WAV and MP3 hold one audio stream: of several, only the first is written.
      const bool single = (extension == "wav" || extension == "mp3") && probe.audio.size() > 1;
      append(argv, {"-map", single ? "0:a:0" : "0:a", "-vn"});
      // These branches mirror pr_audio_extension: lossless sound went to wav and becomes PCM, mp3
      // is copied into mp3, and in an m4a pure aac is copied while a mixture is encoded to AAC.
      if (all_lossless_codecs(probe.audio)) append(argv, {"-c:a", "pcm_s24le"});
      else if (extension == "mp3" || all_equal(probe.audio, "aac")) append(argv, {"-c:a", "copy"});
      else append(argv, {"-c:a", "aac", "-b:a", "320k"});
      break;
    }
    case Kind::video: {
      const std::string& video = probe.video.front();
      // The capital V skips attached pictures, as parse_stream_probe does, so ffmpeg picks the
      // stream whose codec was examined. The "?" keeps a missing stream from being an error.
      append(argv, {"-map", "0:V:0?", "-map", "0:a?", "-map_metadata", "0", "-map_chapters", "0"});
      if (extension == "mp4") {
        append(argv, {"-c:v", "copy"});
        if (all_in(probe.audio, mp4_audio)) append(argv, {"-c:a", "copy"});
        else append(argv, {"-c:a", "aac", "-b:a", "320k"});
        // Apple's players expect the hvc1 tag on HEVC in MP4.
        if (video == "hevc") append(argv, {"-tag:v", "hvc1"});
        append(argv, {"-movflags", "+faststart"});
      } else if (one_of(video, copied_video)) {
        append(argv, {"-c:v", "copy", "-c:a", all_in(probe.audio, mov_audio) ? "copy" : "pcm_s24le"});
      } else {
        append(argv, {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"});
      }
      break;
    }
  }
  // The guarded form goes into the command and the reported paths alike, so both say "./-a.pr.mp4"
  // for "-a.pr.mp4".
  const std::string written = guard_leading_dash(output_path);
  argv.push_back(written);

  PrPlan plan;
  plan.output_path = written;
  plan.output.argv = argv;
  // The move has to come after the copy in the line above, or output.argv would be empty.
  plan.output.argv_redacted = std::move(argv);
  const std::string file = path_file_name(input_text, style).value_or(input_text);
  plan.output.title = i18n::translate_message("backend.media.adapter.prTitle", {{"file", file}});
  plan.output.output_paths = {written};
  plan.output.output_files = {task::OutputFile{written, false}};
  plan.output.tool_name = "ffmpeg";
  plan.output.pool = task::Pool::local;
  return plan;
}

}  // namespace tessary::media
