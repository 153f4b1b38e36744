#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/i18n/locale.hpp"
#include "base/json/value.hpp"
#include "features/media/summary.hpp"

namespace tessary::media {
namespace {

class MediaInfoSummary : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_message_locale("en"); }
  void TearDown() override { i18n::set_message_locale("en"); }

  static std::string render(std::string_view json, std::string_view path = "/m/a.mkv") {
    auto r = render_mediainfo_summary(json::parse(json), path);
    if (!r) return "FAILED: " + r.error();
    return *r;
  }
};

// A report as MediaInfo writes it: numbers as strings, a general track after the first other
// track would be, a second general track, tracks of every kind.
constexpr std::string_view kReport = R"({
  "creatingLibrary": {"name": "MediaInfoLib", "version": "23.04"},
  "media": {"@ref": "/m/a.mkv", "track": [
    {"@type": "General", "Format": "Matroska", "Format_Profile": "Main", "FileSize": "12582912",
     "Duration": "3725.2", "OverallBitRate": "2500", "Title": "Demo", "Performer": "Someone",
     "extra": {"x": "y"}},
    {"@type": "Video", "Format": "AVC", "Format_Profile": "High@L4", "CodecID": "V_MPEG4/ISO/AVC",
     "Width": "1920.7", "Height": "1080", "FrameRate": "23.976", "BitRate": "3500", "BitDepth": "8",
     "ColorSpace": "YUV", "ChromaSubsampling": "4:2:0", "Language": "en", "Title": "Main video"},
    {"@type": "Audio", "Format": "AAC", "CodecID": "A_AAC-2", "BitRate": 128000, "Channels": "2",
     "ChannelLayout": "L R", "SamplingRate": "44100", "Language": "de"},
    {"@type": "Audio", "Format": "FLAC", "Channels": "6", "SamplingRate": "48000", "BitDepth": "24"},
    {"@type": "General", "Format": "Ignored"},
    {"@type": "Text", "Format": "UTF-8", "CodecID": "S_TEXT/UTF8", "Title": "Forced"},
    {"@type": "Image", "Format": "JPEG", "Width": "600", "Height": "600"},
    {"@type": "Menu"},
    {"Format": "?"},
    "not a track"
  ]}
})";

TEST_F(MediaInfoSummary, GoldenEnglish) {
  EXPECT_EQ(render(kReport),
            "File Info\n"
            "Path: /m/a.mkv\n"
            "Container: Matroska\n"
            "Format profile: Main\n"
            "File size: 12.00 MiB\n"
            "Duration: 01:02:05\n"
            "Overall bitrate: 2 kb/s\n"
            "Title: Demo\n"
            "Artist: Someone\n"
            "\n"
            "Video track 1\n"
            "Codec: AVC / High@L4\n"
            "Codec ID: V_MPEG4/ISO/AVC\n"
            "Resolution: 1920 × 1080\n"
            "Frame rate: 23.976 fps\n"
            "Bitrate: 4 kb/s\n"
            "Bit depth: 8 bit\n"
            "Color: YUV / 4:2:0\n"
            "Language: en\n"
            "Track title: Main video\n"
            "\n"
            "Audio track 1\n"
            "Codec: AAC\n"
            "Codec ID: A_AAC-2\n"
            "Bitrate: 128 kb/s\n"
            "Channels: 2\n"
            "Channel layout: L R\n"
            "Sample rate: 44.1 kHz\n"
            "Language: de\n"
            "\n"
            "Audio track 2\n"
            "Codec: FLAC\n"
            "Bit depth: 24 bit\n"
            "Channels: 6\n"
            "Sample rate: 48.0 kHz\n"
            "\n"
            "Subtitle track 1\n"
            "Codec: UTF-8\n"
            "Codec ID: S_TEXT/UTF8\n"
            "Track title: Forced\n"
            "\n"
            "Image/cover track 1\n"
            "Codec: JPEG\n"
            "Resolution: 600 × 600\n"
            "\n"
            "Chapter track 1\n"
            "\n"
            "Other track 1\n"
            "Codec: ?\n"
            "\n"
            "Other track 2");
}

