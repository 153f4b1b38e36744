#pragma once
// Per-task log files in `logs`: "<task id>.log", one entry per line, "[%H:%M:%S][stream] text".
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/util/result.hpp"
#include "core/task/model.hpp"

namespace tessary::task {

class TaskLogFile {
 public:
  TaskLogFile(TaskLogFile&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)),
        path_(std::move(o.path_)),
        buffer_(std::move(o.buffer_)),
        ends_(std::move(o.ends_)),
        size_(o.size_),
        failure_(std::move(o.failure_)),
        failure_taken_(o.failure_taken_) {}
  TaskLogFile& operator=(TaskLogFile&& o) noexcept;
  ~TaskLogFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes one entry and hands it to the system at once. The first write that fails (a full disk)
  // ends the file: it is cut back to its last whole entry and takes no further entries.
  void write_line(LogStream stream, std::string_view text);
  // Adds one entry to those the next flush() hands to the system in one write.
  void add_line(LogStream stream, std::string_view text);
  // Hands the added entries to the system, as write_line does.
  void flush();
  // The system's text of the failure that ended the file; given once.
  std::optional<std::string> take_failure();

 private:
  friend util::Result<TaskLogFile> open_task_log(const std::filesystem::path&, const std::string&);
  TaskLogFile(int fd, std::filesystem::path p) : fd_(fd), path_(std::move(p)) {}
  int fd_;
  std::filesystem::path path_;
  std::string buffer_;              // entries added and not yet written
  std::vector<std::size_t> ends_;   // where each of them ends in buffer_
  std::int64_t stamp_second_ = -1;  // the second whose time of day `stamp_` holds
  char stamp_[8] = {};              // "HH:MM:SS"
  off_t size_ = 0;                  // bytes of whole entries written
  std::optional<std::string> failure_;
  bool failure_taken_ = false;
};

// Creates the folder (with parents) and opens "<id>.log" emptied, mode 0600; the OS error text.
util::Result<TaskLogFile> open_task_log(const std::filesystem::path& logs_dir, const std::string& task_id);

inline void write_task_log_line(TaskLogFile& log, LogStream stream, std::string_view text) {
  log.write_line(stream, text);
}

// "[09:05:07][stderr] abc\n" for a local time of day.
std::string format_log_entry(int hour, int minute, int second, LogStream stream, std::string_view text);

}  // namespace tessary::task
