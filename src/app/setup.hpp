#pragma once
// The set-up hook: prepares the folders and files, applies the language, opens the task store,
// starts the task engine and registers the shared state.
#include <optional>
#include <string>

#include "runtime/app.hpp"

namespace tessary::app {

// Nothing on success, else the error text that ends start-up.
std::optional<std::string> setup(const runtime::AppHandle& app);

}  // namespace tessary::app
