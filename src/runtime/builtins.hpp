#pragma once
// The shell's built-in commands (events, paths, window, dialogs, opener), called by their
// permission keys. The core answers events and paths; a face adds what needs its platform.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app.hpp"

namespace tessary::runtime {

using BuiltinHandler = std::function<void(Invocation&)>;  // answers through inv.respond

class Builtins {
 public:
  Builtins();  // with the core built-ins
  void add(std::string key, BuiltinHandler handler);
  // True when the name is a built-in key ("plugin:..." or, with test hooks, "test:..."); the call
  // has then been answered (refused, unsupported, or by its handler).
  bool handle(Invocation& inv) const;
  void enable_test_hooks() { test_hooks_ = true; }

 private:
  std::map<std::string, BuiltinHandler, std::less<>> handlers_;
  bool test_hooks_ = false;
};

// Reads a string member of a built-in's arguments, or nothing.
std::optional<std::string> builtin_string_arg(const Invocation& inv, std::string_view key);

// Reads a member that lists at least one non-empty string, or nothing.
std::optional<std::vector<std::string>> builtin_string_list_arg(const Invocation& inv, std::string_view key);

}  // namespace tessary::runtime
