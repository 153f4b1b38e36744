#include <gtest/gtest.h>

#include "core/i18n/locale.hpp"
#include "base/json/value.hpp"
#include "features/media/adapter.hpp"

namespace tessary::media {
namespace {

class MediaAdapter : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_message_locale("en"); }
  void TearDown() override { i18n::set_message_locale("en"); }
};

features::AdapterOutput ok(const json::Value& form, PathStyle style, std::optional<std::string> enc = std::nullopt) {
  MediaCommand c = prepare_media_form(form, enc, style);
  if (!c) {
    ADD_FAILURE() << "adapter failed: " << media_adapter_error_message(c.failure());
    return {};
  }
  return *c;
}

json::Value form(std::string_view op, std::string_view container, std::string_view input, std::string_view out_dir) {
  return json::object({{"operation", op}, {"container", container}, {"input", input}, {"outputDirectory", out_dir}});
}

struct NamingCase {
  PathStyle style;
  std::string op, container, input, out_dir;
  std::string output;                // the last argument
  std::vector<std::string> outputs;  // outputPaths
  std::string title;
};

TEST_F(MediaAdapter, OutputNamesAndTitles) {
  const auto W = PathStyle::windows, P = PathStyle::posix;
  const std::vector<NamingCase> cases = {
      // Windows rules, kept as a pure function
      {W,
       "transcode",
       "mp4",
       R"(C:\Videos\clip.final.mkv)",
       "",
       R"(C:\Videos\clip.final.tsy.mp4)",
       {R"(C:\Videos\clip.final.tsy.mp4)"},
       "Transcode clip.final.mkv"},
      {W, "remux", "mov", "clip.mp4", "", "./clip.tsy.mov", {"./clip.tsy.mov"}, "Remux clip.mp4"},
      {W,
       "audio",
       "m4a",
       "/home/u/a.webm",
       "/tmp/out",
       "/tmp/out/a.tsy.m4a",
       {"/tmp/out/a.tsy.m4a"},
       "Extract audio a.webm"},
      {W,
       "thumbnail",
       "any",
       R"(D:\in\talk.mp4)",
       R"(E:\covers)",
       R"(E:\covers\talk.tsy.jpg)",
       {R"(E:\covers\talk.tsy.jpg)"},
       "Grab cover image talk.mp4"},
      {W,
       "frames",
       "any",
       R"(D:\in\talk.mp4)",
       "",
       R"(D:\in\talk.tsy.%06d.png)",
       {R"(D:\in)"},
       "Extract frames talk.mp4"},
      {W, "remux", "mov", R"(C:\a.mkv)", R"(D:\out\)", R"(D:\out\\a.tsy.mov)", {R"(D:\out\\a.tsy.mov)"}, "Remux a.mkv"},
      {W, "remux", "mov", R"(C:\in\a.mp4)", "D:/out", R"(D:/out\a.tsy.mov)", {R"(D:/out\a.tsy.mov)"}, "Remux a.mp4"},
      {W,
       "remux",
       "mov",
       R"(C:\in/sub/a.mp4)",
       "",
       R"(C:\in/sub/a.tsy.mov)",
       {R"(C:\in/sub/a.tsy.mov)"},
       "Remux a.mp4"},
      {W, "frames", "x", "talk.mp4", "", "./talk.tsy.%06d.png", {"."}, "Extract frames talk.mp4"},
      {W, "remux", "mkv", R"(C:\)", "", R"(C:\.tsy.mkv)", {R"(C:\.tsy.mkv)"}, R"(Remux C:\)"},
      // Linux rules: "/" alone separates
      {P,
       "transcode",
       "mp4",
       "/v/clip.final.mkv",
       "",
       "/v/clip.final.tsy.mp4",
       {"/v/clip.final.tsy.mp4"},
       "Transcode clip.final.mkv"},
      {P, "remux", "mkv", ".hidden", "", "./.hidden.tsy.mkv", {"./.hidden.tsy.mkv"}, "Remux .hidden"},
      {P, "remux", "mkv", "archive.", "", "./archive.tsy.mkv", {"./archive.tsy.mkv"}, "Remux archive."},
      {P, "remux", " mkv", "/a/b.mp4", "  ", "/a/b.tsy. mkv", {"/a/b.tsy. mkv"}, "Remux b.mp4"},
      {P, "remux", "", "/a/b.mp4", "", "/a/b.tsy.", {"/a/b.tsy."}, "Remux b.mp4"},
      {P,
       "remux",
       "mov",
       R"(C:\in\a.mp4)",
       "",
       R"(./C:\in\a.tsy.mov)",
       {R"(./C:\in\a.tsy.mov)"},
       R"(Remux C:\in\a.mp4)"},
      {P,
       "audio",
       "m4a",
       "/home/u/a.webm",
       "/tmp/out/",
       "/tmp/out//a.tsy.m4a",
       {"/tmp/out//a.tsy.m4a"},
       "Extract audio a.webm"},
      {P, "gif", "x", "  /in/a b.mp4  ", "", "/in/a b.tsy.gif", {"/in/a b.tsy.gif"}, "Generate GIF a b.mp4"},
      {P, "frames", "x", "/in/talk.mp4", "/out//", "/out///talk.tsy.%06d.png", {"/out"}, "Extract frames talk.mp4"},
      {P, "frames", "x", "/talk.mp4", "", "/talk.tsy.%06d.png", {"/"}, "Extract frames talk.mp4"},
      {P,
       "video-extract",
       "mkv",
       "/in/dir/..",
       "",
       "/in/dir/..tsy.mkv",
       {"/in/dir/..tsy.mkv"},
       "Extract video stream /in/dir/.."},
      {P,
       "subtitle-extract",
       "srt",
       "/in/x.mkv/.",
       "",
       "/in/x.mkv/..tsy.srt",
       {"/in/x.mkv/..tsy.srt"},
       "Extract subtitles x.mkv"},
      // A relative path that begins with "-" is not read as an option.
      {P, "remux", "mkv", "-x.mp4", "", "./-x.tsy.mkv", {"./-x.tsy.mkv"}, "Remux -x.mp4"},
      {P, "remux", "mkv", "a.mp4", "-out", "./-out/a.tsy.mkv", {"./-out/a.tsy.mkv"}, "Remux a.mp4"},
      // A "%" in the name stays literal in the frame pattern; the reported folder is the real one.
      {P, "frames", "x", "/in/50%/a%d.mp4", "", "/in/50%%/a%%d.tsy.%06d.png", {"/in/50%"}, "Extract frames a%d.mp4"},
      {P, "thumbnail", "x", "/in/a%d.mp4", "", "/in/a%d.tsy.jpg", {"/in/a%d.tsy.jpg"}, "Grab cover image a%d.mp4"},
  };
  for (const auto& c : cases) {
    auto out = ok(form(c.op, c.container, c.input, c.out_dir), c.style);
    SCOPED_TRACE(c.input + " / " + c.op);
    ASSERT_FALSE(out.argv.empty());
    EXPECT_EQ(out.argv.back(), c.output);
    EXPECT_EQ(out.output_paths, c.outputs);
    EXPECT_EQ(out.title, c.title);
    EXPECT_EQ(out.argv_redacted, out.argv);
    EXPECT_EQ(out.tool_name, "ffmpeg");
    EXPECT_EQ(out.pool, task::Pool::local);
    EXPECT_EQ(out.working_dir, "");
  }
}

