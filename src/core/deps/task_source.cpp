#include "core/deps/task_source.hpp"

namespace tessary::deps {

namespace asio = boost::asio;

namespace {

// The hub answers an empty list when it is gone.
asio::awaitable<std::vector<TaskUse>> task_uses(task::TaskHub hub) {
  std::vector<TaskUse> uses;
  for (const auto& record : co_await task::snapshot_tasks(hub)) uses.push_back({record.feature, record.status});
  co_return uses;
}

}  // namespace

TaskSnapshotSource hub_snapshot_source(const task::TaskHub& hub) {
  return [hub] { return task_uses(hub); };
}

}  // namespace tessary::deps
