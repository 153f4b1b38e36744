#pragma once
// The command preview of the preview commands, and POSIX-style quoting of one argument.
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "base/util/result.hpp"
#include "core/task/model.hpp"
#include "core/task/outputs.hpp"

namespace tessary::features {

// What a feature's adapter prepares for a tool run.
struct AdapterOutput {
  std::vector<std::string> argv;           // as the tool receives them, secrets included
  std::vector<std::string> argv_redacted;  // secrets replaced by "***"
  std::string title;
  std::vector<std::string> output_paths;
  std::vector<task::OutputFile> output_files;  // the files the tool writes, for the engine's checks
  std::string working_dir;
  std::string tool_name;  // "ffmpeg", "yt-dlp", "bbdown", "aria2c"
  task::Pool pool = task::Pool::download;
};

// Why an adapter could not prepare a run: the feature's own kind, and the reader's text where
// there is one.
template <class Kind>
struct AdapterFailure {
  Kind kind{};
  std::string text;
  friend bool operator==(const AdapterFailure&, const AdapterFailure&) = default;
};

// What an adapter prepares, or why it could not.
template <class Kind>
using AdapterResult = util::Result<AdapterOutput, AdapterFailure<Kind>>;

struct CommandPreview {
  std::string display;
  std::vector<std::string> argv_redacted;
  std::vector<std::string> argv;
};
TESSARY_JSON_RECORD(CommandPreview, display, argv_redacted, argv)

// Unchanged when non-empty and made only of ASCII letters, digits and "_./:@%+=,-"; otherwise in
// single quotes with each quote written '\''.
std::string shell_quote(std::string_view arg);

CommandPreview command_preview(const AdapterOutput& out);

}  // namespace tessary::features
