#include "shell/webkit/dialogs.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "shell/webkit/owners.hpp"

namespace tessary::webkit {

namespace {

using runtime::Invocation;
using runtime::Outcome;

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool multiple = false;
  bool directory = false;
  std::vector<Filter> filters;
};

struct BadArgs : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<std::string> opt_string(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) throw BadArgs("`" + std::string(key) + "` must be a string");
  return v->as_string();
}

bool opt_bool(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) throw BadArgs("`" + std::string(key) + "` must be a boolean");
  return v->as_bool();
}

FileOptions read_file_options(const Invocation& inv) {
  FileOptions o;
  if (!inv.args) throw BadArgs("expected a JSON object");
  const json::Value* options = inv.args->find("options");
  if (!options || options->is_null()) return o;
  if (!options->is_object()) throw BadArgs("`options` must be an object");
  o.title = opt_string(*options, "title");
  o.default_path = opt_string(*options, "defaultPath");
  o.multiple = opt_bool(*options, "multiple");
  o.directory = opt_bool(*options, "directory");
  if (const json::Value* filters = options->find("filters"); filters && !filters->is_null()) {
    if (!filters->is_array()) throw BadArgs("`filters` must be a list");
    for (const auto& f : filters->as_array()) {
      if (!f.is_object()) throw BadArgs("a filter must be an object");
      Filter filter;
      filter.name = opt_string(f, "name").value_or("");
      const json::Value* exts = f.find("extensions");
      if (!exts || !exts->is_array()) throw BadArgs("a filter needs a list `extensions`");
      for (const auto& e : exts->as_array()) {
        if (!e.is_string()) throw BadArgs("`extensions` must hold strings");
        filter.extensions.push_back(e.as_string());
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

// "mp4" -> "*.[mM][pP]4": extensions match in either case, as on Windows.
std::string extension_pattern(const std::string& ext) {
  if (ext == "*" || ext.empty()) return "*";
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string json_path(const char* path) {
  std::string out;
  json::write_string(out, path);
  return out;
}

// A chooser's call: the chooser's one reference goes with it, once the chooser has answered.
struct ChooserCall {
  runtime::Responder respond;
  bool multiple = false;
  GObjectPtr<GtkFileChooserNative> dialog;
};

void chooser_response(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(call->dialog.get());
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    if (call->multiple) {
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      answer = "[";
      bool first = true;
      for (GSList* it = files; it; it = it->next) {
        if (!first) answer += ',';
        first = false;
        answer += json_path(static_cast<const char*>(it->data));
      }
      answer += ']';
      g_slist_free_full(files, g_free);
    } else {
      g_autofree char* file = gtk_file_chooser_get_filename(chooser);
      if (file) answer = json_path(file);
    }
  }
  call->respond(Outcome::success(answer));
}

void run_chooser(Invocation& inv, GtkWindow* parent, bool save) {
  FileOptions o;
  try {
    o = read_file_options(inv);
  } catch (const BadArgs& e) {
    std::string cmd = save ? "save" : "open";
    return inv.respond(Outcome::failure_text("invalid args `options` for command `" + cmd + "`: " + e.what()));
  }
  GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = o.title.value_or(save ? "Save" : o.directory ? "Select Folder" : "Open");
  auto call = std::make_unique<ChooserCall>();
  call->dialog = adopt(gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr));
  GtkFileChooserNative* dialog = call->dialog.get();
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  bool multiple = !save && o.multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!o.directory || save) {
    for (const auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name = f.name;
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
      gtk_file_filter_set_name(filter, name.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  if (o.default_path && !o.default_path->empty()) {
    const std::string& p = *o.default_path;
    if (is_dir(p)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      std::filesystem::path fp(p);
      if (fp.has_parent_path() && is_dir(fp.parent_path().string()))
        gtk_file_chooser_set_current_folder(chooser, fp.parent_path().c_str());
      if (save && fp.has_filename()) gtk_file_chooser_set_current_name(chooser, fp.filename().c_str());
      else if (!save) gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  call->respond = inv.respond;
  call->multiple = multiple;
  g_signal_connect(dialog, "response", G_CALLBACK(chooser_response), call.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A message dialog's call, freed with the dialog (a dialog destroyed unanswered drops the
// responder, which then answers with a failure).
struct MessageCall {
  runtime::Responder respond;
};

void message_response(GtkDialog* dialog, gint, gpointer data) {
  static_cast<MessageCall*>(data)->respond(Outcome::success("null"));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void dialog_open(Invocation& inv, GtkWindow* parent) { run_chooser(inv, parent, false); }
void dialog_save(Invocation& inv, GtkWindow* parent) { run_chooser(inv, parent, true); }

void dialog_message(Invocation& inv, GtkWindow* parent) {
  std::optional<std::string> message, title, kind;
  try {
    if (!inv.args) throw BadArgs("expected a JSON object");
    message = opt_string(*inv.args, "message");
    title = opt_string(*inv.args, "title");
    kind = opt_string(*inv.args, "kind");
  } catch (const BadArgs& e) {
    return inv.respond(Outcome::failure_text(std::string("invalid args for command `message`: ") + e.what()));
  }
  if (!message) return inv.respond(Outcome::failure_text("invalid args `message` for command `message`: missing"));
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_OK, "%s", message->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.value_or("Tessary").c_str());
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(message_response), new MessageCall{inv.respond},
      [](gpointer data, GClosure*) { delete static_cast<MessageCall*>(data); }, static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

}  // namespace tessary::webkit
