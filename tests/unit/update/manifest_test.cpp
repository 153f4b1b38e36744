/*
 * Checks how a release manifest is read from JSON and how the entry for one platform is chosen.
 * The text goes through json::parse and read_update_manifest, which gives either a manifest with
 * one top-level file or one with a map of platforms; pick_platform then tries a list of keys
 * against it. Refusals are compared with their exact wording.
 */
#include <gtest/gtest.h>

#include "base/json/value.hpp"
#include "core/update/manifest.hpp"

namespace tessary::update {
namespace {

// Parses the text first, so the cases can be written as raw JSON. A Result comes back for both
// good and bad manifests.
Result<UpdateManifest> read(const std::string& text) { return read_update_manifest(json::parse(text)); }

const std::string kEntry = R"({"url":"https://h.example/a/Tessary-setup.exe","signature":"c2ln"})";

TEST(ReleaseManifest, ReadsBothForms) {
  // Both leading v's are stripped from the version, and the unknown field "extra" is ignored.
  auto single = read(R"({"version":"vv3.3.0","notes":"n","pub_date":"2024-02-29T12:00:00.5+08:00",)"
                     R"("url":"https://h.example/x.exe","signature":"s","extra":[1,2]})");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->version.to_string(), "3.3.0");
  EXPECT_EQ(single->notes, "n");
  EXPECT_FALSE(single->platforms);
  EXPECT_EQ(single->url, "https://h.example/x.exe");

  // "name" stands in for "version" here, and null for notes or pub_date reads the same as leaving
  // the field out.
  auto multi = read(R"({"name":"3.3.0-beta.1+7","notes":null,"pub_date":null,"platforms":{"linux-aarch64":)" + kEntry +
                    R"(,"linux-x86_64":{"url":"https://h.example/l","signature":"t","more":1}}})");
  ASSERT_TRUE(multi) << multi.error();
  EXPECT_EQ(multi->version.to_string(), "3.3.0-beta.1+7");
  EXPECT_FALSE(multi->notes);
  ASSERT_TRUE(multi->platforms);
  EXPECT_EQ(multi->platforms->size(), 2u);
}

TEST(ReleaseManifest, RefusesWithTheReadersText) {
  // "version" and "name" fill one field, so giving both is a duplicate even when the values agree.
  // A capital V is not stripped and reaches the version parser. All platform entries must be
  // complete: the darwin entry without a signature fails the manifest, though the linux one is
  // fine.
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"url":"https://h/x","signature":"s"})", "missing field `version`"},
      {R"({"version":"3.3.0","name":"3.3.0","url":"https://h/x","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"3.3.0","version":"3.4.0","url":"https://h/x","signature":"s"})", "duplicate field `version`"},
      {R"({"version":"3.3","url":"https://h/x","signature":"s"})",
       "unexpected end of input while parsing patch version number"},
      {R"({"version":"V3.3.0","url":"https://h/x","signature":"s"})",
       "unexpected character 'V' while parsing major version number"},
      {R"({"version":330,"url":"https://h/x","signature":"s"})", "invalid type: integer `330`, expected a string"},
      {R"({"version":"3.3.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"3.3.0","url":"https://h/x"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"3.3.0","url":null,"signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"3.3.0","url":"x.exe","signature":"s"})",
       "invalid value: string \"x.exe\", expected relative URL without a base"},
      {R"({"version":"3.3.0","notes":5,"url":"https://h/x","signature":"s"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version":"3.3.0","platforms":{"linux-aarch64":)" + kEntry + R"(,"darwin-aarch64":{"url":"https://h/m"}}})",
       "missing field `signature`"},
      {R"({"version":"3.3.0","platforms":{"linux-aarch64":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"3.3.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"(["3.3.0"])", "invalid type: sequence, expected struct UpdateManifest"},
  };
  for (const auto& c : cases) {
    auto m = read(c.json);
    EXPECT_FALSE(m) << c.json;
    EXPECT_EQ(m.error(), c.error) << c.json;
  }
}

TEST(ReleaseManifest, PublicationDateMustBeRfc3339) {
  // Lower-case t and z and a space between date and time are accepted. 29 February passes in 2024,
  // a leap year, and fails in 2023 below, so the day is checked against the calendar.
  for (const char* good : {"2024-02-29T12:00:00Z", "2020-01-01t00:00:00z", "2020-01-01T23:59:59.123456789-05:30",
                           "2020-12-31 10:00:00+00:00"})
    EXPECT_TRUE(check_rfc3339(good).ok()) << good;
  for (const char* bad :
       {"2023-02-29T12:00:00Z", "2020-13-01T00:00:00Z", "2020-01-01", "2020-01-01T24:00:00Z", "2020-01-01T00:00:00",
        "2020-01-01T00:00:00Zjunk", "2020-1-01T00:00:00Z", "2020-01-01T00:00:00.Z", "yesterday"})
    EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;

  auto m = read(R"({"version":"3.3.0","pub_date":"2023-02-29T12:00:00Z","url":"https://h/x","signature":"s"})");
  ASSERT_FALSE(m);
  // rfind with position 0 matches at the start alone, so this checks the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(m.error().rfind("invalid value for `pub_date`: ", 0), 0u) << m.error();
}

TEST(ReleaseManifest, PicksThePlatformEntry) {
  // The keys run from most to least specific, and the first one found wins. Without a bundle type
  // there is just the plain key.
  const auto keys = platform_keys("linux", "aarch64", std::string_view("archive"));
  ASSERT_EQ(keys, (std::vector<std::string>{"linux-aarch64-archive", "linux-aarch64"}));
  EXPECT_EQ(platform_keys("linux", "aarch64", std::nullopt), (std::vector<std::string>{"linux-aarch64"}));

  auto entry = [](const char* url) { return std::string(R"({"url":")") + url + R"(","signature":"s"})"; };
  struct Case {
    std::string platforms;
    std::string url;  // empty: no entry
  } cases[] = {
      {R"({"linux-aarch64":)" + entry("https://h/plain") + "}", "https://h/plain"},
      {R"({"linux-aarch64-archive":)" + entry("https://h/archive") + "}", "https://h/archive"},
      {R"({"linux-aarch64":)" + entry("https://h/plain") + R"(,"linux-aarch64-archive":)" + entry("https://h/archive") +
           "}",
       "https://h/archive"},
      {R"({"linux-x86_64":)" + entry("https://h/l") + "}", ""},
      {"{}", ""},
  };
  for (const auto& c : cases) {
    // The manifest also has a top-level url, which must not serve as a fallback: once "platforms"
    // is present, even as {}, a missing key is an error.
    auto m = read(R"({"version":"3.0.0","url":"https://h/top","signature":"top","platforms":)" + c.platforms + "}");
    ASSERT_TRUE(m) << m.error();
    auto picked = pick_platform(*m, keys);
    if (c.url.empty()) {
      EXPECT_EQ(picked.error(),
                "None of the fallback platforms `[\"linux-aarch64-archive\", \"linux-aarch64\"]` were found in the "
                "response `platforms` object");
    } else {
      ASSERT_TRUE(picked) << picked.error();
      EXPECT_EQ(picked->url, c.url);
    }
  }

  // Without "platforms" the top-level file is taken whatever the keys are.
  auto single = read(R"({"version":"3.0.0","url":"https://h/top","signature":"top"})");
  auto picked = pick_platform(*single, keys);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->url, "https://h/top");
  EXPECT_EQ(picked->signature, "top");
}

}  // namespace
}  // namespace tessary::update
