/*
 * Checks how JSON text becomes a Bilibili form intent or a task intent, and which error text a bad
 * form gives. The form cases go through one local helper that parses the text and hands the value
 * to the reader, which answers with a Result. Task intents are read by another call that throws
 * json::ReadError instead, and are written back to JSON to show what survives the trip. The cases
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.hpp"
#include "features/bilibili/intent.hpp"

namespace tessary::bilibili {
namespace {

util::Result<BilibiliIntent> read(const std::string& text) { return read_bilibili_intent(json::parse(text)); }

TEST(BilibiliIntent, EmptyObjectGivesDefaults) {
  auto r = read("{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->url, "");
  EXPECT_EQ(r->api, BilibiliApi::web);
  EXPECT_EQ(r->mode, BilibiliMode::video);
  EXPECT_FALSE(r->debug);
  EXPECT_EQ(r->extra_args, "");
}

// Strings pass through as written: the spaces around the url and the CR LF in extraArgs are still
// there. An enum may be a plain name or a map with one key and a null value, as api is here. The
// unknown key is skipped although it holds a nested array.
TEST(BilibiliIntent, ReadsValuesUnchanged) {
  auto r = read(R"({"url":"  https://b23.tv/x  ","api":{"tv":null},"mode":"video-only","skipAi":true,)"
                R"("delayPerPage":"2","unknown":[1,{"a":2}],"extraArgs":"--debug\r\n"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->url, "  https://b23.tv/x  ");
  EXPECT_EQ(r->api, BilibiliApi::tv);
  EXPECT_EQ(r->mode, BilibiliMode::video_only);
  EXPECT_TRUE(r->skip_ai);
  EXPECT_EQ(r->delay_per_page, "2");
  EXPECT_EQ(r->extra_args, "--debug\r\n");
}

TEST(BilibiliIntent, ArrayByPosition) {
  auto r = read(R"(["BV1xx411c7mD","tv"])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->url, "BV1xx411c7mD");
  EXPECT_EQ(r->api, BilibiliApi::tv);
  EXPECT_EQ(r->mode, BilibiliMode::video);

  // Gives each of the 40 positions a value of the right type: 1 is api, 2 is mode, 9 to 25 are
  // booleans and the rest are strings. These numbers follow the reader's field order, so a field
  // that is added or moved there shifts them.
  std::string forty = "[";
  for (int i = 0; i < 40; ++i) {
    if (i) forty += ",";
    if (i == 1) forty += "\"web\"";
    else if (i == 2) forty += "\"info\"";
    else if (i >= 9 && i <= 25) forty += "true";
    else forty += "\"v\"";
  }
  auto full = read(forty + "]");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->mode, BilibiliMode::info);
  EXPECT_TRUE(full->debug);
  EXPECT_EQ(full->cookie, "v");
  EXPECT_EQ(full->extra_args, "v");
}

// The texts are compared whole, down to the backquotes and the order of the listed variants.
// Variant names are case-sensitive, null does not stand for a default, and a number is not turned
// into a string.
TEST(BilibiliIntent, FailureTexts) {
  struct Case {
    const char* form;
    const char* error;
  };
  const Case cases[] = {
      {R"({"url":null})", "invalid type: null, expected a string"},
      {R"({"delayPerPage":2})", "invalid type: integer `2`, expected a string"},
      {R"({"pages":1.5})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"debug":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"debug":null})", "invalid type: null, expected a boolean"},
      {R"({"mode":"Video"})",
       "unknown variant `Video`, expected one of `video`, `video-only`, `audio`, `cover`, `subtitle`, `danmaku`, "
       "`info`"},
      {R"({"api":"TV"})", "unknown variant `TV`, expected one of `web`, `tv`, `app`, `intl`"},
      {R"({"api":{"tv":null,"app":null}})", "invalid value: map, expected map with a single key"},
      {R"({"api":{}})", "invalid value: map, expected map with a single key"},
      {R"({"api":{"tv":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"api":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"mode":["video"]})", "invalid type: sequence, expected string or map"},
      {R"("https://www.bilibili.com/video/BV1xx411c7mD")",
       "invalid type: string \"https://www.bilibili.com/video/BV1xx411c7mD\", expected struct BilibiliIntent"},
      {"null", "invalid type: null, expected struct BilibiliIntent"},
      {"true", "invalid type: boolean `true`, expected struct BilibiliIntent"},
      {"7", "invalid type: integer `7`, expected struct BilibiliIntent"},
      {R"(["u", "tv", "video", 5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read(c.form);
    EXPECT_FALSE(r.ok()) << c.form;
    EXPECT_EQ(r.error(), c.error) << c.form;
  }
}

TEST(BilibiliIntent, ArrayOfFortyOneFails) {
  std::string text = "[\"u\"";
  // Together with "u", the passes for 1 to 40 make 41 elements. The first 40 have the right types,
  // so the length is the one thing left to reject.
  for (int i = 1; i < 41; ++i)
    text += i == 1 ? ",\"web\"" : i == 2 ? ",\"video\"" : (i >= 9 && i <= 25) ? ",false" : ",\"\"";
  auto r = read(text + "]");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid length 41, expected fewer elements in array");
}

TEST(BilibiliTaskIntent, ReadsBothKindsAndWritesThemBack) {
  auto form = read_task_intent(json::parse(R"({"type":"form","data":{"url":"x"}})"));
  EXPECT_FALSE(form.is_manual());
  // The data comes back with just the url it was given; no defaults are filled in on the way.
  EXPECT_EQ(json::to_string(task_intent_value(form)), R"({"type":"form","data":{"url":"x"}})");
  auto manual = read_task_intent(json::parse(R"({"type":"manual","data":{"argv":["a"," b "]}})"));
  ASSERT_TRUE(manual.is_manual());
  EXPECT_EQ(std::get<TaskIntent::Manual>(manual.value).argv, (std::vector<std::string>{"a", " b "}));
  EXPECT_EQ(json::to_string(task_intent_value(manual)), R"({"type":"manual","data":{"argv":["a"," b "]}})");
  EXPECT_THROW(read_task_intent(json::parse(R"({"type":"other","data":1})")), json::ReadError);
  EXPECT_THROW(read_task_intent(json::parse(R"({"type":"manual","data":{"argv":[1]}})")), json::ReadError);
  EXPECT_THROW(read_task_intent(json::parse(R"({"data":{}})")), json::ReadError);
}

}  // namespace
}  // namespace tessary::bilibili
