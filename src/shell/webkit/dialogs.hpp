#pragma once
// The native dialogs of the window: open, save and message.
#include <gtk/gtk.h>

#include "runtime/app.hpp"

namespace tessary::webkit {

// Each answers through inv.respond when the user closes the dialog (see docs/shell-protocol.md).
void dialog_open(runtime::Invocation& inv, GtkWindow* parent);
void dialog_save(runtime::Invocation& inv, GtkWindow* parent);
void dialog_message(runtime::Invocation& inv, GtkWindow* parent);

}  // namespace tessary::webkit
