#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/decode.hpp"
#include "core/process/output_cutter.hpp"

namespace {

using namespace tessary::process;
using namespace tessary::util;

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string text;  // UTF-8
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeToolOutput : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeToolOutput, Decodes) {
  const std::string out = decode_tool_output(GetParam().bytes);
  EXPECT_EQ(out, GetParam().text);
  EXPECT_TRUE(is_valid_utf8(out));
}

const std::string fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeToolOutput,
    ::testing::Values(
        DecodeCase{"empty", "", ""}, DecodeCase{"ascii", "hello", "hello"},
        DecodeCase{"utf8_unchanged", "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
                   "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80"},
        DecodeCase{"utf8_bom_kept_when_valid", "\xEF\xBB\xBFok", "\xEF\xBB\xBFok"},
        DecodeCase{"gbk_nihao", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        DecodeCase{"gbk_mixed_ascii", "[download] \xCE\xC4\xBC\xFE 50%", "[download] \xE6\x96\x87\xE4\xBB\xB6 50%"},
        DecodeCase{"gbk_euro_single_byte", "\x80", "\xE2\x82\xAC"},
        DecodeCase{"gbk_a3a0_ideographic_space", "\xA3\xA0", "\xE3\x80\x80"},
        DecodeCase{"gbk_a8bc", "\xA8\xBC", "\xE1\xB8\xBF"},
        DecodeCase{"gbk_2022_vertical_comma", "\xA6\xD9", "\xEF\xB8\x90"},
        DecodeCase{"gbk_2022_ideograph", "\xFE\x59", "\xE9\xBE\xB4"},
        DecodeCase{"gbk_first_and_last", "\x81\x40\xFE\xFE", "\xE4\xB8\x82\xEE\x93\x85"},
        DecodeCase{"gb18030_four_byte_bmp", "\x81\x30\x81\x30", "\xC2\x80"},
        DecodeCase{"gb18030_four_byte_7457", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},
        DecodeCase{"gb18030_four_byte_supplementary", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},
        DecodeCase{"gb18030_last_pointer", "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},
        DecodeCase{"gb18030_pointer_gap_is_malformed", "\x84\x31\xA5\x30", fffd + "1" + fffd + "0"},
        DecodeCase{"single_ff_malformed", "\xFF", fffd}, DecodeCase{"lone_lead_byte", "\x81", fffd},
        DecodeCase{"bad_trail_falls_back_to_lossy", "\x81\x7F", fffd + "\x7F"},
        DecodeCase{"utf16le_bom",
                   std::string("\xFF\xFE"
                               "h\0i\0`O}Y",
                               10),
                   "hi\xE4\xBD\xA0\xE5\xA5\xBD"},
        DecodeCase{"utf16be_bom", std::string("\xFE\xFF\0h\0i\xD8\x3D\xDE\x00", 10), "hi\xF0\x9F\x98\x80"},
        DecodeCase{"utf16_odd_length_lossy", std::string("\xFF\xFEh", 3), fffd + fffd + "h"},
        DecodeCase{"utf16_lone_surrogate_lossy", std::string("\xFF\xFE\x00\xD8", 4),
                   fffd + fffd + std::string(1, '\0') + fffd},
        DecodeCase{"utf8_bom_then_invalid_lossy", "\xEF\xBB\xBF\xC4\xE3", "\xEF\xBB\xBF" + fffd + fffd},
        DecodeCase{"ff_only_one_byte_is_gbk", "\xFE", fffd},
        // Cases of the web-platform-tests gb18030 decoder suite.
        DecodeCase{"gbk_81_40", "\x81\x40", "\xE4\xB8\x82"}, DecodeCase{"gbk_81_7e", "\x81\x7E", "\xE4\xBA\x8A"},
        DecodeCase{"gbk_81_80", "\x81\x80", "\xE4\xBA\x90"}, DecodeCase{"gbk_81_fe", "\x81\xFE", "\xE4\xBE\xA2"},
        DecodeCase{"gbk_fe_40", "\xFE\x40", "\xEF\xA8\x8C"}, DecodeCase{"gbk_81_ff", "\x81\xFF", fffd + fffd},
        DecodeCase{"gbk_81_30_fe", "\x81\x30\xFE", fffd + "0" + fffd}));

TEST(DecodeGbk, EveryTwoBytePointerDecodes) {
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const auto text = decode_gbk(bytes);
      ASSERT_TRUE(text.has_value()) << lead << " " << trail;
      EXPECT_TRUE(is_valid_utf8(*text));
    }
  }
}

