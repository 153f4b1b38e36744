/*
 * Answers calls named by permission keys such as "plugin:path|join". The constructor fills a map
 * from key to handler, and a face may add more. handle() decides whether a name belongs here,
 * checks it against the permission list and passes the invocation to the handler found, which
 * reads its arguments and answers with JSON text through inv.respond. When handle() returns false
 * nothing has been answered, so the caller still owes the reply.
 */
#include "runtime/builtins.hpp"

#include <filesystem>

#include "platform/folders.hpp"
#include "runtime/acl.hpp"

namespace tessary::runtime {

std::optional<std::string> builtin_string_arg(const Invocation& inv, std::string_view key) {
  if (!inv.args) return std::nullopt;
  const json::Value* v = inv.args->find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::vector<std::string>> builtin_string_list_arg(const Invocation& inv, std::string_view key) {
  if (!inv.args) return std::nullopt;
  const json::Value* v = inv.args->find(key);
  if (!v || !v->is_array() || v->as_array().empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : v->as_array()) {
    // One bad item voids the whole list: ["a", ""] gives nothing, not ["a"].
    if (!item.is_string() || item.as_string().empty()) return std::nullopt;
    out.push_back(item.as_string());
  }
  return out;
}

namespace {

void listen(Invocation& inv) {
  auto event = builtin_string_arg(inv, "event");
  if (!event || event->empty()) return inv.respond(Outcome::failure_text("invalid args `event` for command `listen`"));
  std::uint64_t id = inv.app->listen(*event);
  inv.respond(Outcome::success(std::to_string(id)));
}

void unlisten(Invocation& inv) {
  const json::Value* id = inv.args ? inv.args->find("eventId") : nullptr;
  if (!id || id->kind() != json::Kind::uint)
    return inv.respond(Outcome::failure_text("invalid args `eventId` for command `unlisten`"));
  inv.app->unlisten(id->as_uint());
  inv.respond(Outcome::success("null"));
}

void resolve_directory(Invocation& inv) {
  auto directory = builtin_string_arg(inv, "directory");
  std::optional<std::filesystem::path> base;
  if (directory == "Download") base = platform::downloads_dir();
  else if (directory == "Home") base = platform::home_dir();
  else if (directory == "AppData") base = platform::roaming_app_data_dir();
  else if (directory == "AppLocalData") base = platform::local_app_data_dir();
  // No base means a missing or unknown name, or a folder the platform could not give.
  if (!base) return inv.respond(Outcome::failure_text("unknown path"));
  if (auto sub = builtin_string_arg(inv, "path"); sub && !sub->empty()) *base /= *sub;
  std::string out;
  json::write_string(out, base->string());
  inv.respond(Outcome::success(out));
}

void join(Invocation& inv) {
  const json::Value* paths = inv.args ? inv.args->find("paths") : nullptr;
  if (!paths || !paths->is_array())
    return inv.respond(Outcome::failure_text("invalid args `paths` for command `join`"));
  std::filesystem::path p;
  for (const auto& part : paths->as_array()) {
    if (!part.is_string()) return inv.respond(Outcome::failure_text("invalid args `paths` for command `join`"));
    // Empty parts are skipped because appending one adds a trailing separator ("a" then "" gives
    // "a/"). An absolute part replaces what came before it: "/a", "b", "/c" gives "/c".
    if (!part.as_string().empty()) p /= part.as_string();
  }
  std::string out;
  json::write_string(out, p.string());
  inv.respond(Outcome::success(out));
}

}  // namespace

Builtins::Builtins() {
  add("plugin:event|listen", listen);
  add("plugin:event|unlisten", unlisten);
  add("plugin:path|resolve_directory", resolve_directory);
  add("plugin:path|join", join);
}

// A key added again replaces its handler. No lock guards the map, so additions must be over before
// another thread calls handle().
void Builtins::add(std::string key, BuiltinHandler handler) { handlers_[std::move(key)] = std::move(handler); }

bool Builtins::handle(Invocation& inv) const {
  std::string_view name = inv.name;
  // With the hooks on, a "test:" name skips the permission list; with them off it is no built-in
  // and gives false.
  bool is_test = name.substr(0, 5) == "test:";
  if (name.substr(0, 7) != "plugin:" && !(is_test && test_hooks_)) return false;
  // Checked before the lookup, so a refused key gets this answer whether or not it has a handler.
  if (!is_test && !command_allowed(name)) {
    inv.respond(Outcome::failure_text("Command " + inv.name + " not allowed by ACL"));
    return true;
  }
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    inv.respond(Outcome::failure_text(inv.name + " is not supported on this platform"));
    return true;
  }
  // The handler may answer later from a copy of inv.respond.
  it->second(inv);
  return true;
}

}  // namespace tessary::runtime
