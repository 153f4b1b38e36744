// The media query runner with real child processes: the shared limit of four, the time limit that
// kills the child's whole group, and the inspection's answers for each way a tool can end.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../support/headless.hpp"
#include "core/i18n/locale.hpp"
#include "features/media/inspect.hpp"
#include "features/media/pr_submit.hpp"
#include "features/media/query.hpp"

namespace tessary::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using media::InspectServices;
using media::MediaInspection;

fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::create_directories(dir);
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Awaits the work and keeps its value (co_spawn's handler would need a value without one).
template <class T>
asio::awaitable<void> finish_into(asio::awaitable<T> work, std::optional<T>& slot) {
  slot.emplace(co_await std::move(work));
}

// Runs the awaitables to their end on one context.
template <class T>
std::vector<T> run_all(std::vector<asio::awaitable<T>> work) {
  asio::io_context io;
  std::vector<std::optional<T>> finished(work.size());
  for (std::size_t i = 0; i < work.size(); ++i)
    asio::co_spawn(io, finish_into(std::move(work[i]), finished[i]), rethrow);
  io.run();
  std::vector<T> results;
  for (auto& r : finished) results.push_back(std::move(r).value());
  return results;
}

using Inspected = util::Result<MediaInspection>;

Inspected inspect(const std::string& path, InspectServices services) {
  std::vector<asio::awaitable<Inspected>> work;
  work.push_back(media::inspect_media(path, std::move(services)));
  return run_all(std::move(work)).front();
}

std::string failure(const Inspected& r) { return r ? "answered: " + r->summary : r.error(); }
std::string summary(const Inspected& r) { return r ? r->summary : "failed: " + r.error(); }

InspectServices with_tools(std::optional<fs::path> mediainfo, std::optional<fs::path> ffprobe) {
  InspectServices s;
  s.resolve_mediainfo = [mediainfo]() -> std::optional<std::string> {
    if (mediainfo) return mediainfo->string();
    return std::nullopt;
  };
  s.resolve_ffprobe = [ffprobe]() -> std::optional<std::string> {
    if (ffprobe) return ffprobe->string();
    return std::nullopt;
  };
  s.child_path = [] { return std::string("/usr/bin:/bin"); };
  return s;
}

// A process that is gone or a zombie waiting for its parent.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool gone_soon(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class MediaQuery : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path file = dir.path() / "clip.mp4";
  void SetUp() override {
    i18n::set_message_locale("en");
    std::ofstream(file) << "not really a clip";
  }
  void TearDown() override { i18n::set_message_locale("en"); }
};

TEST_F(MediaQuery, FiveInspectionsNeverRunMoreThanFourTools) {
  const fs::path log = dir.path() / "log";
  // Each run takes 2 s; the time limit of 3.5 s would be missed by the fifth if its wait counted.
  const fs::path slow =
      script(bin, "mediainfo",
             "echo start >> '" + log.string() + "'\nsleep 2\necho end >> '" + log.string() +
                 "'\nprintf '{\"media\":{\"track\":[{\"@type\":\"General\",\"Format\":\"MPEG-4\"}]}}'\n");
  InspectServices services = with_tools(slow, std::nullopt);
  services.time_limit = 3500ms;
  std::vector<asio::awaitable<Inspected>> work;
  for (int i = 0; i < 5; ++i) work.push_back(media::inspect_media(file.string(), services));
  const auto results = run_all(std::move(work));
  for (const auto& r : results) EXPECT_EQ(summary(r), "File Info\nPath: " + file.string() + "\nContainer: MPEG-4");

  int running = 0, most = 0, ended = 0, fifth_started_after = -1, started = 0;
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    if (line == "start") {
      ++running;
      if (++started == 5) fifth_started_after = ended;
    } else {
      --running;
      ++ended;
    }
    most = std::max(most, running);
  }
  EXPECT_EQ(started, 5);
  EXPECT_EQ(most, 4);
  EXPECT_GE(fifth_started_after, 1);
  EXPECT_EQ(media::media_query_limit().held(), 0u);
}

