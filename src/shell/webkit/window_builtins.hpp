#pragma once
// The shell built-ins the window serves itself: the app's identity, the window's state and
// controls, the native dialogs and the opener.
#include "runtime/builtins.hpp"
#include "shell/webkit/window.hpp"

namespace tessary::webkit {

// `window` outlives `builtins`.
void add_window_builtins(runtime::Builtins& builtins, Window& window);

}  // namespace tessary::webkit
