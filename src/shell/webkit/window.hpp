#pragma once
// The window "main": a GTK window holding the WebKitGTK view of our pages, its web context, zoom
// keys, file drops, WebDriver sessions (with --automation) and the view's web process, which is
// started again with the page when it ends.
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/opener.hpp"
#include "runtime/app.hpp"
#include "shell/webkit/app_context.hpp"
#include "shell/webkit/owners.hpp"
#include "shell/webkit/page_bridge.hpp"
#include "shell/webkit/window_theme.hpp"

namespace tessary::webkit {

class Window {
 public:
  Window(bool automation, PageBridge& bridge) : automation_(automation), bridge_(bridge) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void set_app(runtime::AppHandle app) { app_ = std::move(app); }

  // The toolkit, the web context and the content manager; throws when GTK cannot start.
  void build(AppContext context);
  // Shows the window, runs the set-up hook, loads the page, and runs the event loop.
  void run_loop();

  const AppContext& context() const { return context_; }
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_.get(); }
  // The scheme the page chose: kept for the next start, and painted until the page paints.
  void set_scheme(SavedScheme scheme);
  platform::Opener& opener() { return *opener_; }

 private:
  void ready();
  void create_window();
  void setup_drag_drop();
  void emit_drag(const char* type);
  void zoom(int direction);
  bool dark() const;
  void paint_background();
  void restore_page(WebKitWebProcessTerminationReason reason);

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean scroll_event(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                 guint time, gpointer self);
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

  struct DragState {
    bool active = false;
    bool dropping = false;
    bool leave_pending = false;
    int x = 0, y = 0;
    std::vector<std::string> paths;
  };

  bool automation_;
  PageBridge& bridge_;
  runtime::AppHandle app_;
  AppContext context_;
  std::unique_ptr<platform::Opener> opener_;
  gboolean initial_dark_ = FALSE;  // the desktop's preference
  SavedScheme scheme_ = SavedScheme::system;
  std::optional<std::filesystem::path> state_file_;
  bool setup_done_ = false;
  std::optional<mode_t> startup_umask_;                         // the user's umask while the web view starts
  std::deque<std::chrono::steady_clock::time_point> restores_;  // recent loads after a lost page

  // The program holds these to its end; the toplevel window itself belongs to GTK.
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  GObjectPtr<GtkCssProvider> window_css_;
  GtkWidget* window_ = nullptr;

  DragState drag_;
};

}  // namespace tessary::webkit
