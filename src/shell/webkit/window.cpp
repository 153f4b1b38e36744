#include "shell/webkit/window.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "app/setup.hpp"
#include "base/json/value.hpp"
#include "platform/folders.hpp"
#include "runtime/assets.hpp"
#include "runtime/exit.hpp"
#include "runtime/private_folder.hpp"
#include "shell/webkit/page_scheme.hpp"
#include "shell/webkit/system_opener.hpp"
#include "shell/webkit/window_theme.hpp"

namespace tessary::webkit {

namespace {

constexpr double kZoomLevels[] = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                  1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// A page whose web process keeps ending is loaded again at most this often a minute.
constexpr std::size_t kRestoresPerMinute = 5;

double next_zoom(double current, int direction) {
  if (direction == 0) return 1.0;
  if (direction > 0) {
    for (double z : kZoomLevels)
      if (z > current + 1e-6) return z;
    return kZoomLevels[std::size(kZoomLevels) - 1];
  }
  for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it)
    if (*it < current - 1e-6) return *it;
  return kZoomLevels[0];
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went over its memory limit";
    default:
      return "it was ended";
  }
}

}  // namespace

// Step 6: the event loop's toolkit and the web-view runtime.
void Window::build(AppContext context) {
  context_ = std::move(context);
  // The application id names the window's class (X11) and app id (Wayland), so the desktop
  // matches the window with the desktop entry of the same name.
  g_set_prgname(context_.identifier.c_str());
  g_set_application_name(context_.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw std::runtime_error(std::string("failed to initialize GTK: cannot open display: ") + (display ? display : ""));
  }
  // After gtk_init, which sets the class to the program name with a capital first letter.
  gdk_set_program_class(context_.identifier.c_str());
  opener_ = make_system_opener(gdk_display_get_default());
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &initial_dark_, nullptr);
  if (auto portal = portal_prefers_dark()) initial_dark_ = *portal ? TRUE : FALSE;
  if (auto roaming = platform::roaming_app_data_dir(); roaming && !context_.window.incognito) {
    state_file_ = *roaming / context_.identifier / "window-state.json";
    scheme_ = read_saved_scheme(*state_file_);
  }
  // GTK's own parts (the window's frame, the file chooser) and the page's "system" scheme follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark() ? TRUE : FALSE, nullptr);

  GObjectPtr<WebKitWebsiteDataManager> data;
  auto roaming = platform::roaming_app_data_dir();
  auto local = platform::local_app_data_dir();
  if (roaming && local && !context_.window.incognito) {
    // The application data and the web view's storage are the user's alone. WebKit creates its
    // folders and files with the umask's modes, so they exist owner-only before it starts, its
    // processes start under an owner-only umask, and what an earlier run left wider is tightened.
    // A failure here is not the window's to report: the set-up hook makes the application data
    // folder and fails start-up when it cannot, and WebKit reports a storage it cannot use.
    startup_umask_ = ::umask(077);
    std::ignore = runtime::make_private_folder(*roaming / context_.identifier);
    std::ignore = runtime::make_private_folder(*roaming / context_.identifier / "webview", true);
    std::ignore = runtime::make_private_folder(*local / context_.identifier / "webview", true);
    std::string base = (*roaming / context_.identifier / "webview").string();
    std::string cache = (*local / context_.identifier / "webview").string();
    data = adopt(webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                 cache.c_str(), nullptr));
  } else {
    data = adopt(webkit_website_data_manager_new_ephemeral());
  }
  web_context_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(web_context_.get());
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(&Window::automation_started), this);
  }

  content_ = adopt(webkit_user_content_manager_new());
  bridge_.attach(content_.get());
  std::string init(runtime::INIT_SCRIPT);
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
}

// Step 7: the window "main", then the set-up hook, then the page.
void Window::run_loop() {
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<Window*>(self)->ready();
        return G_SOURCE_REMOVE;
      },
      this);
  gtk_main();
}

void Window::ready() {
  create_window();
  if (auto set_up = app::setup(app_); !set_up) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", set_up.error().c_str());
    std::fflush(stderr);
    runtime::exit_process(101);
  }
  setup_done_ = true;
  webkit_web_view_load_uri(view_.get(), kPageUrl);
}

