#pragma once
// Following a task's child process for the hub: its output as Output messages, its end as Exited.
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/process/tool_process.hpp"

namespace tessary::task {

class TaskHub;

// Texts a task's lines must never show (see redaction::redact_log_line).
using HiddenValues = std::shared_ptr<const std::vector<std::string>>;

// Pumps both outputs to the hub (one Output message per read, lines already masked with
// redaction::redact_log_line and `hidden`), waits for the child after both pipes have ended, then
// sends exactly one Exited.
boost::asio::awaitable<void> run_task_process(process::SpawnedTool tool, std::string task_id, TaskHub hub,
                                              HiddenValues hidden = nullptr);

}  // namespace tessary::task
