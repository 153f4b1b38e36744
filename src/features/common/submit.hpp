#pragma once
// The one way a feature queues a task: its adapter's output plus what the feature adds, built into
// a TaskSpec and handed to the hub.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/task/hub.hpp"
#include "core/task/messages.hpp"
#include "features/common/preview.hpp"

namespace tessary::features {

// What a feature adds to its adapter's output for the task engine.
struct TaskExtras {
  std::filesystem::path program;
  task::TaskIntent intent;  // the stored copy, secrets removed
  task::Feature feature = task::Feature::media;
  std::optional<std::string> env_path;  // the child's PATH
  // Where the child starts; the adapter's working folder (if any) when not given.
  std::optional<std::filesystem::path> working_dir;
  task::ProgressParser progress_parser;
  task::PreparationStep preparation;
  std::optional<std::filesystem::path> cleanup_path;
};

task::TaskSpec feature_task_spec(features::AdapterOutput out, TaskExtras extras);

// Queues the task without blocking the runtime; its id, or runtime::CommandFailure carrying the hub's
// refusal.
boost::asio::awaitable<std::string> queue_feature_task(const task::TaskHub& hub, task::TaskSpec spec);

}  // namespace tessary::features
