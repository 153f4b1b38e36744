#pragma once
// Test-only built-ins of tessary-headless (--test-hooks) that drive the task engine directly.
#include <string_view>
#include <vector>

#include "core/task/messages.hpp"
#include "runtime/builtins.hpp"

namespace tessary::task {

void add_task_test_hooks(runtime::Builtins& builtins);

// The test progress parser: "progress:P" (percent), "progress:P|D" (percent and detail),
// "detail:D" (detail only), "two:P1,P2" (two percent readings); anything else gives nothing.
std::vector<TaskProgress> test_progress_parser(std::string_view line);

}  // namespace tessary::task
