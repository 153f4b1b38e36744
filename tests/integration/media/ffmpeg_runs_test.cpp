// The command lines the media adapter builds, run by the machine's FFmpeg on small generated
// clips (ffmpeg's lavfi sources; nothing is committed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "../support/headless.hpp"
#include "base/json/value.hpp"
#include "features/media/adapter.hpp"
#include "platform/process_probe.hpp"

namespace tessary::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

platform::ProbeResult run_ffmpeg(const std::vector<std::string>& args, const fs::path& cwd = {}) {
  asio::io_context io;
  platform::ProbeOptions o;
  o.process.program = "/usr/bin/ffmpeg";
  o.process.args = args;
  if (!cwd.empty()) o.process.working_dir = cwd;
  o.time_limit = std::chrono::seconds(120);
  platform::ProbeResult out;
  asio::co_spawn(io, platform::run_probe(std::move(o)), [&](std::exception_ptr e, platform::ProbeResult r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  return out;
}

class MediaFfmpegRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/ffmpeg")) return;
    dir_ = new TempDir();
    std::ofstream(dir_->path() / "subs.srt")
        << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n";
    auto r = run_ffmpeg({"-hide_banner",
                         "-loglevel",
                         "error",
                         "-f",
                         "lavfi",
                         "-i",
                         "testsrc=size=160x120:rate=10:duration=2",
                         "-f",
                         "lavfi",
                         "-i",
                         "sine=frequency=440:duration=2",
                         "-i",
                         (dir_->path() / "subs.srt").string(),
                         "-map",
                         "0",
                         "-map",
                         "1",
                         "-map",
                         "2",
                         "-c:v",
                         "mpeg4",
                         "-c:a",
                         "aac",
                         "-c:s",
                         "srt",
                         "-metadata",
                         "title=clip",
                         (dir_->path() / "clip.mkv").string()});
    ASSERT_TRUE(r.status.success()) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "ffmpeg not installed";
  }
  static fs::path dir() { return dir_->path(); }

  // Runs the adapter's argv for a form; answers the adapter output after checking the exit.
  features::AdapterOutput run_form(json::Value form, const fs::path& cwd = {}) {
    auto command = media::prepare_media_form(form, std::string("libx264"));
    if (!command) {
      ADD_FAILURE() << media::media_adapter_error_message(command.failure());
      return {};
    }
    auto out = *command;
    auto r = run_ffmpeg(out.argv, cwd);
    EXPECT_EQ(r.outcome, platform::ProbeResult::Outcome::exited);
    EXPECT_TRUE(r.status.success()) << json::to_string(form) << "\n" << r.err;
    return out;
  }
  static TempDir* dir_;
};
TempDir* MediaFfmpegRuns::dir_ = nullptr;

TEST_F(MediaFfmpegRuns, EveryOperationWritesWhatItReports) {
  const std::string input = (dir() / "clip.mkv").string();
  struct Case {
    std::string operation, container;
  };
  const std::vector<Case> cases = {{"remux", "mp4"},
                                   {"transcode", "mov"},
                                   {"video-extract", "mkv"},
                                   {"audio", "m4a"},
                                   {"subtitle-extract", "srt"},
                                   {"thumbnail", "mov"},
                                   {"gif", "mov"},
                                   {"frames", "mov"}};
  for (const auto& c : cases) {
    const fs::path out_dir = dir() / ("out-" + c.operation);
    fs::create_directories(out_dir);
    auto out = run_form(json::object({{"input", input},
                                      {"operation", c.operation},
                                      {"container", c.container},
                                      {"outputDirectory", out_dir.string()}}));
    ASSERT_EQ(out.output_paths.size(), 1u) << c.operation;
    if (c.operation == "frames") {
      EXPECT_EQ(out.output_paths[0], out_dir.string());
      EXPECT_TRUE(fs::is_regular_file(out_dir / "clip.tsy.000001.png"));
      EXPECT_TRUE(fs::is_regular_file(out_dir / "clip.tsy.000020.png"));
    } else {
      EXPECT_TRUE(fs::is_regular_file(out.output_paths[0])) << out.output_paths[0];
      EXPECT_GT(fs::file_size(out.output_paths[0]), 0u) << out.output_paths[0];
    }
  }
  std::ifstream srt(dir() / "out-subtitle-extract/clip.tsy.srt");
  std::string text((std::istreambuf_iterator<char>(srt)), {});
  EXPECT_NE(text.find("World"), std::string::npos);
}

TEST_F(MediaFfmpegRuns, FiltersSpeedAndExistingOutputs) {
  const std::string input = (dir() / "clip.mkv").string();
  const fs::path out_dir = dir() / "filters";
  fs::create_directories(out_dir);
  json::Value form = json::object({{"input", input},
                                   {"outputDirectory", out_dir.string()},
                                   {"container", "mp4"},
                                   {"crop", "80:60:0:0"},
                                   {"rotation", "90cw"},
                                   {"speed", 1.5},
                                   {"volume", "0.5"},
                                   {"deinterlace", true},
                                   {"width", "64"}});
  auto out = run_form(form);
  EXPECT_TRUE(fs::is_regular_file(out.output_paths[0]));
  // "-n": a second run refuses to replace the file.
  auto again = run_ffmpeg(out.argv);
  EXPECT_FALSE(again.status.success());
  form.set("overwrite", true);
  run_form(form);
}

TEST_F(MediaFfmpegRuns, PercentAndDashNamesWriteTheReportedFiles) {
  const fs::path odd = dir() / "odd";
  fs::create_directories(odd);
  fs::copy_file(dir() / "clip.mkv", odd / "50%off %d.mkv", fs::copy_options::overwrite_existing);
  fs::copy_file(dir() / "clip.mkv", odd / "-dash.mkv", fs::copy_options::overwrite_existing);

  auto thumb = run_form(json::object({{"input", (odd / "50%off %d.mkv").string()}, {"operation", "thumbnail"}}));
  EXPECT_EQ(thumb.output_paths[0], (odd / "50%off %d.tsy.jpg").string());
  EXPECT_TRUE(fs::is_regular_file(thumb.output_paths[0]));

  auto frames = run_form(json::object({{"input", (odd / "50%off %d.mkv").string()}, {"operation", "frames"}}));
  EXPECT_EQ(frames.output_paths[0], odd.string());
  EXPECT_TRUE(fs::is_regular_file(odd / "50%off %d.tsy.000001.png"));

  // Relative names beginning with "-", run from their folder.
  fs::create_directories(odd / "-out");
  auto dash = run_form(
      json::object({{"input", "-dash.mkv"}, {"operation", "remux"}, {"container", "mkv"}, {"outputDirectory", "-out"}}),
      odd);
  EXPECT_EQ(dash.output_paths[0], "./-out/-dash.tsy.mkv");
  EXPECT_TRUE(fs::is_regular_file(odd / "-out/-dash.tsy.mkv"));
}

}  // namespace
}  // namespace tessary::testing
