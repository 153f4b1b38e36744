/*
 * Loads and saves the settings file and provides the folders for it and for downloads. Loading has
 * no error result: a missing folder, an unreadable file or text that does not parse gives the
 * default record. Saving does report failure, and it replaces the file by way of a temporary one
 * in the same folder.
 */
#include "core/settings/settings.hpp"

#include <system_error>

#include "base/util/fs.hpp"
#include "platform/folders.hpp"
#include "runtime/context.hpp"

namespace tessary::json {

// Takes a string or an object with one key and a null value, so "system" and {"system": null} both
// give system.
settings::DependencyPreference Codec<settings::DependencyPreference, void>::read(const Value& v) {
  using settings::DependencyPreference;
  auto from_name = [](std::string_view n) {
    return n == "system" ? DependencyPreference::system : DependencyPreference::managed;
  };
  if (v.is_string()) return from_name(v.as_string());
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) invalid_value(v, "map with a single key");
    if (!o.front().value.is_null()) invalid_type(o.front().value, "unit");
    return from_name(o.front().key);
  }
  invalid_type(v, "string or map");
}

void Codec<settings::DependencyPreference, void>::write(std::string& out, settings::DependencyPreference p) {
  out += p == settings::DependencyPreference::system ? "\"system\"" : "\"managed\"";
}

}  // namespace tessary::json

namespace tessary::settings {

namespace fs = std::filesystem;

util::Result<fs::path> app_data_dir() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return util::failure("unknown path", util::FailureKind::missing);
  fs::path dir = *roaming / std::string(runtime::kIdentifier);
  if (auto made = util::create_dirs(dir, 0700); !made) return std::move(made).failure();
  return dir;
}

namespace {
// Turns a parse error into nullopt, which load_settings answers with defaults and save_settings
// takes as the sign to copy the old text aside.
std::optional<AppSettings> parse_settings(const std::string& text) {
  try {
    return json::read_text<AppSettings>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

AppSettings load_settings() {
  auto dir = app_data_dir();
  if (!dir) return {};
  auto text = util::read_file(*dir / kSettingsFile);
  if (!text) return {};
  return parse_settings(*text).value_or(AppSettings{});
}

std::string settings_file_text(const AppSettings& settings) { return json::to_json_pretty(settings); }

util::Result<> save_settings(const AppSettings& settings) {
  auto dir = app_data_dir();
  if (!dir) return std::move(dir).failure();
  fs::path file = *dir / kSettingsFile;
  // A file that no longer parses is kept aside once before it is replaced; when it cannot be,
  // it is not replaced either.
  if (auto old = util::read_file(file); old && !parse_settings(*old))
    if (auto kept =
            util::replace_file_atomically(*dir / "settings.json.invalid", *dir / "settings.json.invalid.tmp", *old);
        !kept)
      return kept;
  // Reached when no old text could be read, when it parsed, or when its copy has been written.
  return util::replace_file_atomically(file, *dir / "settings.json.tmp", settings_file_text(settings));
}

void remove_save_leftovers(const fs::path& data_dir) {
  // These must stay the temporary names that save_settings uses.
  for (const char* name : {"settings.json.tmp", "settings.json.invalid.tmp"}) {
    std::error_code ec;
    // symlink_status does not follow links, so a link of that name is left alone, as is a folder.
    if (fs::is_regular_file(fs::symlink_status(data_dir / name, ec))) fs::remove(data_dir / name, ec);
  }
}

util::Result<std::string> default_output_dir() {
  auto downloads = platform::downloads_dir();
  if (!downloads) return util::failure("unknown path", util::FailureKind::missing);
  fs::path dir = *downloads / "Tessary";
  // Mode 0755 lets other users look into the folder, unlike the 0700 of the settings folder.
  if (auto made = util::create_dirs(dir, 0755); !made) return std::move(made).failure();
  return dir.string();
}

}  // namespace tessary::settings
