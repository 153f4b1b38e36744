#pragma once
// Per-task log files in `logs`: "<task id>.log", one entry per line, "[%H:%M:%S][stream] text".
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/task/model.hpp"

namespace tessary::task {

class TaskLogFile {
 public:
  TaskLogFile(TaskLogFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  TaskLogFile& operator=(TaskLogFile&& o) noexcept;
  ~TaskLogFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes one entry and hands it to the system at once; errors are ignored.
  void write_line(LogStream stream, std::string_view text);

 private:
  friend std::variant<TaskLogFile, std::string> open_task_log(const std::filesystem::path&, const std::string&);
  TaskLogFile(int fd, std::filesystem::path p) : fd_(fd), path_(std::move(p)) {}
  int fd_;
  std::filesystem::path path_;
  std::string buffer_;
};

// Creates the folder (with parents) and opens "<id>.log" emptied, mode 0600; the OS error text.
std::variant<TaskLogFile, std::string> open_task_log(const std::filesystem::path& logs_dir, const std::string& task_id);

inline void write_task_log_line(TaskLogFile& log, LogStream stream, std::string_view text) {
  log.write_line(stream, text);
}

// "[09:05:07][stderr] abc\n" for a local time of day.
std::string format_log_entry(int hour, int minute, int second, LogStream stream, std::string_view text);

}  // namespace tessary::task
