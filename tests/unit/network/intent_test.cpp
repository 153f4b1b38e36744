#include <gtest/gtest.h>

#include <string>

#include "base/json/value.hpp"
#include "features/network/intent.hpp"

namespace tessary::network {
namespace {

util::Result<NetworkIntent> read(const std::string& text) { return read_network_intent(json::parse(text)); }

TEST(NetworkIntentReader, EmptyObjectGivesTheDefaults) {
  auto r = read("{}");
  ASSERT_TRUE(r.ok()) << r.error();
  const NetworkIntent& f = *r;
  EXPECT_EQ(f.url, "");
  EXPECT_EQ(f.mode, NetworkMode::video);
  EXPECT_EQ(f.output_template, "%(title)s [%(id)s].%(ext)s");
  EXPECT_EQ(f.audio_format, "best");
  EXPECT_EQ(f.subtitle_languages, "zh.*,en.*");
  EXPECT_EQ(f.retries, 10u);
  EXPECT_EQ(f.concurrent_fragments, 4u);
  EXPECT_TRUE(f.embed_metadata);
  EXPECT_FALSE(f.embed_thumbnail || f.embed_subtitles || f.write_info_json || f.no_playlist || f.verbose);
  EXPECT_TRUE(f.output_directory.empty() && f.proxy.empty() && f.format.empty() && f.cookies_file.empty() &&
              f.playlist_items.empty());
}

TEST(NetworkIntentReader, AcceptedValues) {
  struct Case {
    const char* json;
    void (*check)(const NetworkIntent&);
  };
  const Case cases[] = {
      {R"({"url": "  https://a.example/v  "})",
       [](const NetworkIntent& f) { EXPECT_EQ(f.url, "  https://a.example/v  "); }},
      {R"({"mode": {"thumbnail": null}})", [](const NetworkIntent& f) { EXPECT_EQ(f.mode, NetworkMode::thumbnail); }},
      {R"({"mode": "subtitles"})", [](const NetworkIntent& f) { EXPECT_EQ(f.mode, NetworkMode::subtitles); }},
      {R"({"retries": 0, "concurrentFragments": 4294967295})",
       [](const NetworkIntent& f) {
         EXPECT_EQ(f.retries, 0u);
         EXPECT_EQ(f.concurrent_fragments, 4294967295u);
       }},
      {R"({"embedMetadata": false})", [](const NetworkIntent& f) { EXPECT_FALSE(f.embed_metadata); }},
      {R"({"Url": 5, "embed_metadata": null, "urll": [], "retries": 3})",
       [](const NetworkIntent& f) {
         EXPECT_EQ(f.url, "");
         EXPECT_TRUE(f.embed_metadata);
         EXPECT_EQ(f.retries, 3u);
       }},
      {R"(["https://x.example/a", "audio"])",
       [](const NetworkIntent& f) {
         EXPECT_EQ(f.url, "https://x.example/a");
         EXPECT_EQ(f.mode, NetworkMode::audio);
         EXPECT_EQ(f.retries, 10u);
         EXPECT_TRUE(f.embed_metadata);
       }},
      // A repeated key: the last one wins.
      {R"({"proxy": "a", "proxy": "b"})", [](const NetworkIntent& f) { EXPECT_EQ(f.proxy, "b"); }},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    ASSERT_TRUE(r.ok()) << c.json << ": " << r.error();
    c.check(*r);
  }
}

TEST(NetworkIntentReader, RefusedValuesNameTheFault) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"mode": "Video"})", "unknown variant `Video`, expected one of `video`, `audio`, `thumbnail`, `subtitles`"},
      {R"({"proxy": null})", "invalid type: null, expected a string"},
      {R"({"retries": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"retries": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"retries": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"verbose": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mode": 3})", nullptr},
      {R"("https://a.example")", "invalid type: string \"https://a.example\", expected struct NetworkIntent"},
      {"null", nullptr},
      {R"(["u","video","","","","","","","","",1,1,true,false,false,false,false,false,"extra"])",
       "invalid length 19, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    EXPECT_FALSE(r.ok()) << c.json;
    EXPECT_FALSE(r.error().empty()) << c.json;
    EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
    if (c.error) {
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

TEST(NetworkTaskIntent, ReadsBothShapes) {
  auto form = json::read<NetworkTaskIntent>(json::parse(R"({"type": "form", "data": {"url": "u"}})"));
  ASSERT_FALSE(form.is_manual());
  EXPECT_EQ(json::to_string(form_value(form)), R"({"url":"u"})");
  auto manual = json::read<NetworkTaskIntent>(json::parse(R"({"type": "manual", "data": {"argv": ["-F", "u"]}})"));
  ASSERT_TRUE(manual.is_manual());
  EXPECT_EQ(manual_argv(manual), (std::vector<std::string>{"-F", "u"}));
}

}  // namespace
}  // namespace tessary::network
