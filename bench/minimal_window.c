/* The baseline of the window benchmarks: a minimal WebKitGTK window on one static page, with the
 * web-view settings the program uses (data and cache folders, cache model, settings, the CPU
 * rendering choice where only software GL exists) and WebDriver automation under --automation.
 *   bench_minimal_window [--automation] <page.html> */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;

static gboolean software_gl_only(void) {
  const char* forced = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced && *forced && strcmp(forced, "0") != 0 && strcmp(forced, "false") != 0) return TRUE;
  GDir* dir = g_dir_open("/dev/dri", 0, NULL);
  if (!dir) return TRUE;
  gboolean software = TRUE;
  for (const char* name; software && (name = g_dir_read_name(dir));) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    g_autofree char* path = g_build_filename("/dev/dri", name, NULL);
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      software = FALSE;
    }
  }
  g_dir_close(dir);
  return software;
}

static WebKitWebView* create_web_view(WebKitAutomationSession* session, gpointer data) {
  (void)session;
  (void)data;
  return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Tessary");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = argc > 2 && strcmp(argv[1], "--automation") == 0;
  const char* page = argv[argc - 1];
  if (argc < 2) return 2;
  if (g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == NULL && software_gl_only())
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", TRUE);
  gtk_init(&argc, &argv);

  g_autofree char* base = g_build_filename(g_get_user_data_dir(), "minimal-window", NULL);
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), "minimal-window", NULL);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", base, "base-cache-directory", cache, NULL);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "is-controlled-by-automation", automation, NULL));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tessary");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);

  g_autofree char* uri = g_filename_to_uri(page, NULL, NULL);
  webkit_web_view_load_uri(view, uri);
  gtk_main();
  return 0;
}
