#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <utility>
#include <vector>

#include "core/i18n/locale.hpp"
#include "features/network/commands.hpp"
#include "features/network/probe.hpp"

namespace tessary::network {
namespace {

namespace asio = boost::asio;
using platform::ProbeResult;

// Whether the probe succeeded, and its output or failure text.
std::pair<bool, std::string> parts(const util::Result<std::string>& answer) {
  return {answer.ok(), answer ? *answer : answer.error()};
}

TEST(NetworkProbe, LastErrorLines) {
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(last_error_lines(twelve), "line 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12");
  EXPECT_EQ(last_error_lines("a\nb"), "a\nb");
  EXPECT_EQ(last_error_lines("a\n\nb\n"), "a\n\nb");
  EXPECT_EQ(last_error_lines("only\r"), "only\r");
  EXPECT_EQ(last_error_lines("\n"), "");
  EXPECT_EQ(last_error_lines(""), "");
  EXPECT_EQ(last_error_lines("bad \xff byte\n"), "bad \xef\xbf\xbd byte");
}

TEST(NetworkProbe, Answers) {
  i18n::set_message_locale("en");
  ProbeResult ok;
  ok.outcome = ProbeResult::Outcome::exited;
  ok.out = "id  ext\n18  mp4\n\xff";
  ok.err = "WARNING: ignored";
  EXPECT_EQ(parts(probe_answer(ok)), (std::pair<bool, std::string>{true, "id  ext\n18  mp4\n\xef\xbf\xbd"}));

  ProbeResult failed = ok;
  failed.status.code = 1;
  failed.err = "ERROR: [generic] Unable to download webpage\n";
  EXPECT_EQ(parts(probe_answer(failed)),
            (std::pair<bool, std::string>{false, "ERROR: [generic] Unable to download webpage"}));
  failed.err.clear();
  EXPECT_EQ(parts(probe_answer(failed)), (std::pair<bool, std::string>{false, "exit code 1"}));
  failed.status = {137, 9, false};
  EXPECT_EQ(parts(probe_answer(failed)), (std::pair<bool, std::string>{false, "exit code 137"}));

  ProbeResult late;
  late.outcome = ProbeResult::Outcome::timed_out;
  EXPECT_EQ(parts(probe_answer(late)),
            (std::pair<bool, std::string>{false, "Probe timed out (90 seconds), please check your network or proxy"}));
  ProbeResult unstarted;
  unstarted.outcome = ProbeResult::Outcome::launch_failed;
  unstarted.error = "No such file or directory (os error 2)";
  EXPECT_EQ(parts(probe_answer(unstarted)),
            (std::pair<bool, std::string>{false, "Failed to start yt-dlp: No such file or directory (os error 2)"}));
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(probe_answer(late).error(), "解析超时（90 秒），请检查网络或代理");
  i18n::set_message_locale("en");
}

// Waiters get their permits in arrival order, at most two at a time; a closed limiter refuses.
TEST(NetworkProbe, LimiterAdmitsTwoInOrder) {
  asio::io_context io;
  ProbeLimiter limiter(io.get_executor(), 2);
  std::vector<int> started;
  std::vector<std::optional<ProbeLimiter::Permit>> held(5);
  int active = 0, most = 0;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto permit = co_await limiter.acquire();
          EXPECT_TRUE(permit);
          started.push_back(i);
          most = std::max(most, ++active);
          held[i] = std::move(permit);
        },
        asio::detached);
  }
  io.run_for(std::chrono::milliseconds(50));
  io.restart();
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  held[1].reset();
  --active;
  io.poll();
  io.restart();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  held[0].reset();
  held[2].reset();
  active -= 2;
  io.poll();
  io.restart();
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most, 2);

  bool refused = false;
  limiter.close();
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { refused = !(co_await limiter.acquire()); }, asio::detached);
  io.poll();
  EXPECT_TRUE(refused);
}

