#include "app/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/json/value.hpp"
#include "core/redaction/redaction.hpp"
#include "runtime/builtins.hpp"

namespace tessary::app {

namespace asio = boost::asio;

namespace {

void keep_secret(std::vector<std::string>& out, std::string_view value) {
  if (value.size() >= 4) out.emplace_back(value);
}

// The texts of a call's arguments that masking hides: everything a member named as a secret (file
// and folder names aside) holds, at any depth, the entry after an option named as a secret in a
// list, and what redact_text hides in any other text.
void collect_secret_texts(const json::Value& v, bool whole, std::vector<std::string>& out) {
  if (v.is_string()) {
    if (whole) return keep_secret(out, v.as_string());
    for (auto& hidden : redaction::hidden_values({v.as_string()}, {redaction::redact_text(v.as_string())}))
      keep_secret(out, hidden);
  } else if (v.is_array()) {
    bool next_whole = false;
    for (const auto& entry : v.as_array()) {
      collect_secret_texts(entry, whole || next_whole, out);
      next_whole =
          entry.is_string() && entry.as_string().starts_with("-") && redaction::is_secret_name(entry.as_string());
    }
  } else if (v.is_object()) {
    for (const auto& m : v.as_object())
      collect_secret_texts(m.value, whole || (redaction::is_secret_name(m.key) && !redaction::names_a_location(m.key)),
                           out);
  }
}

// A failure text never echoes a secret of the call's arguments (also quoted or encoded), nor a
// URL's credentials or secret query values.
std::string masked_failure(std::string_view text, const std::optional<json::Value>& args) {
  std::vector<std::string> secrets;
  if (args) collect_secret_texts(*args, false, secrets);
  return redaction::redact_urls(redaction::mask_values(text, redaction::secret_forms(secrets)));
}

asio::awaitable<void> run_async(const runtime::Command* cmd, runtime::Invocation inv) {
  runtime::Outcome outcome;
  try {
    runtime::Call call(inv);
    outcome = runtime::Outcome::success(co_await cmd->async(call));
  } catch (const std::exception& e) {
    outcome = runtime::Outcome::failure_text(masked_failure(e.what(), inv.args));
  } catch (...) {
    outcome = runtime::Outcome::failure_text("internal error");
  }
  inv.respond(std::move(outcome));
}

}  // namespace

bool dispatch_command(runtime::Invocation& inv) {
  const runtime::Command* cmd = command_table().find(inv.name);
  if (!cmd) return false;
  if (cmd->sync) {
    runtime::Outcome outcome;
    try {
      runtime::Call call(inv);
      outcome = runtime::Outcome::success(cmd->sync(call));
    } catch (const std::exception& e) {
      outcome = runtime::Outcome::failure_text(masked_failure(e.what(), inv.args));
    } catch (...) {
      outcome = runtime::Outcome::failure_text("internal error");
    }
    inv.respond(std::move(outcome));
    return true;
  }
  auto& runtime = inv.app->runtime();
  asio::co_spawn(runtime, run_async(cmd, std::move(inv)), asio::detached);
  return true;
}

void handle_call(const runtime::Builtins& builtins, runtime::Invocation inv) {
  if (builtins.handle(inv)) return;
  if (dispatch_command(inv)) return;
  inv.respond(runtime::Outcome::failure_text("Command " + inv.name + " not found"));
}

}  // namespace tessary::app
