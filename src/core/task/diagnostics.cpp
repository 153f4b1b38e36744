/*
 * Writes a text report about one task to a file the user picked. export_task_diagnostics checks
 * the target folder, fetches the record from the hub and hands the blocking rest to another
 * executor. There the system facts and the log are gathered, build_report turns them into
 * translated text with title, paths, command and log lines masked, and write_report_atomically
 * puts it in place. A log that cannot be read becomes a line of the report, while a bad target or
 * an unknown task fails the export.
 */
#include "core/task/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "core/redaction/redaction.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "runtime/context.hpp"

namespace tessary::task {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// Stands in the report for a time, folder or output list that the record lacks.
constexpr std::string_view kEmDash = "\xE2\x80\x94";
constexpr std::string_view kMiddleDot = " \xC2\xB7 ";

// Uses the fewest of three, six or nine digits that lose nothing, and no fraction for zero.
// 500000000 gives ".500", 1500000 gives ".001500" and 1 gives ".000000001"; the padding keeps each
// digit in its place.
std::string fraction(std::uint32_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1000 == 0) return fmt::format(".{:06}", nanos / 1000);
  return fmt::format(".{:09}", nanos);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

util::Failure failure(std::string_view key, const std::string& error) {
  return util::failure(i18n::translate_message(key, {{"error", error}}), util::FailureKind::os);
}

// Writes the whole buffer to a descriptor; the errno of the first failure, else 0.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than it was given; the rest goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string format_local_rfc3339(const Timestamp& t) {
  std::time_t secs = static_cast<std::time_t>(t.seconds);
  std::tm tm{};
  // A time the system cannot convert is shown in UTC instead.
  if (!::localtime_r(&secs, &tm)) return format_utc_offset(t);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken out first, or the divisions below would put a minus into hours and minutes
  // alike. An offset of 19800 prints +05:30 (330 % 60 = 30), and -12600 prints -03:30.
  if (off < 0) off = -off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction(t.nanos), sign, off / 3600, off / 60 % 60);
}

std::string format_utc_offset(const Timestamp& t) {
  std::string text = format_rfc3339(t);
  // Only a closing Z is rewritten: 10:00:00Z becomes 10:00:00+00:00, the numeric style of
  // format_local_rfc3339.
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

// A failure is returned as data, not as an error, so the report can state it and still be written.
ReportLog read_report_log(const std::optional<std::string>& log_path) {
  if (!log_path) return {};
  auto text = util::read_file(fs::path(*log_path));
  if (!text) return {ReportLog::Kind::read_failed, text.error()};
  // One invalid byte rejects the whole log; no part of it reaches the report.
  if (!util::is_valid_utf8(*text)) return {ReportLog::Kind::read_failed, "stream did not contain valid UTF-8"};
  return {ReportLog::Kind::text, std::move(*text)};
}

std::string build_report(const TaskRecord& r, const platform::SystemFacts& facts, std::string_view created_at,
                         std::string_view app_version, std::optional<std::string_view> home, const ReportLog& log) {
  // Captures `home`, so all masked pieces are treated with the same home folder.
  auto masked = [&](std::string_view text) { return redaction::redact_for_export(text, home); };
  const std::string unknown = i18n::translate_message("backend.task.diagnostics.unknown");
  const std::string cpu = facts.cpu.value_or(unknown);
  const std::string memory = facts.memory.value_or(unknown);
  const std::string arch_line = facts.architecture + std::string(kMiddleDot) + cpu + std::string(kMiddleDot) + memory;
  const std::string exit_code =
      r.exit_code ? std::to_string(*r.exit_code) : i18n::translate_message("backend.task.diagnostics.none");
  const std::string created = format_utc_offset(r.created_at);
  const std::string started = r.started_at ? format_utc_offset(*r.started_at) : std::string(kEmDash);
  const std::string finished = r.finished_at ? format_utc_offset(*r.finished_at) : std::string(kEmDash);
  const std::string working_dir = r.working_dir ? masked(*r.working_dir) : std::string(kEmDash);
  // Joined before masking, so the redaction sees an option together with the value that follows
  // it.
  const std::string command = masked(join(r.argv_redacted, " "));
  const std::string outputs = r.output_paths.empty() ? std::string(kEmDash) : masked(join(r.output_paths, "; "));
  const std::string title = masked(r.title);

  // The texts built above are named locals, so they are still alive when the header is translated,
  // even where an argument only refers to them.
  const i18n::MessageArg args[] = {
      {"createdAt", created_at},
      {"appVersion", app_version},
      {"os", facts.os},
      {"osVersion", facts.os_version},
      {"osBuild", facts.os_build},
      {"archLine", arch_line},
      {"cpu", cpu},
      {"memory", memory},
      {"taskId", r.id},
      {"title", title},
      {"status", json::enum_name(r.status)},
      {"tool", r.tool},
      {"toolVersion", r.tool_version ? std::string_view(*r.tool_version) : std::string_view()},
      {"exitCode", exit_code},
      {"created", created},
      {"started", started},
      {"finished", finished},
      {"workingDir", working_dir},
      {"command", command},
      {"outputs", outputs},
  };
  std::string report =
      i18n::translate_message("backend.task.diagnostics.header", std::span<const i18n::MessageArg>(args));

  switch (log.kind) {
    case ReportLog::Kind::none:
      report += i18n::translate_message("backend.task.diagnostics.noLogFile");
      break;
    case ReportLog::Kind::read_failed:
      report += i18n::translate_message("backend.task.diagnostics.logReadFailed", {{"error", log.value}});
      break;
    case ReportLog::Kind::text: {
      std::string_view text = log.value;
      std::size_t start = 0;
      // Each line is masked on its own and ends in a plain line break: "a\r\nb" comes out as
      // "a\nb\n". A log that ends in a line break gains no empty line, since `start` then equals
      // the size.
      while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // A carriage return is dropped only in front of a line break; an unfinished last line
        // keeps its own.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        report += masked(line);
        report += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
      }
      break;
    }
  }
  return report;
}

