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

#include "base/util/result.hpp"
#include "core/task/model.hpp"

struct sqlite3;

namespace tessary::task {

// A result or the SQLite / decoding error text.
template <class T>
using StoreResult = util::Result<T>;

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

  // With `may_use_reserve`, a write that fails because the disk is full frees the reserve (see
  // below) and is tried once more.
  StoreResult<std::int64_t> upsert_task(const TaskRecord& record, bool may_use_reserve = false);
  StoreResult<std::vector<TaskRecord>> list_task_rows();
  // The same rows as JSON, in the same order; fails where list_task_rows fails. The texts are
  // kept once written: a listing reads again only the rows written since the last one (every row
  // when another connection has written to the file).
  StoreResult<std::vector<std::shared_ptr<const StoredTaskJson>>> list_task_rows_json();
  StoreResult<std::optional<TaskRecord>> get_task_row(const std::string& id);
  StoreResult<std::int64_t> delete_task_row(const std::string& id);
  // Marks "interrupted" the rows left queued, running or canceling by an earlier run; the rows of
  // `live` (this run's tasks) are left as they are.
  StoreResult<std::int64_t> mark_interrupted_tasks(const std::vector<std::string>& live = {});
  // The id and log path of each finished row created strictly before `cutoff`; rows that do not
  // read are left out.
  StoreResult<std::vector<std::pair<std::string, std::optional<std::string>>>> finished_rows_created_before(
      const Timestamp& cutoff);
  // The file names of the log files the rows own: "<id>.log" of every row, and the name of each
  // row's log path.
  StoreResult<std::vector<std::string>> log_names();
  // Deletes the rows in one transaction: all of them or, on an error, none.
  StoreResult<std::int64_t> delete_task_rows(const std::vector<std::string>& ids);
  // Runs a statement without parameters; for tests that need a row the program would not write.
  StoreResult<std::int64_t> execute_for_test(const std::string& sql);

  // The reserve: a file beside tasks.db ("tasks.db-reserve") holding room on the disk, so that a
  // finished task's status can still be written once the disk has filled up (upsert_task frees
  // it). restore_reserve() takes the room again when the disk has it.
  void restore_reserve();
  bool holds_reserve();

 private:
  friend StoreResult<std::shared_ptr<TaskDb>> open_task_store(const std::filesystem::path& path);
  TaskDb(sqlite3* db, std::filesystem::path reserve);
  StoreResult<std::int64_t> upsert_locked(const TaskRecord& record);
  // Every kept row text must be read again.
  void forget_rows_locked() noexcept;
  std::mutex mutex_;
  sqlite3* db_;
  bool keeps_reasons_ = true;  // the table has the column failure_reason
  std::filesystem::path reserve_;
  bool reserve_held_ = false;
  struct RowTexts;
  std::unique_ptr<RowTexts> row_texts_;  // the kept JSON texts of list_task_rows_json()
};

inline constexpr std::int64_t kReserveBytes = 512 * 1024;

// Opens (creating with mode 0600) `tasks.db`, creates the table, and brings a new file or one of
// an older version to user_version 2 (a later version is left as it is).
StoreResult<std::shared_ptr<TaskDb>> open_task_store(const std::filesystem::path& path);

inline constexpr std::int64_t kRetentionSeconds = 1'296'000;

// Deletes the finished tasks created strictly before `now - period_seconds`, then the log file of
// each (only when it lies directly inside `logs_dir`). When the rows cannot be deleted, every log
// file stays; the next start tries again.
void prune_old_tasks(TaskDb& db, const Timestamp& now, std::int64_t period_seconds,
                     const std::filesystem::path& logs_dir);

// Deletes the log files in `logs_dir` that no row owns (a program killed between deleting a row
// and its log). Run before the hub starts; when the rows cannot be read, every file stays.
void sweep_orphan_logs(TaskDb& db, const std::filesystem::path& logs_dir);

// Deletes a task's log file when it lies directly inside `logs_dir`; errors are ignored.
void delete_log_file(const std::filesystem::path& logs_dir, const std::string& log_path);

}  // namespace tessary::task
