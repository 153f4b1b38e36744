#pragma once
// Short yt-dlp runs whose output goes straight back to the page (formats, metadata, cookie
// check): at most two at once in the whole process, each bounded in time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"
#include "platform/process_probe.hpp"

namespace tessary::network {

inline constexpr std::chrono::seconds probe_time_limit{90};
inline constexpr std::size_t probe_permits = 2;

// A counting semaphore awaited without blocking a thread; waiters are served in arrival order.
class ProbeLimiter {
 public:
  class Permit {
   public:
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&&) noexcept = default;
    ~Permit();

   private:
    friend class ProbeLimiter;
    struct State;
    explicit Permit(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  ProbeLimiter(const boost::asio::any_io_executor& executor, std::size_t permits);
  ~ProbeLimiter();

  // A permit, waiting as long as needed; nothing once the limiter is closed.
  boost::asio::awaitable<std::optional<Permit>> acquire();
  // Refuses every waiting and later acquire.
  void close();

 private:
  std::shared_ptr<Permit::State> state_;
};

// The last `count` lines of a failing run's standard error (lines cut at line feeds, a carriage
// return before a line feed dropped, no empty last line after a final line feed), joined by line
// feeds; decoded as UTF-8 with malformed sequences replaced.
std::string last_error_lines(std::string_view err, std::size_t count = 8);

// What a finished run answers: yt-dlp's standard output, or the failure text.
util::Result<std::string> probe_answer(const platform::ProbeResult& result);

// Takes a permit, lets `before_start` finish the process options (when given), runs the process
// with the time limit and answers.
boost::asio::awaitable<util::Result<std::string>> run_ytdlp_probe(
    ProbeLimiter& limiter, platform::ProcessOptions process, std::chrono::steady_clock::duration time_limit,
    std::function<void(platform::ProcessOptions&)> before_start = {});

}  // namespace tessary::network
