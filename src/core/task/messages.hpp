#pragma once
// What the world hands the task hub: the task spec, the per-task callables, and the messages of
// the hub's channel.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/task/model.hpp"
#include "core/task/outputs.hpp"
#include "base/util/fs.hpp"
#include "base/util/result.hpp"

namespace tessary::task {

using util::OwnedPath;
using util::remove_path_quietly;

// Turns one output line of a task (decoded, before masking) into progress readings. Called from
// the hub and must return at once. An empty function is no parser.
using ProgressParser = std::function<std::vector<TaskProgress>(std::string_view line)>;

// Forwards one line of a preparation step to the task's log as standard output. Any thread.
using LineSink = std::function<void(std::string line)>;

// The successful result of a preparation step. `temp_dir` is removed when the result is released
// unless the hub has taken it over as the task's cleanup path.
struct PreparedLaunch {
  std::vector<std::string> argv;
  std::vector<std::string> argv_redacted;
  OwnedPath temp_dir;
  std::vector<std::string> hidden_values;  // as in TaskSpec
};

// A prepared launch, or the failure of the step with its text.
using PreparationResult = util::Result<PreparedLaunch>;

// A step run after the task has started and before its process. Called at most once, with the
// task's line sink; the operation it returns runs on the shared runtime and may be abandoned at
// any of its waiting points (cancellation of the awaited operations) when the task is cancelled.
using PreparationStep = std::function<boost::asio::awaitable<PreparationResult>(LineSink)>;

// What a feature hands to enqueue_task.
struct TaskSpec {
  std::string title;
  std::string tool;
  std::filesystem::path program;
  std::optional<std::string> tool_version;
  std::vector<std::string> argv;           // real arguments, never stored or shown
  std::vector<std::string> argv_redacted;  // stored and shown
  // Texts the real arguments hold that argv_redacted hides, masked in every log line of the task;
  // enqueue_task fills it from argv and argv_redacted when the two line up and it is empty.
  std::vector<std::string> hidden_values;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::string> env_path;  // the child's PATH
  std::vector<std::string> output_paths;
  std::vector<OutputFile> output_files;  // checked when the process starts, cleaned after a failure
  TaskIntent intent;
  ProgressParser progress_parser;
  PreparationStep preparation;
  std::optional<std::filesystem::path> cleanup_path;
  Pool pool = Pool::local;
  Feature feature = Feature::media;
};

// The part of a spec the hub keeps until the task's process starts.
struct TaskLaunch {
  std::filesystem::path program;
  std::vector<std::string> argv;
  std::vector<std::string> hidden_values;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::string> env_path;
  ProgressParser progress_parser;
  PreparationStep preparation;
  OwnedPath cleanup_path;
  std::vector<OutputFile> output_files;
};

// A one-shot reply: delivers a value once, or nothing when released without a value.
template <class T>
class Reply {
 public:
  using Fn = std::function<void(std::optional<T>)>;
  Reply() = default;
  explicit Reply(Fn fn) : fn_(std::move(fn)) {}
  Reply(Reply&& o) noexcept : fn_(std::exchange(o.fn_, nullptr)) {}
  Reply& operator=(Reply&& o) noexcept {
    if (this != &o) {
      abandon();
      fn_ = std::exchange(o.fn_, nullptr);
    }
    return *this;
  }
  ~Reply() { abandon(); }
  void send(T value) {
    if (auto fn = std::exchange(fn_, nullptr)) fn(std::optional<T>(std::move(value)));
  }

 private:
  void abandon() {
    if (auto fn = std::exchange(fn_, nullptr)) fn(std::nullopt);
  }
  Fn fn_;
};

namespace msg {
// `outcome` gets nothing once the task's row is stored, or the text of the refusal when it cannot
// be (the task is then dropped).
struct Enqueue {
  std::string id;
  std::unique_ptr<TaskSpec> spec;
  Reply<std::optional<std::string>> outcome;
};
struct Cancel {
  std::string task_id;
};
struct CancelAll {};
struct BeginShutdown {};
struct Promote {
  std::string task_id;
};
struct Snapshot {
  Reply<std::vector<TaskRecord>> reply;
};
// The same listing as Snapshot, as the JSON text of the array of records.
struct SnapshotJson {
  Reply<std::string> reply;
};
struct Delete {
  std::vector<std::string> ids;
  Reply<std::vector<std::string>> reply;
};
// Writes every row whose write failed now; true when nothing is left unwritten.
struct Flush {
  Reply<bool> reply;
};
// The program's end: stops taking work and cancels every active task; `settled` is answered true
// once no task is active, or at once (false) when a shutdown had begun before (its wait is over).
struct EndAll {
  Reply<bool> settled;
};
// One output line. `parser_input`, when given, is what the progress parser gets instead of the
// line: the rest of the line after the carriage-return pieces that already reached it.
struct LogLine {
  std::string task_id;
  LogStream stream = LogStream::stdout_;
  std::string line;
  std::optional<std::string> parser_input;
};
// A piece of an unfinished line, ended by a carriage return: for the progress parser only.
struct ProgressPiece {
  std::string task_id;
  std::string piece;
};
// What one read of a pipe produced, in order: lines and carriage-return pieces. `redacted` is the
// masked line when the pump has already masked it.
struct OutputItem {
  bool piece = false;
  LogStream stream = LogStream::stdout_;
  std::string text;
  std::optional<std::string> parser_input;
  std::optional<std::string> redacted;
};
struct Output {
  std::string task_id;
  std::vector<OutputItem> items;
};
struct Prepared {
  std::string task_id;
  PreparationResult result;
  std::unique_ptr<TaskLaunch> launch;
};
struct Exited {
  std::string task_id;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> note;  // why the process did not end by itself (its guard failed)
};
}  // namespace msg

using HubCommand = std::variant<msg::Enqueue, msg::Cancel, msg::CancelAll, msg::BeginShutdown, msg::Promote,
                                msg::Snapshot, msg::SnapshotJson, msg::Delete, msg::Flush, msg::EndAll, msg::LogLine,
                                msg::ProgressPiece, msg::Output, msg::Prepared, msg::Exited>;

}  // namespace tessary::task
