#pragma once
// The dependencies page's report: for each of the nine tools, whether it can be used, where it
// comes from, its version, its health and how to install it.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/deps/tool_name.hpp"
#include "runtime/app.hpp"
#include "base/json/codec.hpp"

namespace tessary::deps {

struct DependencyStatus {
  ToolName tool = ToolName::bbdown;
  std::string label;
  bool available = false;
  bool managed_available = false;
  bool system_available = false;
  std::optional<std::string> source;  // "managed" or "system"
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool health_check_failed = false;
  std::optional<std::string> health_check_error;
  std::optional<std::string> install_command;
  std::string install_shell = "sh";
  bool required = false;
  std::optional<std::string> install_hint;
};
TESSARY_JSON_RECORD(DependencyStatus, tool, label, available, managed_available, system_available, source, path,
                    version, health_check_failed, health_check_error, install_command, install_shell, required,
                    install_hint)

// The nine records in tool order; one tool after the other, nothing in parallel. Never fails.
// A tool without an install command carries the reason in `install_hint` when one is known.
boost::asio::awaitable<std::vector<DependencyStatus>> dependency_status(runtime::AppHandle app);

}  // namespace tessary::deps
