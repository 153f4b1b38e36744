#pragma once
// Whether active tasks may be using a tool's managed folder. The rule goes by the feature that
// submitted each active task, not by the tools it really runs.
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/deps/tool_name.hpp"
#include "core/task/model.hpp"

namespace tessary::deps {

// What the rule needs of one task record.
struct TaskUse {
  task::Feature feature = task::Feature::media;
  task::TaskStatus status = task::TaskStatus::queued;
};

// Every task the engine knows (empty when the engine is gone). Wire it to the hub's snapshot.
using TaskSnapshotSource = std::function<boost::asio::awaitable<std::vector<TaskUse>>()>;

// True when one queued, running or canceling task may be using the tool's managed folder:
// bbdown by bilibili tasks, yt-dlp and deno by network tasks, aria2 by aria2 tasks, ffmpeg and
// ffprobe by every task; never musicdl, mediainfo or python.
bool tool_in_use(ToolName tool, const std::vector<TaskUse>& tasks);

// Takes a snapshot and applies the rule. Never fails.
boost::asio::awaitable<bool> dependency_in_use(const TaskSnapshotSource& snapshot, ToolName tool);

}  // namespace tessary::deps
