#pragma once
// Why a task failed, in one line: the line of the tool's last output that states the cause, or
// the engine's own reason when the tool never ran.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/task/model.hpp"

namespace tessary::task {

// How plainly a line of output states a failure, from a line that only happens to be there (0)
// to one that says what went wrong (3).
//   3  an error statement: "ERROR: ...", "Error ...", "fatal: ...", "[ERROR]" in a log line,
//      "Exception: ..." and the "-> ..." lines under it, "SomethingError: ..." (a traceback's end)
//   2  a line that names a failure ("failed", "cannot", "not found", "refused", "失败", ...)
//   1  any other line of standard error, a verdict without a cause ("Conversion failed!"), and a
//      line that only gives advice ("see the log file", "please report this issue")
//   0  any other line of standard output
int cause_tier(LogStream stream, std::string_view line);

// The line as shown for a cause: colour codes, a source position ("[File.cc:12]"), an
// "errorCode=N", a leading "-> " and a trailing request to report the issue taken away; at most
// kMaxCauseBytes bytes (cut at a character boundary, "…" after it).
std::string clean_cause_line(std::string_view line);

inline constexpr std::size_t kMaxCauseBytes = 600;

// The last lines of a task's output, judged only should the task fail: the line of the highest
// tier, the latest of them, states the cause. Keeping a line costs a copy into a reused slot;
// nothing is judged while the task runs.
inline constexpr std::size_t kWitnessedLines = 200;

class FailureWitness {
 public:
  // One line of output, masked as the log shows it.
  void see(LogStream stream, std::string_view line);
  // The engine's own reason (the tool could not start, the preparation failed); it wins.
  void engine_reason(std::string text) { engine_ = std::move(text); }
  // The cause, or nothing when nothing was said.
  std::optional<std::string> cause() const;

 private:
  struct Line {
    LogStream stream = LogStream::stdout_;
    std::string text;
  };
  std::optional<std::string> engine_;
  std::array<Line, kWitnessedLines> lines_;
  std::size_t seen_ = 0;  // lines seen in all; the latest is at (seen_ - 1) % kWitnessedLines
};

}  // namespace tessary::task
