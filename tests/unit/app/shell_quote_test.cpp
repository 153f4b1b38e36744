/*
 * Pins down how a command is shown as text: an argument is single-quoted when it is empty or holds
 * a character outside a small safe set, then placed after the tool name. The display is built from
 * the redacted arguments, while the JSON carries both lists.
 */
#include <gtest/gtest.h>

#include "features/common/preview.hpp"

namespace tessary::features {
namespace {

TEST(ShellQuote, QuotesExactlyWhatIsNotSafe) {
  struct Case {
    const char* arg;
    const char* shown;
  };
  // Inside single quotes, a quote is written as close, escaped quote, reopen, so it's becomes
  // 'it'\''s'. In the title pattern the parentheses force the quotes, since the percent sign is in
  // the safe set.
  const Case cases[] = {
      {"-o", "-o"},
      {"C:/Videos/a.mp4", "C:/Videos/a.mp4"},
      {"AZaz09_./:@%+=,-", "AZaz09_./:@%+=,-"},
      {"C:\\Videos\\a.mp4", "'C:\\Videos\\a.mp4'"},
      {"***", "'***'"},
      {"--cookie=***", "'--cookie=***'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
      {"%(title)s.%(ext)s", "'%(title)s.%(ext)s'"},
      {"a\tb", "'a\tb'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.arg), c.shown) << c.arg;
}

TEST(CommandPreview, DisplayUsesToolNameAndRedactedArguments) {
  AdapterOutput out;
  out.tool_name = "yt-dlp";
  EXPECT_EQ(json::to_json(command_preview(out)), R"({"display":"yt-dlp","argvRedacted":[],"argv":[]})");
  out.argv = {"--cookies", "secret\"\\", "https://x/?a=1"};
  out.argv_redacted = {"--cookies", "***", "https://x/?a=1"};
  CommandPreview p = command_preview(out);
  EXPECT_EQ(p.display, "yt-dlp --cookies '***' 'https://x/?a=1'");
  EXPECT_EQ(
      json::to_json(p),
      R"({"display":"yt-dlp --cookies '***' 'https://x/?a=1'","argvRedacted":["--cookies","***","https://x/?a=1"],"argv":["--cookies","secret\"\\","https://x/?a=1"]})");
}

}  // namespace
}  // namespace tessary::features
