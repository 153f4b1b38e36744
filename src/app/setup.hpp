#pragma once
// The set-up hook: prepares the folders and files, applies the language, opens the task store,
// starts the task engine and registers the shared state.
#include "base/util/result.hpp"
#include "runtime/app.hpp"

namespace tessary::app {

// Fails with the text that ends start-up.
util::Result<> setup(const runtime::AppHandle& app);

}  // namespace tessary::app