TEST_F(MediaInfoSummary, GoldenChinese) {
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(render(kReport),
            "文件信息\n"
            "路径：/m/a.mkv\n"
            "封装格式：Matroska\n"
            "格式配置：Main\n"
            "文件大小：12.00 MiB\n"
            "时长：01:02:05\n"
            "总码率：2 kb/s\n"
            "标题：Demo\n"
            "作者/艺术家：Someone\n"
            "\n"
            "视频轨道 1\n"
            "编码格式：AVC / High@L4\n"
            "编码标识：V_MPEG4/ISO/AVC\n"
            "分辨率：1920 × 1080\n"
            "帧率：23.976 fps\n"
            "码率：4 kb/s\n"
            "位深：8 bit\n"
            "色彩：YUV / 4:2:0\n"
            "语言：en\n"
            "轨道标题：Main video\n"
            "\n"
            "音频轨道 1\n"
            "编码格式：AAC\n"
            "编码标识：A_AAC-2\n"
            "码率：128 kb/s\n"
            "声道数：2\n"
            "声道布局：L R\n"
            "采样率：44.1 kHz\n"
            "语言：de\n"
            "\n"
            "音频轨道 2\n"
            "编码格式：FLAC\n"
            "位深：24 bit\n"
            "声道数：6\n"
            "采样率：48.0 kHz\n"
            "\n"
            "字幕轨道 1\n"
            "编码格式：UTF-8\n"
            "编码标识：S_TEXT/UTF8\n"
            "轨道标题：Forced\n"
            "\n"
            "图片/封面轨道 1\n"
            "编码格式：JPEG\n"
            "分辨率：600 × 600\n"
            "\n"
            "章节轨道 1\n"
            "\n"
            "其他轨道 1\n"
            "编码格式：?\n"
            "\n"
            "其他轨道 2");
}

TEST_F(MediaInfoSummary, MissingTrackListFails) {
  for (std::string_view doc : {R"({})", R"({"media": null})", R"({"media": {}})", R"({"media": {"track": {}}})",
                               R"({"media": {"track": "x"}})", R"([])", R"("media")"}) {
    EXPECT_EQ(render(doc), "FAILED: MediaInfo JSON is missing track information") << doc;
  }
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(render(R"({"media": null})"), "FAILED: MediaInfo JSON 中缺少轨道信息");
}

TEST_F(MediaInfoSummary, EmptyTrackListGivesTheHeaderOnly) {
  EXPECT_EQ(render(R"({"media": {"track": []}})", "x y.mp4"), "File Info\nPath: x y.mp4");
}

TEST_F(MediaInfoSummary, UnusableMembersDropOnlyTheirLines) {
  struct Case {
    std::string_view track;
    std::string_view lines;  // after the header
  };
  const Case cases[] = {
      // general members of the wrong kind
      {R"({"@type": "General", "FileSize": "12 MB", "Duration": " 5", "Format": "", "Title": 5, "Performer": null})",
       ""},
      {R"({"@type": "General", "FileSize": "1048576", "Duration": "59.5"})", "\nFile size: 1.00 MiB\nDuration: 01:00"},
      {R"({"@type": "General", "Duration": "3599.4", "OverallBitRate": "3500"})",
       "\nDuration: 59:59\nOverall bitrate: 4 kb/s"},
      {R"({"@type": "General", "Duration": 3600})", "\nDuration: 01:00:00"},
      {R"({"@type": "General", "Duration": "360000"})", "\nDuration: 100:00:00"},
      {R"({"@type": "General", "Duration": "-3", "FileSize": "-1048576"})", "\nFile size: -1.00 MiB\nDuration: 00:00"},
      {R"({"@type": "General", "Duration": "1e400"})", "\nDuration: 5124095576030431:00:15"},
      {R"({"@type": "General", "Duration": "+.5e1", "FileSize": "1E3"})", "\nFile size: 0.00 MiB\nDuration: 00:05"},
      {R"({"@type": "General", "Duration": "5.", "FileSize": "inf", "OverallBitRate": "NaN"})", "\nDuration: 00:05"},
      {R"({"@type": "General", "FileSize": "1e400", "OverallBitRate": "-1e400"})", ""},
      // track lines
      {R"({"@type": "Video", "Format_Profile": "Main"})", "\n\nVideo track 1"},
      {R"({"@type": "Video", "Format": "AVC", "Format_Profile": ""})", "\n\nVideo track 1\nCodec: AVC"},
      {R"({"@type": "Video", "Width": "1920"})", "\n\nVideo track 1"},
      {R"({"@type": "Video", "Width": "-5", "Height": "1e30"})",
       "\n\nVideo track 1\nResolution: 0 × 18446744073709551615"},
      {R"({"@type": "Video", "Width": "NaN", "Height": 1080})", "\n\nVideo track 1"},
      {R"({"@type": "Video", "ColorSpace": "YUV", "ChromaSubsampling": 420})", "\n\nVideo track 1\nColor: YUV"},
      {R"({"@type": "Video", "ChromaSubsampling": "4:2:0"})", "\n\nVideo track 1"},
      {R"({"@type": "Audio", "Width": "2", "Height": "3", "BitDepth": "10.9"})",
       "\n\nAudio track 1\nResolution: 2 × 3\nBit depth: 10 bit"},
      {R"({"@type": "", "FrameRate": "29.97002997", "SamplingRate": 22050})",
       "\n\nOther track 1\nFrame rate: 29.970 fps\nSample rate: 22.1 kHz"},
      {R"({"@type": "Video", "Title": "  spaced  "})", "\n\nVideo track 1\nTrack title:   spaced"},
      {R"({"@type": 7, "Language": "fr"})", "\n\nOther track 1\nLanguage: fr"},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string(R"({"media": {"track": [)") + std::string(c.track) + "]}}";
    EXPECT_EQ(render(doc, "p"), "File Info\nPath: p" + std::string(c.lines)) << c.track;
  }
}