TEST_F(MediaAdapter, ArgumentsUseTheTrimmedAndGuardedInput) {
  auto out = ok(form("remux", "mkv", "  -in.mp4 ", ""), PathStyle::posix);
  auto it = std::find(out.argv.begin(), out.argv.end(), "-i");
  ASSERT_NE(it, out.argv.end());
  EXPECT_EQ(*(it + 1), "./-in.mp4");
  EXPECT_EQ(out.argv.front(), "-hide_banner");
}

TEST_F(MediaAdapter, Failures) {
  auto message = [](const json::Value& f) {
    MediaCommand c = prepare_media_form(f, std::nullopt, PathStyle::posix);
    return c ? std::string("<ok>") : media_adapter_error_message(c.failure());
  };
  EXPECT_EQ(message(json::object({{"input", " \t "}})), "Please select an input file");
  EXPECT_EQ(message(json::object({})), "Please select an input file");
  EXPECT_EQ(message(json::object({{"input", ""}, {"gifFps", -1}})),
            "Invalid form data: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(message(json::Value("a.mp4")),
            "Invalid form data: invalid type: string \"a.mp4\", expected struct MediaIntent");
  EXPECT_EQ(message(json::Value(nullptr)), "Invalid form data: invalid type: null, expected struct MediaIntent");
  EXPECT_EQ(message(json::Value(3)), "Invalid form data: invalid type: integer `3`, expected struct MediaIntent");
  EXPECT_EQ(message(json::Value(false)),
            "Invalid form data: invalid type: boolean `false`, expected struct MediaIntent");

  auto manual = [](std::vector<std::string> argv) {
    MediaCommand c = prepare_media_manual(argv);
    return c ? std::string("<ok>") : media_adapter_error_message(c.failure());
  };
  EXPECT_EQ(manual({}), "Command cannot be empty");
  EXPECT_EQ(manual({"", " ", "\u3000"}), "Command cannot be empty");
  EXPECT_EQ(manual({"-i", "", "x"}), "<ok>");

  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(message(json::object({})), "请选择输入文件");
  EXPECT_EQ(manual({}), "命令不能为空");
  EXPECT_EQ(message(json::Value(1)), "表单数据无效: invalid type: integer `1`, expected struct MediaIntent");
}

