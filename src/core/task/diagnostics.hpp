#pragma once
// The diagnostics report of one task: machine facts, the task's fields and its whole log, with
// secrets and the home folder masked (best-effort), written atomically to a file the user chose.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/task/hub.hpp"
#include "core/task/model.hpp"
#include "platform/system_facts.hpp"
#include "runtime/app.hpp"

namespace tessary::task {

// The log section's source: no log path, a log that could not be read (with the reason), or the
// log file's text.
struct ReportLog {
  enum class Kind { none, read_failed, text } kind = Kind::none;
  std::string value;
};

// Reads a task's log file whole; it must be valid UTF-8.
ReportLog read_report_log(const std::optional<std::string>& log_path);

// The whole report in the current message locale. `created_at` is the report's own time text.
std::string build_report(const TaskRecord& record, const platform::SystemFacts& facts, std::string_view created_at,
                         std::string_view app_version, std::optional<std::string_view> home, const ReportLog& log);

// RFC 3339 in local time with the local offset ("+08:00"), 0, 3, 6 or 9 fraction digits.
std::string format_local_rfc3339(const Timestamp& t);
// RFC 3339 in UTC with the offset written "+00:00".
std::string format_utc_offset(const Timestamp& t);

// Writes `report` to an exclusively created ".tessary-diag-<uuid>.tmp" in `folder`, fsyncs it and
// renames it over `target`. An existing folder at the target is refused. The temporary file is
// removed on every failure and the target is left as it was. Fails with the translated message.
util::Result<> write_report_atomically(const std::filesystem::path& target, const std::filesystem::path& folder,
                                       std::string_view report);

// The written path, or the translated message.
using ExportOutcome = util::Result<std::string>;

// The whole export: the target's folder is checked first, then the task is looked up.
boost::asio::awaitable<ExportOutcome> export_task_diagnostics(runtime::AppHandle app, TaskHub hub, std::string task_id,
                                                              std::string target_path);

}  // namespace tessary::task
