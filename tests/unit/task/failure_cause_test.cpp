#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/task/failure_cause.hpp"

namespace tessary::task {
namespace {

using Lines = std::vector<std::pair<LogStream, std::string>>;
constexpr auto out = LogStream::stdout_;
constexpr auto err = LogStream::stderr_;

std::optional<std::string> cause_of(const Lines& lines) {
  FailureWitness witness;
  for (const auto& [stream, line] : lines) witness.see(stream, line);
  return witness.cause();
}

// The tails tools print as they give up, and the line a person needs among them.
TEST(FailureCause, TheLineThatStatesTheCause) {
  const struct {
    const char* name;
    Lines lines;
    std::optional<std::string> cause;
  } cases[] = {
      {"aria2 against a refusing host (its download results come after the cause)",
       {{out, ""},
        {out, "12/17 19:43:10 [NOTICE] Downloading 1 item(s)"},
        {out, "12/17 19:43:11 [ERROR] CUID#7 - Download aborted. URI=http://127.0.0.1:1/x"},
        {out,
         "Exception: [AbstractCommand.cc:856] errorCode=1 Failed to establish connection, cause: Connection "
         "refused"},
        {out, "12/17 19:43:11 [NOTICE] Download GID#70fd1ae84cf7fe7c not complete: "},
        {out, "Download Results:"},
        {out, "gid   |stat|avg speed  |path/URI"},
        {out, "70fd1a|ERR |       0B/s|http://127.0.0.1:1/x"},
        {out, "Status Legend:"},
        {out, "(ERR):error occurred."},
        {out, "aria2 will resume download if the transfer is restarted."},
        {out, "If there are any errors, then see the log file. See '-l' option in help/man page for details."}},
       "Exception: Failed to establish connection, cause: Connection refused"},
      {"aria2's nested cause",
       {{out, "Exception: [AbstractCommand.cc:351] errorCode=1 URI=http://h/x"},
        {out, "  -> [SocketCore.cc:1019] errorCode=1 Failed to connect to the host h, cause: Connection refused"}},
       "Failed to connect to the host h, cause: Connection refused"},
      {"yt-dlp's 404 without its request to report the issue",
       {{out, "[generic] Extracting URL: http://127.0.0.1:18777/missing.mp4"},
        {err,
         "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by "
         "<HTTPError 404: 'File not found'>); please report this issue on  https://github.com/yt-dlp/yt-dlp/"
         "issues?q= , filling out the appropriate issue template. Confirm you are on the latest version using  "
         "yt-dlp -U"}},
       "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by <HTTPError 404: "
       "'File not found'>)"},
      {"FFmpeg: the error, not its closing verdict",
       {{err, "Input #0, lavfi, from 'testsrc':"},
        {err, "[libx264 @ 0x55d] height not divisible by 2 (160x121)"},
        {err, "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0"},
        {err, "Conversion failed!"}},
       "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0"},
      {"FFmpeg: a missing input",
       {{err, "ffmpeg version 5.1.4"}, {err, "/m/in.mov: No such file or directory"}},
       "/m/in.mov: No such file or directory"},
      {"a Python traceback ends in its exception",
       {{err, "Traceback (most recent call last):"},
        {err, "  File \"/a/musicdl-adapter.py\", line 3, in <module>"},
        {err, "requests.exceptions.ConnectionError: HTTPSConnectionPool(host='x', port=443)"}},
       "requests.exceptions.ConnectionError: HTTPSConnectionPool(host='x', port=443)"},
      {"a .NET exception",
       {{out, "System.Net.Http.HttpRequestException: 由于目标计算机积极拒绝，无法连接。"}},
       "System.Net.Http.HttpRequestException: 由于目标计算机积极拒绝，无法连接。"},
      {"words of failure in Chinese",
       {{out, "解析中..."}, {out, "获取视频信息失败，请检查登录状态"}, {out, "完成"}},
       "获取视频信息失败，请检查登录状态"},
      {"colour codes go", {{out, "\x1b[1;31mERROR\x1b[0m: disk full"}}, "ERROR: disk full"},
      {"without words of failure, the last line of standard error",
       {{err, "first"}, {out, "progress 50%"}, {err, "last said"}, {out, "progress 60%"}},
       "last said"},
      {"only standard output", {{out, "a"}, {out, "b"}}, "b"},
      {"nothing said", {{out, ""}, {err, "   "}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cause_of(c.lines), c.cause) << c.name;
}

TEST(FailureCause, TheEnginesReasonWinsAndLongLinesAreCut) {
  FailureWitness witness;
  witness.see(err, "ERROR: something");
  witness.engine_reason("Failed to start: Cannot create the folder /a/b: /a is a file, not a folder");
  EXPECT_EQ(witness.cause(), "Failed to start: Cannot create the folder /a/b: /a is a file, not a folder");

  // cut at a character boundary
  FailureWitness wide;
  std::string line = "ERROR: ";
  while (line.size() < 3 * kMaxCauseBytes) line += "中";
  wide.see(err, line);
  const std::string cause = *wide.cause();
  EXPECT_LE(cause.size(), kMaxCauseBytes + std::string("…").size());
  EXPECT_TRUE(cause.ends_with("中…")) << cause;
}

// Only the last lines are kept: an error statement long before the end is not the cause.
TEST(FailureCause, TheLastLinesAreJudged) {
  const struct {
    std::size_t after;  // plain lines after the error statement
    std::string cause;
  } cases[] = {
      {kWitnessedLines - 1, "ERROR: early"},
      {kWitnessedLines, "plain " + std::to_string(kWitnessedLines - 1)},
  };
  for (const auto& c : cases) {
    FailureWitness witness;
    witness.see(err, "ERROR: early");
    for (std::size_t i = 0; i < c.after; ++i) witness.see(out, "plain " + std::to_string(i));
    EXPECT_EQ(witness.cause(), c.cause) << c.after;
  }
}

TEST(FailureCause, SystemLinesAreNotTheToolsWords) {
  FailureWitness witness;
  witness.see(LogStream::system, "$ yt-dlp --verbose");
  EXPECT_EQ(witness.cause(), std::nullopt);
}

}  // namespace
}  // namespace tessary::task