TEST_F(MediaAdapter, ManualCommandsAreTakenUnchanged) {
  const std::vector<std::string> argv = {"ffmpeg", " -i ", "", "a.mp4"};
  MediaCommand c = prepare_media_command(MediaRequest{true, {}, argv}, "mpeg4");
  ASSERT_TRUE(c);
  auto& out = *c;
  EXPECT_EQ(out.argv, argv);
  EXPECT_EQ(out.argv_redacted, argv);
  EXPECT_EQ(out.title, "FFmpeg manual command");
  EXPECT_TRUE(out.output_paths.empty());
  EXPECT_EQ(out.tool_name, "ffmpeg");
  EXPECT_EQ(out.pool, task::Pool::local);
}

TEST_F(MediaAdapter, KeyOptionsAreMaskedByTheirOwnRule) {
  struct Case {
    std::vector<std::string> in, out;
  };
  const std::vector<Case> cases = {
      {{"-activation_bytes", "1ceb00da"}, {"-activation_bytes", "***"}},
      {{"-audible_key", "k1", "-audible_iv", "i1"}, {"-audible_key", "***", "-audible_iv", "***"}},
      {{"-decryption_key", "00ff"}, {"-decryption_key", "***"}},
      {{"-srtp_in_params", "AES_CM_128_HMAC_SHA1_80 c2VjcmV0"}, {"-srtp_in_params", "***"}},
      {{"-rtmp_playpath", "live_123_key"}, {"-rtmp_playpath", "***"}},
      {{"-http_proxy", "http://u:p@proxy:8080"}, {"-http_proxy", "http://***@proxy:8080"}},
      {{"-http_proxy", "u:p@proxy:8080"}, {"-http_proxy", "***@proxy:8080"}},
      {{"-user_agent", "Lavf token=t9"}, {"-user_agent", "Lavf token=***"}},
      // Ordinary options and values stay as they were.
      {{"-user_agent", "Mozilla/5.0", "-ss", "00:01:30", "-i", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
       {"-user_agent", "Mozilla/5.0", "-ss", "00:01:30", "-i", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_ffmpeg_args(c.in), c.out) << c.in.front();
}

TEST_F(MediaAdapter, ManualSecretsAreMaskedInTheShownList) {
  const std::vector<std::string> argv = {"-headers", "Cookie: a=1\r\nX-Trace: 2\r\n",
                                         "-cookies", "c=1; path=/",
                                         "-i",       "http://u:p@h/v.mp4?token=t",
                                         "-key",     "00ff",
                                         "-f",       "null",
                                         "-"};
  MediaCommand c = prepare_media_command(MediaRequest{true, {}, argv}, "mpeg4");
  ASSERT_TRUE(c);
  auto& out = *c;
  EXPECT_EQ(out.argv, argv);
  EXPECT_EQ(out.argv_redacted,
            (std::vector<std::string>{"-headers", "Cookie: ***\r\nX-Trace: ***\r\n", "-cookies", "***", "-i",
                                      "http://***@h/v.mp4?token=***", "-key", "***", "-f", "null", "-"}));
}

TEST_F(MediaAdapter, TitlesFollowTheLocaleOfTheCall) {
  const std::vector<std::pair<std::string, std::string>> zh = {{"remux", "重新封装"},
                                                               {"transcode", "转码"},
                                                               {"video-extract", "抽取视频流"},
                                                               {"audio", "提取音频"},
                                                               {"subtitle-extract", "提取字幕"},
                                                               {"thumbnail", "抓取封面"},
                                                               {"gif", "生成 GIF"},
                                                               {"frames", "导出帧"}};
  const std::vector<std::string> en = {"Remux",         "Transcode",         "Extract video stream",
                                       "Extract audio", "Extract subtitles", "Grab cover image",
                                       "Generate GIF",  "Extract frames"};
  for (std::size_t i = 0; i < zh.size(); ++i) {
    i18n::set_message_locale("en");
    EXPECT_EQ(ok(form(zh[i].first, "mkv", "/a/b.mp4", ""), PathStyle::posix).title, en[i] + " b.mp4");
    i18n::set_message_locale("zh-CN");
    auto title = ok(form(zh[i].first, "mkv", "/a/b.mp4", ""), PathStyle::posix).title;
    EXPECT_TRUE(title.ends_with(" b.mp4")) << title;
    EXPECT_NE(title, en[i] + " b.mp4");
  }
  i18n::set_message_locale("zh-CN");
  ASSERT_TRUE(prepare_media_manual({"-i"}));
  EXPECT_EQ(prepare_media_manual({"-i"})->title, "FFmpeg 手动命令");
}

TEST_F(MediaAdapter, DefaultEncoderReachesOnlyCopyWithFilters) {
  auto with = [](std::string_view f, std::optional<std::string> enc) {
    return ok(json::parse(f), PathStyle::posix, std::move(enc)).argv;
  };
  auto v = with(R"({"input":"/a.mp4","crop":"1:1"})", "h264_qsv");
  EXPECT_NE(std::find(v.begin(), v.end(), "h264_qsv"), v.end());
  v = with(R"({"input":"/a.mp4"})", "h264_qsv");
  EXPECT_EQ(std::find(v.begin(), v.end(), "h264_qsv"), v.end());
  v = with(R"({"input":"/a.mp4","crop":"1:1","videoCodec":"libx265"})", "h264_qsv");
  EXPECT_EQ(std::find(v.begin(), v.end(), "h264_qsv"), v.end());
}

TEST(MediaPaths, FileNameAndParent) {
  const auto W = PathStyle::windows, P = PathStyle::posix;
  EXPECT_EQ(path_file_name("a//b//", P), "b");
  EXPECT_EQ(path_file_name("a/./", P), "a");
  EXPECT_EQ(path_file_name("/", P), std::nullopt);
  EXPECT_EQ(path_file_name("a/..", P), std::nullopt);
  EXPECT_EQ(path_file_name(R"(a\b)", P), R"(a\b)");
  EXPECT_EQ(path_file_name(R"(a\b)", W), "b");
  EXPECT_EQ(path_file_name(R"(C:\)", W), std::nullopt);
  EXPECT_EQ(path_file_name("C:", W), std::nullopt);
  EXPECT_EQ(path_file_name(R"(\\server\share\x.mp4)", W), "x.mp4");
  EXPECT_EQ(path_file_name(R"(\\server\share)", W), std::nullopt);
  EXPECT_EQ(path_parent("/a/b", P), "/a");
  EXPECT_EQ(path_parent("/a", P), "/");
  EXPECT_EQ(path_parent("a//b", P), "a");
  EXPECT_EQ(path_parent("b", P), std::nullopt);
  EXPECT_EQ(path_parent("/", P), std::nullopt);
  EXPECT_EQ(path_parent(R"(C:\x.png)", W), R"(C:\)");
  EXPECT_EQ(path_parent(R"(D:\in\x)", W), R"(D:\in)");
  EXPECT_EQ(guard_leading_dash("-a"), "./-a");
  EXPECT_EQ(guard_leading_dash("/-a"), "/-a");
  EXPECT_EQ(guard_leading_dash("a-"), "a-");
  EXPECT_EQ(escape_percent("%a%%"), "%%a%%%%");
}

}  // namespace
}  // namespace tessary::media