void Window::create_window() {
  if (window_) return;
  const WindowConfig& w = context_.window;
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  view_ = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                              "user-content-manager", content_.get(), "settings", settings,
                                              "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr)));
  WebKitWebView* view = view_.get();
  bridge_.set_view(view);
  apply_page_policy(view);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* s = static_cast<Window*>(self);
                     // Only a WebDriver session closes the window this way; a page cannot.
                     if (s->automation_ && s->window_) gtk_widget_destroy(s->window_);
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<Window*>(self)->restore_page(reason);
                   }),
                   this);
  g_signal_connect(view, "scroll-event", G_CALLBACK(&Window::scroll_event), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // The web view's processes run by now: later files (tools' output) get the
                     // user's own umask again.
                     auto* s = static_cast<Window*>(self);
                     if (event == WEBKIT_LOAD_FINISHED && s->startup_umask_) {
                       ::umask(*s->startup_umask_);
                       s->startup_umask_.reset();
                     }
                   }),
                   this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_role(window, w.label.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_decorated(window, w.decorations);
  GdkGeometry geometry{};
  geometry.min_width = w.min_width;
  geometry.min_height = w.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  g_autoptr(GdkPixbuf) icon =
      gdk_pixbuf_new_from_data(context_.window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                               kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  paint_background();
  g_signal_connect(window_, "delete-event", G_CALLBACK(&Window::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Window*>(self)->window_ = nullptr;
                     runtime::exit_process(0);
                   }),
                   this);
  if (w.zoom_hotkeys_enabled) g_signal_connect(view, "key-press-event", G_CALLBACK(&Window::key_press), this);
  if (w.drag_drop_enabled) setup_drag_drop();
  gtk_widget_show_all(window_);
  if (w.focus) gtk_window_present(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gdk_display_flush(gtk_widget_get_display(window_));
}

bool Window::dark() const {
  if (scheme_ == SavedScheme::dark) return true;
  if (scheme_ == SavedScheme::light) return false;
  return initial_dark_;
}

void Window::set_scheme(SavedScheme scheme) {
  scheme_ = scheme;
  if (state_file_) save_scheme(*state_file_, scheme);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark() ? TRUE : FALSE, nullptr);
  paint_background();
}

// The window and the web view show the page's background until the page paints its own, so a
// start (or a reload) never flashes another colour.
void Window::paint_background() {
  if (!window_ || !view_) return;
  const GdkRGBA colour = page_background(dark());
  webkit_web_view_set_background_color(view_.get(), &colour);
  if (!window_css_) {
    window_css_ = adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_css_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_autofree char* rgb = gdk_rgba_to_string(&colour);
  const std::string css = std::string("window { background-color: ") + rgb + "; }";
  gtk_css_provider_load_from_data(window_css_.get(), css.c_str(), -1, nullptr);
}

// The page's web process ended: the back end and its tasks run on, and the page is loaded again
// (it rebuilds from the task snapshot and tells the user once). The old page's listeners and
// queued frames go with it.
void Window::restore_page(WebKitWebProcessTerminationReason reason) {
  if (!setup_done_) return;
  auto now = std::chrono::steady_clock::now();
  while (!restores_.empty() && now - restores_.front() > std::chrono::minutes(1)) restores_.pop_front();
  if (restores_.size() >= kRestoresPerMinute) {
    std::fprintf(stderr,
                 "tessary: the page's web process ended (%s), the %zuth time within a minute; the page is not "
                 "loaded again\n",
                 termination_text(reason), restores_.size() + 1);
    std::fflush(stderr);
    return;
  }
  restores_.push_back(now);
  std::fprintf(stderr, "tessary: the page's web process ended (%s); loading the page again\n",
               termination_text(reason));
  std::fflush(stderr);
  app_->unlisten_all();
  bridge_.page_lost();
  webkit_web_view_load_uri(view_.get(), kRestoredPageUrl);
}

// --- window ---------------------------------------------------------------------------------

gboolean Window::delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* s = static_cast<Window*>(self);
  // The page decides: it destroys the window when it agrees.
  if (s->setup_done_ && s->app_->has_listener("window-close-requested")) {
    s->app_->emit("window-close-requested", "null");
    return TRUE;
  }
  return FALSE;
}

