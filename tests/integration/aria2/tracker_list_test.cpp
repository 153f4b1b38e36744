#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/headless.hpp"
#include "base/util/fs.hpp"
#include "support/loopback_server.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

const char* kList =
    "udp://tracker.one.example:1337/announce\n"
    "\n"
    "# a comment\n"
    "udp://127.0.0.1:6969/announce\n"
    "http://192.168.0.2/announce\n"
    "https://tracker.two.example/announce\n"
    "udp://tracker.one.example:1337/announce\n";

const std::vector<std::string> kKept = {"udp://tracker.one.example:1337/announce",
                                        "https://tracker.two.example/announce"};

struct Fixture {
  LoopbackServer server;
  std::unique_ptr<Headless> host;
  ServedResponse response{200, kList, {{"Content-Type", "text/plain; charset=utf-8"}}};
  std::mutex mutex;

  Fixture() {
    server.route("/trackers_best.txt", [this](const ServedRequest&) {
      std::lock_guard lock(mutex);
      return response;
    });
    host = std::make_unique<Headless>(
        HeadlessOptions{.env = {{"TESSARY_TRACKER_LIST_URL", server.base() + "/trackers_best.txt"}}});
  }
  void serve(ServedResponse r) {
    std::lock_guard lock(mutex);
    response = std::move(r);
  }
  fs::path cache() const { return host->data_dir() / "aria2" / "trackers-ngosang.json"; }
  void write_cache(const std::string& text) const {
    fs::create_directories(cache().parent_path());
    std::ofstream(cache(), std::ios::binary) << text;
  }
  Reply list(bool refresh) { return host->invoke("aria2_tracker_list", json::object({{"refresh", refresh}})); }
  std::size_t requests() const { return server.requests().size(); }
};

std::vector<std::string> strings(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) out.push_back(e.as_string());
  return out;
}

TEST(Aria2TrackerList, DownloadsFiltersCachesAndAnswersFromTheCache) {
  Fixture f;
  Reply first = f.list(false);
  ASSERT_TRUE(first.ok) << first.raw;
  ASSERT_TRUE(first.value.is_object());
  const auto& o = first.value.as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "trackers");
  EXPECT_EQ(o[1].key, "fetchedAt");
  EXPECT_EQ(o[2].key, "cached");
  EXPECT_EQ(strings(o[0].value), kKept);
  EXPECT_EQ(o[2].value, json::Value(false));
  const std::string stamp = o[1].value.as_string();
  EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
  EXPECT_EQ(f.requests(), 1u);

  auto text = util::read_file(f.cache());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"fetchedAt\": \"" + stamp + "\",\n  \"trackers\": [\n    \"" + kKept[0] + "\",\n    \"" +
                       kKept[1] + "\"\n  ]\n}");
  EXPECT_FALSE(fs::exists(f.cache().string() + ".tmp"));
  EXPECT_FALSE(fs::exists(f.cache().parent_path() / "trackers-ngosang.json.tmp"));

  Reply again = f.list(false);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value.find("cached")->as_bool(), true);
  EXPECT_EQ(again.value.find("fetchedAt")->as_string(), stamp);
  EXPECT_EQ(f.requests(), 1u);

  Reply refreshed = f.list(true);
  ASSERT_TRUE(refreshed.ok);
  EXPECT_EQ(refreshed.value.find("cached")->as_bool(), false);
  EXPECT_EQ(f.requests(), 2u);
}

TEST(Aria2TrackerList, FailuresFallBackToAnyCache) {
  Fixture f;
  f.serve({404, "gone", {}});
  Reply none = f.list(false);
  EXPECT_FALSE(none.ok);
  // the server named, in the user's language
  const std::string host = f.server.base().substr(std::string("http://").size());
  EXPECT_EQ(none.error(), "Failed to fetch the tracker list: " + host + " answered with HTTP status 404");
  ASSERT_TRUE(f.host->invoke("set_language", json::object({{"language", "zh"}})).ok);
  EXPECT_EQ(f.list(false).error(), "拉取 tracker 列表失败：" + host + " 返回了 HTTP 状态 404");
  ASSERT_TRUE(f.host->invoke("set_language", json::object({{"language", "en"}})).ok);

  // A stale cache (and one whose time stamp does not parse) is answered when the download fails.
  for (const std::string stamp : {"2001-01-01T00:00:00+00:00", "long ago"}) {
    f.write_cache("{\"other\": 1, \"fetchedAt\": \"" + stamp +
                  "\", \"trackers\": [\"udp://old.example:1/a\", \"udp://10.0.0.1:1/a\"]}");
    Reply stale = f.list(false);
    ASSERT_TRUE(stale.ok) << stale.raw;
    EXPECT_EQ(strings(*stale.value.find("trackers")), std::vector<std::string>{"udp://old.example:1/a"});
    EXPECT_EQ(stale.value.find("fetchedAt")->as_string(), stamp);
    EXPECT_TRUE(stale.value.find("cached")->as_bool());
  }

  // Broken cache files count as none.
  for (const std::string broken : {"{\"fetchedAt\": \"2001-01-01T00:00:00+00:00\"}", "not json",
                                   "{\"fetchedAt\":\"a\",\"fetchedAt\":\"b\",\"trackers\":[]}"}) {
    f.write_cache(broken);
    EXPECT_FALSE(f.list(false).ok) << broken;
  }
}

