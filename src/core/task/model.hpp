#pragma once
// The task model: the records and enumerations that describe a task in the hub, the store, the
// events and the answers, and their JSON and text forms.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"

namespace tessary::task {

enum class TaskStatus { queued, running, canceling, success, failed, canceled, interrupted };
TESSARY_JSON_ENUM(TaskStatus, {TaskStatus::queued, "queued"}, {TaskStatus::running, "running"},
                  {TaskStatus::canceling, "canceling"}, {TaskStatus::success, "success"},
                  {TaskStatus::failed, "failed"}, {TaskStatus::canceled, "canceled"},
                  {TaskStatus::interrupted, "interrupted"})

enum class Pool { download, local };
TESSARY_JSON_ENUM(Pool, {Pool::download, "download"}, {Pool::local, "local"})

enum class Feature { bilibili, network, aria2, media, music };
TESSARY_JSON_ENUM(Feature, {Feature::bilibili, "bilibili"}, {Feature::network, "network"}, {Feature::aria2, "aria2"},
                  {Feature::media, "media"}, {Feature::music, "music"})

enum class LogStream { stdout_, stderr_, system };
TESSARY_JSON_ENUM(LogStream, {LogStream::stdout_, "stdout"}, {LogStream::stderr_, "stderr"},
                  {LogStream::system, "system"})

// Finished statuses (order 3 and above) never change again.
inline bool is_finished(TaskStatus s) { return static_cast<int>(s) >= static_cast<int>(TaskStatus::success); }
inline bool is_active(TaskStatus s) { return !is_finished(s); }

// The capacities of the two pools, shared as the state `caps`.
struct PoolCapacities {
  std::size_t download = 3;
  std::size_t local = 4;
};

struct PoolDefinition {
  Pool pool = Pool::download;
  std::size_t capacity = 0;
};
TESSARY_JSON_RECORD(PoolDefinition, pool, capacity)

// A UTC instant with nanosecond precision. Text form: RFC 3339 in UTC with "Z", a fraction of 3, 6
// or 9 digits only when the sub-second part is not zero.
struct Timestamp {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::uint32_t nanos = 0;   // 0 .. 999'999'999
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;

  static Timestamp now();
};

std::string format_rfc3339(const Timestamp& t);
// Any RFC 3339 date-time ("T", "t" or a blank between date and time; "Z" or a numeric offset; a
// fraction of any length, digits beyond the ninth ignored), converted to UTC. Nothing otherwise.
std::optional<Timestamp> parse_rfc3339(std::string_view text);
// True when a text that parse_rfc3339 reads is already what format_rfc3339 writes for it.
bool is_formatted_rfc3339(std::string_view text);

// The latest progress reading of a running task.
struct TaskProgress {
  std::optional<double> percent;
  std::optional<std::string> detail;
  friend bool operator==(const TaskProgress&, const TaskProgress&) = default;
};
TESSARY_JSON_RECORD(TaskProgress, percent, detail)

// What the user asked a feature to do: a form value ("form") or an own command line ("manual").
struct TaskIntent {
  struct Manual {
    std::vector<std::string> argv;
    friend bool operator==(const Manual&, const Manual&) = default;
  };
  std::variant<json::Value, Manual> value;

  static TaskIntent form(json::Value v) { return TaskIntent{std::move(v)}; }
  static TaskIntent manual(std::vector<std::string> argv) { return TaskIntent{Manual{std::move(argv)}}; }
  bool is_manual() const { return value.index() == 1; }
  friend bool operator==(const TaskIntent&, const TaskIntent&) = default;
};

struct TaskRecord {
  std::string id;
  Feature feature = Feature::media;
  Pool pool = Pool::local;
  std::string title;
  TaskStatus status = TaskStatus::queued;
  Timestamp created_at;
  std::optional<Timestamp> started_at;
  std::optional<Timestamp> finished_at;
  std::string tool;
  std::optional<std::string> tool_version;
  std::vector<std::string> argv_redacted;
  std::optional<std::string> working_dir;
  std::vector<std::string> output_paths;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> log_path;
  TaskIntent intent;
  std::optional<std::string> failure_reason;  // a failed task's cause, in one line
  std::optional<TaskProgress> progress;       // memory and events only, never stored
  friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};
TESSARY_JSON_RECORD(TaskRecord, id, feature, pool, title, status, created_at, started_at, finished_at, tool,
                    tool_version, argv_redacted, working_dir, output_paths, exit_code, log_path, intent, failure_reason,
                    progress)
TESSARY_JSON_SKIP_NONE(TaskRecord, "progress")

// The answers of the commands that queue tasks.
struct TaskIdResponse {
  std::string task_id;
};
TESSARY_JSON_RECORD(TaskIdResponse, task_id)

struct TaskIdsResponse {
  std::vector<std::string> task_ids;
};
TESSARY_JSON_RECORD(TaskIdsResponse, task_ids)

// The payload of "task-event".
struct LogEventData {
  std::string task_id;
  LogStream stream = LogStream::stdout_;
  std::string line;
  std::uint64_t seq = 0;
};
TESSARY_JSON_RECORD(LogEventData, task_id, stream, line, seq)

struct ProgressEventData {
  std::string task_id;
  TaskProgress progress;
};
TESSARY_JSON_RECORD(ProgressEventData, task_id, progress)

struct TaskEvent {
  std::variant<TaskRecord, LogEventData, ProgressEventData> value;  // "changed", "log", "progress"
  static TaskEvent changed(TaskRecord r) { return TaskEvent{std::move(r)}; }
  static TaskEvent log(std::string task_id, LogStream stream, std::string line, std::uint64_t seq) {
    return TaskEvent{LogEventData{std::move(task_id), stream, std::move(line), seq}};
  }
  static TaskEvent progress(std::string task_id, TaskProgress p) {
    return TaskEvent{ProgressEventData{std::move(task_id), std::move(p)}};
  }
};

// A list of text as the store keeps it: a compact JSON array of strings.
std::string string_list_json(const std::vector<std::string>& list);
// True when `text` is a JSON array of strings exactly as string_list_json writes it.
bool is_string_list_json(std::string_view text);
// True when `text` is an intent exactly as its JSON writer writes the intent it reads as.
bool is_intent_json(std::string_view text);

}  // namespace tessary::task

namespace tessary::json {

template <>
struct Codec<task::Timestamp, void> {
  static task::Timestamp read(const Value& v);
  static void write(std::string& out, const task::Timestamp& t);
};

template <>
struct Codec<task::TaskIntent, void> {
  static task::TaskIntent read(const Value& v);
  static void write(std::string& out, const task::TaskIntent& intent);
};

template <>
struct Codec<task::TaskEvent, void> {
  static task::TaskEvent read(const Value& v);
  static void write(std::string& out, const task::TaskEvent& event);
};

}  // namespace tessary::json
