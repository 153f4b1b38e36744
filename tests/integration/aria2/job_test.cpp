// The preparation job run on its own (inside this process) against real aria2c on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "../support/headless.hpp"
#include "core/i18n/locale.hpp"
#include "base/util/fs.hpp"
#include "features/aria2/job.hpp"
#include "swarm.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using aria2::Aria2JobResult;
using aria2::Aria2Launch;

class Aria2Job : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::set_message_locale("en");
    for (const char* name : {"HOME", "XDG_DATA_HOME", "TMPDIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directories(home() / "tmp");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    payload_dir_ = home() / "seed";
    fs::create_directories(payload_dir_);
    std::string payload(300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 7919) % 251);
    std::ofstream(payload_dir_ / "payload.bin", std::ios::binary) << payload;
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

  fs::path home() const { return home_.path(); }
  fs::path tmp() const { return home() / "tmp"; }
  bool tmp_empty() const { return fs::is_empty(tmp()); }

  std::shared_ptr<runtime::App> make_app(std::map<std::string, std::string> values = {}) {
    runtime::FaceHooks hooks{[](std::function<void()> fn) { fn(); }, [](const std::string&) {}, [](int) {}};
    runtime::Endpoints endpoints;
    endpoints.values = std::move(values);
    endpoints.allow_loopback_http = true;
    return std::make_shared<runtime::App>(std::move(hooks), std::move(endpoints));
  }

  struct Run {
    Aria2JobResult result;
    std::vector<std::string> lines;
  };

  Run run(std::shared_ptr<runtime::App> app, const std::string& form, std::string program = "/usr/bin/aria2c",
          std::optional<std::chrono::milliseconds> cancel_after = std::nullopt) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    aria2::Aria2LineSink sink = [lines, mutex](std::string line) {
      std::lock_guard lock(*mutex);
      lines->push_back(std::move(line));
    };
    aria2::Aria2JobInputs inputs{app, program, aria2::read_aria2_intent(json::parse(form)).value()};
    // In an optional: co_spawn hands its caller a default-constructed value when the job throws.
    auto job = [&]() -> asio::awaitable<std::optional<Aria2JobResult>> {
      using namespace asio::experimental::awaitable_operators;
      if (!cancel_after) co_return co_await aria2::run_aria2_job(std::move(inputs), sink);
      asio::steady_timer timer(co_await asio::this_coro::executor, *cancel_after);
      auto first = co_await (aria2::run_aria2_job(std::move(inputs), sink) || timer.async_wait(asio::use_awaitable));
      if (first.index() == 0) co_return std::get<0>(std::move(first));
      co_return util::failure("canceled");
    };
    auto future = asio::co_spawn(app->runtime(), job(), asio::use_future);
    Run r{*future.get(), {}};
    std::lock_guard lock(*mutex);
    r.lines = *lines;
    return r;
  }

  fs::path write_torrent(const std::string& name, const std::string& bytes) {
    fs::path p = home() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  TempDir home_;
  fs::path payload_dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string json_string(const std::string& s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// The failure text, or "(success)".
std::string error_of(const Aria2JobResult& r) { return r ? "(success)" : r.error(); }

const std::string kOff = R"("dht":false,"peerExchange":false,"lpd":false)";

// Only BitTorrent takes the public tracker list: a plain download never asks for it; a torrent
// gets it, else any cache, else none, and then its log says why.
TEST_F(Aria2Job, TrackerListOnlyForBitTorrent) {
  LoopbackServer list;
  std::atomic<int> asked{0};
  list.route("/list", [&](const ServedRequest&) {
    ++asked;
    return ServedResponse{200, "udp://tracker.example:80/announce\nudp://127.0.0.1:1/announce\n", {}};
  });
  auto app = make_app({{"TESSARY_TRACKER_LIST_URL", list.base() + "/list"}});
  auto trackers_of = [](const Aria2JobResult& result) -> std::optional<std::string> {
    const auto& argv = (*result).argv;
    auto at = std::find(argv.begin(), argv.end(), "--bt-tracker");
    if (at == argv.end()) return std::nullopt;
    return *(at + 1);
  };
  auto release = [](const Aria2JobResult& result) {
    if (const auto& dir = (*result).temp_dir) fs::remove_all(*dir);
  };

  Run plain = run(app, R"({"uri":"https://files.example/a.iso"})");
  ASSERT_TRUE(plain.result.ok()) << plain.result.error();
  EXPECT_FALSE((*plain.result).temp_dir);
  EXPECT_EQ(trackers_of(plain.result), std::nullopt);
  EXPECT_EQ((*plain.result).argv.back(), "https://files.example/a.iso");
  EXPECT_EQ(asked, 0);

  auto made = make_torrent(payload_dir_ / "payload.bin", "http://127.0.0.1:1/announce", false);
  const std::string torrent = R"({"torrentFile":)" + json_string(write_torrent("t.torrent", made.bytes).string()) + "}";
  Run fresh = run(app, torrent);
  ASSERT_TRUE(fresh.result.ok()) << fresh.result.error();
  EXPECT_EQ(trackers_of(fresh.result), "udp://tracker.example:80/announce");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fresh.lines.empty());
  EXPECT_TRUE(fs::exists(home() / "data/org.corvel.tessary/aria2/trackers-ngosang.json"));
  release(fresh.result);

  // The download fails now: the cache (any age) is used quietly; with no cache, no tracker
  // option, and the task's log tells why.
  list.route("/list", [](const ServedRequest&) { return ServedResponse{500, "", {}}; });
  fs::path cache = home() / "data/org.corvel.tessary/aria2/trackers-ngosang.json";
  std::ofstream(cache) << R"({"fetchedAt":"2000-01-01T00:00:00Z","trackers":["udp://old.example:1/a"]})";
  Run stale = run(app, torrent);
  EXPECT_EQ(trackers_of(stale.result), "udp://old.example:1/a");
  EXPECT_TRUE(stale.lines.empty());
  release(stale.result);
  fs::remove(cache);
  Run none = run(app, torrent);
  EXPECT_EQ(trackers_of(none.result), std::nullopt);
  const std::string host = list.base().substr(std::string("http://").size());
  EXPECT_EQ(none.lines,
            std::vector<std::string>{"Failed to fetch the tracker list: " + host + " answered with HTTP status 500"});
  release(none.result);
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Aria2Job, TorrentFileIsCheckedAndCopied) {
  auto app = make_app();
  auto made = make_torrent(payload_dir_ / "payload.bin", "http://127.0.0.1:1/announce", false);
  fs::path torrent = write_torrent("public.torrent", made.bytes);
  Run r = run(app, R"({"torrentFile":)" + json_string(" " + torrent.string() + " ") +
                       R"(,"uri":"magnet:?xt=urn:btih:x","injectTrackers":false})");
  ASSERT_TRUE(r.result.ok()) << r.result.error();
  const auto& launch = (*r.result);
  ASSERT_TRUE(launch.temp_dir);
  EXPECT_EQ(launch.temp_dir->parent_path(), tmp());
  EXPECT_EQ(launch.temp_dir->filename().string().substr(0, 4), ".tmp");
  EXPECT_EQ(launch.argv.back(), (*launch.temp_dir / "validated.torrent").string());
  EXPECT_EQ(launch.argv[launch.argv.size() - 2], "--");
  EXPECT_EQ(launch.argv_redacted.back(), torrent.string());
  EXPECT_EQ(util::read_file(launch.argv.back()).value_or("<unread>"), made.bytes);
  EXPECT_TRUE(r.lines.empty());  // no metadata run
  fs::remove_all(*launch.temp_dir);

  auto priv = make_torrent(payload_dir_ / "payload.bin", "http://127.0.0.1:1/announce", true);
  Run p = run(app, R"({"torrentFile":)" + json_string(write_torrent("private.torrent", priv.bytes).string()) +
                       R"(,"injectTrackers":false})");
  EXPECT_EQ(error_of(p.result), "Private torrents (PT) are not supported");
  Run bad = run(app, R"({"torrentFile":)" + json_string(write_torrent("bad.torrent", "d4:infoi1ee").string()) +
                         R"(,"injectTrackers":false})");
  EXPECT_EQ(error_of(bad.result),
            "Cannot read the torrent metadata. Select a valid .torrent file smaller than 64 MiB.");
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Aria2Job, MagnetMetadataIsFetchedThenChecked) {
  Swarm swarm;
  auto app = make_app();
  for (bool private_flag : {false, true}) {
    auto made = make_torrent(payload_dir_ / "payload.bin", swarm.announce(), private_flag);
    fs::path torrent = write_torrent(private_flag ? "p.torrent" : "s.torrent", made.bytes);
    swarm.seed(torrent, payload_dir_);
    const std::string magnet = "  MAGNET:?xt=urn:btih:" + made.info_hash_hex + "&tr=" + swarm.announce() + " ";
    Run r = run(app, R"({"uri":)" + json_string(magnet) + R"(,"injectTrackers":false,)" + kOff + "}");
    bool metadata_line = false;
    for (const auto& l : r.lines) metadata_line = metadata_line || l.rfind("FILE: [MEMORY][METADATA]", 0) == 0;
    std::string all;
    for (const auto& l : r.lines) all += l + "\n";
    EXPECT_TRUE(metadata_line) << all;
    if (private_flag) {
      EXPECT_EQ(error_of(r.result), "Private torrents (PT) are not supported");
      continue;
    }
    ASSERT_TRUE(r.result.ok()) << r.result.error();
    const auto& launch = (*r.result);
    ASSERT_TRUE(launch.temp_dir);
    auto copy = util::read_file(*launch.temp_dir / "validated.torrent");
    ASSERT_TRUE(copy);
    // The metadata aria2c saved carries the same info dictionary.
    EXPECT_NE(copy->find(made.bytes.substr(made.bytes.find("4:info") + 6, 40)), std::string::npos);
    EXPECT_EQ(launch.argv_redacted.back(), "magnet:?xt=urn:btih:" + made.info_hash_hex + "&tr=" + swarm.announce());
    fs::remove_all(*launch.temp_dir);
  }
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Aria2Job, MetadataRunFailures) {
  auto magnet =
      R"({"uri":"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&tr=http://127.0.0.1:9/a","injectTrackers":false,)" +
      kOff + "}";
  const std::string failed = "Torrent metadata could not be fetched within 120 seconds; please retry";

  auto limited = make_app({{"TESSARY_ARIA2_METADATA_TIMEOUT", "2"}});
  Run slow = run(limited, magnet);
  EXPECT_EQ(error_of(slow.result), failed);
  EXPECT_FALSE(process_with_argument(tmp().string()));

  auto app = make_app();
  EXPECT_EQ(error_of(run(app, magnet, "/bin/false").result), failed);
  EXPECT_EQ(error_of(run(app, magnet, "/bin/true").result), failed);  // exits 0, saves nothing
  Run missing = run(app, magnet, (home() / "no-such-aria2c").string());
  ASSERT_FALSE(missing.result.ok());
  EXPECT_NE(missing.result.error().find("No such file or directory"), std::string::npos);

  // Abandoned while the metadata run waits: aria2c ends and the folder goes.
  Run canceled = run(app, magnet, "/usr/bin/aria2c", std::chrono::milliseconds(1500));
  EXPECT_EQ(error_of(canceled.result), "canceled");
  for (int i = 0; i < 50 && process_with_argument(tmp().string()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(process_with_argument(tmp().string()));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Aria2Job, AdapterErrorsEndTheJob) {
  auto app = make_app();
  EXPECT_EQ(error_of(run(app, R"({"uri":"  ","injectTrackers":false})").result),
            "Please enter a download URL or select a torrent file");
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
}  // namespace tessary::testing
