#include <gtest/gtest.h>

#include "base/json/value.hpp"
#include "features/common/form_reader.hpp"
#include "features/media/intent.hpp"

namespace tessary::media {
namespace {

json::Value parse(std::string_view text) { return json::parse(text); }

std::string failure(std::string_view form_text) {
  auto r = read_media_intent(parse(form_text));
  EXPECT_FALSE(r.ok()) << form_text;
  return r ? std::string() : r.error();
}

MediaIntent good(std::string_view form_text) {
  auto r = read_media_intent(parse(form_text));
  EXPECT_TRUE(r.ok()) << form_text << ": " << r.error();
  return r ? *r : MediaIntent{};
}

constexpr const char* variants =
    "one of `remux`, `transcode`, `video-extract`, `audio`, `subtitle-extract`, `thumbnail`, `gif`, `frames`";

TEST(MediaIntentReader, EmptyFormsGiveTheDefaultRecord) {
  for (const char* text : {"{}", "[]"}) {
    MediaIntent m = good(text);
    EXPECT_EQ(m.input, "");
    EXPECT_EQ(m.output_directory, "");
    EXPECT_EQ(m.operation, Operation::transcode);
    EXPECT_EQ(m.container, "mov");
    EXPECT_EQ(m.video_codec, "copy");
    EXPECT_EQ(m.audio_codec, "copy");
    EXPECT_TRUE(m.map_all);
    EXPECT_TRUE(m.preserve_metadata);
    EXPECT_FALSE(m.overwrite);
    EXPECT_EQ(m.video_stream_index, "0");
    EXPECT_EQ(m.audio_stream_index, "0");
    EXPECT_EQ(m.subtitle_stream_index, "0");
    EXPECT_EQ(m.crf, "20");
    EXPECT_EQ(m.scaling_algorithm, "lanczos");
    EXPECT_EQ(m.preset, "medium");
    EXPECT_EQ(m.rotation, "none");
    EXPECT_TRUE(m.fast_start);
    EXPECT_EQ(m.speed, 1.0);
    EXPECT_EQ(m.audio_bitrate, "192k");
    EXPECT_EQ(m.gif_fps, 12u);
    EXPECT_EQ(m.gif_width, 720u);
    EXPECT_EQ(m.width, "");
    EXPECT_FALSE(m.deinterlace);
    EXPECT_FALSE(m.loudness_normalization);
  }
}

TEST(MediaIntentReader, FailureTexts) {
  struct Case {
    std::string form;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"width":1280})", "invalid type: integer `1280`, expected a string"},
      {R"({"speed":"2"})", "invalid type: string \"2\", expected f64"},
      {R"({"gifFps":12.0})", "invalid type: floating point `12.0`, expected u32"},
      {R"({"gifFps":1e1})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"gifWidth":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"gifWidth":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"operation":"Remux"})", "unknown variant `Remux`, expected " + std::string(variants)},
      {R"({"operation":" remux"})", "unknown variant ` remux`, expected " + std::string(variants)},
      {R"({"operation":""})", "unknown variant ``, expected " + std::string(variants)},
      {R"({"operation":{"gif":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"operation":{"gif":null,"frames":null}})", "invalid value: map, expected map with a single key"},
      {R"({"operation":{}})", "invalid value: map, expected map with a single key"},
      {R"({"operation":{"nope":null}})", "unknown variant `nope`, expected " + std::string(variants)},
      {R"({"operation":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"operation":["gif"]})", "invalid type: sequence, expected string or map"},
      {R"({"outputDirectory":null})", "invalid type: null, expected a string"},
      {R"({"mapAll":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"input":{"a":1}})", "invalid type: map, expected a string"},
      {R"({"crop":5,"mapAll":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"mapAll":"x","crop":5})", "invalid type: string \"x\", expected a boolean"},
      {R"({"overwrite":true,"speed":null})", "invalid type: null, expected f64"},
      {R"("x")", "invalid type: string \"x\", expected struct MediaIntent"},
      {"null", "invalid type: null, expected struct MediaIntent"},
      {"true", "invalid type: boolean `true`, expected struct MediaIntent"},
      {"5", "invalid type: integer `5`, expected struct MediaIntent"},
      {"-2.5", "invalid type: floating point `-2.5`, expected struct MediaIntent"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.form), c.error) << c.form;
  }
}

TEST(MediaIntentReader, AcceptedValues) {
  EXPECT_EQ(good(R"({"width":"1280"})").width, "1280");
  EXPECT_EQ(good(R"({"speed":2})").speed, 2.0);
  EXPECT_EQ(good(R"({"speed":-0.5})").speed, -0.5);
  EXPECT_EQ(good(R"({"gifWidth":0})").gif_width, 0u);
  EXPECT_EQ(good(R"({"gifWidth":4294967295})").gif_width, 4294967295u);
  EXPECT_EQ(good(R"({"operation":"subtitle-extract"})").operation, Operation::subtitle_extract);
  EXPECT_EQ(good(R"({"operation":{"gif":null}})").operation, Operation::gif);
  // Unknown keys are skipped whatever their values; keys match exactly.
  MediaIntent m = good(R"({"Input":5,"extra":{"x":[1,null]},"input":"  a.mp4","rotation":"90CW"})");
  EXPECT_EQ(m.input, "  a.mp4");
  EXPECT_EQ(m.rotation, "90CW");
  // A repeated key sets the field again.
  EXPECT_EQ(good(R"({"container":"mkv","container":"mp4"})").container, "mp4");
  EXPECT_EQ(failure(R"({"crop":"a","crop":5})"), "invalid type: integer `5`, expected a string");
}

