#pragma once
// A value, or the failure that stands in its place: what kind of failure, and its final text.
//
//   Result<Version> v = parse_version(text);
//   if (!v) return fail(v.error());        // the text, as the page shows it
//   use(*v);
//
// A failure that callers tell apart further has its own kind enum and fields (see FailureLike).
// Every Result is [[nodiscard]]: a failure is handled, handed on, or dropped with a comment that
// says why it may be.
#include <cassert>
#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tessary::util {

enum class FailureKind {
  failed,   // nothing a caller tells apart
  invalid,  // the input is wrong: an argument, a form, a file's content
  missing,  // what was asked for is not there
  os,       // the system refused; the text carries its reason
  network,  // a transfer or a server failed
};

struct Failure {
  FailureKind kind = FailureKind::failed;
  std::string text;
};

inline Failure failure(std::string text, FailureKind kind = FailureKind::failed) { return {kind, std::move(text)}; }

// A failure type other than Failure (an HTTP failure with its status, say) has the same two
// members: `kind` and `text`.
template <class E>
concept FailureLike = requires(const E& e) {
  e.kind;
  { e.text } -> std::convertible_to<const std::string&>;
};

template <class T = void, FailureLike E = Failure>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using failure_type = E;

  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(E failure) : held_(std::in_place_index<1>, std::move(failure)) {}
  static Result fail(std::string text, FailureKind kind = FailureKind::failed) requires std::same_as<E, Failure> {
    return Result(Failure{kind, std::move(text)});
  }

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(held_); }
  const T& value() const& { return std::get<0>(held_); }
  T&& value() && { return std::get<0>(std::move(held_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The value, or `other` in place of a failure.
  template <class U>
  T value_or(U&& other) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(other));
  }

  const E& failure() const& { return std::get<1>(held_); }
  E&& failure() && { return std::get<1>(std::move(held_)); }
  const std::string& error() const { return failure().text; }
  auto kind() const { return failure().kind; }

 private:
  std::variant<T, E> held_;
};

// Success without a value, or a failure.
template <FailureLike E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using failure_type = E;

  Result() = default;
  Result(E failure) : failure_(std::move(failure)) {}
  static Result fail(std::string text, FailureKind kind = FailureKind::failed) requires std::same_as<E, Failure> {
    return Result(Failure{kind, std::move(text)});
  }

  bool ok() const { return !failure_; }
  explicit operator bool() const { return ok(); }

  const E& failure() const& { return failure_.value(); }
  E&& failure() && { return std::move(failure_).value(); }
  const std::string& error() const { return failure().text; }
  auto kind() const { return failure().kind; }

 private:
  std::optional<E> failure_;
};

}  // namespace tessary::util