TEST_F(MediaQuery, ProbesShareTheLimitWithInspections) {
  const fs::path log = dir.path() / "log";
  const std::string body = "echo start >> '" + log.string() + "'\nsleep 1\necho end >> '" + log.string() + "'\n";
  const fs::path info = script(bin, "mediainfo", body + "printf '{\"media\":{\"track\":[]}}'\n");
  const fs::path probe =
      script(bin, "ffprobe", body + "printf '{\"streams\":[{\"codec_type\":\"audio\",\"codec_name\":\"aac\"}]}'\n");
  std::vector<asio::awaitable<Inspected>> inspections;
  for (int i = 0; i < 3; ++i)
    inspections.push_back(media::inspect_media(file.string(), with_tools(info, std::nullopt)));
  media::PrSubmitServices pr;
  pr.resolve_ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); };
  pr.resolve_ffprobe = [probe] { return std::optional<std::string>(probe.string()); };
  pr.search_path = [] { return std::string("/usr/bin:/bin"); };
  std::vector<std::string> inputs;
  for (int i = 0; i < 4; ++i) {
    inputs.push_back((dir.path() / ("in" + std::to_string(i) + ".m4a")).string());
    std::ofstream(inputs.back()) << "x";
  }

  asio::io_context io;
  std::optional<util::Result<media::PrSubmitPlan>> plan;
  std::vector<std::optional<Inspected>> inspected(inspections.size());
  asio::co_spawn(io, finish_into(media::plan_pr_submit(inputs, dir.path().string() + "/out", pr), plan), rethrow);
  for (std::size_t i = 0; i < inspections.size(); ++i)
    asio::co_spawn(io, finish_into(std::move(inspections[i]), inspected[i]), rethrow);
  io.run();
  ASSERT_TRUE(plan);
  ASSERT_TRUE(*plan) << plan->error();
  EXPECT_EQ((*plan)->entries.size(), 4u);
  for (const auto& r : inspected) {
    ASSERT_TRUE(r);
    EXPECT_EQ(summary(*r), "File Info\nPath: " + file.string());
  }

  int running = 0, most = 0;
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    running += line == "start" ? 1 : -1;
    most = std::max(most, running);
  }
  EXPECT_LE(most, 4);  // three inspections and one probe at a time
  EXPECT_GE(most, 2);
}

