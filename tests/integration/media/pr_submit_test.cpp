// The "PR Smart Compat" planning with the machine's ffprobe on generated clips, every failure of
// the submission, and the planned command lines run by the machine's FFmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "../support/headless.hpp"
#include "clips.hpp"
#include "core/i18n/locale.hpp"
#include "features/media/pr_submit.hpp"

namespace tessary::testing {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

using Planned = util::Result<media::PrSubmitPlan>;

Planned plan(const Names& inputs, const std::optional<std::string>& out, const media::PrSubmitServices& services) {
  asio::io_context io;
  Planned result = util::failure("not run");
  // Spawned as a void coroutine: a Result has no empty state for co_spawn's handler.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await media::plan_pr_submit(inputs, out, services); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return result;
}

media::PrSubmitServices real_tools(std::string ffprobe = "/usr/bin/ffprobe") {
  media::PrSubmitServices s;
  s.resolve_ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); };
  s.resolve_ffprobe = [ffprobe] { return std::optional<std::string>(ffprobe); };
  s.search_path = [] { return std::string("/usr/bin:/bin"); };
  return s;
}

std::string failure_of(const Planned& p) { return p ? std::string("no failure") : p.error(); }

class PrSubmitClips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!clips::have_media_tools()) return;
    dir_ = new TempDir();
    const fs::path in = dir_->path() / "in";
    fs::create_directories(in / "sub");
    clips::write_srt(dir_->path() / "subs.srt");
    clips::write_pgs(dir_->path() / "pgs.sup");
    const std::vector<std::pair<fs::path, Names>> made = {
        {in / "a h264.mp4",
         clips::join(
             {clips::video("98x66"), clips::tone(440), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}})},
        {in / "b hevc.mkv", clips::join({clips::video("64x48"),
                                         clips::tone(440),
                                         {"-c:v", "libx265", "-x265-params", "log-level=error", "-c:a", "pcm_s16le"}})},
        {in / "c vp9.webm",
         clips::join({clips::video("97x65"), clips::tone(440), {"-c:v", "libvpx-vp9", "-c:a", "libopus"}})},
        {in / "sub/d song.flac", clips::join({clips::tone(440),
                                              clips::video("32x32"),
                                              {"-map", "0", "-map", "1:v", "-frames:v", "1", "-c:v", "png",
                                               "-disposition:v", "attached_pic", "-c:a", "flac"}})},
        {in / "sub/e two.mka",
         clips::join({clips::tone(440), clips::tone(880), {"-map", "0", "-map", "1", "-c:a", "flac"}})},
        {in / "f subs.mkv", {"-i", (dir_->path() / "subs.srt").string(), "-c:s", "srt"}},
        {in / "g vfr.mp4", clips::join({clips::video("80x60", 2),
                                        {"-vf", "setpts='if(lt(N,10),N/10,1+(N-10)/4)/TB'", "-fps_mode", "vfr", "-c:v",
                                         "libx264", "-pix_fmt", "yuv420p"}})},
        {in / "h two mp3.mka",
         clips::join({clips::tone(440), clips::tone(660), {"-map", "0", "-map", "1", "-c:a", "libmp3lame"}})},
        {dir_->path() / "pgs" / "p.mkv", {"-i", (dir_->path() / "pgs.sup").string(), "-map", "0", "-c", "copy"}},
    };
    for (const auto& [path, args] : made) {
      fs::create_directories(path.parent_path());
      error_ += clips::make(path, args);
    }
    std::ofstream(in / "notes.txt") << "not media, never picked from a folder";
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "ffmpeg or ffprobe not installed";
    ASSERT_EQ(error_, "");
    i18n::set_message_locale("en");
  }
  void TearDown() override { i18n::set_message_locale("en"); }
  static fs::path in() { return dir_->path() / "in"; }
  static inline TempDir* dir_ = nullptr;
  static inline std::string error_;
};

