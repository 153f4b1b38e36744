// The mirror installation's in-use checks and its one-at-a-time lock, run in process against a
// loopback mirror with a stand-in task list.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "support/result.hpp"
#include "core/deps/mirror_install.hpp"
#include "base/util/fs.hpp"
#include "mirror_support.hpp"

namespace tessary::deps {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using task::Feature;
using task::TaskStatus;
using testing::Mirror;

const std::string kInUse =
    "This dependency may be in use. Wait for the relevant queued or running tasks to finish before updating it.";

class InProcessMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) old_data_ = old;
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    runtime::FaceHooks hooks;
    hooks.post_main = [](std::function<void()> fn) { fn(); };
    hooks.deliver_frame = [this](const std::string& frame) {
      std::lock_guard lock(mutex_);
      frames_.push_back(frame);
    };
    hooks.exit = [](int) {};
    runtime::Endpoints endpoints;
    endpoints.values[kMirrorEndpoint] = mirror_.server.base();
    endpoints.allow_loopback_http = true;
    app_ = std::make_shared<runtime::App>(hooks, endpoints);
    app_->listen(kInstallFinishedEvent);
  }
  void TearDown() override {
    app_->stop_runtime();
    if (old_data_) setenv("XDG_DATA_HOME", old_data_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }

  std::string install(const std::vector<ToolName>& tools, TaskSnapshotSource tasks) {
    // Described inside the runtime: a Result has no empty state for the future to hold.
    auto described = [](auto installing) -> asio::awaitable<std::string> {
      auto r = co_await std::move(installing);
      co_return r ? json::to_json(*r) : "error: " + r.error();
    };
    return asio::co_spawn(app_->runtime(), described(dependency_install_mirror(app_, std::move(tasks), tools)),
                          asio::use_future)
        .get();
  }
  fs::path deps() const { return data_.path() / "org.corvel.tessary/dependencies"; }
  int package_requests(const std::string& file) const {
    int n = 0;
    for (const auto& q : mirror_.server.requests()) n += q.path.find(file) != std::string::npos;
    return n;
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  testing::TempDir data_;
  std::optional<std::string> old_data_;
  Mirror mirror_;
  runtime::AppHandle app_;
  std::mutex mutex_;
  std::vector<std::string> frames_;
};

TaskSnapshotSource tasks_of(std::vector<TaskUse> tasks) {
  return [tasks]() -> asio::awaitable<std::vector<TaskUse>> { co_return tasks; };
}

TEST_F(InProcessMirror, ToolsInUseAreSkippedBeforeAnythingIsDownloaded) {
  // First installations are never skipped, whatever runs.
  auto busy = tasks_of({{Feature::network, TaskStatus::queued}, {Feature::media, TaskStatus::running}});
  EXPECT_EQ(
      install({ToolName::yt_dlp, ToolName::ffmpeg, ToolName::mediainfo}, busy),
      R"([{"tool":"yt-dlp","status":"installed"},{"tool":"ffmpeg","status":"installed"},{"tool":"mediainfo","status":"installed"}])");

  struct Case {
    std::string name;
    std::vector<TaskUse> tasks;
    ToolName tool;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"queued web video blocks yt-dlp", {{Feature::network, TaskStatus::queued}}, ToolName::yt_dlp, true},
      {"canceling web video blocks yt-dlp", {{Feature::network, TaskStatus::canceling}}, ToolName::yt_dlp, true},
      {"bilibili tasks leave yt-dlp free", {{Feature::bilibili, TaskStatus::running}}, ToolName::yt_dlp, false},
      {"finished tasks never count",
       {{Feature::network, TaskStatus::success},
        {Feature::network, TaskStatus::failed},
        {Feature::network, TaskStatus::canceled},
        {Feature::network, TaskStatus::interrupted}},
       ToolName::yt_dlp,
       false},
      {"any active task blocks ffmpeg", {{Feature::music, TaskStatus::queued}}, ToolName::ffmpeg, true},
      {"any active task blocks ffprobe", {{Feature::aria2, TaskStatus::running}}, ToolName::ffprobe, true},
      {"mediainfo is never in use", {{Feature::media, TaskStatus::running}}, ToolName::mediainfo, false},
  };
  for (const auto& c : cases) {
    int before = package_requests(".zip");
    std::string expected = "[{\"tool\":\"" + std::string(tool_json_name(c.tool)) + "\",\"status\":" +
                           (c.skipped ? "\"skipped\",\"reason\":\"" + kInUse + "\"}]" : std::string("\"installed\"}]"));
    EXPECT_EQ(install({c.tool}, tasks_of(c.tasks)), expected) << c.name;
    EXPECT_EQ(package_requests(".zip") - before, c.skipped ? 0 : 1) << c.name;
  }
}