TEST_F(MediaQuery, TimedOutToolIsKilledWithItsGroup) {
  const fs::path pids = dir.path() / "pids";
  const fs::path hang = script(bin, "mediainfo",
                               "sleep 300 &\necho $! > '" + pids.string() + ".tmp'\necho $$ >> '" + pids.string() +
                                   ".tmp'\nmv '" + pids.string() + ".tmp' '" + pids.string() + "'\nwait\n");
  InspectServices services = with_tools(hang, std::nullopt);
  services.time_limit = 1s;
  EXPECT_EQ(failure(inspect(file.string(), services)), "media info read timed out (1 s)");
  EXPECT_EQ(media::media_query_limit().held(), 0u);
  std::ifstream in(pids);
  pid_t grandchild = 0, child = 0;
  in >> grandchild >> child;
  ASSERT_GT(grandchild, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(gone_soon(child));
  EXPECT_TRUE(gone_soon(grandchild));

  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(media::media_query_timeout_message("媒体信息读取", media::media_query_timeout),
            "媒体信息读取超时（30 秒）");
}

TEST_F(MediaQuery, AnswersForEachWayAToolEnds) {
  struct Case {
    std::string body;
    std::string expected;  // "=" prefix: the summary; else the failure
  };
  const std::string json_ok = R"({"media":{"track":[{"@type":"General","Format":"AVI"}]}})";
  const std::vector<Case> cases = {
      {"exit 1\n", "Failed to read media info: "},
      {"printf '  no such \\n file \\n\\n' >&2\nexit 3\n", "Failed to read media info: no such \n file"},
      {"printf 'bad \\377 byte' >&2\nexit 1\n", "Failed to read media info: bad \xEF\xBF\xBD byte"},
      {"printf ' \\n\\t '\nprintf ' warned \\n' >&2\n", "= warned \n"},
      {"printf '\\n'\n", "="},
      {"printf 'not json'\n", "Failed to parse MediaInfo output: "},
      {"printf '{\"media\":null}'\n", "MediaInfo JSON is missing track information"},
      {"printf '%s' '" + json_ok + "'\n", "=File Info\nPath: " + file.string() + "\nContainer: AVI"},
  };
  for (const auto& c : cases) {
    const fs::path tool = script(bin, "mediainfo", c.body);
    const Inspected r = inspect(file.string(), with_tools(tool, std::nullopt));
    if (c.expected.starts_with("=")) {
      EXPECT_EQ(summary(r), c.expected.substr(1)) << c.body;
    } else if (c.expected.starts_with("Failed to parse")) {
      EXPECT_TRUE(failure(r).starts_with(c.expected)) << failure(r);
      EXPECT_GT(failure(r).size(), c.expected.size());
    } else {
      EXPECT_EQ(failure(r), c.expected) << c.body;
    }
  }
}

TEST_F(MediaQuery, ToolChoiceAndStartFailures) {
  const fs::path marker = dir.path() / "ffprobe-ran";
  const fs::path probe = script(bin, "ffprobe", "touch '" + marker.string() + "'\nprintf '{\"streams\": []}\\n'\n");
  const fs::path failing = script(bin, "mediainfo", "echo broken >&2\nexit 1\n");
  // MediaInfo is chosen whenever it is found; its failure is the answer, ffprobe never runs.
  EXPECT_EQ(failure(inspect(file.string(), with_tools(failing, probe))), "Failed to read media info: broken");
  EXPECT_FALSE(fs::exists(marker));
  // ffprobe alone: its output exactly as printed, with the file path last.
  const Inspected r = inspect(file.string(), with_tools(std::nullopt, probe));
  EXPECT_EQ(summary(r), "{\"streams\": []}\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, file.string());
  EXPECT_TRUE(fs::exists(marker));

  EXPECT_EQ(failure(inspect(file.string(), with_tools(std::nullopt, std::nullopt))), "MediaInfo or ffprobe not found");
  EXPECT_EQ(failure(inspect(file.string(), with_tools(dir.path() / "missing-tool", std::nullopt))),
            "Failed to launch media info read: No such file or directory (os error 2)");
  const fs::path bad_interpreter = bin / "bad";
  std::ofstream(bad_interpreter) << "#!/nonexistent/interpreter\n";
  fs::permissions(bad_interpreter, fs::perms::owner_all);
  EXPECT_EQ(failure(inspect(file.string(), with_tools(bad_interpreter, std::nullopt))),
            "Failed to launch media info read: No such file or directory (os error 2)");

  EXPECT_EQ(failure(inspect((dir.path() / "nope.mp4").string(), with_tools(failing, probe))), "File does not exist");
  EXPECT_EQ(failure(inspect(file.string() + "/x", with_tools(failing, probe))), "File does not exist");
  fs::create_symlink(dir.path() / "nope.mp4", dir.path() / "dangling.mp4");
  EXPECT_EQ(failure(inspect((dir.path() / "dangling.mp4").string(), with_tools(failing, probe))),
            "File does not exist");

  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(failure(inspect(file.string(), with_tools(std::nullopt, std::nullopt))), "未找到 MediaInfo 或 ffprobe");
  EXPECT_EQ(failure(inspect(file.string(), with_tools(dir.path() / "missing-tool", std::nullopt))),
            "无法启动媒体信息读取：No such file or directory (os error 2)");
}

TEST_F(MediaQuery, FolderCountsWithoutRunningATool) {
  const fs::path folder = dir.path() / "f";
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "a.mp4") << "x";
  std::ofstream(folder / "a.srt") << "x";
  std::ofstream(folder / ".hidden.mkv") << "x";
  std::ofstream(folder / "sub" / "b.FLAC") << "x";
  std::ofstream(folder / "notes.txt") << "x";
  const fs::path marker = dir.path() / "ran";
  const fs::path tool = script(bin, "mediainfo", "touch '" + marker.string() + "'\n");
  EXPECT_EQ(
      summary(inspect(folder.string(), with_tools(tool, std::nullopt))),
      "Directory\nProcessable media files: 3\nSubdirectories are scanned recursively and hidden files are ignored.");
  fs::create_directories(dir.path() / "empty");
  EXPECT_EQ(
      summary(inspect((dir.path() / "empty").string(), with_tools(std::nullopt, std::nullopt))),
      "Directory\nProcessable media files: 0\nSubdirectories are scanned recursively and hidden files are ignored.");
  fs::create_directory_symlink(folder, dir.path() / "link");
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(summary(inspect((dir.path() / "link").string(), with_tools(tool, std::nullopt))),
            "目录\n可处理的媒体文件：3 个\n默认递归子目录并忽略隐藏文件。");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(MediaQuery, ClosedLimitRefusesTheQuery) {
  runtime::AsyncSemaphore closed(4);
  closed.close();
  InspectServices services = with_tools(script(bin, "mediainfo", "exit 0\n"), std::nullopt);
  services.limit = &closed;
  EXPECT_EQ(failure(inspect(file.string(), services)), "Media query concurrency control has been shut down");
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(failure(inspect(file.string(), services)), "媒体查询并发控制已关闭");
}

}  // namespace
}  // namespace tessary::testing
