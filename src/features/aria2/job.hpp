#pragma once
// The preparation job of an aria2 task: obtains the tracker list, runs the adapter again with
// it, and for BitTorrent sources hands aria2c a checked copy of the torrent (`validated.torrent`
// in a temporary folder), fetching a magnet's metadata first with a time limit.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"
#include "features/aria2/intent.hpp"
#include "features/aria2/task_intent.hpp"
#include "platform/process.hpp"
#include "runtime/app.hpp"

namespace tessary::aria2 {

inline constexpr std::chrono::seconds kMetadataTimeLimit{120};
// tessary-headless may shorten the limit for tests (whole seconds).
inline constexpr std::string_view kMetadataLimitEndpoint = "TESSARY_ARIA2_METADATA_TIMEOUT";

struct Aria2JobInputs {
  runtime::AppHandle app;
  std::filesystem::path program;  // the aria2c found at submission
  Aria2Intent form;               // as submitted, not masked
};

// What the download process runs with. The temporary folder, when present, now belongs to the
// receiver.
struct Aria2Launch {
  std::vector<std::string> argv;
  std::vector<std::string> argv_redacted;
  std::optional<std::filesystem::path> temp_dir;
  std::vector<std::string> hidden_values;  // what argv hides in argv_redacted (TaskSpec::hidden_values)
};

using Aria2JobResult = util::Result<Aria2Launch>;
using Aria2LineSink = std::function<void(std::string)>;

// Runs on the application's runtime. Abandoning it at any waiting point kills a running
// metadata aria2c and removes the temporary folder.
boost::asio::awaitable<Aria2JobResult> run_aria2_job(Aria2JobInputs inputs, Aria2LineSink sink);

// Awaits the metadata run: its exit and the end of both outputs, each line (trailing CR and LF
// removed, decoded) handed to the sink. The exit code, or the wait's failure.
boost::asio::awaitable<util::Result<int>> join_aria2_process(platform::ChildProcess& child, const Aria2LineSink& sink);

// Moves the secrets of an aria2c argument list into files of `folder` (0600) so that the command
// line, which every local user can read, shows none of them: the secret options into
// "<stem>.conf", which aria2c reads through "--conf-path" in place of "--no-conf=true", and a
// source after "--" that holds a secret into "<stem>.uris", read through "--input-file". Nothing
// is moved when a file cannot be written (the list comes back unchanged).
std::vector<std::string> move_aria2_secrets_to_files(std::vector<std::string> argv, const std::filesystem::path& folder,
                                                     std::string_view stem);

// True when move_aria2_secrets_to_files has something to move.
bool aria2_args_hold_secrets(const std::vector<std::string>& argv);

// A folder ".tmpXXXXXX" in the program's own folder for temporary files (its torrent copies and the
// files that hand aria2c its secrets must not outlive a crash), or the OS failure.
util::Result<std::filesystem::path> make_job_temp_dir();

}  // namespace tessary::aria2
