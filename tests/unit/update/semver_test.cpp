/*
 * Checks the parsing of semantic versions, their writing back to text, the wording of parse errors
 * and the order of precedence. The tests are tables of literals that go through one parsing
 * helper, and the ordering tests compare every pair in a list in both directions. Build metadata
 * must survive a round trip yet have no effect on the order, which decides whether a release
 * counts as newer than the running one.
 */
#include <gtest/gtest.h>

#include "core/update/semver.hpp"

namespace tessary::update {
namespace {

// A literal that doesn't parse records a failure and yields a default version, so the calling test
// goes on instead of reading a missing value.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed ? *parsed : Version{};
}

TEST(Semver, ParsesAndWritesBack) {
  // 18446744073709551615 is the largest 64-bit unsigned number, so it must still parse. "+001"
  // shows that build metadata may keep leading zeros, which a numeric pre-release identifier may
  // not.
  for (const char* text :
       {"3.2.0", "0.0.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0+20130313144700",
        "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"})
    EXPECT_EQ(v(text).to_string(), text);
  auto parsed = v("10.20.30-rc.1+b.7");
  EXPECT_EQ(parsed.major, 10u);
  EXPECT_EQ(parsed.minor, 20u);
  EXPECT_EQ(parsed.patch, 30u);
  EXPECT_EQ(parsed.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"b", "7"}));
}

TEST(Semver, RefusesWithTheParsersText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing patch version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1,2.3", "unexpected character ',' after major version number, expected '.'"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' after build metadata"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  // The error text is compared whole, including the quoted character and the name of the part
  // being read, so any rewording in the parser must be repeated in this table.
  for (const auto& c : cases) {
    auto parsed = parse_version(c.text);
    EXPECT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(Semver, OrderFollowsPrecedence) {
  // Each list is strictly ascending.
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
       "1.0.0"},
      {"1.9.9", "1.10.0", "2.0.0", "2.0.1", "10.0.0"},
      {"1.0.0-9", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-a"},
      {"1.0.0-a", "1.0.0-a-", "1.0.0-aa", "1.0.0-b"},
      {"1.0.0-rc.1", "1.0.0-rc.2+0", "1.0.0"},
      {"3.2.0-rc.1", "3.2.0+1", "3.2.1-beta.1", "3.3.0"},
      {"1.0.0-alpha", "1.0.0-alpha.0", "1.0.0-alpha.0.a", "1.0.0-alpha.1", "1.0.0-alpha0", "1.0.0-alpha9",
       "1.0.0-alphaa"},
  };
  // Numeric identifiers compare as numbers, so 9 comes before 10, and the one of twenty nines is
  // too large for 64 bits yet must still sort above 10. Numbers sort below words, and a longer
  // list of identifiers sorts above its own prefix.
  for (const auto& chain : chains)
    for (size_t i = 0; i < chain.size(); ++i)
      for (size_t j = 0; j < chain.size(); ++j) {
        // Comparing both (i, j) and (j, i), and each version with itself, also catches a
        // comparison that isn't symmetric. The first list of 8 gives 64 comparisons.
        int c = compare_versions(v(chain[i]), v(chain[j]));
        int expected = i < j ? -1 : i > j ? 1 : 0;
        // The result is reduced to its sign, because its size carries no meaning here.
        EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, expected) << chain[i] << " vs " << chain[j];
      }
}

TEST(Semver, BuildMetadataHasNoPrecedence) {
  // Each group is one precedence.
  const std::vector<std::vector<const char*>> groups = {
      {"3.2.0", "3.2.0+1", "3.2.0+build.9", "3.2.0+01", "3.2.0+zzz"},
      {"1.0.0-rc.1", "1.0.0-rc.1+0", "1.0.0-rc.1+exp.sha.5114f85"},
  };
  for (const auto& group : groups)
    for (const char* a : group)
      for (const char* b : group) EXPECT_EQ(compare_versions(v(a), v(b)), 0) << a << " vs " << b;
}

TEST(Semver, NewerThanTheRunningVersion) {
  const Version current = v("3.2.0");
  struct Case {
    const char* release;
    bool newer;
  } cases[] = {{"3.2.1-beta.1", true}, {"3.2.0-rc.1", false}, {"3.2.0+1", false},      {"3.2.0+build.9", false},
               {"3.2.0", false},       {"3.1.99", false},     {"3.1.99+9.9.9", false}, {"4.0.0-0", true},
               {"3.10.0", true},       {"3.2.1+0", true}};
  // Newer means strictly above: 3.2.0+1 equals 3.2.0 and is not offered, while 3.2.1-beta.1 is,
  // since the patch number decides before the pre-release part is looked at.
  for (const auto& c : cases) EXPECT_EQ(compare_versions(v(c.release), current) > 0, c.newer) << c.release;
}

}  // namespace
}  // namespace tessary::update
