// The window's permission list, the built-ins behind it, and the opener's rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/opener.hpp"
#include "runtime/acl.hpp"
#include "runtime/builtins.hpp"

namespace tessary::testing {
namespace {

using runtime::Invocation;
using runtime::Outcome;

TEST(Permissions, TheListHoldsExactlyTheAllowedKeysByGroup) {
  auto keys = runtime::allowed_command_keys();
  ASSERT_EQ(keys.size(), 101u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Sorted order still allows equal neighbours; the set has as many entries as the list only if no
  // key appears twice.
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), 101u);
  std::map<std::string, int> groups;
  for (auto k : keys) {
    // The prefix is seven characters long. In `plugin:window|minimize` the bar is at index 13, so
    // the group is the 13 - 7 = 6 characters `window`.
    ASSERT_EQ(k.substr(0, 7), "plugin:") << k;
    auto bar = k.find('|');
    ASSERT_NE(bar, std::string_view::npos) << k;
    ++groups[std::string(k.substr(7, bar - 7))];
  }
  // The groups add up to the 101 keys counted above. A key added to the list needs its group's
  // number and both totals changed.
  const std::map<std::string, int> expected = {{"app", 8},   {"dialog", 3},  {"event", 4},  {"image", 5},
                                               {"menu", 22}, {"opener", 3},  {"path", 8},   {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 31}};
  EXPECT_EQ(groups, expected);
}

TEST(Permissions, RefusedKeysNeverRunAndAllowedOnesDo) {
  // Handlers exist even for the refused keys: the list alone must stop them.
  std::map<std::string, int> runs;
  runtime::Builtins builtins;
  // Besides commands that are plainly not on the list, two differ from an allowed key only by a
  // trailing space or a capital letter, so keys must match character by character.
  const std::vector<std::string> refused = {"plugin:window|close",
                                            "plugin:window|maximize",
                                            "plugin:window|set_title",
                                            "plugin:updater|check",
                                            "plugin:updater|download",
                                            "plugin:updater|install",
                                            "plugin:updater|download_and_install",
                                            "plugin:shell|execute",
                                            "plugin:opener|open_url ",
                                            "plugin:Window|minimize"};
  const std::vector<std::string> allowed = {"plugin:window|minimize", "plugin:window|destroy",
                                            "plugin:window|set_theme", "plugin:dialog|open", "plugin:opener|open_path"};
  for (const auto& key : refused)
    builtins.add(key, [&runs, key](Invocation& inv) {
      // The counter proves whether the handler ran, separately from the answer the caller gets.
      // `runs` is declared before `builtins`, so it outlives the handlers that refer to it.
      ++runs[key];
      inv.respond(Outcome::success("null"));
    });
  for (const auto& key : allowed)
    builtins.add(key, [&runs, key](Invocation& inv) {
      ++runs[key];
      inv.respond(Outcome::success("null"));
    });

  // Sends one invocation and returns its answer, or nothing if none came. The callback writes to a
  // local variable, so the answer must arrive before `handle` returns. `handle` has to report true
  // for refused keys too: a refusal counts as handled.
  auto call = [&](const std::string& key) {
    std::optional<Outcome> out;
    Invocation inv{key, json::Value(json::Object{}), nullptr, [&out](Outcome o) { out = std::move(o); }};
    EXPECT_TRUE(builtins.handle(inv)) << key;
    return out;
  };
  for (const auto& key : refused) {
    auto out = call(key);
    ASSERT_TRUE(out) << key;
    EXPECT_FALSE(out->ok) << key;
    EXPECT_EQ(out->json, "\"Command " + key + " not allowed by ACL\"");
    // Looking up a key that was never counted adds it with 0, so this holds exactly when the
    // handler did not run.
    EXPECT_EQ(runs[key], 0) << key;
  }
  for (const auto& key : allowed) {
    auto out = call(key);
    ASSERT_TRUE(out) << key;
    EXPECT_TRUE(out->ok) << key;
    EXPECT_EQ(runs[key], 1) << key;
  }
  // Allowed but not served on this platform.
  auto tray = call("plugin:tray|new");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->json, "\"plugin:tray|new is not supported on this platform\"");
}

