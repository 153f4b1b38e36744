#include "core/deps/installation.hpp"

#include "base/util/fs.hpp"

namespace tessary::json {

deps::ExecutableMap Codec<deps::ExecutableMap, void>::read(const Value& v) {
  if (!v.is_object()) invalid_type(v, "a map");
  deps::ExecutableMap out;
  for (const auto& m : v.as_object()) out[Codec<deps::ToolName>::from_name(m.key)] = Codec<std::string>::read(m.value);
  return out;
}

void Codec<deps::ExecutableMap, void>::write(std::string& out, const deps::ExecutableMap& m) {
  out += '{';
  bool first = true;
  for (const auto& [tool, path] : m) {
    if (!first) out += ',';
    first = false;
    write_string(out, deps::tool_json_name(tool));
    out += ':';
    write_string(out, path);
  }
  out += '}';
}

}  // namespace tessary::json

namespace tessary::deps {

std::optional<ManagedDependency> parse_installation_record(std::string_view text) {
  try {
    json::Value v = json::parse(text);
    if (!v.is_object()) return std::nullopt;
    return json::read<ManagedDependency>(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<ManagedDependency> read_installation_record(const std::filesystem::path& folder) {
  auto text = util::read_file(folder / kInstallationFile);
  if (!text) return std::nullopt;
  return parse_installation_record(*text);
}

std::string installation_record_text(const ManagedDependency& record) { return json::to_json_pretty(record); }

util::Result<> write_installation_record(const std::filesystem::path& folder, const ManagedDependency& record) {
  return util::replace_file_atomically(folder / kInstallationFile, folder / ".installation.json.tmp",
                                       installation_record_text(record), 0644);
}

}  // namespace tessary::deps
