/*
 * Checks how the codecs found in a media file decide the FFmpeg command, container and output path
 * of a conversion. Data runs from probe JSON through parse_stream_probe into a StreamProbe, which
 * plan_pr_conversion turns into an argument list or a refusal; the path, codec and ordering
 * helpers are also tested directly. Expansion of folders into input files runs against real files
 * in a temporary folder. Titles and refusals depend on the current message locale, which the
 * fixtures set around their tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/i18n/locale.hpp"
#include "features/media/pr_plan.hpp"
#include "features/media/pr_submit.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// A locale set by one test would carry over into the next. Resetting it on both sides means a test
// may end in zh-CN without changing the texts that later tests compare.
class PrPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_message_locale("en"); }
  void TearDown() override { i18n::set_message_locale("en"); }
};

// Ends with "-i", so the input path must follow directly and sits at index 6 of the whole list.
// TitleAndLeadingDash reads argv[6] on that basis.
const Names kHead = {"-hide_banner", "-nostats", "-loglevel", "warning", "-n", "-i"};

// The order matters to FFmpeg: options before "-i" belong to the input or are global, those
// between input and output apply to the output, so the mapping and codec part has to stand in the
// middle and the output path last.
Names with_head(const std::string& input, Names part, const std::string& output) {
  Names argv = kHead;
  argv.push_back(input);
  argv.insert(argv.end(), part.begin(), part.end());
  argv.push_back(output);
  return argv;
}

// The capital V selects video streams that are not attached pictures or cover art, and ":0" takes
// the first of them. The "?" makes a map optional, so a video without sound does not make FFmpeg
// fail. Subtitles are not mapped, hence the rows with subtitle codecs expect the same arguments as
// those without.
const Names kVideoMaps = {"-map", "0:V:0?", "-map", "0:a?", "-map_metadata", "0", "-map_chapters", "0"};

Names video(Names tail) {
  Names out = kVideoMaps;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The whole argument list is compared, not just parts of it, so an added, missing or reordered
// argument fails the row. Paths here need not exist: planning works from the probe and the path
// text alone.
TEST_F(PrPlanTest, PlanTable) {
  // The probe lists the video, audio and subtitle codecs in that order. The part holds only what
  // stands between input and output; with_head adds the rest.
  struct Case {
    StreamProbe probe;
    std::string output;  // the file written beside /in/clip.mkv
    Names part;
  };
  // Video decides the container first: h264 and hevc are copied into mp4, prores, mpeg2video,
  // dnxhd and dvvideo into mov, while vp9, an empty name or "H264" in capitals is re-encoded to
  // ProRes. Audio is copied only if every stream fits: aac plus opus beside dvvideo turns both
  // into pcm_s24le. Without video, one unfit stream changes the result for all: {"aac", "aac"} is
  // copied to m4a, {"aac", "mp3"} is encoded to aac. The wav and mp3 outputs take one stream, so
  // two or more inputs map "0:a:0" instead of "0:a".
  const Case cases[] = {
      {{{"h264"}, {"aac"}, {}}, "/in/clip.pr.mp4", video({"-c:v", "copy", "-c:a", "copy", "-movflags", "+faststart"})},
      {{{"h264"}, {}, {"subrip"}},
       "/in/clip.pr.mp4",
       video({"-c:v", "copy", "-c:a", "copy", "-movflags", "+faststart"})},
      {{{"h264"}, {"aac", "mp3"}, {}},
       "/in/clip.pr.mp4",
       video({"-c:v", "copy", "-c:a", "copy", "-movflags", "+faststart"})},
      {{{"hevc"}, {"pcm_s16le"}, {}},
       "/in/clip.pr.mp4",
       video({"-c:v", "copy", "-c:a", "aac", "-b:a", "320k", "-tag:v", "hvc1", "-movflags", "+faststart"})},
      {{{"prores"}, {"pcm_s24le"}, {}}, "/in/clip.pr.mov", video({"-c:v", "copy", "-c:a", "copy"})},
      {{{"mpeg2video"}, {}, {}}, "/in/clip.pr.mov", video({"-c:v", "copy", "-c:a", "copy"})},
      {{{"dnxhd"}, {"flac"}, {}}, "/in/clip.pr.mov", video({"-c:v", "copy", "-c:a", "pcm_s24le"})},
      {{{"dvvideo"}, {"aac", "opus"}, {"dvd_subtitle"}},
       "/in/clip.pr.mov",
       video({"-c:v", "copy", "-c:a", "pcm_s24le"})},
      {{{"vp9"}, {"opus"}, {}},
       "/in/clip.pr.mov",
       video({"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"})},
      {{{""}, {"aac"}, {}},
       "/in/clip.pr.mov",
       video({"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"})},
      {{{"H264"}, {}, {}},
       "/in/clip.pr.mov",
       video({"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"})},
      // audio only
      {{{}, {"flac"}, {}}, "/in/clip.pr.wav", {"-map", "0:a", "-vn", "-c:a", "pcm_s24le"}},
      {{{}, {"mp3"}, {}}, "/in/clip.pr.mp3", {"-map", "0:a", "-vn", "-c:a", "copy"}},
      {{{}, {"aac"}, {}}, "/in/clip.pr.m4a", {"-map", "0:a", "-vn", "-c:a", "copy"}},
      {{{}, {"aac", "aac"}, {}}, "/in/clip.pr.m4a", {"-map", "0:a", "-vn", "-c:a", "copy"}},
      {{{}, {"aac", "mp3"}, {}}, "/in/clip.pr.m4a", {"-map", "0:a", "-vn", "-c:a", "aac", "-b:a", "320k"}},
      {{{}, {"opus"}, {}}, "/in/clip.pr.m4a", {"-map", "0:a", "-vn", "-c:a", "aac", "-b:a", "320k"}},
      {{{}, {"pcm_s16le", "flac"}, {}}, "/in/clip.pr.wav", {"-map", "0:a:0", "-vn", "-c:a", "pcm_s24le"}},
      {{{}, {"pcm_s16le", "aac"}, {}}, "/in/clip.pr.m4a", {"-map", "0:a", "-vn", "-c:a", "aac", "-b:a", "320k"}},
      {{{}, {"truehd"}, {"subrip"}}, "/in/clip.pr.wav", {"-map", "0:a", "-vn", "-c:a", "pcm_s24le"}},
      // several audio streams into a one-stream format: the first only
      {{{}, {"mp3", "mp3"}, {}}, "/in/clip.pr.mp3", {"-map", "0:a:0", "-vn", "-c:a", "copy"}},
      {{{}, {"flac", "alac", "pcm_s24le"}, {}}, "/in/clip.pr.wav", {"-map", "0:a:0", "-vn", "-c:a", "pcm_s24le"}},
      // subtitles only
      {{{}, {}, {"subrip"}}, "/in/clip.pr.srt", {"-map", "0:s:0", "-c:s", "srt"}},
      {{{}, {}, {"ass", "subrip"}}, "/in/clip.pr.srt", {"-map", "0:s:0", "-c:s", "srt"}},
  };
  // A failed plan has no value to read, so the ASSERT ends the test there, whereas the EXPECTs
  // below let the other rows still report.
  for (const auto& c : cases) {
    auto planned = plan_pr_conversion("/in/clip.mkv", c.probe, std::nullopt);
    ASSERT_TRUE(planned) << planned.error();
    const PrPlan& plan = *planned;
    EXPECT_EQ(plan.output.argv, with_head("/in/clip.mkv", c.part, c.output)) << c.output << " " << c.part.back();
    // Nothing in such a command is masked, so the redacted list must match the real one argument
    // for argument.
    EXPECT_EQ(plan.output.argv_redacted, plan.output.argv);
    EXPECT_EQ(plan.output_path, c.output);
    EXPECT_EQ(plan.output.output_paths, Names{c.output});
    EXPECT_EQ(plan.output.title, "PR Compat Transcode clip.mkv");
    EXPECT_EQ(plan.output.tool_name, "ffmpeg");
    EXPECT_EQ(plan.output.pool, task::Pool::local);
    EXPECT_EQ(plan.output.working_dir, "");
  }
}

TEST_F(PrPlanTest, Refusals) {
  // Folds success into the word "planned", so one string comparison covers both outcomes and an
  // unexpected plan shows up as a readable mismatch.
  auto refusal = [](const StreamProbe& p, const std::string& input = "/in/a b.mkv") {
    auto r = plan_pr_conversion(input, p, std::nullopt);
    return r ? std::string("planned") : r.error();
  };
  EXPECT_EQ(refusal({{}, {}, {}}), "No convertible media streams in file: /in/a b.mkv");
  // The image codec comes second, after a convertible subrip. A check of the first subtitle alone
  // would let it through, although only "0:s:0" would be converted.
  for (const char* image : {"xsub", "dvd_subtitle", "dvb_subtitle", "hdmv_pgs_subtitle"})
    EXPECT_EQ(refusal({{}, {}, {"subrip", image}}),
              "/in/a b.mkv is an image-based subtitle track; OCR is required before converting to SRT");
  // Codec names are matched by exact case, so the capital spelling is not recognised as an image
  // format and a plan is made.
  EXPECT_EQ(refusal({{}, {}, {"HDMV_PGS_SUBTITLE"}}), "planned");
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(refusal({{}, {}, {}}), "文件中没有可转换的媒体流：/in/a b.mkv");
  EXPECT_EQ(refusal({{}, {}, {"xsub"}}), "/in/a b.mkv 是图片字幕，需要 OCR 后才能转为 SRT");
  // Invalid UTF-8 in the path shows as U+FFFD.
  EXPECT_EQ(refusal({{}, {}, {}}, "/in/\xff.mkv"), "文件中没有可转换的媒体流：/in/\xEF\xBF\xBD.mkv");
}

// A bare "-odd.mp4" as output would be read by FFmpeg as an option. The "./" in front prevents
// that for input and output alike, while the title keeps the name as given.
TEST_F(PrPlanTest, TitleAndLeadingDash) {
  auto plan = plan_pr_conversion("-odd.mp4", {{"h264"}, {}, {}}, std::nullopt).value();
  EXPECT_EQ(plan.output.argv[6], "./-odd.mp4");
  EXPECT_EQ(plan.output.argv.back(), "./-odd.pr.mp4");
  EXPECT_EQ(plan.output.title, "PR Compat Transcode -odd.mp4");
  i18n::set_message_locale("zh-CN");
  // The style is passed in rather than taken from the host, so backslashes split the path even
  // when the test runs on a POSIX system.
  plan = plan_pr_conversion("C:\\in\\a b.mkv", {{"h264"}, {}, {}}, std::nullopt, PathStyle::windows).value();
  EXPECT_EQ(plan.output.title, "PR 兼容转码 a b.mkv");
  EXPECT_EQ(plan.output_path, "C:\\in\\a b.pr.mp4");
}

TEST_F(PrPlanTest, OutputPaths) {
  // The style comes last with a default, so only the Windows rows need to name it.
  struct Case {
    std::string input;
    std::optional<std::string> folder;
    std::string ext;
    std::string expected;
    PathStyle style = PathStyle::posix;
  };
  // A folder that is absent, empty or only whitespace, the wide space U+3000 included, means
  // beside the input. Any other folder is used untrimmed: " out " gives " out /clip.pr.mov". Only
  // the last extension is dropped, so "a.b.c" becomes "a.b.pr.wav", and the leading dot of
  // ".hidden" starts no extension. Where no usable name is left, as with "..", "/" or invalid
  // UTF-8, the stem falls back to "output". The drive-relative "C:clip.mp4" must gain no
  // separator, which would make it point at the drive's root.
  const Case cases[] = {
      {"/in/clip.mp4", std::nullopt, "mov", "/in/clip.pr.mov"},
      {"/in/clip.mp4", "", "mov", "/in/clip.pr.mov"},
      {"/in/clip.mp4", " \t\u3000", "mov", "/in/clip.pr.mov"},
      {"/in/clip.mp4", " out ", "mov", " out /clip.pr.mov"},
      {"/in/clip.mp4", "/out/", "mp4", "/out/clip.pr.mp4"},
      {"/in/clip", std::nullopt, "mov", "/in/clip.pr.mov"},
      {"/in/.hidden", std::nullopt, "mov", "/in/.hidden.pr.mov"},
      {"/in/a.b.c", std::nullopt, "wav", "/in/a.b.pr.wav"},
      {"clip.mp4", std::nullopt, "mp4", "clip.pr.mp4"},
      {"/clip.mp4", std::nullopt, "mp4", "/clip.pr.mp4"},
      {"/in/..", std::nullopt, "mp4", "/in/output.pr.mp4"},
      {"/", std::nullopt, "mp4", "./output.pr.mp4"},
      {"/in/\xff.mkv", std::nullopt, "srt", "/in/output.pr.srt"},
      {"C:\\in\\clip.mp4", std::nullopt, "mov", "C:\\in\\clip.pr.mov", PathStyle::windows},
      {"C:/in/clip.mp4", "D:\\out", "mov", "D:\\out\\clip.pr.mov", PathStyle::windows},
      {"C:clip.mp4", std::nullopt, "mov", "C:clip.pr.mov", PathStyle::windows},
  };
  for (const auto& c : cases) EXPECT_EQ(pr_output_path(c.input, c.folder, c.ext, c.style), c.expected) << c.input;
}

// The wav choice needs every codec to be lossless and the mp3 choice needs every codec to be mp3;
// mixtures and an empty list end in m4a.
TEST_F(PrPlanTest, AudioExtensionAndLosslessSets) {
  EXPECT_EQ(pr_audio_extension({}), "m4a");
  EXPECT_EQ(pr_audio_extension({"pcm_s16le", "dsd_lsbf", "wavpack"}), "wav");
  EXPECT_EQ(pr_audio_extension({"mp3", "mp3"}), "mp3");
  EXPECT_EQ(pr_audio_extension({"mp3", "aac"}), "m4a");
  EXPECT_FALSE(all_lossless_codecs({}));
  // The "pcm_" and "dsd_" families match by prefix, underscore included, so the bare prefix passes
  // and "pcm" does not. Other names must match in full and in lower case.
  EXPECT_TRUE(all_lossless_codecs({"pcm_"}));
  EXPECT_TRUE(all_lossless_codecs({"dsd_"}));
  EXPECT_FALSE(all_lossless_codecs({"pcm"}));
  EXPECT_FALSE(all_lossless_codecs({"FLAC"}));
  EXPECT_FALSE(all_lossless_codecs({"PCM_S16LE"}));
  EXPECT_FALSE(all_lossless_codecs({"flac", "aac"}));
  for (const char* c : {"flac", "alac", "ape", "tta", "tak", "mlp", "truehd", "wavpack", "shorten", "wmalossless"})
    EXPECT_TRUE(all_lossless_codecs({c})) << c;
}

TEST_F(PrPlanTest, ParseStreamProbe) {
  struct Case {
    std::string_view json;
    StreamProbe expected;
  };
  // Odd input gives a smaller probe, not a failure. A stream whose codec_name is missing or not a
  // string still counts, with an empty name: the audio entry with 5 yields the "" after "flac".
  // Only the first real video is kept, so hevc is dropped after h264. A picture is left out only
  // when attached_pic is the integer 1; the string "1", 1.0 and 2 all leave the stream as video.
  // Data, attachment and non-object entries are skipped.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"streams": {}})", {}},
      {R"([1, 2])", {}},
      {R"({"streams": [
          {"codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1}},
          {"codec_type": "audio", "codec_name": "flac"},
          {"codec_type": "video", "codec_name": "h264", "disposition": {"attached_pic": 0}},
          {"codec_type": "video", "codec_name": "hevc"},
          {"codec_type": "subtitle", "codec_name": "subrip"},
          {"codec_type": "subtitle"},
          {"codec_type": "data", "codec_name": "bin_data"},
          {"codec_type": "attachment", "codec_name": "ttf"},
          {"codec_type": "audio", "codec_name": 5},
          "junk"]})",
       {{"h264"}, {"flac", ""}, {"subrip", ""}}},
      {R"({"streams": [{"codec_type": "video", "codec_name": "png", "disposition": {"attached_pic": "1"}}]})",
       {{"png"}, {}, {}}},
      {R"({"streams": [{"codec_type": "video", "codec_name": "png", "disposition": {"attached_pic": 1.0}}]})",
       {{"png"}, {}, {}}},
      {R"({"streams": [{"codec_type": "video", "codec_name": "png", "disposition": {"attached_pic": 2}}]})",
       {{"png"}, {}, {}}},
      {R"({"streams": [{"codec_type": "video", "disposition": {}}]})", {{""}, {}, {}}},
      {R"({"streams": [{"codec_type": "VIDEO", "codec_name": "h264"}]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stream_probe(json::parse(c.json)), c.expected) << c.json;
  // A cover picture beside flac: planned as audio only.
  const auto cover = parse_stream_probe(json::parse(
      R"({"streams": [{"codec_type": "video", "codec_name": "mjpeg", "disposition": {"attached_pic": 1}},
                      {"codec_type": "audio", "codec_name": "flac"}]})"));
  auto plan = plan_pr_conversion("/m/song.flac", cover, std::nullopt).value();
  EXPECT_EQ(plan.output_path, "/m/song.pr.wav");
}

// Paths are compared piece by piece. In "a/b" against "a-b" the first pieces are "a" and "a-b",
// and the shorter sorts first; as plain bytes '-' (0x2D) would come before '/' (0x2F). A root
// sorts before any name, so "/z" precedes "a". Doubled and trailing separators and an inner "."
// vanish, but a leading "." stays a piece of its own.
TEST(PrPathOrder, ComponentsCompareByBytes) {
  const auto posix = PathStyle::posix, windows = PathStyle::windows;
  EXPECT_LT(compare_path_components("a/b", "a-b", posix), 0);  // byte order would say the opposite
  EXPECT_LT(compare_path_components("/z", "a", posix), 0);
  EXPECT_EQ(compare_path_components("a//b/", "a/b", posix), 0);
  EXPECT_EQ(compare_path_components("a/./b", "a/b", posix), 0);
  EXPECT_NE(compare_path_components("./a", "a", posix), 0);
  EXPECT_LT(compare_path_components("a", "a/b", posix), 0);
  EXPECT_GT(compare_path_components("B", "A", posix), 0);
  EXPECT_GT(compare_path_components("a", "B", posix), 0);
  // Windows style takes both slashes as separators yet still tells letter case apart. In POSIX
  // style a backslash is an ordinary character of a name.
  EXPECT_EQ(compare_path_components("C:\\media\\a.mp4", "C:/media/a.mp4", windows), 0);
  EXPECT_NE(compare_path_components("C:\\media\\a.mp4", "C:/media/A.mp4", windows), 0);
  EXPECT_NE(compare_path_components("a\\b", "a/b", posix), 0);
}

// Adds a folder on disk to the locale handling. Process id and test name make it unique among test
// processes running at once, and clearing it first removes leftovers of an earlier process with
// the same id.
class PrExpand : public PrPlanTest {
 protected:
  fs::path root;
  void SetUp() override {
    PrPlanTest::SetUp();
    root = fs::temp_directory_path() / ("tessary-pr-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    fs::remove_all(root);
    PrPlanTest::TearDown();
  }
  // The returned text is what tests compare against, so it must be built from root the same way as
  // the expected paths. The temporary stream closes at the end of its statement, so the file is
  // complete on return.
  std::string touch(const std::string& rel) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
  // Turns a failure into a one-entry list, so the same comparison checks both results and errors.
  static Names files(const util::Result<Names>& r) {
    if (!r) return {"FAILED: " + r.error()};
    return *r;
  }
};

TEST_F(PrExpand, SortsByComponentsKeepsSubtitlesAndDropsRepeats) {
  const std::string r = root.string();
  const auto a_b = touch("d/a/b.mp4");
  const auto a_dash = touch("d/a-b.mp4");
  const auto srt = touch("d/s.srt");
  touch("d/.hidden.mkv");
  touch("d/notes.txt");
  const auto text = touch("notes.txt");
  const auto upper = touch("d/S.mkv");
  // notes.txt is kept where it is named directly, but the one inside d is skipped, as is the
  // hidden file. The spellings with "//" and "/./" equal scanned files by components and collapse
  // into them. 'S' (0x53) sorts before 'a' (0x61), so S.mkv leads, and a/b.mp4 precedes a-b.mp4.
  EXPECT_EQ(files(expand_pr_inputs({text, r + "/d", a_b, r + "//d/a/b.mp4", r + "/d/./S.mkv"})),
            (Names{r + "/d/S.mkv", a_b, a_dash, srt, text}));
  EXPECT_EQ(files(expand_pr_inputs({})), Names{});
  // One missing input fails the whole call, even though d holds usable files. An empty folder, by
  // contrast, is a success without entries.
  EXPECT_EQ(files(expand_pr_inputs({r + "/d", r + "/missing"})),
            Names{"FAILED: Input file or directory does not exist"});
  fs::create_directories(root / "empty");
  EXPECT_EQ(files(expand_pr_inputs({r + "/empty"})), Names{});
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(files(expand_pr_inputs({r + "/nope"})), Names{"FAILED: 输入文件或目录不存在"});
  (void)upper;
}

}  // namespace
}  // namespace tessary::media