TEST(Aria2TrackerList, FarFutureStampsAreFreshAndAncientOnesStale) {
  Fixture f;
  const struct {
    const char* stamp;
    bool fresh;
  } cases[] = {{"2999-01-01T00:00:00+00:00", true}, {"9999-12-31T23:59:59.999999999+00:00", true},
               {"2300-06-01T12:00:00Z", true},      {"1000-01-01T00:00:00+00:00", false},
               {"0001-01-01T00:00:00Z", false},     {"1600-01-01T00:00:00-12:00", false}};
  for (const auto& c : cases) {
    f.write_cache(std::string("{\"fetchedAt\": \"") + c.stamp + "\", \"trackers\": [\"udp://old.example:1/a\"]}");
    const std::size_t before = f.requests();
    Reply r = f.list(false);
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.value.find("cached")->as_bool(), c.fresh) << c.stamp;
    EXPECT_EQ(f.requests(), before + (c.fresh ? 0 : 1)) << c.stamp;
    EXPECT_EQ(strings(*r.value.find("trackers")), c.fresh ? std::vector<std::string>{"udp://old.example:1/a"} : kKept)
        << c.stamp;
  }
}

TEST(Aria2TrackerList, EmptyListsAndBodies) {
  Fixture f;
  const std::pair<ServedResponse, std::string> cases[] = {
      {{204, "", {}}, "Failed to fetch the tracker list: empty list"},
      {{200, "# only comments\n\nwss://t.example/announce\nudp://127.0.0.1:1/a\n", {}},
       "Failed to fetch the tracker list: empty list"},
      {{200, std::string(1024 * 1024 + 10, 'u'), {}},
       "Failed to fetch the tracker list: the tracker list is larger than 1048576 bytes"},
  };
  for (const auto& [response, error] : cases) {
    f.serve(response);
    Reply r = f.list(true);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), error);
  }

  std::string utf16 = "\xFF\xFE";
  for (char c : std::string(kList)) {
    utf16 += c;
    utf16 += '\0';
  }
  f.serve({200, utf16, {{"Content-Type", "text/plain"}}});
  Reply r = f.list(true);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(strings(*r.value.find("trackers")), kKept);
}

TEST(Aria2TrackerList, UnwritableCacheStillAnswersTheDownload) {
  Fixture f;
  fs::create_directories(f.host->data_dir());
  std::ofstream(f.host->data_dir() / "aria2") << "a file in the way";
  Reply r = f.list(true);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_FALSE(r.value.find("cached")->as_bool());
  EXPECT_EQ(strings(*r.value.find("trackers")), kKept);
}

TEST(Aria2TrackerList, RefreshMustBeABoolean) {
  Fixture f;
  Reply r = f.host->invoke("aria2_tracker_list", json::object({{"refresh", "yes"}}));
  EXPECT_EQ(
      r.error(),
      "invalid args `refresh` for command `aria2_tracker_list`: invalid type: string \"yes\", expected a boolean");
  Reply missing = f.host->invoke("aria2_tracker_list", json::object({}));
  EXPECT_EQ(missing.error(),
            "invalid args `refresh` for command `aria2_tracker_list`: command aria2_tracker_list missing required key "
            "refresh");
}

TEST(Aria2Preview, ShowsTheCachedTrackersWhateverTheirAge) {
  Fixture f;
  auto preview = [&](const std::string& form) {
    return f.host->invoke("aria2_preview",
                          json::object({{"intent", json::object({{"type", "form"}, {"data", json::parse(form)}})}}));
  };
  Reply plain = preview(R"({"uri":"https://u:pw@h.example/f.iso?token=t"})");
  ASSERT_TRUE(plain.ok) << plain.raw;
  EXPECT_EQ(plain.value.find("display")->as_string(),
            "aria2c --continue=true --auto-file-renaming=false --show-console-readout=false --summary-interval=1 "
            "--no-conf=true --follow-torrent=false --follow-metalink=false --auto-save-interval=1"
            " --split 16 --max-connection-per-server 16 --seed-time 0 --bt-max-peers 200 -- "
            "'https://***@h.example/f.iso?token=***'");
  EXPECT_EQ(strings(*plain.value.find("argv")).back(), "https://u:pw@h.example/f.iso?token=t");

  f.write_cache(
      "{\"fetchedAt\": \"2001-01-01T00:00:00+00:00\", \"trackers\": [\"udp://a.example:1/a\", "
      "\"udp://b.example:2/b\"]}");
  Reply with = preview(R"({"uri":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"})");
  ASSERT_TRUE(with.ok);
  auto argv = strings(*with.value.find("argv"));
  auto at = std::find(argv.begin(), argv.end(), "--bt-tracker");
  ASSERT_NE(at, argv.end());
  EXPECT_EQ(*(at + 1), "udp://a.example:1/a,udp://b.example:2/b");
  // a plain download takes none
  auto plain_argv = strings(*preview(R"({"uri":"https://h.example/f.iso"})").value.find("argv"));
  EXPECT_EQ(std::find(plain_argv.begin(), plain_argv.end(), "--bt-tracker"), plain_argv.end());
  EXPECT_EQ(f.requests(), 0u);

  EXPECT_EQ(preview(R"({})").error(), "Please enter a download URL or select a torrent file");
  Reply manual = f.host->invoke(
      "aria2_preview",
      json::object({{"intent", json::object({{"type", "manual"},
                                             {"data", json::object({{"argv", json::Value(json::Array{"-h"})}})}})}}));
  EXPECT_EQ(manual.error(), "Use the download form; arbitrary aria2 commands are not supported");
}

}  // namespace
}  // namespace tessary::testing