TEST_F(MediaInfoSummary, GeneralTrackComesFirstAndCountsArePerTypeText) {
  EXPECT_EQ(render(R"({"media": {"track": [
      {"@type": "Foo"}, {"@type": "Text"}, {"@type": "Bar"}, {"@type": "Text"}, {"@type": "Foo"},
      {"@type": "general", "Format": "x"}, {"@type": "General", "Format": "MPEG-4"}]}})",
                   "p"),
            "File Info\nPath: p\nContainer: MPEG-4\n\nOther track 1\n\nSubtitle track 1\n\nOther track 1\n\n"
            "Subtitle track 2\n\nOther track 2\n\nOther track 1\nCodec: x");
}

TEST(MediaSummaryNumbers, FormsOfAnyDouble) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(whole_number(1920.7), 1920u);
  EXPECT_EQ(whole_number(-0.5), 0u);
  EXPECT_EQ(whole_number(nan), 0u);
  EXPECT_EQ(whole_number(inf), UINT64_MAX);
  EXPECT_EQ(whole_number(-inf), 0u);
  EXPECT_EQ(whole_number(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(whole_number(18446744073709549568.0), 18446744073709549568u);

  EXPECT_EQ(duration_text(0), "00:00");
  EXPECT_EQ(duration_text(0.5), "00:01");
  EXPECT_EQ(duration_text(nan), "00:00");
  EXPECT_EQ(duration_text(-inf), "00:00");
  EXPECT_EQ(duration_text(inf), "5124095576030431:00:15");
  EXPECT_EQ(duration_text(3725.2), "01:02:05");

  EXPECT_EQ(size_text(1048576), "1.00 MiB");
  EXPECT_EQ(size_text(1572864 * 1.0 + 5242.88), "1.50 MiB");
  EXPECT_EQ(size_text(nan), std::nullopt);
  EXPECT_EQ(rate_text(2500), "2 kb/s");
  EXPECT_EQ(rate_text(3500), "4 kb/s");
  EXPECT_EQ(rate_text(1e300)->size(), std::string(" kb/s").size() + 298);
  EXPECT_EQ(rate_text(-inf), std::nullopt);
  EXPECT_EQ(frame_rate_text(23.976), "23.976 fps");
  EXPECT_EQ(frame_rate_text(1.0005), "1.000 fps");  // 1.0005 is stored just below the tie
  EXPECT_EQ(frame_rate_text(0.0625), "0.062 fps");  // an exact tie goes to the even neighbour
  EXPECT_EQ(frame_rate_text(0.1875), "0.188 fps");
  EXPECT_EQ(frame_rate_text(inf), std::nullopt);
  EXPECT_EQ(sample_rate_text(44100), "44.1 kHz");
  EXPECT_EQ(sample_rate_text(22050), "22.1 kHz");  // 22.05 is stored above the tie
  EXPECT_EQ(sample_rate_text(nan), std::nullopt);
}

TEST(MediaSummaryNumbers, DecimalTextGrammar) {
  for (std::string_view ok : {"0", "-1", "+1", "1.", ".5", "1.5e3", "1E-3", "007", "1e400"})
    EXPECT_TRUE(parse_decimal(ok).has_value()) << ok;
  for (std::string_view bad : {"", " 1", "1 ", "1e", ".", "-", "e5", "0x10", "inf", "NaN", "1,5", "1.2.3", "12 MB"})
    EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
  EXPECT_EQ(*parse_decimal("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*parse_decimal("-1e-400"), 0.0);
  EXPECT_EQ(*parse_decimal("23.976"), 23.976);
}

}  // namespace
}  // namespace tessary::media
