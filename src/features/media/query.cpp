/*
 * Runs one short query tool as a child process and collects its output, with a semaphore bounding
 * how many run at once. A run waits for a permit, starts the child, gives the permit back and
 * turns the outcome into output or a translated failure.
 */
#include "features/media/query.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "features/media/paths.hpp"
#include "platform/process_probe.hpp"

namespace tessary::media {

// Built on first use and shared by every caller, which is what makes the limit process-wide.
runtime::AsyncSemaphore& media_query_limit() {
  static runtime::AsyncSemaphore limit(media_query_permits);
  return limit;
}

// Whole seconds print plainly, others with three decimals: 30000 ms gives "30" and 1500 ms gives
// "1.500".
std::string media_query_timeout_message(const std::string& operation, std::chrono::steady_clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const std::string seconds = ms % 1000 == 0 ? fmt::to_string(ms / 1000) : fmt::format("{:.3f}", ms / 1000.0);
  return i18n::translate_message("backend.media.query.timeout", {{"operation", operation}, {"seconds", seconds}});
}

std::string query_path_argument(const std::string& path) { return guard_leading_dash(path); }

// `limit` is held by reference across the waits and must outlive the run.
boost::asio::awaitable<util::Result<MediaQueryOutput>> run_media_query(MediaQueryRun run,
                                                                       runtime::AsyncSemaphore& limit) {
  platform::ProbeOptions options;
  options.process.program = run.program;
  options.process.args = std::move(run.args);
  options.process.path_env = std::move(run.path_env);
  options.process.stdin_mode = run.stdin_mode;
  options.time_limit = run.time_limit;
  // No cap, as JSON cut short could not be parsed.
  options.output_cap = std::numeric_limits<std::size_t>::max();

  // Waiting here does not use up the time limit, which is handed to run_probe afterwards. An empty
  // permit means the semaphore was closed.
  std::optional<runtime::AsyncSemaphore::Permit> permit = co_await limit.acquire();
  if (!permit) co_return util::failure(i18n::translate_message("backend.media.query.concurrencyClosed"));
  platform::ProbeResult result = co_await platform::run_probe(std::move(options));
  permit->reset();

  switch (result.outcome) {
    case platform::ProbeResult::Outcome::exited:
      // A nonzero exit code also arrives here as success; judging it is left to the caller.
      co_return MediaQueryOutput{result.status.code, std::move(result.out), std::move(result.err)};
    case platform::ProbeResult::Outcome::timed_out:
      co_return util::failure(media_query_timeout_message(run.operation, run.time_limit), util::FailureKind::os);
    case platform::ProbeResult::Outcome::launch_failed:
    case platform::ProbeResult::Outcome::wait_failed:
      break;
  }
  co_return util::failure(i18n::translate_message("backend.media.query.launchFailed",
                                                  {{"operation", run.operation}, {"error", result.error}}),
                          util::FailureKind::os);
}

boost::asio::awaitable<util::Result<MediaQueryOutput>> run_media_query(MediaQueryRun run) {
  return run_media_query(std::move(run), media_query_limit());
}

}  // namespace tessary::media
