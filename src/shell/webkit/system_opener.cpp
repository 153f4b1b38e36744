/*
 * Opens addresses and paths with the desktop's default handlers, and shows items in the file
 * manager. A path that should not be opened is revealed instead, and a reveal that gets no answer
 * over D-Bus ends by launching the first item's folder, so these routes can meet in launch_uri.
 * Checks that fail call Done before the method returns; other outcomes arrive later through GIO
 * callbacks. Each request's state travels through those callbacks as a heap object that the last
 * one frees.
 */
#include "shell/webkit/system_opener.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "base/util/fs.hpp"

namespace tessary::webkit {

namespace {

namespace fs = std::filesystem;
using Done = platform::Opener::Done;

std::string error_text(const GError* error) { return error ? error->message : "unknown error"; }

// A string GLib hands over, as a std::string (empty for none).
std::string take_string(char* text) {
  // GLib allocated the text, so g_free must release it, even when building the std::string throws.
  g_autofree char* owned = text;
  return owned ? owned : "";
}

// Carries one launch from launch_uri to launched, which takes ownership and deletes it; what is
// the name shown in an error message.
struct Launch {
  Done done;
  std::string what;
};

void launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return launch->done(util::Result<>());
  launch->done(
      util::failure(fmt::format("Failed to open {}: {}", launch->what, error_text(error)), util::FailureKind::os));
}

class SystemOpener final : public platform::Opener {
 public:
  explicit SystemOpener(GdkDisplay* display) : display_(display) {}

  void open_url(const std::string& url, Done done) override {
    // Only absolute URIs pass: "notes.txt" has no scheme and is refused as invalid without a
    // launch.
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
      return done(
          util::failure(fmt::format("Failed to open {}: not a valid address", url), util::FailureKind::invalid));
    launch_uri(url, url, std::move(done));
  }

  void open_path(const std::string& path, Done done) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      return done(util::failure(fmt::format("Failed to open path {}: {}", path, util::os_error_text(errno)),
                                util::FailureKind::os));
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    std::string type;
    g_autoptr(GFileInfo) info =
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    // The type stays empty when the query fails, and t belongs to info, so it is copied while info
    // is alive.
    if (const char* t = info ? g_file_info_get_content_type(info) : nullptr) {
      type = take_string(g_content_type_get_mime_type(t));
      if (type.empty()) type = t;
    }
    std::string uri = take_string(g_file_get_uri(file));
    if (platform::open_path_action(path, st.st_mode, type) == platform::OpenPathAction::reveal)
      return reveal_items_in_dir({path}, std::move(done));
    launch_uri(uri, path, std::move(done));
  }

  // Needs at least one path, as front() is read unchecked. One path that fails stat ends the whole
  // request, and nothing is shown for the others.
  void reveal_items_in_dir(const std::vector<std::string>& paths, Done done) override {
    auto reveal = std::make_unique<Reveal>();
    reveal->self = this;
    reveal->path = paths.front();
    reveal->done = std::move(done);
    for (const auto& path : paths) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0)
        return reveal->done(util::failure(fmt::format("Failed to reveal {}: {}", path, util::os_error_text(errno)),
                                          util::FailureKind::os));
      g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
      reveal->uris.push_back(take_string(g_file_get_uri(file)));
      // Without a file manager, the first item's folder is opened.
      if (reveal->folder_uri.empty()) {
        g_autoptr(GFile) parent = g_file_get_parent(file);
        reveal->folder_uri = take_string(g_file_get_uri(parent ? parent : file));
      }
    }
    // From here the callbacks own the Reveal. Its self pointer is not counted, so the opener must
    // outlive the request.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &SystemOpener::bus_ready, reveal.release());
  }

 private:
  struct Reveal {
    SystemOpener* self = nullptr;
    std::vector<std::string> uris;
    std::string folder_uri;
    std::string path;
    Done done;
  };

  void launch_uri(const std::string& uri, const std::string& what, Done done) {
    g_autoptr(GAppLaunchContext) context =
        display_ ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display_)) : nullptr;
    g_app_info_launch_default_for_uri_async(uri.c_str(), context, nullptr, launched, new Launch{std::move(done), what});
  }

  // Without a file manager on the session bus, the folder itself is opened.
  static void fall_back(Reveal* reveal) {
    std::unique_ptr<Reveal> owned(reveal);
    owned->self->launch_uri(owned->folder_uri, owned->path, std::move(owned->done));
  }

  static void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, nullptr);
    if (!bus) return fall_back(reveal);
    std::vector<const char*> uris;
    for (const auto& uri : reveal->uris) uris.push_back(uri.c_str());
    // The "^as" format reads a null-terminated array and copies its strings, so this local vector
    // may go once the call is made.
    uris.push_back(nullptr);
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris.data(), ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &SystemOpener::shown, reveal);
  }

  static void shown(GObject* source, GAsyncResult* result, gpointer data) {
    auto* reveal = static_cast<Reveal*>(data);
    g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // An error reply, an absent service and the ten-second timeout all end here, and the
    // fallback's result is what Done receives.
    if (!answer) return fall_back(reveal);
    std::unique_ptr<Reveal> owned(reveal);
    owned->done(util::Result<>());
  }

  GdkDisplay* display_;
};

}  // namespace

std::unique_ptr<platform::Opener> make_system_opener(GdkDisplay* display) {
  return std::make_unique<SystemOpener>(display);
}

}  // namespace tessary::webkit
