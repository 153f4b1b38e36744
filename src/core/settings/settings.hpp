#pragma once
// The user's settings, `settings.json` in the application-data folder. Never cached: every reader
// loads the file afresh.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n/language.hpp"
#include "core/i18n/locale.hpp"
#include "core/i18n/messages.hpp"
#include "base/json/codec.hpp"
#include "base/util/result.hpp"

namespace tessary::i18n {
TESSARY_JSON_ENUM(LanguageChoice, {LanguageChoice::auto_, "auto"}, {LanguageChoice::zh, "zh"},
                  {LanguageChoice::en, "en"})
}  // namespace tessary::i18n

namespace tessary::settings {

using i18n::LanguageChoice;

enum class DependencyPreference { system, managed };

struct CookieFileSetting {
  std::string alias;
  std::string path;
};
TESSARY_JSON_RECORD(CookieFileSetting, alias, path)

struct AppSettings {
  std::optional<std::string> default_output_directory;
  DependencyPreference dependency_preference = DependencyPreference::managed;
  std::optional<std::string> proxy;
  LanguageChoice language = LanguageChoice::auto_;
  std::vector<CookieFileSetting> cookie_files;
};
TESSARY_JSON_RECORD(AppSettings, default_output_directory, dependency_preference, proxy, language, cookie_files)
TESSARY_JSON_DEFAULTS(AppSettings, "dependencyPreference", "proxy", "language", "cookieFiles")

// What the general settings page sends.
struct GeneralSettingsDraft {
  std::optional<std::string> default_output_directory;
  std::optional<std::string> proxy;
  std::vector<CookieFileSetting> cookie_files;
};
TESSARY_JSON_RECORD(GeneralSettingsDraft, default_output_directory, proxy, cookie_files)

inline constexpr const char* kSettingsFile = "settings.json";

// The application-data folder, created (mode 0700) when missing; the error text otherwise.
util::Result<std::filesystem::path> app_data_dir();

AppSettings load_settings();
// Fails with the OS error text (or "unknown path").
util::Result<> save_settings(const AppSettings& settings);
// Removes the temporary files of a save that a crash cut short (they may hold the proxy). Start-up
// only, before any save can run; errors are ignored.
void remove_save_leftovers(const std::filesystem::path& data_dir);
// Downloads/Tessary, created when missing; "unknown path" or the OS error text on failure.
util::Result<std::string> default_output_dir();

// The settings file as written: pretty, two-space indentation, no final line break.
std::string settings_file_text(const AppSettings& settings);

}  // namespace tessary::settings

namespace tessary::json {
// "system" gives system; any other name gives managed.
template <>
struct Codec<settings::DependencyPreference, void> {
  static settings::DependencyPreference read(const Value& v);
  static void write(std::string& out, settings::DependencyPreference p);
};
}  // namespace tessary::json
