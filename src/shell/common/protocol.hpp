#pragma once
// What both faces share of the page's protocol: the reply envelope of a call and the opener
// built-ins with their argument checks.
#include <functional>
#include <string>
#include <string_view>

#include "platform/opener.hpp"
#include "runtime/app.hpp"
#include "runtime/builtins.hpp"

namespace tessary::shell {

// {"ok":true,"value":<json>} or {"ok":false,"error":<json>}.
std::string reply_envelope(const runtime::Outcome& outcome);
// The envelope's text before the outcome's JSON (the text after it is "}"), for a face that sends
// the three pieces where they lie.
std::string_view reply_envelope_opening(const runtime::Outcome& outcome);

// "plugin:opener|open_url", "plugin:opener|open_path" and "plugin:opener|reveal_item_in_dir":
// checks the arguments (an address out of scope is refused) and hands the rest to the opener
// that `opener` gives at the time of the call (a face may make its opener after its built-ins).
void add_opener_builtins(runtime::Builtins& builtins, std::function<platform::Opener&()> opener);

}  // namespace tessary::shell
