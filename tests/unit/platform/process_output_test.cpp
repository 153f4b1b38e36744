#include "platform/cpu.hpp"
#include "platform/process.hpp"
#include "platform/process_output.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <vector>

using tessary::platform::LineSplitter;

namespace {

// Feeds the chunks in order, then finishes.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  LineSplitter s;
  auto add = [&](std::string_view l) { lines.emplace_back(l); };
  for (const auto& c : chunks) s.feed(c, add);
  s.finish(add);
  return lines;
}

}  // namespace

TEST(LineSplitter, CutsAtLineFeedsOnly) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{""}, {}},
      {{"\n"}, {""}},
      {{"\r\n"}, {"\r"}},
      {{"a\r\r\nb"}, {"a\r\r", "b"}},
      {{"10%\r20%\r30%\n"}, {"10%\r20%\r30%"}},
      {{"ab", "c\nd", "e", "\n\n"}, {"abc", "de", ""}},
      {{"x", "", "y"}, {"xy"}},
      {{std::string("a\0b\n", 4)}, {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines);
}

TEST(LineSplitter, LongLineAcrossManyChunks) {
  std::vector<std::string> chunks(100, std::string(8192, 'x'));
  chunks.push_back("\nend");
  auto lines = split(chunks);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 819200u);
  EXPECT_EQ(lines[1], "end");
}

TEST(LineSplitter, StripLineEndRemovesEveryTrailingCrAndLf) {
  using tessary::platform::strip_line_end;
  EXPECT_EQ(strip_line_end("a\r\r\n\r"), "a");
  EXPECT_EQ(strip_line_end("\r\n"), "");
  EXPECT_EQ(strip_line_end("a\rb"), "a\rb");
  EXPECT_EQ(strip_line_end(""), "");
}

TEST(ProcessErrors, OsErrorText) {
  EXPECT_EQ(tessary::platform::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(tessary::platform::os_error_text(13), "Permission denied (os error 13)");
}

TEST(LogicalProcessors, MatchesTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(tessary::platform::logical_processor_count(), static_cast<unsigned>(CPU_COUNT(&set)));
  EXPECT_GE(tessary::platform::logical_processor_count(), 1u);
}