TEST_F(PrSubmitClips, PlansEveryFileAndTheRunsWriteThePlannedCodecs) {
  TempDir out_dir;
  const std::string out = (out_dir.path() / "new" / "deeper").string();
  const std::string i = in().string();
  const auto p = plan({i, i + "/a h264.mp4", i + "//a h264.mp4"}, out, real_tools());
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->ffmpeg, "/usr/bin/ffmpeg");
  EXPECT_TRUE(fs::is_directory(out));  // created before anything is queued

  struct Expect {
    std::string input;
    std::string output;
    std::string streams;  // of the written file
  };
  const std::vector<Expect> expected = {
      {i + "/a h264.mp4", out + "/a h264.pr.mp4", "video:h264 audio:aac"},
      {i + "/b hevc.mkv", out + "/b hevc.pr.mp4", "video:hevc audio:aac"},
      {i + "/c vp9.webm", out + "/c vp9.pr.mov", "video:prores audio:pcm_s24le"},
      {i + "/f subs.mkv", out + "/f subs.pr.srt", "subtitle:subrip"},
      {i + "/g vfr.mp4", out + "/g vfr.pr.mp4", "video:h264"},
      {i + "/h two mp3.mka", out + "/h two mp3.pr.mp3", "audio:mp3"},
      {i + "/sub/d song.flac", out + "/d song.pr.wav", "audio:pcm_s24le"},
      {i + "/sub/e two.mka", out + "/e two.pr.wav", "audio:pcm_s24le"},
  };
  ASSERT_EQ(p->entries.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const auto& e = p->entries[k];
    const auto& x = expected[k];
    EXPECT_EQ(e.plan.output_path, x.output);
    EXPECT_EQ(e.plan.output.argv[6], x.input);
    EXPECT_EQ(json::to_string(e.intent_form),
              json::to_string(json::object({{"prCompatible", true}, {"input", x.input}, {"outputDirectory", out}})));
    const auto ran = clips::run_tool(p->ffmpeg, e.plan.output.argv);
    ASSERT_TRUE(ran.status.success()) << x.input << ": " << ran.err;
    EXPECT_EQ(clips::streams_of(x.output), x.streams) << x.input;
  }
  // hevc gets the tag editors look for; the ProRes re-encode keeps the odd size in 10-bit 4:2:2.
  EXPECT_NE(clips::run_tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_tag_string", "-of",
                                                 "csv=p=0", out + "/b hevc.pr.mp4"})
                .out.find("hvc1"),
            std::string::npos);
  EXPECT_EQ(
      clips::run_tool("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                           "stream=width,height,pix_fmt", "-of", "csv=p=0", out + "/c vp9.pr.mov"})
          .out,
      "97,65,yuv422p10le\n");

  // "-n": a second run over the same outputs refuses to overwrite.
  EXPECT_FALSE(clips::run_tool(p->ffmpeg, p->entries.front().plan.output.argv).status.success());
}

TEST_F(PrSubmitClips, OutputsBesideTheInputsWithoutAnOutputFolder) {
  const auto p = plan({(in() / "a h264.mp4").string()}, std::nullopt, real_tools());
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->entries.size(), 1u);
  EXPECT_EQ(p->entries[0].plan.output_path, (in() / "a h264.pr.mp4").string());
  EXPECT_EQ(json::to_string(p->entries[0].intent_form),
            R"({"prCompatible":true,"input":")" + (in() / "a h264.mp4").string() + R"(","outputDirectory":null})");
  const auto blank = plan({(in() / "a h264.mp4").string()}, "  ", real_tools());
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(blank->entries[0].plan.output_path, (in() / "a h264.pr.mp4").string());
  EXPECT_EQ(blank->entries[0].intent_form.find("outputDirectory")->as_string(), "  ");
}