void Window::zoom(int direction) {
  webkit_web_view_set_zoom_level(view_.get(), next_zoom(webkit_web_view_get_zoom_level(view_.get()), direction));
}

gboolean Window::key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* s = static_cast<Window*>(self);
  GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      s->zoom(1);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      s->zoom(-1);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      if (mods & GDK_SHIFT_MASK) return FALSE;
      s->zoom(0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean Window::scroll_event(GtkWidget*, GdkEventScroll* event, gpointer self) {
  auto* s = static_cast<Window*>(self);
  if (!s->context_.window.zoom_hotkeys_enabled) return FALSE;
  GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_CONTROL_MASK) return FALSE;
  if (event->direction == GDK_SCROLL_UP) s->zoom(1);
  else if (event->direction == GDK_SCROLL_DOWN) s->zoom(-1);
  else if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0) s->zoom(event->delta_y < 0 ? 1 : -1);
  else return FALSE;
  return TRUE;
}

// --- drag and drop: files reach the page as "window-drag-drop" events, never the view ---------

void Window::setup_drag_drop() {
  gtk_drag_dest_unset(GTK_WIDGET(view_.get()));
  static const GtkTargetEntry targets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window_, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window_, "drag-motion", G_CALLBACK(&Window::drag_motion), this);
  g_signal_connect(window_, "drag-leave", G_CALLBACK(&Window::drag_leave), this);
  g_signal_connect(window_, "drag-drop", G_CALLBACK(&Window::drag_drop), this);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(&Window::drag_data_received), this);
}

void Window::emit_drag(const char* type) {
  json::Array paths;
  for (const auto& p : drag_.paths) paths.emplace_back(p);
  app_->emit("window-drag-drop",
             json::to_string(json::object({{"type", type},
                                           {"paths", json::Value(std::move(paths))},
                                           {"position", json::object({{"x", drag_.x}, {"y", drag_.y}})}})));
}

gboolean Window::drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  auto* s = static_cast<Window*>(self);
  s->drag_.leave_pending = false;
  bool moved = x != s->drag_.x || y != s->drag_.y;
  s->drag_.x = x;
  s->drag_.y = y;
  if (!s->drag_.active) {
    s->drag_.active = true;
    s->drag_.dropping = false;
    s->drag_.paths.clear();
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (moved) {
    s->emit_drag("over");
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK sends a leave before every drop: the leave counts only when no drop follows.
void Window::drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* s = static_cast<Window*>(self);
  s->drag_.leave_pending = true;
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto* s = static_cast<Window*>(self);
        if (s->drag_.leave_pending && !s->drag_.dropping && s->drag_.active) {
          s->drag_.paths.clear();
          s->emit_drag("leave");
          s->drag_ = DragState{};
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean Window::drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  auto* s = static_cast<Window*>(self);
  s->drag_.dropping = true;
  s->drag_.x = x;
  s->drag_.y = y;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void Window::drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                guint time, gpointer self) {
  auto* s = static_cast<Window*>(self);
  std::vector<std::string> paths;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    g_autofree gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) paths.emplace_back(path);
  }
  s->drag_.paths = std::move(paths);
  if (s->drag_.dropping) {
    s->emit_drag("drop");
    gtk_drag_finish(context, TRUE, FALSE, time);
    s->drag_ = DragState{};
  } else {
    s->emit_drag("enter");
  }
}

// --- automation -----------------------------------------------------------------------------

void Window::automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* s = static_cast<Window*>(self);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->context_.product_name.c_str());
  webkit_application_info_set_version(info, s->context_.version.major, s->context_.version.minor,
                                      s->context_.version.patch);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     // A session may ask before the loop's first turn created the window.
                     auto* s = static_cast<Window*>(self);
                     s->create_window();
                     return s->view_.get();
                   }),
                   self);
}

}  // namespace tessary::webkit
