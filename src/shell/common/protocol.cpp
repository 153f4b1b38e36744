/*
 * Wraps call outcomes in the reply envelope and registers the opener built-ins. Each opener
 * handler reads its argument, answers a bad one itself, and otherwise passes the opener a callback
 * that turns the result into the call's outcome, so the reply comes when the opener reports done.
 */
#include "shell/common/protocol.hpp"

#include <utility>

#include "runtime/acl.hpp"

namespace tessary::shell {

std::string_view reply_envelope_opening(const runtime::Outcome& outcome) {
  // The HTTP host computes its content length as this text, the JSON and one closing brace, so a
  // change to the envelope must reach both senders.
  return outcome.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
}

std::string reply_envelope(const runtime::Outcome& outcome) {
  const auto opening = reply_envelope_opening(outcome);
  std::string out;
  out.reserve(opening.size() + outcome.json.size() + 1);
  out += opening;
  out += outcome.json;
  out += '}';
  return out;
}

namespace {

platform::Opener::Done responder(runtime::Responder respond) {
  // The callback owns its responder, so it can outlive the invocation it came from.
  return [respond = std::move(respond)](util::Result<> opened) {
    respond(opened ? runtime::Outcome::success("null") : runtime::Outcome::failure_text(opened.error()));
  };
}

}  // namespace

void add_opener_builtins(runtime::Builtins& builtins, std::function<platform::Opener&()> opener) {
  auto one = [opener](std::string command, std::string key,
                      void (platform::Opener::*method)(const std::string&, platform::Opener::Done)) {
    // Everything is captured by value because the handler outlives this function.
    return [opener, command, key, method](runtime::Invocation& inv) {
      auto arg = runtime::builtin_string_arg(inv, key);
      if (!arg)
        return inv.respond(runtime::Outcome::failure_text("invalid args `" + key + "` for command `" + command + "`"));
      // Runs before the opener is fetched, so a refused address never reaches it.
      if (command == "open_url" && !runtime::opener_url_in_scope(*arg))
        return inv.respond(runtime::Outcome::failure_text("Not allowed to open url " + *arg));
      (opener().*method)(*arg, responder(inv.respond));
    };
  };
  builtins.add("plugin:opener|open_url", one("open_url", "url", &platform::Opener::open_url));
  builtins.add("plugin:opener|open_path", one("open_path", "path", &platform::Opener::open_path));
  builtins.add("plugin:opener|reveal_item_in_dir", [opener](runtime::Invocation& inv) {
    auto paths = runtime::builtin_string_list_arg(inv, "paths");
    if (!paths)
      return inv.respond(runtime::Outcome::failure_text("invalid args `paths` for command `reveal_item_in_dir`"));
    opener().reveal_items_in_dir(*paths, responder(inv.respond));
  });
}

}  // namespace tessary::shell
