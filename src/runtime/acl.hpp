#pragma once
// The permission list of the window "main": the shell built-ins and plugin commands the page may
// call. Keys are "plugin:<interface>|<command>". The application's own commands are not subject
// to it.
#include <span>
#include <string_view>

namespace tessary::runtime {

std::span<const std::string_view> allowed_command_keys();
bool command_allowed(std::string_view key);

// Scopes: `open_url` admits mailto:, tel:, http:// and https:// addresses; `open_path` any path.
bool opener_url_in_scope(std::string_view url);

}  // namespace tessary::runtime