NetworkServices fake_services(bool with_ytdlp, std::vector<deps::ToolName>* asked) {
  return NetworkServices{
      [=](deps::ToolName tool) -> std::optional<std::filesystem::path> {
        asked->push_back(tool);
        switch (tool) {
          case deps::ToolName::yt_dlp:
            if (with_ytdlp) return std::filesystem::path("/t/yt-dlp");
            return std::nullopt;
          case deps::ToolName::ffmpeg:
            return std::filesystem::path("/t/ffmpeg");
          default:
            return std::nullopt;
        }
      },
      [] { return std::string("/t:/usr/bin"); },
  };
}

TEST(NetworkCommands, SubmitPlanOrderAndFields) {
  i18n::set_message_locale("en");
  std::vector<deps::ToolName> asked;
  auto bad = plan_network_submit(NetworkTaskIntent::form(json::parse(R"({"url": " "})")), fake_services(false, &asked));
  EXPECT_EQ(bad.error(), "Please enter a video URL");
  // The adapter answered before yt-dlp was looked up.
  EXPECT_EQ(asked, (std::vector<deps::ToolName>{deps::ToolName::deno, deps::ToolName::ffmpeg}));

  const auto intent = NetworkTaskIntent::form(json::parse(R"({"url": "https://v.example/a", "proxy": "http://p:1"})"));
  auto missing = plan_network_submit(intent, fake_services(false, &asked));
  EXPECT_EQ(missing.error(), "yt-dlp not found, please install it on the dependencies page first");

  auto planned = plan_network_submit(intent, fake_services(true, &asked));
  ASSERT_TRUE(planned) << planned.error();
  const auto& plan = *planned;
  EXPECT_EQ(plan.program, "/t/yt-dlp");
  EXPECT_EQ(plan.env_path, "/t:/usr/bin");
  EXPECT_FALSE(plan.working_dir);
  EXPECT_EQ(plan.output.argv.back(), "/t/ffmpeg");
  EXPECT_EQ(plan.output.argv[1], "http://p:1");
  EXPECT_EQ(plan.output.argv_redacted[1], "***");
  EXPECT_EQ(json::to_string(form_value(plan.stored_intent)), R"({"url":"https://v.example/a","proxy":""})");

  auto with_dir = plan_network_submit(
      NetworkTaskIntent::form(json::parse(R"({"url": "u", "outputDirectory": " /dl "})")), fake_services(true, &asked));
  ASSERT_TRUE(with_dir) << with_dir.error();
  EXPECT_EQ(with_dir->working_dir, std::filesystem::path("/dl"));
}

TEST(NetworkCommands, PreviewAndProbeNeedNoYtdlpForTheirFailures) {
  i18n::set_message_locale("en");
  std::vector<deps::ToolName> asked;
  auto preview = network_preview(NetworkTaskIntent::form(json::parse(R"({"url": "u"})")), fake_services(false, &asked));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_TRUE(preview->display.starts_with("yt-dlp -o "));
  EXPECT_EQ(std::find(asked.begin(), asked.end(), deps::ToolName::yt_dlp), asked.end());

  auto manual = plan_network_probe(NetworkTaskIntent::manual({"u"}), ProbeKind::formats, fake_services(false, &asked));
  EXPECT_EQ(manual.error(), "Invalid form data: Probe only accepts form intents");
  auto missing = plan_network_probe(NetworkTaskIntent::form(json::parse(R"({"url": "u"})")), ProbeKind::formats,
                                    fake_services(false, &asked));
  EXPECT_EQ(missing.error(), "yt-dlp not found, please install it on the dependencies page first");
  auto process = plan_network_probe(NetworkTaskIntent::form(json::parse(R"({"url": "u"})")), ProbeKind::cookie,
                                    fake_services(true, &asked));
  ASSERT_TRUE(process) << process.error();
  const auto& options = *process;
  EXPECT_EQ(options.program, "/t/yt-dlp");
  EXPECT_EQ(options.args, (std::vector<std::string>{"--simulate", "--playlist-end", "1", "u"}));
  EXPECT_EQ(options.path_env, std::optional<std::string>("/t:/usr/bin"));
}

}  // namespace
}  // namespace tessary::network