TEST(Permissions, OpenerUrlScope) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+123456", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"javascript:alert(1)", false},
      {"tessary://localhost/", false},
      {"https:", false},
      {"HTTPS://example.com", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(runtime::opener_url_in_scope(url), ok) << url;
}

TEST(Opener, RevealTakesANonEmptyListOfPaths) {
  using List = std::optional<std::vector<std::string>>;
  // The list is accepted whole or not at all: one empty string or one number among valid paths
  // voids it. A single string under `paths` is not turned into a list of one.
  const std::vector<std::pair<std::string, List>> cases = {
      {R"({"paths": ["/o/a.mp4"]})", List{{"/o/a.mp4"}}},
      {R"({"paths": ["/o/a.mp4", "/p/b.mkv"]})", List{{"/o/a.mp4", "/p/b.mkv"}}},
      {R"({"path": "/o/a.mp4"})", std::nullopt},
      {R"({"paths": "/o/a.mp4"})", std::nullopt},
      {R"({"paths": []})", std::nullopt},
      {R"({"paths": ["/o/a.mp4", ""]})", std::nullopt},
      {R"({"paths": ["/o/a.mp4", 3]})", std::nullopt},
      {R"({"paths": null})", std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    // Only the argument reader is called, so no answer is expected and the callback does nothing.
    Invocation inv{"plugin:opener|reveal_item_in_dir", json::parse(args), nullptr, [](Outcome) {}};
    EXPECT_EQ(runtime::builtin_string_list_arg(inv, "paths"), expected) << args;
  }
}

TEST(Opener, OpenPathNeverRunsAFile) {
  using platform::OpenPathAction;
  struct Case {
    std::string path;
    mode_t mode;
    std::string type;
    OpenPathAction action;
  };
  // A single sign is enough to reveal instead of open: any execute bit (0744 sets just the
  // owner's), a `.desktop` ending in any letter case even when the type says plain text, a type
  // that stands for a program, or something that is neither a regular file nor a folder. A folder
  // opens although its mode has execute bits, which there only mean permission to enter.
  const std::vector<Case> cases = {
      {"/home/u/Downloads", S_IFDIR | 0755, "inode/directory", OpenPathAction::open},
      {"/home/u/Downloads/video.mp4", S_IFREG | 0644, "video/mp4", OpenPathAction::open},
      {"/home/u/.local/share/org.corvel.tessary/logs/x.log", S_IFREG | 0600, "text/plain", OpenPathAction::open},
      {"/home/u/Downloads/tool", S_IFREG | 0755, "application/x-executable", OpenPathAction::reveal},
      {"/home/u/Downloads/notes.txt", S_IFREG | 0744, "text/plain", OpenPathAction::reveal},
      {"/home/u/Downloads/app.desktop", S_IFREG | 0644, "application/x-desktop", OpenPathAction::reveal},
      {"/home/u/Downloads/App.DESKTOP", S_IFREG | 0644, "text/plain", OpenPathAction::reveal},
      {"/home/u/Downloads/run.sh", S_IFREG | 0644, "application/x-shellscript", OpenPathAction::reveal},
      {"/home/u/Downloads/setup.exe", S_IFREG | 0644, "application/x-ms-dos-executable", OpenPathAction::reveal},
      {"/home/u/Downloads/renamed", S_IFREG | 0644, "application/x-sharedlib", OpenPathAction::reveal},
      {"/home/u/Downloads/pkg.jar", S_IFREG | 0644, "application/java-archive", OpenPathAction::reveal},
      {"/dev/null", S_IFCHR | 0666, "inode/chardevice", OpenPathAction::reveal},
  };
  // Path, mode and type are all passed in, so the decision is tested without these files existing
  // on the machine.
  for (const auto& c : cases) EXPECT_EQ(platform::open_path_action(c.path, c.mode, c.type), c.action) << c.path;
}

}  // namespace
}  // namespace tessary::testing
