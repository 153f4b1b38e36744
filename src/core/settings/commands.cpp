/*
 * Registers the commands that read and change the settings. Each changing command loads the file
 * afresh, replaces only the fields it owns and writes the whole record back, so the other fields
 * keep their saved values. A failed save leaves as a thrown CommandFailure; otherwise the answer
 * is the record just written.
 */
#include "core/settings/commands.hpp"

#include <filesystem>

#include "core/settings/settings.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"

namespace tessary::settings {

namespace {

// Blank counts as not set: "  " gives nullopt and " /srv " gives "/srv".
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  std::string t = util::trim_unicode(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

AppSettings saved_or_fail(const AppSettings& s) {
  if (auto saved = save_settings(s); !saved) throw runtime::CommandFailure(saved.error());
  return s;
}

}  // namespace

void register_settings_commands(runtime::CommandTable& table) {
  table.add_sync("app_settings", [](runtime::Call&) { return runtime::answer(load_settings()); });

  table.add_sync("save_app_settings", [](runtime::Call& call) {
    auto draft = call.arg<GeneralSettingsDraft>("settings");
    AppSettings s = load_settings();
    s.default_output_directory = trimmed_or_absent(draft.default_output_directory);
    s.proxy = trimmed_or_absent(draft.proxy);
    // The draft carries the full list, so old entries are dropped instead of merged.
    s.cookie_files.clear();
    for (auto& c : draft.cookie_files)
      s.cookie_files.push_back({util::trim_unicode(c.alias), util::trim_unicode(c.path)});
    if (s.default_output_directory) {
      std::error_code ec;
      // A relative folder would depend on the folder the program was started in.
      const std::filesystem::path folder(*s.default_output_directory);
      // With `ec`, a folder that cannot be looked at counts as missing instead of throwing.
      // Nothing has been written yet, so a refusal leaves the file as it was.
      if (util::has_nul(*s.default_output_directory) || !folder.is_absolute() ||
          !std::filesystem::is_directory(folder, ec))
        throw runtime::CommandFailure(i18n::translate_message("backend.settings.invalid_output_directory"));
    }
    return runtime::answer(saved_or_fail(s));
  });

  table.add_sync("set_language", [](runtime::Call& call) {
    auto language = call.arg<LanguageChoice>("language");
    AppSettings s = load_settings();
    s.language = language;
    saved_or_fail(s);
    // Comes after the save: when that throws, this is not reached.
    i18n::apply_language(language);
    return runtime::answer(s);
  });

  table.add_sync("set_dependency_preference", [](runtime::Call& call) {
    auto preference = call.arg<DependencyPreference>("preference");
    AppSettings s = load_settings();
    s.dependency_preference = preference;
    return runtime::answer(saved_or_fail(s));
  });
}

}  // namespace tessary::settings
