#include "core/task/preparation.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/task/hub.hpp"

namespace tessary::task {

namespace asio = boost::asio;

std::pair<CancelSender, CancelReceiver> make_cancel_signal(const asio::any_io_executor& ex) {
  auto s = std::make_shared<detail::CancelState>(ex);
  return {CancelSender(s), CancelReceiver(s)};
}

asio::awaitable<void> CancelReceiver::wait() {
  auto s = s_;
  co_await s->channel.async_receive(asio::as_tuple(asio::use_awaitable));
}

LineSink forward_prepare_line(TaskHub hub, std::string task_id) {
  return [hub = std::move(hub), task_id = std::move(task_id)](std::string line) {
    hub.send(msg::LogLine{task_id, LogStream::stdout_, std::move(line), std::nullopt});
  };
}

namespace {

asio::awaitable<PreparationResult> call_step(PreparationStep step, LineSink sink) {
  try {
    co_return co_await step(std::move(sink));
  } catch (const std::exception& e) {
    co_return PreparationResult(util::failure(e.what()));
  }
}

}  // namespace

asio::awaitable<void> run_task_preparation(PreparationStep step, LineSink line_sink, CancelReceiver cancel, TaskHub hub,
                                           std::string task_id, std::unique_ptr<TaskLaunch> launch) {
  using namespace asio::experimental::awaitable_operators;
  PreparationResult result = util::failure(std::string(kPreparationCanceled));
  if (!cancel.fired()) {
    auto raced = co_await (cancel.wait() || call_step(std::move(step), std::move(line_sink)));
    if (raced.index() == 1 && !cancel.fired()) result = std::move(std::get<1>(raced));
  }
  hub.send(msg::Prepared{std::move(task_id), std::move(result), std::move(launch)});
}

}  // namespace tessary::task
