#ifdef TESSARY_WINDOW
// The desktop window under a private Xvfb: size, title and minimum, start-up failures, close.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/headless.hpp"
#include "base/util/fs.hpp"
#include "platform/graphics.hpp"
#include "x11_support.hpp"

extern char** environ;

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the `tessary` binary with its own environment; stderr goes to a file.
class Window {
 public:
  // `vars` set (or, when empty, remove) variables of the inherited environment.
  Window(const fs::path& home, std::optional<std::string> display, std::vector<std::string> args = {},
         const std::map<std::string, std::optional<std::string>>& vars = {}) {
    stderr_path_ = home / ("stderr-" + std::to_string(counter_++) + ".txt");
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const char* drop : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"})
      env.erase(drop);
    env["HOME"] = home.string();
    env["NO_AT_BRIDGE"] = "1";
    if (display) env["DISPLAY"] = *display;
    for (const auto& [k, v] : vars) {
      if (v) env[k] = *v;
      else env.erase(k);
    }
    std::vector<std::string> strings;
    for (auto& [k, v] : env) strings.push_back(k + "=" + v);

    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      int null = ::open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      std::vector<char*> argv{const_cast<char*>(TESSARY_WINDOW)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& s : strings) envp.push_back(s.data());
      envp.push_back(nullptr);
      execve(TESSARY_WINDOW, argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Window() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code, or nothing when the process is still running at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exit_code_) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      else if (std::chrono::steady_clock::now() > deadline) break;
      else std::this_thread::sleep_for(20ms);
    }
    return exit_code_;
  }
  bool running() {
    if (exit_code_) return false;
    return !wait_exit(0ms);
  }
  std::string stderr_text() const { return util::read_file(stderr_path_).value_or(""); }
  pid_t pid() const { return pid_; }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  fs::path stderr_path_;
};

