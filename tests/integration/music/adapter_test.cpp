// The musicdl adapter script, run by the real python3 against the fake musicdl package.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "../support/headless.hpp"
#include "base/json/value.hpp"
#include "base/util/decode.hpp"
#include "base/util/fs.hpp"
#include "features/music/progress.hpp"
#include "features/music/results.hpp"
#include "platform/process_probe.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

fs::path adapter() { return fs::path(TESSARY_BINARY_DIR) / "musicdl-adapter.py"; }
fs::path fake_packages() { return source_dir() / "tests/fakes/musicdl/site-packages"; }

struct AdapterRun {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> out_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

AdapterRun run_adapter(const std::vector<std::string>& args, const fs::path& cwd) {
  platform::ProbeOptions o;
  o.process.program = "/usr/bin/python3";
  o.process.args = {adapter().string()};
  o.process.args.insert(o.process.args.end(), args.begin(), args.end());
  o.process.working_dir = cwd;
  o.process.env = {{"PYTHONPATH", fake_packages().string()},
                   {"PYTHONDONTWRITEBYTECODE", "1"},
                   {"LC_ALL", "C"},
                   {"PYTHONIOENCODING", "ascii"}};
  o.time_limit = std::chrono::seconds(60);
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, platform::run_probe(o), boost::asio::use_future);
  io.run();
  auto r = fut.get();
  EXPECT_EQ(r.outcome, platform::ProbeResult::Outcome::exited) << r.error;
  return {r.status.code, r.out, r.err};
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string search_request(const std::string& keyword, const fs::path& out, const std::string& extra = "") {
  return R"({"keyword":")" + keyword +
         R"(","musicSources":["NeteaseMusicClient","QQMusicClient"],"initMusicClientsCfg":{},"requestsOverrides":{},)"
         R"("clientsThreadings":{},"searchRules":{},"outputDirectory":")" +
         out.string() + R"(","cookiesFile":null,"searchSizePerSource":3)" + extra + "}";
}

class MusicAdapter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::is_regular_file(adapter())); }
  fs::path dir() const { return tmp_.path(); }
  fs::path music() const { return tmp_.path() / "音乐"; }

  // A search whose results file is in the folder; its run.
  AdapterRun search(const std::string& keyword) {
    write_file(dir() / "request.json", search_request(keyword, music()));
    return run_adapter({"search", (dir() / "request.json").string(), (dir() / "results.pickle").string()}, dir());
  }

  TempDir tmp_;
};

TEST_F(MusicAdapter, SearchPrintsOneCleanResultsLineAndWritesThePlainResultsFile) {
  AdapterRun r = search("晴天");
  ASSERT_EQ(r.code, 0) << r.err;
  // The fake's own printing (text and bytes that are not UTF-8) went to standard error.
  EXPECT_NE(r.err.find("Welcome to use musicdl!"), std::string::npos);
  EXPECT_NE(r.err.find("\xff\xfe"), std::string::npos);
  auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_TRUE(util::is_valid_utf8(lines[0]));
  auto output = music::read_adapter_output(lines[0]);
  ASSERT_TRUE(output) << lines[0];
  ASSERT_EQ(output->results.size(), 6u);
  // Request order of the sources, numbered in order, required texts present where musicdl has none.
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& hit = output->results[i];
    EXPECT_EQ(hit.index, i);
    EXPECT_EQ(hit.source, i < 3 ? "NeteaseMusicClient" : "QQMusicClient");
  }
  EXPECT_EQ(output->results[0].song_name, "晴天·第1首");
  EXPECT_EQ(output->results[0].singers, "周杰伦");
  EXPECT_TRUE(output->results[0].lossless);
  EXPECT_EQ(output->results[1].album, "");
  EXPECT_FALSE(output->results[1].bitrate);
  EXPECT_FALSE(output->results[1].cover_url);
  EXPECT_EQ(output->results[2].singers, "");
  EXPECT_FALSE(output->results[2].file_size_bytes);
  EXPECT_EQ(output->results[0].file_size_bytes, 3145728.0);

  // The results file: plain JSON, mode 0600, no temporary file left.
  auto text = util::read_file(dir() / "results.pickle");
  ASSERT_TRUE(text);
  json::Value doc = json::parse(*text);
  EXPECT_EQ(doc.find("format")->as_string(), "tessary-musicdl-results");
  EXPECT_EQ(doc.find("songs")->as_array().size(), 6u);
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "results.pickle").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);  // request.json and results.pickle
}