TEST(MediaIntentReader, ArraysReadByPosition) {
  MediaIntent m = good(R"(["/in/a.mp4", "", "gif"])");
  EXPECT_EQ(m.input, "/in/a.mp4");
  EXPECT_EQ(m.output_directory, "");
  EXPECT_EQ(m.operation, Operation::gif);
  EXPECT_EQ(m.container, "mov");
  EXPECT_EQ(m.gif_fps, 12u);

  // 38 valid entries, in declaration order.
  std::string full =
      R"(["i","o","frames","mkv","libx264","aac",false,false,true,"1","2","3","4","5","6","7","8","9","10","bicubic",)"
      R"("yuv420p","fast","high","16:9","10:10:0:0","180",true,true,true,false,1.5,"128k","48000","2","0.5",true,30,320)";
  MediaIntent all = good(full + "]");
  EXPECT_EQ(all.operation, Operation::frames);
  EXPECT_EQ(all.crf, "7");
  EXPECT_EQ(all.rotation, "180");
  EXPECT_EQ(all.speed, 1.5);
  EXPECT_TRUE(all.loudness_normalization);
  EXPECT_EQ(all.gif_fps, 30u);
  EXPECT_EQ(all.gif_width, 320u);
  EXPECT_EQ(failure(full + ",\"extra\"]"), "invalid length 39, expected fewer elements in array");
  EXPECT_EQ(failure("[5" + full.substr(full.find(',')) + ",\"extra\"]"),
            "invalid type: integer `5`, expected a string");
}

// The shared reader on another record: optional fields take null, nested codecs are reused.
struct OtherForm {
  std::string url;
  std::optional<std::string> cookie;
  std::vector<std::string> extra;
  bool flag = true;
};
TESSARY_JSON_RECORD(OtherForm, url, cookie, extra, flag)

TEST(FormReader, AnyRecord) {
  auto f = features::read_form<OtherForm>(parse(R"({"cookie":null,"extra":["a"],"x":1})"));
  EXPECT_EQ(f.cookie, std::nullopt);
  EXPECT_EQ(f.extra, std::vector<std::string>{"a"});
  EXPECT_TRUE(f.flag);
  auto bad = features::try_read_form<OtherForm>(parse(R"({"extra":"a"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.kind(), util::FailureKind::invalid);
  EXPECT_EQ(bad.error(), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(features::try_read_form<OtherForm>(parse("1.5")).error(),
            "invalid type: floating point `1.5`, expected struct OtherForm");
  EXPECT_EQ(features::try_read_form<OtherForm>(parse(R"(["u",null,[],true,1])")).error(),
            "invalid length 5, expected fewer elements in array");
}

TEST(FormReader, MembersByKeyOrPosition) {
  json::Value obj = parse(R"({"operation":"gif","input":"a","input":"b"})");
  ASSERT_NE(features::form_member<MediaIntent>(obj, "input"), nullptr);
  EXPECT_EQ(features::form_member<MediaIntent>(obj, "input")->as_string(), "b");
  EXPECT_TRUE(features::set_form_member<MediaIntent>(obj, "input", json::Value("c")));
  EXPECT_EQ(json::to_string(obj), R"({"operation":"gif","input":"c","input":"c"})");
  json::Value added = parse(R"({"x":1})");
  features::set_form_member<MediaIntent>(added, "input", json::Value("c"));
  EXPECT_EQ(json::to_string(added), R"({"x":1,"input":"c"})");

  json::Value arr = parse(R"(["a","out","subtitle-extract"])");
  EXPECT_EQ(features::form_member<MediaIntent>(arr, "operation")->as_string(), "subtitle-extract");
  EXPECT_EQ(features::form_member<MediaIntent>(arr, "container"), nullptr);
  features::set_form_member<MediaIntent>(arr, "input", json::Value("z"));
  EXPECT_EQ(json::to_string(arr), R"(["z","out","subtitle-extract"])");
  json::Value empty = parse("[]");
  EXPECT_TRUE(features::set_form_member<MediaIntent>(empty, "input", json::Value("z")));
  EXPECT_EQ(json::to_string(empty), R"(["z"])");
  json::Value text = parse(R"("s")");
  EXPECT_FALSE(features::set_form_member<MediaIntent>(text, "input", json::Value("z")));
}

}  // namespace
}  // namespace tessary::media