// A counting ffprobe: each run appends its file to a log, then runs the real one.
struct CountingProbe {
  TempDir dir;
  fs::path log = dir.path() / "probed";
  fs::path tool = dir.path() / "ffprobe";
  CountingProbe() {
    std::ofstream(tool) << "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> '" << log.string()
                        << "'\nexec /usr/bin/ffprobe \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);
  }
  Names probed() const {
    Names out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(PrSubmitClips, ImageSubtitlesRefuseTheWholeBatch) {
  CountingProbe probe;
  TempDir out;
  const fs::path target = out.path() / "made";
  const std::string pgs = (dir_->path() / "pgs" / "p.mkv").string();
  // In sorted order the PGS file is second: the first is probed and planned, the third never probed.
  const auto p = plan({(in() / "c vp9.webm").string(), pgs, (dir_->path() / "z.mp4").string()}, target.string(),
                      real_tools(probe.tool.string()));
  EXPECT_EQ(failure_of(p), "Input file or directory does not exist");
  std::ofstream(dir_->path() / "z.mp4") << "x";
  const auto refused = plan({pgs, (in() / "c vp9.webm").string(), (dir_->path() / "z.mp4").string()}, target.string(),
                            real_tools(probe.tool.string()));
  EXPECT_EQ(failure_of(refused), pgs + " is an image-based subtitle track; OCR is required before converting to SRT");
  EXPECT_EQ(probe.probed(), (Names{(in() / "c vp9.webm").string(), pgs}));
  EXPECT_FALSE(fs::exists(target));  // no folder is made for a refused batch
  fs::remove(dir_->path() / "z.mp4");
}

TEST_F(PrSubmitClips, FailureTexts) {
  TempDir scratch;
  const fs::path text = scratch.path() / "notes.txt";
  std::ofstream(text) << "hello";
  const fs::path clip = in() / "a h264.mp4";
  auto fake = [&](const std::string& name, const std::string& body) {
    const fs::path p = scratch.path() / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return real_tools(p.string());
  };
  auto none = [] { return std::optional<std::string>(); };

  media::PrSubmitServices no_ffmpeg = real_tools();
  no_ffmpeg.resolve_ffmpeg = none;
  no_ffmpeg.resolve_ffprobe = none;
  media::PrSubmitServices no_ffprobe = real_tools();
  no_ffprobe.resolve_ffprobe = none;
  media::PrSubmitServices slow = fake("slow", "exec sleep 30\n");
  slow.time_limit = 1s;
  runtime::AsyncSemaphore closed(4);
  closed.close();
  media::PrSubmitServices shut = real_tools();
  shut.limit = &closed;
  fs::create_directories(scratch.path() / "empty");
  std::ofstream(scratch.path() / "empty" / "readme.md") << "x";

  struct Case {
    Names inputs;
    media::PrSubmitServices services;
    std::string expected;
    std::optional<std::string> out = std::nullopt;
  };
  const std::string c = clip.string(), t = text.string();
  const std::vector<Case> cases = {
      {{c}, no_ffmpeg, "FFmpeg not found. Please install it on the Dependencies page first."},
      {{c}, no_ffprobe, "ffprobe not found. Please install it on the Dependencies page first."},
      {{c, scratch.path().string() + "/missing"}, real_tools(), "Input file or directory does not exist"},
      {{}, real_tools(), "No processable media files"},
      {{(scratch.path() / "empty").string()}, real_tools(), "No processable media files"},
      {{t},
       real_tools(),
       "Failed to identify media file " + t + ": " + t + ": Invalid data found when processing input"},
      {{c}, fake("quiet", "exit 1\n"), "Failed to identify media file " + c + ": "},
      {{c}, fake("notjson", "echo '{\"streams\": ['\n"), "Failed to parse media stream probe result: "},
      {{c}, fake("nostreams", "echo '{}'\n"), "No convertible media streams in file: " + c},
      {{c}, slow, "media stream probe " + c + " timed out (1 s)"},
      {{c},
       real_tools(scratch.path().string() + "/absent"),
       "Failed to launch media stream probe " + c + ": No such file or directory (os error 2)"},
      {{c}, shut, "Media query concurrency control has been shut down"},
      {{c}, real_tools(), "Cannot create the folder " + t + "/out: " + t + " is a file, not a folder", t + "/out"},
  };
  for (const auto& k : cases) {
    const std::string got = failure_of(plan(k.inputs, k.out, k.services));
    if (k.expected.starts_with("Failed to parse"))
      EXPECT_TRUE(got.starts_with(k.expected) && got.size() > k.expected.size()) << got;
    else EXPECT_EQ(got, k.expected);
  }

  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(failure_of(plan({c}, std::nullopt, no_ffprobe)), "未找到 ffprobe，请先在依赖页安装");
  EXPECT_EQ(failure_of(plan({c}, std::nullopt, slow)), "媒体流探测 " + c + "超时（1 秒）");
  EXPECT_EQ(failure_of(plan({c}, std::nullopt, fake("quiet2", "echo ' oops ' >&2; exit 2\n"))),
            "无法识别媒体文件 " + c + "：oops");
  EXPECT_EQ(failure_of(plan({c}, t + "/out", real_tools())),
            "无法创建文件夹 " + t + "/out：" + t + " 是文件而不是文件夹");
}

}  // namespace
}  // namespace tessary::testing
