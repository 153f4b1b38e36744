// A relative output folder would land under whatever folder the program happened to start in.
// Every page that takes a folder refuses one, in its preview and on submit, with the same text
// naming it, and nothing is made or queued.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/headless.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

json::Value strings(std::initializer_list<std::string> items) {
  json::Array a;
  for (const auto& s : items) a.emplace_back(s);
  return json::Value(std::move(a));
}

json::Value form(json::Value data) {
  return json::object({{"intent", json::object({{"type", "form"}, {"data", std::move(data)}})}});
}

TEST(OutputFolders, ARelativeFolderIsRefusedEverywhere) {
  TempDir dir;
  const fs::path clip = dir.path() / "a.mp4";
  std::ofstream(clip) << "x";
  const std::string relative = "rel dir";
  const std::string file = clip.string();

  struct Case {
    std::string command;
    json::Value args;
  };
  const std::vector<Case> cases = {
      {"network_preview", form(json::object({{"url", "http://127.0.0.1:9/clip.mp4"}, {"outputDirectory", relative}}))},
      {"network_submit", form(json::object({{"url", "http://127.0.0.1:9/clip.mp4"}, {"outputDirectory", relative}}))},
      {"aria2_preview", form(json::object({{"uri", "http://127.0.0.1:9/file.bin"}, {"outputDirectory", relative}}))},
      {"aria2_submit", form(json::object({{"uri", "http://127.0.0.1:9/file.bin"}, {"outputDirectory", relative}}))},
      {"bilibili_preview", form(json::object({{"url", "BV1xx411c7mD"}, {"outputDirectory", " " + relative + " "}}))},
      {"bilibili_submit", form(json::object({{"url", "BV1xx411c7mD"}, {"outputDirectory", relative}}))},
      {"media_preview", form(json::object({{"input", file}, {"operation", "remux"}, {"outputDirectory", relative}}))},
      {"media_submit",
       [&] {
         json::Value args = form(json::object({{"operation", "remux"}, {"outputDirectory", relative}}));
         args.set("inputs", strings({file}));
         return args;
       }()},
      {"media_pr_submit", json::object({{"inputs", strings({file})}, {"outputDirectory", relative}})},
      {"musicdl_search",
       json::object({{"request", json::Value(json::Array{"k", strings({"A"}), json::object({}), json::object({}),
                                                         json::object({}), json::object({}), relative, nullptr, 1})}})},
  };
  const std::string refused =
      "The output folder \"rel dir\" is not a full path; choose the folder or type its "
      "whole path from the root";
  Headless h;
  for (const auto& c : cases) {
    Reply r = h.invoke(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << ": " << r.raw;
    EXPECT_EQ(r.error(), refused) << c.command;
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / relative));
  Reply tasks = h.invoke("tasks_snapshot");
  ASSERT_TRUE(tasks.ok);
  EXPECT_EQ(json::to_string(tasks.value), "[]");

  // Settings refuses it as well, even when such a folder exists where the program runs.
  Reply saved = h.invoke("save_app_settings",
                         json::object({{"settings", json::object({{"defaultOutputDirectory", "."},
                                                                  {"proxy", nullptr},
                                                                  {"cookieFiles", json::Value(json::Array{})}})}}));
  EXPECT_EQ(saved.error(), "The default output directory does not exist or is not a directory");

  // The same forms with a full path pass the folder check.
  const std::string full = (dir.path() / relative).string();
  Reply preview = h.invoke("network_preview",
                           form(json::object({{"url", "http://127.0.0.1:9/clip.mp4"}, {"outputDirectory", full}})));
  ASSERT_TRUE(preview.ok) << preview.raw;
  EXPECT_NE(json::to_string(preview.value).find(full), std::string::npos);
}

}  // namespace
}  // namespace tessary::testing
