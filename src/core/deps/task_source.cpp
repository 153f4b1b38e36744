#include "core/deps/task_source.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tessary::deps {

TaskSnapshotSource task_snapshot_source(const shell::AppHandle& app) {
  if (app)
    if (auto provider = app->try_state<TaskSnapshotProvider>(); provider && provider->source) return provider->source;
  return []() -> boost::asio::awaitable<std::vector<TaskUse>> { co_return std::vector<TaskUse>{}; };
}

}  // namespace tessary::deps
