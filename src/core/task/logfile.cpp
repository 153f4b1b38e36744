/*
 * Appends time-stamped lines to a per-task log file through an in-memory buffer. Lines gather in
 * the buffer with the offset where each ends, and a flush writes them out in one go, so added
 * lines reach the file only once flushed. The first write error is kept: from then on new lines
 * are dropped, and the caller can collect the error text once.
 */
#include "core/task/logfile.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/util/fs.hpp"

namespace tessary::task {

TaskLogFile::~TaskLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The cached time stamp is not moved; this object's own text and second still match each other.
TaskLogFile& TaskLogFile::operator=(TaskLogFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // With -1 left behind, the source's destructor won't close the descriptor now owned here.
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    buffer_ = std::move(o.buffer_);
    ends_ = std::move(o.ends_);
    size_ = o.size_;
    failure_ = std::move(o.failure_);
    failure_taken_ = o.failure_taken_;
  }
  return *this;
}

std::string format_log_entry(int hour, int minute, int second, LogStream stream, std::string_view text) {
  std::string out = fmt::format("[{:02}:{:02}:{:02}][{}] ", hour, minute, second, json::enum_name(stream));
  out.append(text);
  out += '\n';
  return out;
}

void TaskLogFile::write_line(LogStream stream, std::string_view text) {
  add_line(stream, text);
  flush();
}

void TaskLogFile::add_line(LogStream stream, std::string_view text) {
  if (fd_ < 0 || failure_) return;
  std::time_t now = std::time(nullptr);
  // Local time is worked out again only when the second changes, so bursts of lines share one
  // stamp.
  if (now != stamp_second_) {
    std::tm local{};
    localtime_r(&now, &local);
    fmt::format_to(stamp_, "{:02}:{:02}:{:02}", local.tm_hour % 100, local.tm_min % 100, local.tm_sec % 100);
    stamp_second_ = now;
  }
  buffer_ += '[';
  buffer_.append(stamp_, sizeof stamp_);
  buffer_ += "][";
  buffer_ += json::enum_name(stream);
  buffer_ += "] ";
  buffer_ += text;
  buffer_ += '\n';
  ends_.push_back(buffer_.size());
}

void TaskLogFile::flush() {
  if (buffer_.empty()) return;
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0 && !failure_) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      // An interrupted write took no bytes, so the same range is tried again.
      if (errno == EINTR) continue;
      failure_ = util::os_error_text(errno);
      // A cut entry (and a character cut in two) would spoil the file for its readers.
      const size_t written = buffer_.size() - left;
      // With entries ending at 30 and 70 and 50 bytes written, whole becomes 30 and the file is
      // cut back to the first entry.
      size_t whole = 0;
      for (size_t end : ends_)
        if (end <= written) whole = end;
      if (whole < written) (void)::ftruncate(fd_, size_ + static_cast<off_t>(whole));
      size_ += static_cast<off_t>(whole);
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // After a failure size_ has already grown by the whole entries only.
  if (!failure_) size_ += static_cast<off_t>(buffer_.size());
  buffer_.clear();
  ends_.clear();
}

std::optional<std::string> TaskLogFile::take_failure() {
  // failure_ itself stays set, which keeps the log stopped.
  if (!failure_ || failure_taken_) return std::nullopt;
  failure_taken_ = true;
  return failure_;
}

util::Result<TaskLogFile> open_task_log(const std::filesystem::path& logs_dir, const std::string& task_id) {
  if (auto made = util::create_dirs(logs_dir); !made) return std::move(made).failure();
  auto path = logs_dir / (task_id + ".log");
  // An earlier log of the same id is emptied. The mode here applies only to a newly created file,
  // so fchmod also covers an existing one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return util::failure(util::os_error_text(errno), util::FailureKind::os);
  ::fchmod(fd, 0600);
  return TaskLogFile(fd, std::move(path));
}

}  // namespace tessary::task