TEST(DecodeToolOutput, LaterLineWithoutMarkIsJudgedAlone) {
  // The mark of one line does not carry over to the next one.
  EXPECT_EQ(decode_tool_output(std::string("\xFF\xFEh\0", 4)), "h");
  EXPECT_EQ(decode_tool_output(std::string("h\0", 2)), std::string("h\0", 2));
  EXPECT_EQ(decode_tool_output("\xC4\xE3"), "\xE4\xBD\xA0");
}

TEST(Utf8Lossy, ReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98z"), "a" + fffd + "z");
  EXPECT_EQ(utf8_lossy("\xE0\x80\x80"), fffd + fffd + fffd);
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), fffd + fffd + fffd);
  EXPECT_EQ(utf8_lossy("\xF4\x90\x80\x80"), fffd + fffd + fffd + fffd);
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), fffd + fffd);
}

TEST(IsValidUtf8, RejectsOverlongsSurrogatesAndRange) {
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
}

std::vector<std::string> split(const std::vector<std::string>& chunks,
                               std::size_t bound = OutputCutter::default_max_line_bytes) {
  OutputCutter splitter(bound);
  std::vector<std::string> lines;
  auto piece = [](std::string_view) {};
  auto sink = [&](std::string_view line, std::optional<std::string_view>) { lines.emplace_back(line); };
  for (const auto& chunk : chunks) splitter.feed(chunk, piece, sink);
  splitter.finish(sink);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(OutputLines, CutsAtLineFeedsAndTrimsTerminators) {
  EXPECT_EQ(split({"a\r\r\nb"}), (Lines{"a", "b"}));
  EXPECT_EQ(split({"\r\n"}), (Lines{""}));
  EXPECT_EQ(split({"10%\r20%\r30%\n"}), (Lines{"10%\r20%\r30%"}));
  EXPECT_EQ(split({""}), (Lines{}));
  EXPECT_EQ(split({"a\n"}), (Lines{"a"}));
  EXPECT_EQ(split({"a\n\n\nb\n"}), (Lines{"a", "", "", "b"}));
  EXPECT_EQ(split({"a\n\r"}), (Lines{"a", ""}));
  EXPECT_EQ(split({"x\r\n\r"}), (Lines{"x", ""}));
}

TEST(OutputLines, JoinsLinesAcrossChunks) {
  EXPECT_EQ(split({"he", "llo\nwo", "", "rld", "\r", "\nend"}), (Lines{"hello", "world", "end"}));
  std::vector<std::string> bytes;
  for (char c : std::string("one\ntwo\r\nthree")) bytes.emplace_back(1, c);
  EXPECT_EQ(split(bytes), (Lines{"one", "two", "three"}));
}

TEST(OutputLines, BoundsAnEndlessLine) {
  const std::string big(25, 'x');
  EXPECT_EQ(split({big + "\nok"}, 10), (Lines{"xxxxxxxxxx", "xxxxxxxxxx", "xxxxx", "ok"}));
  // A line of exactly the bound is one line.
  EXPECT_EQ(split({std::string(10, 'y') + "\n"}, 10), (Lines{std::string(10, 'y')}));
}

TEST(OutputLines, BoundDoesNotSplitUtf8Characters) {
  // Nine ASCII bytes then a three-byte character: the cut falls before the character.
  const auto lines = split({"123456789\xE4\xBD\xA0tail\n"}, 10);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "123456789");
  EXPECT_EQ(lines[1], "\xE4\xBD\xA0tail");
  for (const auto& l : lines) EXPECT_TRUE(is_valid_utf8(l));
}

TEST(OutputLines, PendingShowsTheUnfinishedLine) {
  OutputCutter s;
  s.feed(
      "done\npart", [](std::string_view) {}, [](std::string_view, std::optional<std::string_view>) {});
  EXPECT_EQ(s.pending(), "part");
}

}  // namespace
