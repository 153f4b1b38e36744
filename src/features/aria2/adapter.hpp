#pragma once
// The aria2 adapter: from an aria2 form to the aria2c command line of one download, its masked
// copy, the task title, the output path and the working folder. Pure: no disk, no process, no
// settings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/common/preview.hpp"
#include "features/aria2/intent.hpp"
#include "features/aria2/task_intent.hpp"

namespace tessary::aria2 {

// The tracker URLs handed to aria2c, used as they are.
struct Aria2Context {
  std::vector<std::string> trackers;  // injected into BitTorrent downloads only
  // Where the download goes when the form leaves the folder blank; none: aria2c's own choice.
  std::optional<std::string> default_output_dir;
};

// Why the adapter refused; the failure's text is the form reader's for InvalidIntent.
enum class Aria2FailureKind { MissingUri, InvalidIntent, ManualUnsupported, PrivateTorrentRejected, UnsupportedUri };
using Aria2Failure = features::AdapterFailure<Aria2FailureKind>;

// The form of an intent, read once at the command and passed on; a manual intent or a form
// that cannot be read is refused.
util::Result<Aria2Intent, Aria2Failure> read_aria2_form(const TaskIntent& intent);

// Every argument list built here ends with "--" and the download source; no "--dir" is emitted
// (the download folder is the child's working folder).
features::AdapterResult<Aria2FailureKind> prepare_aria2_command(const TaskIntent& intent, const Aria2Context& context);
features::AdapterResult<Aria2FailureKind> aria2_args(const Aria2Intent& form, const Aria2Context& context);

// The failure's text in the current message locale.
std::string aria2_adapter_error_message(const Aria2Failure& failure);

// Pieces of the adapter, exposed for tests.
// The file name of a torrent path without its last extension ("/" and "\" both separate).
std::string torrent_display_name(std::string_view path);
// The info hash of a magnet link when it is well formed (40 hex digits or 32 base32 characters).
std::optional<std::string> magnet_info_hash(std::string_view uri);
// Lines of a multi-line value: cut at line feeds, a carriage return before one dropped.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tessary::aria2
