#include "core/deps/task_source.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tessary::deps {

namespace asio = boost::asio;

namespace {

// Asks the hub through its callback form (the hub answers an empty list when it is gone).
asio::awaitable<std::vector<TaskUse>> task_uses(task::TaskHub hub) {
  auto executor = co_await asio::this_coro::executor;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::vector<TaskUse>)>;
  auto channel = std::make_shared<Channel>(executor, 1);
  std::function<void(std::vector<task::TaskRecord>)> done = [channel](std::vector<task::TaskRecord> records) {
    std::vector<TaskUse> uses;
    for (const auto& record : records) uses.push_back({record.feature, record.status});
    channel->try_send(boost::system::error_code{}, std::move(uses));
  };
  task::snapshot_tasks(hub, std::move(done));
  auto [ec, uses] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::vector<TaskUse>{};
  co_return std::move(uses);
}

}  // namespace

TaskSnapshotSource hub_snapshot_source(const task::TaskHub& hub) {
  return [hub] { return task_uses(hub); };
}

}  // namespace tessary::deps
