#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessary::platform {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

std::optional<fs::path> home_dir() {
  if (auto h = absolute_env("HOME")) return h;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return p;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> local_app_data_dir() {
  if (auto p = absolute_env("XDG_CACHE_HOME")) return p;
  if (auto h = home_dir()) return *h / ".cache";
  return std::nullopt;
}

std::optional<fs::path> downloads_dir() {
  auto home = home_dir();
  fs::path config;
  if (auto c = absolute_env("XDG_CONFIG_HOME")) config = *c;
  else if (home) config = *home / ".config";
  if (!config.empty()) {
    // Lines like: XDG_DOWNLOAD_DIR="$HOME/Downloads"
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOWNLOAD_DIR=";
      if (line.rfind(key, 0) != 0) continue;
      std::string value = line.substr(key.size());
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (value.rfind("$HOME", 0) == 0) {
        if (!home) break;
        value = home->string() + value.substr(5);
      }
      if (!value.empty() && value.front() == '/') return fs::path(value);
      break;
    }
  }
  if (home) return *home / "Downloads";
  return std::nullopt;
}

std::optional<fs::path> resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tessary::platform