TEST_F(InProcessMirror, ATaskQueuedDuringTheDownloadStopsTheSwap) {
  ASSERT_EQ(install({ToolName::yt_dlp}, tasks_of({})), R"([{"tool":"yt-dlp","status":"installed"}])");
  auto old_record = util::read_file(deps() / "yt-dlp/installation.json");
  ASSERT_TRUE(old_record.ok()) << old_record.error();
  mirror_.packages.at("yt-dlp") = testing::tool_package("yt-dlp", "2.0");
  mirror_.publish();
  // Free when the command asks, busy when the installation asks again before the swap.
  auto calls = std::make_shared<std::atomic<int>>(0);
  TaskSnapshotSource later = [calls]() -> asio::awaitable<std::vector<TaskUse>> {
    if ((*calls)++ == 0) co_return std::vector<TaskUse>{};
    co_return std::vector<TaskUse>{{Feature::network, TaskStatus::queued}};
  };
  EXPECT_EQ(install({ToolName::yt_dlp}, later),
            R"([{"tool":"yt-dlp","status":"failed","reason":")" + kInUse + R"("}])");
  EXPECT_EQ(calls->load(), 2);
  EXPECT_EQ(package_requests("yt-dlp-2.0.zip"), 1);
  EXPECT_EQ(util::read_file(deps() / "yt-dlp/installation.json").value_or("<unread>"), *old_record);
  for (const auto& e : fs::directory_iterator(deps()))
    EXPECT_NE(e.path().filename().string().rfind(".install-", 0), 0u) << e.path();
  // One finished event: the first installation's.
  EXPECT_EQ(frames().size(), 1u);
}

TEST_F(InProcessMirror, UnsupportedToolsCreateNothing) {
  auto r = asio::co_spawn(app_->runtime(),
                          install_mirror_package(app_, tasks_of({}), net::HttpClient({}), ToolName::musicdl,
                                                 MirrorPackage{"1", "m.zip", std::string(64, 'a'), {}, 1}),
                          asio::use_future)
               .get();
  EXPECT_EQ(testing::failure_text(r), "This dependency is installed through system commands, not the mirror.");
  EXPECT_FALSE(fs::exists(deps()));
}

TEST(MirrorInstallLock, OnePermitGivenBackWhenItsHolderIsDropped) {
  MirrorInstallLock& lock = mirror_install_lock();
  {
    auto first = lock.try_take();
    ASSERT_TRUE(first);
    EXPECT_FALSE(lock.try_take());
  }
  EXPECT_FALSE(lock.held());
  // A call's work dropped while it waits: the permit lives in its frame and goes with it.
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [&io]() -> asio::awaitable<void> {
          auto permit = mirror_install_lock().try_take();
          asio::steady_timer never(io, std::chrono::hours(1));
          co_await never.async_wait(asio::use_awaitable);
        },
        asio::detached);
    io.poll();
    EXPECT_TRUE(lock.held());
  }
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(lock.try_take());
}

}  // namespace
}  // namespace tessary::deps
