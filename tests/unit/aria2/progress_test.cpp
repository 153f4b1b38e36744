/*
 * Checks how one piece of aria2c console output becomes a progress reading with an optional
 * percentage and a text in the current locale. Lines that carry no progress, such as summaries,
 * notices and separators, must give no reading at all.
 */
#include <gtest/gtest.h>

#include "core/i18n/locale.hpp"
#include "features/aria2/progress.hpp"

namespace tessary::aria2 {
namespace {

// A missing percent and a missing detail mean different things: fetching metadata is a reading
// with a text but no percentage, while a null detail expects no reading.
struct Case {
  const char* line;
  std::optional<double> percent;
  const char* detail;  // nullptr: no reading
};

TEST(Aria2Progress, Readings) {
  i18n::set_message_locale("en");
  // Carriage returns separate redraws of the same line, and the first one that is not blank
  // counts, so 50% wins over the later 100%. Percentages are held between 0 and 100, while nan and
  // letters give no reading. Seeding counts as 100. 0B/0B has no percentage in brackets and gives
  // nothing.
  const Case cases[] = {
      {"[#2089b0 400KiB/33MiB(1%) CN:1 DL:115KiB ETA:4m51s]", 1.0, "Downloading · 400KiB / 33MiB"},
      {"\r[#a 1MiB/2MiB(50%)]\r[#a 2MiB/2MiB(100%)]", 50.0, "Downloading · 1MiB / 2MiB"},
      {"[#2089b0 SEED(0.0) CN:0 UL:0B]", 100.0, "Download complete · Seeding"},
      {"[#2089b0 0B/0B CN:1 DL:0B]", std::nullopt, nullptr},
      {"[#2089b0]", std::nullopt, nullptr},
      {"[#a 1/2(150%)]", 100.0, "Downloading · 1 / 2"},
      {"[#a 1/2(-5%)]", 0.0, "Downloading · 1 / 2"},
      {"[#a 1/2(abc%)]", std::nullopt, nullptr},
      {"[#a 1/2(nan%)]", std::nullopt, nullptr},
      {"[#a 1/2( 12.5 %%", 12.5, "Downloading · 1 / 2"},
      {"[#a  x/y(3%)]", 3.0, "Downloading ·  x / y"},
      {"FILE: [MEMORY][METADATA]98d6a08ae3207aaea0717ca5d2b96d2c3dd502d8", std::nullopt, "Fetching torrent metadata"},
      {"", std::nullopt, nullptr},
      {"  \r \r ", std::nullopt, nullptr},
      {"12/17 03:49:20 [NOTICE] Download complete: /tmp/a2cap/out.bin", std::nullopt, nullptr},
      {"FILE: /tmp/a2cap/out.bin", std::nullopt, nullptr},
      // Read-out lines of aria2 1.36.0, captured from real runs.
      {"[#29b88c 1.2MiB/3.0MiB(41%) CN:1 DL:1.2MiB ETA:1s]", 41.0, "Downloading · 1.2MiB / 3.0MiB"},
      {"[#29b88c 2.5MiB/3.0MiB(83%) CN:1 DL:1.2MiB]", 83.0, "Downloading · 2.5MiB / 3.0MiB"},
      {"[#9c63d6 0B/0B CN:1 SD:0 DL:0B]", std::nullopt, nullptr},
      {"[#9c63d6 2.4KiB/2.4KiB(100%) CN:1 SD:1]", 100.0, "Downloading · 2.4KiB / 2.4KiB"},
      {"[#c976eb 0B/1.9MiB(0%) CN:2 SD:0 DL:0B]", 0.0, "Downloading · 0B / 1.9MiB"},
      {"[#c976eb 0.9MiB/1.9MiB(51%) CN:1 SD:1 DL:335KiB ETA:2s]", 51.0, "Downloading · 0.9MiB / 1.9MiB"},
      {"[#c976eb SEED(0.0) CN:1 SD:0]", 100.0, "Download complete · Seeding"},
      {" *** Download Progress Summary as of Thu Dec 17 03:49:19 2026 *** ", std::nullopt, nullptr},
      {"===============================================================================", std::nullopt, nullptr},
      {"29b88c|OK  |   1.2MiB/s|/tmp/a2cap/out.bin", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_aria2_progress(c.line);
    if (!c.detail) {
      EXPECT_FALSE(r) << c.line;
      continue;
    }
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(r->percent, c.percent) << c.line;
    EXPECT_EQ(r->detail, c.detail) << c.line;
  }
}

TEST(Aria2Progress, DetailInTheCurrentLocale) {
  i18n::set_message_locale("zh-CN");
  auto r = parse_aria2_progress("[#a 1MiB/2MiB(50%)]");
  // English is restored before the assertion, which would leave the test early on failure and keep
  // Chinese set for later tests. The text was already built during parsing, so it stays Chinese.
  i18n::set_message_locale("en");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->detail, "下载中 · 1MiB / 2MiB");
}

}  // namespace
}  // namespace tessary::aria2
