#include "shell/webkit/shell.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include "platform/graphics.hpp"
#include "platform/system.hpp"
#include "runtime/app.hpp"
#include "runtime/builtins.hpp"
#include "runtime/exit.hpp"
#include "shell/webkit/app_context.hpp"
#include "shell/webkit/main_loop.hpp"
#include "shell/webkit/page_bridge.hpp"
#include "shell/webkit/window.hpp"
#include "shell/webkit/window_builtins.hpp"

namespace tessary::webkit {

namespace {

// The shell's parts; it lives until the process ends.
struct Shell {
  explicit Shell(bool automation) : window(automation, bridge) {}

  // Steps 1 to 4: the shell's parts and the built-ins behind the permission list.
  void assemble() {
    runtime::FaceHooks hooks;
    hooks.post_main = [](std::function<void()> fn) { on_main(std::move(fn)); };
    hooks.deliver_frame = [this](const std::string& frame) { bridge.queue_frame(frame, {}); };
    hooks.deliver_hinted_frame = [this](std::string frame, const runtime::FrameHint& hint) {
      bridge.queue_frame(std::move(frame), hint);
    };
    hooks.exit = [](int code) { runtime::exit_process(code); };
    app = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
    bridge.set_app(app);
    window.set_app(app);
    add_window_builtins(builtins, window);
  }

  runtime::Builtins builtins;
  PageBridge bridge{builtins};
  Window window;
  runtime::AppHandle app;
};

// Where only software GL exists, WebKit's GPU painting runs on Mesa's software rasterizer, where
// its painting threads have brought the web process down; WebKit's CPU rendering draws the same
// pages without GL. A choice the user made in the environment stands. (Set before any thread
// starts: WebKit's processes inherit the environment.)
void choose_rendering() {
  constexpr char kCpuRendering[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (g_getenv(kCpuRendering) == nullptr && platform::software_gl_only()) g_setenv(kCpuRendering, "1", TRUE);
}

}  // namespace

void run(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;

  platform::keep_allocator_compact();
  choose_rendering();
  // The shell's parts: the dialog and opener built-ins, the dispatcher, the set-up hook.
  auto shell = std::make_unique<Shell>(automation);
  shell->assemble();
  // The generated context, built on a thread of its own.
  AppContext context = build_app_context_on_thread();
  shell->window.build(std::move(context));
  // A session's logout (SIGTERM) or Ctrl+C (SIGINT) ends the program through its exit path, which
  // ends the tasks as shutdown_app does instead of leaving them to the next start.
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(
        sig,
        +[](gpointer) -> gboolean {
          runtime::exit_process(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  shell->window.run_loop();
  // The loop ends only through the exit path; keep the shell alive if it ever returns.
  shell.release();
  runtime::exit_process(0);
}

}  // namespace tessary::webkit
