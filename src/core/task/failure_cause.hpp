#pragma once
// Why a task failed, in one line: the line of the tool's output that states the cause, chosen
// while the output passes, or the engine's own reason when the tool never ran.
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

// Follows a task's output and keeps the line that states its failure best: the latest line of
// the highest tier seen.
class FailureWitness {
 public:
  // One line of output, masked as the log shows it.
  void see(LogStream stream, std::string_view line);
  // The engine's own reason (the tool could not start, the preparation failed); it wins.
  void engine_reason(std::string text) { engine_ = std::move(text); }
  // The cause, or nothing when nothing was said.
  std::optional<std::string> cause() const;

 private:
  std::optional<std::string> engine_;
  std::string best_;
  int best_tier_ = -1;
};

}  // namespace tessary::task
