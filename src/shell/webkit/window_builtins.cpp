#include "shell/webkit/window_builtins.hpp"

#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "runtime/context.hpp"
#include "shell/common/protocol.hpp"
#include "shell/webkit/dialogs.hpp"
#include "shell/webkit/main_loop.hpp"

namespace tessary::webkit {

namespace {

using runtime::Invocation;
using runtime::Outcome;

std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// Answers the failure and returns true when the call names another window or comes too early.
bool wrong_window(Window& w, Invocation& inv, std::string_view command) {
  auto label = runtime::builtin_string_arg(inv, "label");
  if (label && *label != w.context().window.label) {
    inv.respond(Outcome::failure_text("window not found"));
    return true;
  }
  if (!w.widget()) {
    inv.respond(Outcome::failure_text(std::string(command) + ": the window does not exist yet"));
    return true;
  }
  return false;
}

}  // namespace

void add_window_builtins(runtime::Builtins& builtins, Window& w) {
  builtins.add("plugin:app|name",
               [&w](Invocation& inv) { inv.respond(Outcome::success(json_text(w.context().product_name))); });
  builtins.add("plugin:app|identifier",
               [&w](Invocation& inv) { inv.respond(Outcome::success(json_text(w.context().identifier))); });
  builtins.add("plugin:app|version",
               [](Invocation& inv) { inv.respond(Outcome::success(json_text(runtime::kVersion))); });
  builtins.add("plugin:window|title", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "title")) return;
    inv.respond(Outcome::success(json_text(gtk_window_get_title(GTK_WINDOW(w.widget())))));
  });
  builtins.add("plugin:window|inner_size", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "inner_size")) return;
    int scale = gtk_widget_get_scale_factor(w.widget());
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view())) * scale;
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view())) * scale;
    inv.respond(Outcome::success(json::to_string(json::object({{"width", width}, {"height", height}}))));
  });
  builtins.add("plugin:window|scale_factor", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "scale_factor")) return;
    inv.respond(Outcome::success(std::to_string(gtk_widget_get_scale_factor(w.widget()))));
  });
  builtins.add("plugin:window|is_minimized", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "is_minimized")) return;
    GdkWindow* gw = gtk_widget_get_window(w.widget());
    bool iconified = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
    inv.respond(Outcome::success(iconified ? "true" : "false"));
  });
  builtins.add("plugin:window|is_maximized", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "is_maximized")) return;
    inv.respond(Outcome::success(gtk_window_is_maximized(GTK_WINDOW(w.widget())) ? "true" : "false"));
  });
  builtins.add("plugin:window|is_visible", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "is_visible")) return;
    inv.respond(Outcome::success(gtk_widget_get_visible(w.widget()) ? "true" : "false"));
  });
  builtins.add("plugin:window|theme", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "theme")) return;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    inv.respond(Outcome::success(dark ? "\"dark\"" : "\"light\""));
  });
  builtins.add("plugin:window|set_theme", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "set_theme")) return;
    const json::Value* value = inv.args ? inv.args->find("value") : nullptr;
    // null follows the desktop; the choice is kept for the window's next start
    SavedScheme scheme = SavedScheme::system;
    if (value && value->is_string() && value->as_string() == "dark") scheme = SavedScheme::dark;
    else if (value && value->is_string() && value->as_string() == "light") scheme = SavedScheme::light;
    else if (value && !value->is_null())
      return inv.respond(
          Outcome::failure_text("invalid args `value` for command `set_theme`: expected `light`, `dark` or null"));
    w.set_scheme(scheme);
    inv.respond(Outcome::success("null"));
  });
  builtins.add("plugin:window|minimize", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "minimize")) return;
    gtk_window_iconify(GTK_WINDOW(w.widget()));
    inv.respond(Outcome::success("null"));
  });
  builtins.add("plugin:window|destroy", [&w](Invocation& inv) {
    if (wrong_window(w, inv, "destroy")) return;
    inv.respond(Outcome::success("null"));
    on_main([&w] {
      if (w.widget()) gtk_widget_destroy(w.widget());
    });
  });

  builtins.add("plugin:dialog|open", [&w](Invocation& inv) { dialog_open(inv, GTK_WINDOW(w.widget())); });
  builtins.add("plugin:dialog|save", [&w](Invocation& inv) { dialog_save(inv, GTK_WINDOW(w.widget())); });
  builtins.add("plugin:dialog|message", [&w](Invocation& inv) { dialog_message(inv, GTK_WINDOW(w.widget())); });

  shell::add_opener_builtins(builtins, [&w]() -> platform::Opener& { return w.opener(); });
}

}  // namespace tessary::webkit