TEST_F(MusicAdapter, EmptySearchAndFailingSearch) {
  AdapterRun empty = search("empty");
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\"results\":[]}\n");

  AdapterRun crash = search("crash");
  EXPECT_EQ(crash.code, 1);
  EXPECT_EQ(crash.out, "");
  EXPECT_NE(crash.err.find("musicdl-adapter: error: RuntimeError: search exploded for crash\n"), std::string::npos)
      << crash.err;
}

TEST_F(MusicAdapter, DownloadReportsProgressAndSavesEveryChosenTrack) {
  ASSERT_EQ(search("晴天").code, 0);
  AdapterRun r = run_adapter({"download", (dir() / "results.pickle").string(), "[3,0,3]"}, dir());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "musicdl-progress: 0/2\nmusicdl-progress: 1/2\nmusicdl-progress: 2/2\n");
  for (const auto& line : r.out_lines()) EXPECT_TRUE(music::parse_musicdl_progress(line)) << line;
  EXPECT_TRUE(fs::is_regular_file(music() / "晴天·第1首 - QQMusicClient-0.flac"));
  EXPECT_TRUE(fs::is_regular_file(music() / "晴天·第1首 - NeteaseMusicClient-0.flac"));
}

TEST_F(MusicAdapter, ATrackWithoutAFileFailsTheRun) {
  for (const std::string keyword : {"broken", "liar"}) {
    SCOPED_TRACE(keyword);
    ASSERT_EQ(search(keyword).code, 0);
    AdapterRun r = run_adapter({"download", (dir() / "results.pickle").string(), "[0,1,2]"}, dir());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "musicdl-progress: 0/3\nmusicdl-progress: 1/3\nmusicdl-progress: 2/3\nmusicdl-progress: 3/3\n");
    EXPECT_NE(r.err.find("musicdl-adapter: error: 1 of 3 tracks produced no file: " + keyword + "·第2首"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_regular_file(music() / (keyword + "·第3首 - NeteaseMusicClient-2.mp3")));
  }
}

TEST_F(MusicAdapter, WrongDownloadArguments) {
  ASSERT_EQ(search("晴天").code, 0);
  const std::string results = (dir() / "results.pickle").string();
  EXPECT_EQ(run_adapter({"download", results, "[6]"}, dir()).code, 1);
  EXPECT_EQ(run_adapter({"download", results, "[-1]"}, dir()).code, 1);
  EXPECT_EQ(run_adapter({"download", results, "[]"}, dir()).code, 1);
  EXPECT_EQ(run_adapter({"download", results, "[0]", "loud"}, dir()).code, 2);
  EXPECT_EQ(run_adapter({"nothing"}, dir()).code, 2);
  // A results file that is not the adapter's plain JSON is refused, never evaluated.
  write_file(dir() / "other.pickle", "\x80\x04\x95\x05\x00\x00\x00\x00\x00\x00\x00\x8c\x01x\x94.");
  AdapterRun r = run_adapter({"download", (dir() / "other.pickle").string(), "[0]"}, dir());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot read the search results"), std::string::npos) << r.err;
}

TEST_F(MusicAdapter, PlaylistDownloadsEverySong) {
  auto request = [&](const std::string& url) {
    write_file(dir() / "playlist-request.json",
               R"({"playlistUrl":")" + url +
                   R"(","musicSources":["NeteaseMusicClient","QQMusicClient"],"initMusicClientsCfg":{},)"
                   R"("requestsOverrides":{},"clientsThreadings":{},"searchRules":{},"outputDirectory":")" +
                   music().string() + R"(","cookiesFile":null,"downsample":false})");
    return run_adapter({"playlist", (dir() / "playlist-request.json").string()}, dir());
  };
  AdapterRun ok = request("https://QQMusicClient.invalid/playlist/1");
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out_lines().back(), "musicdl-progress: 3/3");
  EXPECT_TRUE(fs::is_regular_file(music() / "歌单歌曲 1 - QQMusicClient-0.flac"));

  AdapterRun broken = request("https://QQMusicClient.invalid/playlist/broken");
  EXPECT_EQ(broken.code, 1);
  AdapterRun none = request("https://elsewhere.invalid/playlist/1");
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("none of the chosen sources found songs in this playlist"), std::string::npos);
}

}  // namespace
}  // namespace tessary::testing
