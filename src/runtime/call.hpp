#pragma once
// Reading a command's values from its invocation, and the failure a command answers with.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/json/codec.hpp"
#include "runtime/app.hpp"

namespace tessary::runtime {

// A command body's failure: `what()` is the final text the page shows.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument that could not be read; `what()` is the whole failure text.
class ArgFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Call {
 public:
  explicit Call(Invocation& inv) : inv_(inv) {}

  const std::string& name() const { return inv_.name; }
  const AppHandle& app() const { return inv_.app; }

  // A required JSON argument.
  template <class T>
  T arg(std::string_view key) const {
    return read_with(key, [](const json::Value& v) { return json::read<T>(v); });
  }

  // An optional JSON argument: absent or null gives nothing.
  template <class T>
  std::optional<T> optional_arg(std::string_view key) const {
    if (inv_.args) {
      const json::Value* v = inv_.args->find(key);
      if (!v || v->is_null()) return std::nullopt;
    }
    return arg<T>(key);
  }

  // A required argument read by a reader of its own (it throws json::ReadError with the detail).
  template <class Reader>
  auto read_with(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const json::Value&>())) {
    if (!inv_.args)
      fail(key,
           fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name(), key));
    const json::Value* v = inv_.args->find(key);
    if (!v) fail(key, fmt::format("command {} missing required key {}", name(), key));
    try {
      return reader(*v);
    } catch (const json::ReadError& e) {
      fail(key, e.what());
    }
  }

  // Shared state registered by the set-up hook.
  template <class T>
  std::shared_ptr<T> state(std::string_view key) const {
    auto s = inv_.app->try_state<T>();
    if (!s)
      throw ArgFailure(
          fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                      "before using this command",
                      key, name()));
    return s;
  }

 private:
  [[noreturn]] void fail(std::string_view key, std::string_view detail) const {
    throw ArgFailure(fmt::format("invalid args `{}` for command `{}`: {}", key, name(), detail));
  }
  Invocation& inv_;
};

// The compact JSON answer of a value.
template <class T>
std::string answer(const T& v) {
  return json::to_json(v);
}
inline std::string answer_null() { return "null"; }

}  // namespace tessary::runtime
