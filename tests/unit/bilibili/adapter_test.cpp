#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/common/preview.hpp"
#include "core/i18n/locale.hpp"
#include "base/json/value.hpp"
#include "features/bilibili/adapter.hpp"

namespace tessary::bilibili {
namespace {

using Args = std::vector<std::string>;

features::AdapterOutput prepare_ok(const std::string& form_json) {
  auto r = prepare_bilibili_command(TaskIntent::form(json::parse(form_json)));
  if (!r) {
    ADD_FAILURE() << form_json << " -> " << bilibili_adapter_error_message(r.failure());
    return {};
  }
  return *std::move(r);
}

std::string prepare_error(const TaskIntent& intent) {
  auto r = prepare_bilibili_command(intent);
  if (r) {
    ADD_FAILURE() << "expected a failure";
    return {};
  }
  return bilibili_adapter_error_message(r.failure());
}

class BilibiliAdapter : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_message_locale("en"); }
};

TEST_F(BilibiliAdapter, ArgumentLists) {
  struct Case {
    const char* form;
    Args argv;
  };
  const Case cases[] = {
      {R"({"url":"  https://www.bilibili.com/video/BV1xx411c7mD  "})", {"https://www.bilibili.com/video/BV1xx411c7mD"}},
      {R"({"url":"BV1xx411c7mD","api":"web","mode":"video"})", {"BV1xx411c7mD"}},
      {R"({"url":"u","api":"tv","mode":"info"})", {"u", "--use-tv-api", "--only-show-info"}},
      {R"({"url":"u","api":"app","mode":"video-only"})", {"u", "--use-app-api", "--video-only"}},
      {R"({"url":"u","api":"intl","mode":"audio"})", {"u", "--use-intl-api", "--audio-only"}},
      {R"({"url":"u","mode":"cover"})", {"u", "--cover-only"}},
      {R"({"url":"u","mode":"subtitle"})", {"u", "--sub-only"}},
      {R"({"url":"u","mode":"danmaku"})", {"u", "--danmaku-only"}},
      {R"({"url":"u","pages":"   ","language":"\t"})", {"u"}},
      {R"({"url":"u","pages":"  1,2 ","qualityPriority":" 8K "})",
       {"u", "--select-page", "1,2", "--dfn-priority", "8K"}},
      // Value options 4-8, then switches, then options 27-39, then --work-dir, then extra lines.
      {R"({"url":"u","extraArgs":"--x","outputDirectory":" /out ","configFile":"c.cfg","multiFilePattern":"m",)"
       R"("useMp4box":true,"debug":true,"language":"chi","pages":"1","encodingPriority":"hevc","filePattern":"f",)"
       R"("qualityPriority":"q"})",
       {"u",       "--select-page",        "1",    "--encoding-priority",
        "hevc",    "--dfn-priority",       "q",    "--file-pattern",
        "f",       "--multi-file-pattern", "m",    "--use-mp4box",
        "--debug", "--language",           "chi",  "--config-file",
        "c.cfg",   "--work-dir",           "/out", "--x"}},
      {R"({"url":"u","useMp4box":true,"useAria2c":true,"showAll":true,"hideStreams":true,"skipMux":true,)"
       R"("skipSubtitle":true,"skipCover":true,"skipAi":true,"multiThread":true,"forceHttp":true,)"
       R"("downloadDanmaku":true,"videoAscending":true,"audioAscending":true,"allowPcdn":true,)"
       R"("forceReplaceHost":true,"saveArchive":true,"debug":true,"multiFilePattern":"m","language":"l"})",
       {"u",
        "--multi-file-pattern",
        "m",
        "--use-mp4box",
        "--use-aria2c",
        "--show-all",
        "--hide-streams",
        "--skip-mux",
        "--skip-subtitle",
        "--skip-cover",
        "--skip-ai",
        "--multi-thread",
        "--force-http",
        "--download-danmaku",
        "--video-ascending",
        "--audio-ascending",
        "--allow-pcdn",
        "--force-replace-host",
        "--save-archives-to-file",
        "--debug",
        "--language",
        "l"}},
      {R"({"url":"u","language":"1","userAgent":"2","cookie":"3","accessToken":"4","aria2cArgs":"5",)"
       R"("mp4boxPath":"6","aria2cPath":"7","uposHost":"8","delayPerPage":"9","host":"10","epHost":"11",)"
       R"("area":"12","configFile":"13"})",
       {"u",  "--language",       "1", "--user-agent",  "2",  "--cookie",      "3",  "--access-token",
        "4",  "--aria2c-args",    "5", "--mp4box-path", "6",  "--aria2c-path", "7",  "--upos-host",
        "8",  "--delay-per-page", "9", "--host",        "10", "--ep-host",     "11", "--area",
        "12", "--config-file",    "13"}},
      {R"({"url":"u","extraArgs":"--skip-ai\r\n\r\n --delay-per-page 3 \r\n"})",
       {"u", "--skip-ai", "--delay-per-page 3"}},
      {R"({"url":"u","extraArgs":"a\rb\nc"})", {"u", "a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_ok(c.form).argv, c.argv) << c.form;
}

TEST_F(BilibiliAdapter, FixedPartsOutputAndTitle) {
  auto out = prepare_ok(R"({"url":" https://www.bilibili.com/video/BV1xx411c7mD?p=2 ","outputDirectory":" /dl "})");
  EXPECT_EQ(out.tool_name, "bbdown");
  EXPECT_EQ(out.pool, task::Pool::download);
  EXPECT_EQ(out.output_paths, Args{"/dl"});
  EXPECT_EQ(out.title, "Bilibili download BV1xx411c7mD");
  EXPECT_TRUE(prepare_ok(R"({"url":"u","outputDirectory":"  "})").output_paths.empty());
}

TEST_F(BilibiliAdapter, TitlesByMode) {
  struct Case {
    const char* mode;
    const char* title;
  };
  const Case cases[] = {
      {"video", "Bilibili download av170001"},
      {"video-only", "Bilibili video track download av170001"},
      {"audio", "Bilibili audio download av170001"},
      {"cover", "Bilibili cover download av170001"},
      {"subtitle", "Bilibili subtitle download av170001"},
      {"danmaku", "Bilibili danmaku download av170001"},
      {"info", "Bilibili info parse av170001"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        prepare_ok(std::string(R"({"url":"https://www.bilibili.com/video/av170001/","mode":")") + c.mode + "\"}").title,
        c.title);
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(prepare_ok(R"({"url":"av170001"})").title, "B站下载 av170001");
  i18n::set_message_locale("en");
}

TEST_F(BilibiliAdapter, VideoIds) {
  struct Case {
    const char* url;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"https://www.bilibili.com/video/bv1xx411c7mD", "BV1xx411c7mD"},
      {"https://www.bilibili.com/video/Bv1xx411c7mD/", "BV1xx411c7mD"},
      {"https://https://http://www.bilibili.com/video/BV1xx411c7mD", "BV1xx411c7mD"},
      {"https://www.bilibili.com/video/ av170001 /", "av170001"},
      {"https://www.bilibili.com/bangumi/play/ss33073", "ss33073"},
      {"https://www.bilibili.com/bangumi/play/ep12345#x", "ep12345"},
      {"https://www.bilibili.com/audio/au42", "au42"},
      {"AV170001", std::nullopt},
      {"av", std::nullopt},
      {"av12x", std::nullopt},
      {"https://www.bilibili.com/video?bvid=BV1xx411c7mD", std::nullopt},
      {"https://www.bilibili.com/video/BV1xx411c7m", std::nullopt},
      {"https://www.bilibili.com/video/BV1xx411c7m-", std::nullopt},
      {"https://space.bilibili.com/ep1/av2", "ep1"},
  };
  for (const auto& c : cases) EXPECT_EQ(bilibili_video_id(c.url), c.id) << c.url;
  EXPECT_EQ(prepare_ok(R"({"url":" https://www.bilibili.com/video?bvid=BV1xx411c7mD "})").title,
            "Bilibili download https://www.bilibili.com/video?bvid=BV1xx411c7mD");
}

TEST_F(BilibiliAdapter, Failures) {
  EXPECT_EQ(prepare_error(TaskIntent::form(json::parse("{}"))), "Please enter a video URL");
  EXPECT_EQ(prepare_error(TaskIntent::form(json::parse(R"({"url":" \u3000 "})"))), "Please enter a video URL");
  EXPECT_EQ(prepare_error(TaskIntent::form(json::parse(R"({"url":"","debug":1})"))),
            "Invalid form data: invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(prepare_error(TaskIntent::manual({})), "Command cannot be empty");
  EXPECT_EQ(prepare_error(TaskIntent::manual({" ", "\t"})), "Command cannot be empty");
  // An address that BBDown would read as an option.
  EXPECT_EQ(prepare_error(TaskIntent::form(json::parse(R"({"url":"  --cookie=x"})"))),
            "The video URL cannot start with \"-\"");
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(prepare_error(TaskIntent::manual({})), "命令不能为空");
  i18n::set_message_locale("en");
}

TEST_F(BilibiliAdapter, ManualLists) {
  auto r = prepare_bilibili_command(TaskIntent::manual({"https://b23.tv/x", " --debug ", ""}));
  ASSERT_TRUE(r.ok()) << bilibili_adapter_error_message(r.failure());
  auto& out = *r;
  EXPECT_EQ(out.argv, (Args{"https://b23.tv/x", " --debug ", ""}));
  EXPECT_EQ(out.title, "BBDown manual command https://b23.tv/x");
  EXPECT_TRUE(out.output_paths.empty());
  EXPECT_EQ(out.tool_name, "bbdown");

  auto secret = prepare_bilibili_command(TaskIntent::manual({"--access-token", "tok", "u"})).value();
  EXPECT_EQ(secret.argv, (Args{"--access-token", "tok", "u"}));
  EXPECT_EQ(secret.argv_redacted, (Args{"--access-token", "***", "u"}));
  EXPECT_EQ(secret.title, "BBDown manual command --access-token");
}

TEST_F(BilibiliAdapter, Redaction) {
  struct Case {
    Args in;
    Args out;
  };
  const Case cases[] = {
      {{"u", "--cookie", "SESSDATA=1"}, {"u", "--cookie", "***"}},
      {{"--access-token", "--debug", "u"}, {"--access-token", "***", "u"}},
      {{"--cookie=SESSDATA=1"}, {"--cookie=***"}},
      {{"--cookie SESSDATA=1; bili_jct=2"}, {"--cookie ***"}},
      {{"--access-token=abc", "--access-token abc"}, {"--access-token=***", "--access-token ***"}},
      {{"--cookies", "x"}, {"--cookies", "x"}},
      {{"--Cookie", "x"}, {"--Cookie", "x"}},
      {{"--cookie"}, {"--cookie"}},
      {{"u", "--cookie", "--cookie", "x"}, {"u", "--cookie", "***", "x"}},
      // BBDown's aliases and the ":" joiner.
      {{"-c", "SESSDATA=1", "-token", "t"}, {"-c", "***", "-token", "***"}},
      {{"-c=SESSDATA=1", "-c:S", "-token:t", "--cookie:S", "--access-token:t"},
       {"-c=***", "-c:***", "-token:***", "--cookie:***", "--access-token:***"}},
      {{"-cx", "-tokens", "-C", "x"}, {"-cx", "-tokens", "-C", "x"}},
      {{}, {}},
      // Every other entry through the general masking; aria2c's arguments word by word.
      {{"https://u:p@b23.tv/x?access_key=k", "--upos-host", "http://u:p@h"},
       {"https://***@b23.tv/x?access_key=***", "--upos-host", "http://***@h"}},
      {{"--aria2c-args", "--header=\"Cookie: a=b\" --all-proxy=http://u:p@h:1 --http-passwd x --split=4"},
       {"--aria2c-args", "\"--header=Cookie: ***\" --all-proxy=http://***@h:1 --http-passwd *** --split=4"}},
      {{"--aria2c-args=--rpc-secret=s  --header 'X-Api-Key: k'"},
       {"--aria2c-args=--rpc-secret=***  --header \"X-Api-Key: ***\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_bbdown_args(c.in), c.out);
}

TEST_F(BilibiliAdapter, FormSecretsAreMaskedInTheRedactedList) {
  auto out = prepare_ok(R"({"url":"u","cookie":" SESSDATA=1 ","accessToken":"tok",)"
                        R"("extraArgs":"--cookie=S2\n-c\nS3\n--access-token tok2"})");
  EXPECT_EQ(out.argv, (Args{"u", "--cookie", "SESSDATA=1", "--access-token", "tok", "--cookie=S2", "-c", "S3",
                            "--access-token tok2"}));
  EXPECT_EQ(out.argv_redacted,
            (Args{"u", "--cookie", "***", "--access-token", "***", "--cookie=***", "-c", "***", "--access-token ***"}));
  EXPECT_EQ(features::command_preview(out).display,
            "bbdown u --cookie '***' --access-token '***' '--cookie=***' -c '***' '--access-token ***'");
}

TEST_F(BilibiliAdapter, Sanitizing) {
  auto stored = [](const std::string& form) {
    return json::to_string(std::get<json::Value>(sanitize_bilibili_form(TaskIntent::form(json::parse(form))).value));
  };
  EXPECT_EQ(stored(R"({"url":"u","cookie":"S=1","x":1,"accessToken":5,"cookie":"again"})"),
            R"({"url":"u","cookie":"","x":1,"accessToken":"","cookie":""})");
  EXPECT_EQ(stored(R"({"url":"u"})"), R"({"url":"u"})");
  EXPECT_EQ(stored(R"({"url":"https://u:p@b23.tv/x?sig=1","aria2cArgs":"--all-proxy u:p@h:1","host":"token=t"})"),
            R"({"url":"https://***@b23.tv/x?sig=***","aria2cArgs":"--all-proxy ***@h:1","host":"token=***"})");
  // Secrets typed into the extra lines are masked where they stand; the rest is kept.
  EXPECT_EQ(stored(R"({"extraArgs":" --cookie S=1 \r\n\r\n-c\n  S=2\n--debug\n--access-token"})"),
            R"({"extraArgs":" --cookie *** \r\n\r\n-c\n  ***\n--debug\n--access-token"})");
  std::string array = "[\"u\"";
  for (int i = 1; i < 40; ++i) array += i == 39 ? ",\"-token=t\"" : (i == 28 || i == 29) ? ",\"secret\"" : ",null";
  array += "]";
  std::string expected = "[\"u\"";
  for (int i = 1; i < 40; ++i) expected += i == 39 ? ",\"-token=***\"" : (i == 28 || i == 29) ? ",\"\"" : ",null";
  expected += "]";
  EXPECT_EQ(stored(array), expected);
  EXPECT_EQ(stored(R"(["u","web","video"])"), R"(["u","web","video"])");
  EXPECT_EQ(stored(R"("text")"), R"("text")");

  auto manual = sanitize_bilibili_form(TaskIntent::manual({"--access-token", "tok", "u"}));
  EXPECT_EQ(std::get<TaskIntent::Manual>(manual.value).argv, (Args{"--access-token", "***", "u"}));
}

TEST_F(BilibiliAdapter, OptionTableAgreesWithTheBuilder) {
  // Every option of the table, in table order, comes from its field (row 9 placed after row 39).
  json::Object form{{"url", json::Value("u")}};
  Args expected{"u"};
  Args work_dir;
  for (std::size_t i = 3; i < kBbdownOptionTable.size() - 1; ++i) {
    const auto& row = kBbdownOptionTable[i];
    bool is_switch = i >= 9 && i <= 25;
    form.push_back({std::string(row.key), is_switch ? json::Value(true) : json::Value(std::string("v"))});
    Args entries = is_switch ? Args{std::string(row.option)} : Args{std::string(row.option), "v"};
    if (row.option == "--work-dir") work_dir = entries;
    else expected.insert(expected.end(), entries.begin(), entries.end());
  }
  expected.insert(expected.end(), work_dir.begin(), work_dir.end());
  auto out = prepare_ok(json::to_string(json::Value(form)));
  EXPECT_EQ(out.argv, expected);
  Args secrets;
  for (const auto& row : kBbdownOptionTable)
    if (row.secret) secrets.emplace_back(row.option);
  EXPECT_EQ(secrets, (Args{"--cookie", "--access-token"}));
}

}  // namespace
}  // namespace tessary::bilibili
