#pragma once
// The installation record `installation.json` that a managed copy's folder holds.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/util/result.hpp"
#include "core/deps/tool_name.hpp"

namespace tessary::deps {

// Tool to the path of its executable relative to the managed folder, in tool order.
using ExecutableMap = std::map<ToolName, std::string>;

struct ManagedDependency {
  std::string version;
  std::string file_name;
  std::string sha256;
  ExecutableMap executables;
};

inline constexpr const char* kInstallationFile = "installation.json";

// The record in `folder`; none when the file is missing, unreadable, not one JSON object with
// the four keys once each (other keys ignored), or followed by anything but white space.
std::optional<ManagedDependency> read_installation_record(const std::filesystem::path& folder);
// The same from the file's text.
std::optional<ManagedDependency> parse_installation_record(std::string_view text);

// The file's text: pretty-printed with two-space indentation, no line feed at the end.
std::string installation_record_text(const ManagedDependency& record);
// Writes `installation.json` into `folder` (replacing it); the system's error text on failure.
util::Result<> write_installation_record(const std::filesystem::path& folder, const ManagedDependency& record);

}  // namespace tessary::deps

namespace tessary::json {
template <>
struct Codec<deps::ExecutableMap, void> {
  static deps::ExecutableMap read(const Value& v);
  static void write(std::string& out, const deps::ExecutableMap& m);
};
}  // namespace tessary::json

namespace tessary::deps {
TESSARY_JSON_RECORD(ManagedDependency, version, file_name, sha256, executables)
}  // namespace tessary::deps
