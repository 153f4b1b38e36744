#include "app/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "shell/core/builtins.hpp"

namespace tessary::app {

namespace asio = boost::asio;

void CommandTable::add_sync(std::string name, SyncBody body) {
  size_t n = name.size();
  if (by_length_.size() <= n) by_length_.resize(n + 1);
  by_length_[n].push_back(Command{std::move(name), std::move(body), {}});
}

void CommandTable::add_async(std::string name, AsyncBody body) {
  size_t n = name.size();
  if (by_length_.size() <= n) by_length_.resize(n + 1);
  by_length_[n].push_back(Command{std::move(name), {}, std::move(body)});
}

const Command* CommandTable::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (const auto& c : by_length_[name.size()])
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& bucket : by_length_)
    for (const auto& c : bucket) out.push_back(c.name);
  return out;
}

namespace {

Outcome failure_of(const std::exception& e) { return Outcome::failure_text(e.what()); }

asio::awaitable<void> run_async(const Command* cmd, Invocation inv) {
  Outcome outcome;
  try {
    Call call(inv);
    outcome = Outcome::success(co_await cmd->async(call));
  } catch (const std::exception& e) {
    outcome = failure_of(e);
  } catch (...) {
    outcome = Outcome::failure_text("internal error");
  }
  inv.respond(std::move(outcome));
}

}  // namespace

bool dispatch_command(Invocation& inv) {
  const Command* cmd = command_table().find(inv.name);
  if (!cmd) return false;
  if (cmd->sync) {
    Outcome outcome;
    try {
      Call call(inv);
      outcome = Outcome::success(cmd->sync(call));
    } catch (const std::exception& e) {
      outcome = failure_of(e);
    } catch (...) {
      outcome = Outcome::failure_text("internal error");
    }
    inv.respond(std::move(outcome));
    return true;
  }
  auto& runtime = inv.app->runtime();
  asio::co_spawn(runtime, run_async(cmd, std::move(inv)), asio::detached);
  return true;
}

void handle_call(const shell::Builtins& builtins, Invocation inv) {
  if (builtins.handle(inv)) return;
  if (dispatch_command(inv)) return;
  inv.respond(Outcome::failure_text("Command " + inv.name + " not found"));
}

}  // namespace tessary::app
