#pragma once
// The task store: `tasks.db`, one table `tasks`, one connection behind a lock. Every statement is
// prepared with positional parameters; nothing is ever formatted into SQL text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/task/model.hpp"

struct sqlite3;

namespace tessary::task {

// A result or the SQLite / decoding error text.
template <class T>
struct StoreResult {
  std::variant<T, std::string> v;
  bool ok() const { return v.index() == 0; }
  T& value() { return std::get<0>(v); }
  const T& value() const { return std::get<0>(v); }
  const std::string& error() const { return std::get<1>(v); }
};

// A stored row as the JSON text json::to_json writes for its decoded record, with what a listing
// needs to merge and order it.
struct StoredTaskJson {
  std::string id;
  TaskStatus status = TaskStatus::queued;
  Timestamp created_at;
  std::string json;
};

class TaskDb {
 public:
  ~TaskDb();
  TaskDb(const TaskDb&) = delete;
  TaskDb& operator=(const TaskDb&) = delete;

  StoreResult<std::int64_t> upsert_task(const TaskRecord& record);
  StoreResult<std::vector<TaskRecord>> list_task_rows();
  // The same rows as JSON, in the same order; fails where list_task_rows fails.
  StoreResult<std::vector<StoredTaskJson>> list_task_rows_json();
  StoreResult<std::optional<TaskRecord>> get_task_row(const std::string& id);
  StoreResult<std::int64_t> delete_task_row(const std::string& id);
  StoreResult<std::int64_t> mark_interrupted_tasks();
  // The id and log path of each finished row created strictly before `cutoff`; rows that do not
  // read are left out.
  StoreResult<std::vector<std::pair<std::string, std::optional<std::string>>>> finished_rows_created_before(
      const Timestamp& cutoff);
  // Deletes the rows in one transaction: all of them or, on an error, none.
  StoreResult<std::int64_t> delete_task_rows(const std::vector<std::string>& ids);
  // Runs a statement without parameters; for tests that need a row the program would not write.
  StoreResult<std::int64_t> execute_for_test(const std::string& sql);

 private:
  friend StoreResult<std::shared_ptr<TaskDb>> open_task_store(const std::filesystem::path& path);
  explicit TaskDb(sqlite3* db) : db_(db) {}
  std::mutex mutex_;
  sqlite3* db_;
  bool keeps_reasons_ = true;  // the table has the column failure_reason
};

// Opens (creating with mode 0600) `tasks.db`, creates the table, and brings a new file or one of
// an older version to user_version 2 (a later version is left as it is).
StoreResult<std::shared_ptr<TaskDb>> open_task_store(const std::filesystem::path& path);

inline constexpr std::int64_t kRetentionSeconds = 1'296'000;

// Deletes the finished tasks created strictly before `now - period_seconds`, each with its log
// file. Log files are deleted only when they lie directly inside `logs_dir`. Ignores every error.
void prune_old_tasks(TaskDb& db, const Timestamp& now, std::int64_t period_seconds,
                     const std::filesystem::path& logs_dir);

// Deletes a task's log file when it lies directly inside `logs_dir`; errors are ignored.
void delete_log_file(const std::filesystem::path& logs_dir, const std::string& log_path);

}  // namespace tessary::task