// Waits for the shown window of the process; nothing if the process ends first or at the deadline.
std::optional<x11::TopLevel> wait_window(const std::string& display, Window& w, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && w.running()) {
    if (auto t = x11::find_window_of(display, w.pid())) return t;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new x11::Xvfb(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  const std::string& display() const { return xvfb_->display(); }
  static inline x11::Xvfb* xvfb_ = nullptr;
};

TEST_F(WindowTest, OneTitledWindowAtItsSizeWithItsMinimumAndNormalCloseExitsZero) {
  TempDir home;
  Window w(home.path(), display());
  auto shown = wait_window(display(), w);
  ASSERT_TRUE(shown) << w.stderr_text();
  EXPECT_EQ(shown->name, "Tessary");
  EXPECT_EQ(shown->width, 1280);
  EXPECT_EQ(shown->height, 800);
  ASSERT_TRUE(shown->min_size);
  EXPECT_EQ(shown->min_size->first, 1200);
  EXPECT_EQ(shown->min_size->second, 680);
  int shown_windows = 0;
  for (const auto& t : x11::top_levels(display()))
    if (t.pid == w.pid() && t.viewable && t.width > 100) ++shown_windows;
  EXPECT_EQ(shown_windows, 1);

  // The set-up hook ran: the application-data folder and its settings exist.
  EXPECT_TRUE(fs::is_directory(home.path() / ".local/share/org.corvel.tessary"));

  // The window carries the default icon: the logo at 64 x 64, its corners clear, the blue square
  // and the white "T" opaque.
  auto icons = x11::window_icons(display(), shown->id);
  ASSERT_EQ(icons.size(), 1u);
  const auto& icon = icons[0];
  ASSERT_EQ(icon.width, 64);
  ASSERT_EQ(icon.height, 64);
  auto argb = [&](int x, int y) {
    unsigned long p = icon.argb[static_cast<size_t>(y * 64 + x)];
    return std::array<unsigned, 4>{unsigned(p >> 24 & 255), unsigned(p >> 16 & 255), unsigned(p >> 8 & 255),
                                   unsigned(p & 255)};
  };
  EXPECT_EQ(argb(0, 0)[0], 0u);
  EXPECT_EQ(argb(63, 63)[0], 0u);
  auto blue = argb(8, 32);
  EXPECT_EQ(blue[0], 255u);
  EXPECT_GT(blue[3], blue[1] + 100);  // blue over red
  auto white = argb(32, 40);
  EXPECT_EQ(white[0], 255u);
  EXPECT_GT(white[1], 230u);
  EXPECT_GT(white[3], 230u);

  // A close request with no active task: the page lets the window close; the program ends normally.
  x11::request_close(display(), shown->id);
  EXPECT_EQ(w.wait_exit(), 0) << w.stderr_text();
}

TEST_F(WindowTest, ADataFolderLeftOpenToOthersIsMadeOwnerOnly) {
  TempDir home;
  const fs::path data = home.path() / ".local/share/org.corvel.tessary";
  const fs::path storage = data / "webview/localstorage";
  fs::create_directories(storage);
  std::ofstream(storage / "earlier-run.txt") << "kept";
  for (const fs::path& p : {data, data / "webview", storage}) fs::permissions(p, fs::perms(0755));
  fs::permissions(storage / "earlier-run.txt", fs::perms(0644));
  // A link in there is left alone, and so is what it points to.
  const fs::path outside = home.path() / "outside.txt";
  std::ofstream(outside) << "not ours";
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, data / "webview/link");

  Window w(home.path(), display());
  ASSERT_TRUE(wait_window(display(), w)) << w.stderr_text();
  for (const fs::path& p : {data, data / "webview", storage, storage / "earlier-run.txt"})
    EXPECT_EQ(fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << p;
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(util::read_file(storage / "earlier-run.txt").value_or(""), "kept");
}

// The environment a child of the window's process started with, or nothing once the deadline
// passes: the first WebKit web process (the page's).
std::optional<std::map<std::string, std::string>> web_process_environment(Window& w) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && w.running()) {
    std::string pid = std::to_string(w.pid());
    std::istringstream children(util::read_file("/proc/" + pid + "/task/" + pid + "/children").value_or(""));
    for (std::string child; children >> child;) {
      if (util::read_file("/proc/" + child + "/comm").value_or("").rfind("WebKitWebProces", 0) != 0) continue;
      // Empty while the process is still being exec'd (its name is set before its environment)
      // or once it is ending: ask again.
      std::string all = util::read_file("/proc/" + child + "/environ").value_or("");
      if (all.empty()) continue;
      std::map<std::string, std::string> env;
      for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) end = all.size();
        std::string kv = all.substr(at, end - at);
        if (auto eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        at = end + 1;
      }
      return env;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Where only software GL exists, WebKit paints on the CPU: its web process starts with
// WEBKIT_SKIA_ENABLE_CPU_RENDERING=1. A value the user set stands.
TEST_F(WindowTest, WebKitPaintsOnTheCpuWhereOnlySoftwareGlExists) {
  constexpr char kCpu[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  struct Case {
    std::string name;
    std::optional<std::string> software, cpu;  // LIBGL_ALWAYS_SOFTWARE and the user's choice
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"Mesa told to render in software", "1", std::nullopt, "1"},
      {"the user chose GPU rendering", "1", "0", "0"},
      {"the user chose CPU rendering", std::nullopt, "1", "1"},
      {"this machine as it is", std::nullopt, std::nullopt,
       platform::software_gl_only() ? std::optional<std::string>("1") : std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    Window w(home.path(), display(), {}, {{"LIBGL_ALWAYS_SOFTWARE", c.software}, {kCpu, c.cpu}});
    auto env = web_process_environment(w);
    ASSERT_TRUE(env) << w.stderr_text();
    auto it = env->find(kCpu);
    EXPECT_EQ(it == env->end() ? std::nullopt : std::optional<std::string>(it->second), c.expected);
  }
}

TEST_F(WindowTest, WithoutADisplayExitsWith101) {
  TempDir home;
  Window w(home.path(), std::nullopt);
  EXPECT_EQ(w.wait_exit(), 101);
  std::string err = w.stderr_text();
  EXPECT_EQ(err.rfind("error while running Tessary: ", 0), 0u) << err;
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/org.corvel.tessary"));
}

TEST_F(WindowTest, SetupHookFailureEndsStartUpAfterTheWindowWasCreated) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& home)> prepare;
    std::string error_part;
  };
  std::optional<Window> first;  // the instance that holds the data folder in the second case
  const std::vector<Case> cases = {
      {"a file where the data folder belongs",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         std::ofstream(home / ".local/share/org.corvel.tessary") << "in the way";
       },
       ""},
      {"another instance on the same data folder",
       [&](const fs::path& home) {
         first.emplace(home, display());
         ASSERT_TRUE(wait_window(display(), *first)) << first->stderr_text();
       },
       "another instance of Tessary is already running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    c.prepare(home.path());
    x11::CreationWatcher watcher(display());
    Window w(home.path(), display());
    EXPECT_EQ(w.wait_exit(), 101);
    std::string err = w.stderr_text();
    std::string prefix = "Failed to setup app: error encountered during setup hook: ";
    auto at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    std::string rest = err.substr(at + prefix.size());
    EXPECT_GT(rest.size(), 1u) << err;
    if (!c.error_part.empty()) {
      EXPECT_NE(rest.find(c.error_part), std::string::npos) << err;
    }
    // The window "main" (a managed top-level of 1280 x 800) existed before the program ended.
    bool created = false;
    for (const auto& cr : watcher.created())
      if (!cr.override_redirect && cr.width == 1280 && cr.height == 800) created = true;
    EXPECT_TRUE(created);
    first.reset();
  }
}

}  // namespace
}  // namespace tessary::testing
#endif
