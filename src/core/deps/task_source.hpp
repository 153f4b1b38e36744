#pragma once
// Where the tool manager gets the task list for its in-use check.
//
// The owner of the task hub registers a TaskSnapshotProvider as shared state, mapping each task
// record of the hub's snapshot to its feature and status:
//
//   app->manage(std::make_shared<deps::TaskSnapshotProvider>(deps::TaskSnapshotProvider{
//       [hub]() -> asio::awaitable<std::vector<deps::TaskUse>> { ...co_await snapshot_tasks(hub)... }}));
//
// Without a provider the snapshot is empty, which the in-use rule reads as "nothing in use"
// (the same answer as with the task engine gone).
#include "core/deps/in_use.hpp"
#include "shell/core/app.hpp"

namespace tessary::deps {

struct TaskSnapshotProvider {
  TaskSnapshotSource source;
};

// The registered provider's source, or one that gives an empty list.
TaskSnapshotSource task_snapshot_source(const shell::AppHandle& app);

}  // namespace tessary::deps
