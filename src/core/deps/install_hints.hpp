#pragma once
// The command that installs a tool system-wide, shown by the dependency status.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/deps/tool_name.hpp"

namespace tessary::deps {

// The winget command of every tool but musicdl and ffprobe; none for those two.
std::optional<std::string> winget_install_command(ToolName tool);

// The install command of a tool given its resolved copy and whether musicdl's import check
// failed. musicdl: a pipx script that installs it afresh, or, after a failed check, reinstalls the
// pipx environment that holds it (none when there is no copy or its environment is not known).
boost::asio::awaitable<std::optional<std::string>> install_hints(ToolName tool,
                                                                 std::optional<std::filesystem::path> resolved,
                                                                 bool health_check_failed);

}  // namespace tessary::deps
