#pragma once
#include <functional>

namespace tessary::runtime {

// Runs before the process ends through exit_process (kills tool process groups, closes stores).
void add_exit_hook(std::function<void()> hook);

// Ends the process now with this code, after the exit hooks; flushes standard streams.
[[noreturn]] void exit_process(int code);

}  // namespace tessary::runtime