// The temporary file lies in `folder`, which must be the target's own folder: rename then stays
// within one file system and swaps the name in a single step. An older report stays intact until
// that step, and once the temporary file exists, each failure removes it.
util::Result<> write_report_atomically(const fs::path& target, const fs::path& folder, std::string_view report) {
  const fs::path tmp = folder / (".tessary-diag-" + new_task_id() + ".tmp");
  // O_EXCL refuses a name that is already taken, even by a link. The 0600 mode survives the
  // rename, so the finished report is readable by its owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return failure("backend.task.diagnostics.writeFailed", util::os_error_text(errno));
  int err = write_all(fd, report);
  // Synced before the rename, or a crash could leave the new name on a file whose data never
  // reached the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The first error wins. EINTR from close is ignored, as the data has been synced by then.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return failure("backend.task.diagnostics.writeFailed", util::os_error_text(err));
  }
  // A folder at the target is never replaced (rename could swap in a file over an empty one).
  struct stat st {};
  // stat follows links, so a link to a folder is refused too.
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    ::unlink(tmp.c_str());
    return failure("backend.task.diagnostics.overwriteFailed", util::os_error_text(EISDIR));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return failure("backend.task.diagnostics.saveFailed", util::os_error_text(e));
  }
  // Syncing the folder makes the rename itself last through a crash. Its errors are ignored, as
  // the report is already in place.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

asio::awaitable<ExportOutcome> export_task_diagnostics(runtime::AppHandle app, TaskHub hub, std::string task_id,
                                                       std::string target_path) {
  const std::string target = util::trim_unicode(target_path);
  const fs::path target_fs(target);
  // A bare name such as "report.txt" has an empty parent and is refused below, so nothing lands in
  // the working directory.
  const fs::path folder = target_fs.parent_path();
  std::error_code ec;
  // A NUL would cut the path short: the report would land somewhere else.
  if (util::has_nul(target) || folder.empty() || !fs::is_directory(folder, ec))
    co_return util::failure(i18n::translate_message("backend.task.diagnostics.exportDirMissing"),
                            util::FailureKind::missing);

  std::optional<TaskRecord> record = co_await find_task_record(hub, task_id);
  if (!record)
    co_return util::failure(i18n::translate_message("backend.task.diagnostics.taskNotFound"),
                            util::FailureKind::missing);

  // Facts, log and file work block; they run on the blocking pool.
  auto work = [record = std::move(*record), target_fs, folder]() -> asio::awaitable<util::Result<>> {
    const std::optional<std::string> home = redaction::export_home_folder(std::getenv("HOME"));
    const platform::SystemFacts facts = platform::collect_system_facts();
    const std::string created_at = format_local_rfc3339(Timestamp::now());
    const ReportLog log = read_report_log(record.log_path);
    // Points into `home`, which lives in this coroutine until the report is built.
    std::optional<std::string_view> home_view;
    if (home) home_view = *home;
    const std::string report = build_report(record, facts, created_at, runtime::kVersion, home_view, log);
    co_return write_report_atomically(target_fs, folder, report);
  };
  // Resumes here once the work is done. The lambda owns its record and paths, and co_spawn keeps
  // the lambda itself alive while its coroutine runs, so the captures stay valid.
  util::Result<> written = co_await asio::co_spawn(app->blocking(), std::move(work), asio::use_awaitable);
  if (!written) co_return std::move(written).failure();
  // The trimmed path is returned, the one actually written to.
  co_return target;
}

}  // namespace tessary::task
