#pragma once
// Work handed to the window's event loop (the GTK main loop) from any thread.
#include <glib.h>

#include <type_traits>
#include <utility>

namespace tessary::webkit {

// Runs `fn` once on the main loop, after the work handed over before it. `fn` may be move-only;
// it is destroyed on the main loop too (or never, when the process ends first).
template <class F>
void on_main(F&& fn) {
  using Fn = std::decay_t<F>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::forward<F>(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace tessary::webkit
