#pragma once
// The opener on Linux: GIO's default handlers, and the file manager's D-Bus interface to show an
// item in its folder. No shell is involved; programs are never run by open_path.
#include <memory>

#include <gtk/gtk.h>

#include "platform/opener.hpp"

namespace tessary::webkit {

// Launches go through the display's launch context (startup notification, DISPLAY).
std::unique_ptr<platform::Opener> make_system_opener(GdkDisplay* display);

}  // namespace tessary::webkit
