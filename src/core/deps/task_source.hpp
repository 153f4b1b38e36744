#pragma once
// The task list of the tool manager's in-use check, taken from the task hub.
#include "core/deps/in_use.hpp"
#include "core/task/hub.hpp"

namespace tessary::deps {

// Each record of the hub's snapshot as its feature and status; empty when the hub is gone.
TaskSnapshotSource hub_snapshot_source(const task::TaskHub& hub);

}  // namespace tessary::deps
