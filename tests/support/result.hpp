#pragma once
// A Result as tests compare it.
#include <optional>
#include <string>

namespace tessary::testing {

// The failure's text, none on success.
template <class R>
std::optional<std::string> failure_text(const R& result) {
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace tessary::testing
