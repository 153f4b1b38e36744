#pragma once
// The colour scheme the page last chose, kept with the window's state in the application data
// folder, so that the next start paints the window and the web view in the page's background
// before the page has loaded.
#include <filesystem>
#include <optional>

#include <gtk/gtk.h>

namespace tessary::webkit {

enum class SavedScheme { light, dark, system };

// The scheme in `file` ("window-state.json"); system when the file is missing, too large or
// unreadable.
SavedScheme read_saved_scheme(const std::filesystem::path& file);
// Keeps `scheme` in `file`; a failure only costs the next start its first colours.
void save_scheme(const std::filesystem::path& file, SavedScheme scheme);

// The desktop's own dark-style preference from the settings portal ("color-scheme" of
// "org.freedesktop.appearance"), when a portal answers in time and states one.
std::optional<bool> portal_prefers_dark();

// The page's background colour in that scheme.
GdkRGBA page_background(bool dark);

}  // namespace tessary::webkit
