#include "shell/webkit/window_theme.hpp"

#include <gio/gio.h>

#include <string>
#include <system_error>

#include "base/json/value.hpp"
#include "base/util/fs.hpp"

namespace tessary::webkit {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxStateBytes = 4096;
// A portal that does not answer within this is taken as absent: the window must not wait.
constexpr int kPortalTimeoutMs = 300;

const char* scheme_text(SavedScheme scheme) {
  switch (scheme) {
    case SavedScheme::light:
      return "light";
    case SavedScheme::dark:
      return "dark";
    default:
      return "system";
  }
}

}  // namespace

SavedScheme read_saved_scheme(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kMaxStateBytes) return SavedScheme::system;
  auto text = util::read_file(file);
  if (!text) return SavedScheme::system;
  try {
    const json::Value state = json::parse(*text);
    const json::Value* scheme = state.is_object() ? state.find("colorScheme") : nullptr;
    if (scheme && scheme->is_string()) {
      if (scheme->as_string() == "dark") return SavedScheme::dark;
      if (scheme->as_string() == "light") return SavedScheme::light;
    }
  } catch (const std::exception&) {
  }
  return SavedScheme::system;
}

void save_scheme(const fs::path& file, SavedScheme scheme) {
  if (read_saved_scheme(file) == scheme && fs::exists(file)) return;
  const std::string text = json::to_string(json::object({{"colorScheme", scheme_text(scheme)}}));
  fs::path tmp = file;
  tmp += ".tmp";
  std::ignore = util::replace_file_atomically(file, tmp, text);
}

std::optional<bool> portal_prefers_dark() {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
  if (!reply) return std::nullopt;
  g_autoptr(GVariant) outer = nullptr;
  g_variant_get(reply, "(v)", &outer);
  // Read answers the value wrapped once more in a variant.
  g_autoptr(GVariant) value =
      g_variant_is_of_type(outer, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(outer) : g_variant_ref(outer);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(value)) {
    case 1:
      return true;  // prefer dark
    case 2:
      return false;  // prefer light
    default:
      return std::nullopt;  // no preference
  }
}

GdkRGBA page_background(bool dark) {
  // The page's "--background" in each scheme.
  return dark ? GdkRGBA{0x1d / 255.0, 0x1d / 255.0, 0x20 / 255.0, 1.0}
              : GdkRGBA{0xf5 / 255.0, 0xf5 / 255.0, 0xf7 / 255.0, 1.0};
}

}  // namespace tessary::webkit
