#include "features/network/probe.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "base/util/text.hpp"

namespace tessary::network {

namespace asio = boost::asio;

// The permits are tokens in a buffered channel: taking one is a receive, giving it back a send.
struct ProbeLimiter::Permit::State {
  asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens;
  State(const asio::any_io_executor& ex, std::size_t permits) : tokens(ex, permits) {}
};

ProbeLimiter::Permit::~Permit() {
  if (state_) state_->tokens.try_send(boost::system::error_code{});
}

ProbeLimiter::ProbeLimiter(const asio::any_io_executor& executor, std::size_t permits)
    : state_(std::make_shared<Permit::State>(executor, permits)) {
  for (std::size_t i = 0; i < permits; ++i) state_->tokens.try_send(boost::system::error_code{});
}

ProbeLimiter::~ProbeLimiter() { close(); }

asio::awaitable<std::optional<ProbeLimiter::Permit>> ProbeLimiter::acquire() {
  auto state = state_;
  boost::system::error_code ec;
  co_await state->tokens.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return Permit(std::move(state));
}

void ProbeLimiter::close() { state_->tokens.close(); }

std::string last_error_lines(std::string_view err, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!err.empty()) {
    const auto lf = err.find('\n');
    std::string_view line = err.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    err.remove_prefix(lf + 1);
  }
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out.append(lines[i]);
  }
  return util::utf8_lossy(out);
}

util::Result<std::string> probe_answer(const platform::ProbeResult& result) {
  using Outcome = platform::ProbeResult::Outcome;
  switch (result.outcome) {
    case Outcome::timed_out:
      return util::failure(i18n::translate_message("backend.network.commands.probe_timeout"), util::FailureKind::os);
    case Outcome::launch_failed:
    case Outcome::wait_failed:
      return util::failure(
          i18n::translate_message("backend.network.commands.ytdlp_start_failed", {{"e", result.error}}),
          util::FailureKind::os);
    case Outcome::exited:
      break;
  }
  if (result.status.success()) return util::utf8_lossy(result.out);
  std::string text = last_error_lines(result.err);
  // An empty standard error would give an empty toast: name the exit code instead.
  if (text.empty()) text = fmt::format("exit code {}", result.status.code);
  return util::failure(std::move(text));
}

asio::awaitable<util::Result<std::string>> run_ytdlp_probe(
    ProbeLimiter& limiter, platform::ProcessOptions process, std::chrono::steady_clock::duration time_limit,
    std::function<void(platform::ProcessOptions&)> before_start) {
  auto permit = co_await limiter.acquire();
  if (!permit) co_return util::failure(i18n::translate_message("backend.network.commands.probe_channel_closed"));
  if (before_start) before_start(process);
  platform::ProbeOptions options;
  options.process = std::move(process);
  options.time_limit = time_limit;
  const platform::ProbeResult result = co_await platform::run_probe(std::move(options));
  co_return probe_answer(result);
}

}  // namespace tessary::network
