// A path argument holding a NUL names nothing: the system would read it cut short at the NUL (a
// folder for "<folder>/\0", which once made the folder walk recurse without end). Every command
// that takes a path refuses it with its own text for a path that does not exist, and touches
// nothing.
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

json::Value form(json::Value data) { return json::object({{"type", "form"}, {"data", std::move(data)}}); }

TEST(PathArguments, ANulInAPathNamesNothing) {
  TempDir dir;
  const fs::path folder = dir.path() / "media";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "a.mp4") << "x";
  std::ofstream(folder / "sub/b.mkv") << "x";
  const std::string nul(1, '\0');
  const std::string shown_nul = "\u2400";                     // how a failure text shows it
  const std::string in_folder = folder.string() + "/" + nul;  // reads as the folder itself
  const std::string file = (folder / "a.mp4").string();
  const std::string out = (dir.path() / "out").string();  // reads as a new folder "out"
  const std::string report = (dir.path() / "report.txt").string();

  Headless h;
  struct Case {
    std::string name;
    std::string command;
    json::Value args;
    std::string error;
  };
  const std::string invalid = "Invalid argument (os error 22)";
  const std::vector<Case> cases = {
      {"scan: folder", "media_scan_inputs", json::object({{"inputs", strings({in_folder})}}),
       "Input does not exist: " + folder.string() + "/" + shown_nul},
      {"scan: after a good input", "media_scan_inputs",
       json::object({{"inputs", strings({file, file + nul + ".txt"})}}),
       "Input does not exist: " + file + shown_nul + ".txt"},
      {"inspect: folder", "inspect_media", json::object({{"path", in_folder}}), "File does not exist"},
      {"inspect: file", "inspect_media", json::object({{"path", file + nul + "/x"}}), "File does not exist"},
      {"pr submit: input", "media_pr_submit", json::object({{"inputs", strings({in_folder})}}),
       "Input file or directory does not exist"},
      {"pr submit: output folder", "media_pr_submit",
       json::object({{"inputs", strings({file})}, {"outputDirectory", out + nul + "/x"}}),
       "Cannot create the folder " + out + shown_nul + "/x: the name is not valid (os error 22)"},
      {"submit: input", "media_submit",
       json::object({{"inputs", strings({in_folder})}, {"intent", form(json::object({{"operation", "remux"}}))}}),
       "Input does not exist: " + folder.string() + "/" + shown_nul},
      {"submit: output folder", "media_submit",
       json::object({{"inputs", strings({file})},
                     {"intent", form(json::object({{"operation", "remux"}, {"outputDirectory", out + nul + "/x"}}))}}),
       "Cannot create the folder " + out + shown_nul + "/x: the name is not valid (os error 22)"},
      {"diagnostics target", "task_export_diagnostics",
       json::object({{"taskId", "none"}, {"targetPath", report + nul + "/../elsewhere.txt"}}),
       "Export directory does not exist"},
      {"music search: output folder", "musicdl_search",
       json::object(
           {{"request", json::Value(json::Array{"k", strings({"A"}), json::object({}), json::object({}),
                                                json::object({}), json::object({}), out + nul + "/x", nullptr, 1})}}),
       "Failed to create music download directory: " + invalid},
      {"settings: output folder", "save_app_settings",
       json::object({{"settings", json::object({{"defaultOutputDirectory", folder.string() + nul},
                                                {"proxy", nullptr},
                                                {"cookieFiles", json::Value(json::Array{})}})}}),
       "The default output directory does not exist or is not a directory"},
  };
  for (const auto& c : cases) {
    Reply r = h.invoke(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.name << ": " << r.raw;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Nothing was created, queued or written.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(report));
  Reply tasks = h.invoke("tasks_snapshot");
  ASSERT_TRUE(tasks.ok);
  EXPECT_EQ(json::to_string(tasks.value), "[]");
  // The same folder without the NUL still answers.
  Reply scan = h.invoke("media_scan_inputs", json::object({{"inputs", strings({folder.string()})}}));
  ASSERT_TRUE(scan.ok) << scan.raw;
  EXPECT_EQ(json::to_string(scan.value), json::to_string(strings({file, (folder / "sub/b.mkv").string()})));
}

}  // namespace
}  // namespace tessary::testing
