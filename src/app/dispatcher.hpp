#pragma once
// The command dispatcher: matches a call's name with the command table and runs the command on
// the event-loop thread (synchronous commands) or in a task of the shared runtime (asynchronous).
#include <string>
#include <string_view>

#include "runtime/command_table.hpp"

namespace tessary::app {

// Every command of the program, registered once.
const runtime::CommandTable& command_table();

// Runs the call when its name is a command and answers it (now or later); false for an unknown
// name, whose call is left unanswered for the shell to answer "Command {name} not found".
bool dispatch_command(runtime::Invocation& inv);

}  // namespace tessary::app

namespace tessary::runtime {
class Builtins;
}

namespace tessary::app {

// The whole handling of one call by a face, on the event-loop thread: built-ins, then the
// commands, else "Command {name} not found".
void handle_call(const runtime::Builtins& builtins, runtime::Invocation inv);

}  // namespace tessary::app
