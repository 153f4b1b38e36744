#pragma once
// The task center's commands: snapshot, cancel, promote, delete, diagnostics export and shutdown.
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "runtime/command_table.hpp"
#include "core/task/hub.hpp"

namespace tessary::task {

void register_task_commands(runtime::CommandTable& table);

// How often the shutdown looks at the tasks, and how long it waits for them at most.
inline constexpr std::chrono::milliseconds kShutdownPoll{200};
inline constexpr std::chrono::seconds kShutdownLimit{8};

// Stops the engine accepting work, cancels every active task, waits until none is queued,
// running or canceling (or the limit has passed), kills every tool process group and asks the
// application to exit with code 0.
boost::asio::awaitable<void> shutdown_app(runtime::AppHandle app, TaskHub hub);

}  // namespace tessary::task
