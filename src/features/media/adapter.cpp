/*
 * Turns a media request into an FFmpeg argument list with a masked copy, a title and the expected
 * outputs. A manual request keeps its arguments as given. A form is read into a MediaIntent, its
 * input path is split to derive the output name, and ffmpeg_args builds the list. Both routes end
 * in ffmpeg_output, which does the masking and fills in the tool and pool. Failures travel as a
 * kind with optional text until media_adapter_error_message translates them.
 */
#include "features/media/adapter.hpp"

#include <algorithm>

#include "core/i18n/messages.hpp"
#include "core/redaction/redaction.hpp"
#include "base/util/text.hpp"
#include "features/media/ffmpeg_args.hpp"
#include "features/media/intent.hpp"

namespace tessary::media {

namespace {

struct Naming {
  const char* suffix;
  std::string extension;
};

Naming naming(const MediaIntent& in) {
  switch (in.operation) {
    case Operation::thumbnail:
      return {".tsy", "jpg"};
    case Operation::gif:
      return {".tsy", "gif"};
    case Operation::frames:
      // FFmpeg replaces "%06d" with the frame number padded to six digits, so frame 1 ends in
      // ".tsy.000001.png".
      return {".tsy.%06d", "png"};
    default:
      return {".tsy", in.container};
  }
}

features::AdapterOutput ffmpeg_output(std::vector<std::string> argv, std::string title,
                                      std::vector<std::string> outputs, std::vector<task::OutputFile> files = {}) {
  features::AdapterOutput out;
  out.output_files = std::move(files);
  // The masked copy must be made before the next line moves `argv` away, or it would be empty.
  out.argv_redacted = redact_ffmpeg_args(argv);
  out.argv = std::move(argv);
  // The title can contain a file name or a whole input address, so it is redacted as well.
  out.title = redaction::redact_text(title);
  out.output_paths = std::move(outputs);
  out.tool_name = "ffmpeg";
  out.pool = task::Pool::local;
  return out;
}

}  // namespace

std::vector<std::string> redact_ffmpeg_args(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  out.reserve(argv.size());
  // Points at the table row of the secret option just seen, or is null. A secret option at the end
  // of the list leaves it set with nothing to mask.
  const FfmpegSecretOption* pending = nullptr;
  for (const auto& arg : argv) {
    // The argument after a secret option is its value whatever it looks like. In "-key", "-iv",
    // "x" the "-iv" becomes the mask and does not count as an option, so "x" gets ordinary
    // redaction.
    if (pending) {
      switch (pending->value) {
        case FfmpegSecret::headers:
          out.push_back(redaction::redact_header_lines(arg));
          break;
        case FfmpegSecret::proxy:
          out.push_back(redaction::redact_proxy(arg));
          break;
        case FfmpegSecret::whole:
          out.emplace_back(redaction::mask);
          break;
      }
      pending = nullptr;
      continue;
    }
    const auto secret = std::find_if(SECRET_FFMPEG_OPTIONS.begin(), SECRET_FFMPEG_OPTIONS.end(),
                                     [&](const FfmpegSecretOption& o) { return o.name == arg; });
    if (secret != SECRET_FFMPEG_OPTIONS.end()) pending = &*secret;
    out.push_back(redaction::redact_text(arg));
  }
  return out;
}

MediaCommand prepare_media_manual(const std::vector<std::string>& argv) {
  // One argument that is not blank is enough; blank ones beside it stay in the list.
  bool any = false;
  for (const auto& a : argv)
    if (!util::trim_unicode(a).empty()) any = true;
  if (!any) return MediaFailure{MediaFailureKind::empty_argv, {}};
  return ffmpeg_output(argv, i18n::translate_message("backend.media.adapter.manualCommandTitle"), {});
}

MediaCommand prepare_media_form(const json::Value& form, const std::optional<std::string>& default_video_encoder,
                                PathStyle style) {
  auto read = read_media_intent(form);
  if (!read) return MediaFailure{MediaFailureKind::invalid_intent, read.error()};
  // Refers into `read`, which therefore has to stay in place until the function ends.
  const MediaIntent& in = *read;

  const std::string input = util::trim_unicode(in.input);
  if (input.empty()) return MediaFailure{MediaFailureKind::missing_input, {}};

  // The separator found here also joins the output path. With Windows style, C:\v\a.mp4 splits at
  // the last backslash; an input without one splits at "/".
  const char sep = (style == PathStyle::windows && input.find('\\') != std::string::npos) ? '\\' : '/';
  const std::size_t last = input.rfind(sep);
  // "clip.mp4" gets the folder ".", while "/clip.mp4" gets an empty one, which joins back to
  // "/clip".
  const std::string input_folder = last == std::string::npos ? std::string(".") : input.substr(0, last);
  const std::string file_name = last == std::string::npos ? input : input.substr(last + 1);
  const std::size_t dot = file_name.rfind('.');
  // The last dot ends the stem, so "a.tar.gz" gives "a.tar". A dot in first place is part of the
  // name: ".hidden" stays whole.
  const std::string stem = (dot == std::string::npos || dot == 0) ? file_name : file_name.substr(0, dot);

  const std::string chosen_folder = util::trim_unicode(in.output_directory);
  const std::string folder = chosen_folder.empty() ? input_folder : chosen_folder;
  const Naming name = naming(in);
  const std::string head = folder + sep + stem;
  // Kept apart from `head` because the "%06d" of a frame pattern must reach FFmpeg undoubled.
  const std::string tail = std::string(name.suffix) + "." + name.extension;
  // FFmpeg would take an output path starting with "-" as an option.
  const std::string output = guard_leading_dash(head + tail);
  // The frame pattern keeps a literal "%" of the folder or stem by doubling it.
  const std::string written =
      in.operation == Operation::frames ? guard_leading_dash(escape_percent(head) + tail) : output;

  std::vector<std::string> argv = ffmpeg_args(guard_leading_dash(input), written, in, default_video_encoder);

  const std::string label = i18n::translate_message(operation_label_key(in.operation));
  const std::string title = label + " " + path_file_name(input, style).value_or(input);

  std::vector<std::string> outputs;
  std::vector<task::OutputFile> files;
  if (in.operation == Operation::frames) {
    // For frames the reported path is the parent folder. It and the first frame's name come from
    // the unescaped `head`, since the files on disk carry a single "%": /v/a.mp4 gives
    // /v/a.tsy.000001.png.
    if (auto parent = path_parent(output, style)) outputs.push_back(*parent);
    // FFmpeg's "-n" does not guard an image sequence: the task must not start over its first frame.
    files.push_back({guard_leading_dash(head + ".tsy.000001." + name.extension), !in.overwrite});
  } else {
    outputs.push_back(output);
    // Nor does it guard a single image written with "-update 1".
    const bool updated = in.operation == Operation::thumbnail && written.find('%') != std::string::npos;
    // The flag is true for a thumbnail with "%" in its path when overwriting is off, and false in
    // the other cases.
    files.push_back({output, updated && !in.overwrite});
  }
  return ffmpeg_output(std::move(argv), title, std::move(outputs), std::move(files));
}

MediaCommand prepare_media_command(const MediaRequest& request, const std::optional<std::string>& default_video_encoder,
                                   PathStyle style) {
  // The flag alone decides; the field of the other kind is ignored.
  if (request.manual) return prepare_media_manual(request.argv);
  return prepare_media_form(request.form, default_video_encoder, style);
}

std::string media_adapter_error_message(const MediaFailure& failure) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added. The empty text below covers values outside the enum.
  switch (failure.kind) {
    case MediaFailureKind::missing_input:
      return i18n::translate_message("backend.media.adapter.missingInput");
    case MediaFailureKind::invalid_intent:
      return i18n::translate_message("backend.media.adapter.invalidIntent", {{"error", failure.text}});
    case MediaFailureKind::empty_argv:
      return i18n::translate_message("backend.media.adapter.emptyArgv");
  }
  return {};
}

}  // namespace tessary::media
