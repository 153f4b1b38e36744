/*
 * Tests how a Bilibili task intent is turned into a plan for running BBDown, and how logging out
 * removes the stored login file. The fixture builds a small install in a temporary folder, with
 * the program in one folder and a symbolic link to it in another. Each case passes its own
 * services, so the tool can be present, absent or at an odd path without touching the machine's
 * own tools. The planner then gives either an error text or a plan with the real arguments, a
 * redacted copy and the intent to store.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/i18n/locale.hpp"
#include "base/json/value.hpp"
#include "features/bilibili/submit.hpp"

namespace tessary::bilibili {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

class BilibiliSubmitPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_message_locale("en");
    std::string tmpl = (fs::temp_directory_path() / "tessary-bili-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's own
    // writable buffer.
    root = ::mkdtemp(tmpl.data());
    fs::create_directories(root / "BBDown-app");
    std::ofstream(root / "BBDown-app" / "BBDown") << "#!/bin/sh\n";
    fs::create_directories(root / "bin");
    // The link makes the path that is run differ from the folder the program lives in, which the
    // working directory and logout cases depend on.
    fs::create_symlink(root / "BBDown-app" / "BBDown", root / "bin" / "BBDown");
  }
  void TearDown() override { fs::remove_all(root); }

  // The first callback finds the tool and the second gives the PATH text for the task. Passing
  // nullopt plays the part of a tool that is not installed.
  BilibiliServices services(std::optional<fs::path> bbdown) const {
    return {[bbdown]() -> std::optional<deps::ResolvedTool> {
              if (!bbdown) return std::nullopt;
              return deps::ResolvedTool{*bbdown, false};
            },
            [] { return std::string("/tools:/usr/bin"); }};
  }
  std::string failure(const std::string& intent_json, std::optional<fs::path> bbdown) const {
    auto r = plan_bilibili_submit(read_task_intent(json::parse(intent_json)), services(bbdown));
    return r ? "(planned)" : r.error();
  }

  fs::path root;
};

// The input is checked before the tool is looked up: the first three cases have no BBDown either,
// yet they report the form or command error. A bare "BBDown" is found but has no folder to run in,
// so it fails last.
TEST_F(BilibiliSubmitPlan, FailuresInTheirOrder) {
  const fs::path bbdown = root / "bin" / "BBDown";
  EXPECT_EQ(failure(R"({"type":"form","data":{"url":"  "}})", std::nullopt), "Please enter a video URL");
  EXPECT_EQ(failure(R"({"type":"form","data":{"url":5}})", std::nullopt),
            "Invalid form data: invalid type: integer `5`, expected a string");
  EXPECT_EQ(failure(R"({"type":"manual","data":{"argv":[" "]}})", std::nullopt), "Command cannot be empty");
  EXPECT_EQ(failure(R"({"type":"form","data":{"url":"BV1xx411c7mD"}})", std::nullopt),
            "BBDown not found, please install it on the dependencies page first");
  EXPECT_EQ(failure(R"({"type":"form","data":{"url":"BV1xx411c7mD"}})", fs::path("BBDown")),
            "Unable to determine the BBDown directory");
  EXPECT_EQ(failure(R"({"type":"form","data":{"url":"BV1xx411c7mD"}})", bbdown), "(planned)");
}

TEST_F(BilibiliSubmitPlan, TheTaskRunsInBbdownsOwnFolderWithoutStoredSecrets) {
  const fs::path bbdown = root / "bin" / "BBDown";
  auto intent = read_task_intent(json::parse(
      R"({"type":"form","data":{"url":" https://www.bilibili.com/video/BV1xx411c7mD ","cookie":"SESSDATA=s",)"
      R"("accessToken":"tok","outputDirectory":"/downloads","extraArgs":"-c\nSESSDATA=t\n--debug"}})"));
  auto r = plan_bilibili_submit(intent, services(bbdown));
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& plan = *r;
  EXPECT_EQ(plan.title, "Bilibili download BV1xx411c7mD");
  EXPECT_EQ(plan.tool, "bbdown");
  EXPECT_EQ(plan.program, bbdown);
  // The url is trimmed for the command, and extraArgs is split at its line breaks into separate
  // arguments. They come after the ones built from the form fields.
  EXPECT_EQ(plan.argv, (Args{"https://www.bilibili.com/video/BV1xx411c7mD", "--cookie", "SESSDATA=s", "--access-token",
                             "tok", "--work-dir", "/downloads", "-c", "SESSDATA=t", "--debug"}));
  // The redacted list keeps the length and order of the real one and masks just the values,
  // including the one after "-c" that came from extraArgs.
  EXPECT_EQ(plan.argv_redacted, (Args{"https://www.bilibili.com/video/BV1xx411c7mD", "--cookie", "***",
                                      "--access-token", "***", "--work-dir", "/downloads", "-c", "***", "--debug"}));
  EXPECT_EQ(plan.output_paths, Args{"/downloads"});
  // The program keeps the link's path, while the working directory is the folder behind the link.
  EXPECT_EQ(plan.working_dir, fs::canonical(root / "BBDown-app"));
  EXPECT_EQ(plan.env_path, "/tools:/usr/bin");
  EXPECT_EQ(plan.pool, task::Pool::download);
  EXPECT_EQ(plan.feature, task::Feature::bilibili);
  // The stored form blanks the cookie and token fields but masks the secret inside extraArgs, so
  // its other lines survive. The url keeps its spaces, because trimming affects the command and
  // not the stored intent.
  EXPECT_EQ(json::to_string(task_intent_value(plan.intent)),
            R"({"type":"form","data":{"url":" https://www.bilibili.com/video/BV1xx411c7mD ","cookie":"",)"
            R"("accessToken":"","outputDirectory":"/downloads","extraArgs":"-c\n***\n--debug"}})");

  auto manual = plan_bilibili_submit(
      read_task_intent(json::parse(R"({"type":"manual","data":{"argv":["--access-token","t","u"]}})")),
      services(bbdown));
  ASSERT_TRUE(manual.ok()) << manual.error();
  const auto& m = *manual;
  // Manual arguments reach the command unchanged; masking applies to the stored copy below.
  EXPECT_EQ(m.argv, (Args{"--access-token", "t", "u"}));
  EXPECT_EQ(json::to_string(task_intent_value(m.intent)),
            R"({"type":"manual","data":{"argv":["--access-token","***","u"]}})");
  EXPECT_EQ(m.title, "BBDown manual command --access-token");
  EXPECT_TRUE(m.output_paths.empty());
}

// The data file is looked for beside the real program, so calling through the link must still
// delete it. A second logout finds no file and succeeds as well.
TEST_F(BilibiliSubmitPlan, Logout) {
  const fs::path data = root / "BBDown-app" / "BBDown.data";
  std::ofstream(data) << "SESSDATA=a";
  auto logout = [&](std::optional<fs::path> bbdown) {
    auto r = bilibili_logout(services(std::move(bbdown)));
    return r ? "(logged out)" : r.error();
  };
  EXPECT_EQ(logout(root / "bin" / "BBDown"), "(logged out)");
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(logout(root / "bin" / "BBDown"), "(logged out)");
  EXPECT_EQ(logout(std::nullopt), "BBDown not found, please install it on the dependencies page first");
  EXPECT_EQ(logout(fs::path("/")), "Unable to determine the BBDown directory");
}

}  // namespace
}  // namespace tessary::bilibili
