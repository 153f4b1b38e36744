// media_submit through the test host: one task per input in the "local" pool, run by the engine
// with the machine's FFmpeg to "success"; nothing queued when an input fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "../support/headless.hpp"
#include "core/json/value.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

json::Value strings(const std::vector<std::string>& v) {
  json::Array a(v.begin(), v.end());
  return json::Value(std::move(a));
}

bool make_clip(const fs::path& path) {
  std::string cmd = "/usr/bin/ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 "
                    "-f lavfi -i sine=frequency=440:duration=2 -c:v mpeg4 -c:a aac '" + path.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST(MediaSubmit, EveryOperationRunsThroughTheEngine) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  ASSERT_TRUE(make_clip(dir.path() / "clip.mkv"));
  Headless h;
  h.open_events();
  h.listen("task-event");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"remux", "mp4"}, {"transcode", "mov"}, {"video-extract", "mkv"}, {"audio", "m4a"},
      {"thumbnail", "mov"}, {"gif", "mov"}, {"frames", "mov"}};
  std::map<std::string, std::string> ids;  // task id -> operation
  for (const auto& [operation, container] : cases) {
    fs::path out = dir.path() / ("out-" + operation);
    fs::create_directories(out);
    json::Value form = json::object({{"operation", operation}, {"container", container}, {"outputDirectory", out.string()}});
    Reply r = h.invoke("media_submit", json::object({{"inputs", strings({(dir.path() / "clip.mkv").string()})},
                                                     {"intent", json::object({{"type", "form"}, {"data", form}})}}));
    ASSERT_TRUE(r.ok) << operation << ": " << r.raw;
    const auto& task_ids = r.value.find("taskIds")->as_array();
    ASSERT_EQ(task_ids.size(), 1u);
    ids[task_ids[0].as_string()] = operation;
  }
  std::set<std::string> done;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto finished = h.wait_event([&](const json::Value& f) {
      const json::Value* p = f.find("payload");
      if (!p || p->find("type")->as_string() != "changed") return false;
      const json::Value& rec = *p->find("data");
      std::string status = rec.find("status")->as_string();
      return ids.count(rec.find("id")->as_string()) && !done.count(rec.find("id")->as_string()) &&
             (status == "success" || status == "failed");
    }, std::chrono::seconds(120));
    ASSERT_TRUE(finished) << "a media task did not finish";
    const json::Value& rec = *finished->find("payload")->find("data");
    const std::string id = rec.find("id")->as_string();
    done.insert(id);
    EXPECT_EQ(rec.find("status")->as_string(), "success") << ids[id];
    EXPECT_EQ(rec.find("pool")->as_string(), "local");
    EXPECT_EQ(rec.find("feature")->as_string(), "media");
    for (const auto& p : rec.find("outputPaths")->as_array()) EXPECT_TRUE(fs::exists(p.as_string())) << ids[id];
  }
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "out-frames/clip.tsy.000001.png"));
}

TEST(MediaSubmit, NothingIsQueuedWhenAnInputFails) {
  TempDir dir;
  ASSERT_TRUE(fs::exists("/usr/bin/ffmpeg") && make_clip(dir.path() / "clip.mkv"));
  Headless h;
  Reply r = h.invoke("media_submit",
                     json::object({{"inputs", strings({(dir.path() / "clip.mkv").string(), (dir.path() / "missing.mkv").string()})},
                                   {"intent", json::object({{"type", "form"}, {"data", json::object({{"operation", "remux"}})}})}}));
  EXPECT_FALSE(r.ok);
  Reply snapshot = h.invoke("tasks_snapshot");
  if (snapshot.ok) EXPECT_TRUE(snapshot.value.as_array().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "clip.tsy.mp4"));
}

}  // namespace
}  // namespace tessary::testing
