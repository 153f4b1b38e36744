#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n/locale.hpp"
#include "base/json/value.hpp"
#include "features/network/adapter.hpp"

namespace tessary::network {
namespace {

using Args = std::vector<std::string>;

class NetworkAdapter : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_message_locale("en"); }
  void TearDown() override { i18n::set_message_locale("en"); }
};

NetworkTaskIntent form(const std::string& json_text) { return NetworkTaskIntent::form(json::parse(json_text)); }

features::AdapterOutput prepared(const NetworkTaskIntent& intent, const YtdlpHelperPaths& tools = {}) {
  auto out = prepare_network_command(intent, tools);
  if (!out) {
    ADD_FAILURE() << network_adapter_error_message(out.failure());
    return {};
  }
  return *out;
}

std::string failure(const NetworkTaskIntent& intent, const YtdlpHelperPaths& tools = {}) {
  auto out = prepare_network_command(intent, tools);
  return out ? std::string("<no failure>") : network_adapter_error_message(out.failure());
}

TEST_F(NetworkAdapter, FormArgumentLists) {
  const YtdlpHelperPaths both{"/opt/deno/deno", "/opt/ff/ffmpeg"};
  struct Case {
    const char* form;
    YtdlpHelperPaths tools;
    Args argv;
  };
  const Case cases[] = {
      {R"({"url": " https://v.example/a\u3000"})",
       {},
       {"-o", "%(title)s [%(id)s].%(ext)s", "--retries", "10", "--concurrent-fragments", "4", "--embed-metadata",
        "https://v.example/a"}},
      {R"({"url": "u", "mode": "audio", "audioFormat": "  ", "embedMetadata": false, "outputTemplate": ""})",
       {},
       {"--retries", "10", "--concurrent-fragments", "4", "-x", "--audio-format", "best", "u"}},
      {R"({"url": "u", "mode": "audio", "audioFormat": " mp3 ", "embedMetadata": false, "outputTemplate": ""})",
       {},
       {"--retries", "10", "--concurrent-fragments", "4", "-x", "--audio-format", "mp3", "u"}},
      {R"({"url": "u", "mode": "subtitles", "subtitleLanguages": " ", "embedMetadata": false, "outputTemplate": ""})",
       {},
       {"--retries", "10", "--concurrent-fragments", "4", "--skip-download", "--write-subs", "u"}},
      {R"({"url": "u", "mode": "subtitles", "embedMetadata": false, "outputTemplate": ""})",
       {},
       {"--retries", "10", "--concurrent-fragments", "4", "--skip-download", "--write-subs", "--sub-langs", "zh.*,en.*",
        "u"}},
      {R"({"url": "u", "mode": "thumbnail", "retries": 0, "concurrentFragments": 0, "embedMetadata": false,
           "outputTemplate": ""})",
       {},
       {"--retries", "0", "--concurrent-fragments", "0", "--skip-download", "--write-thumbnail", "u"}},
      // Every option, in the fixed order; blanks trimmed.
      {R"({"url": "u", "proxy": " http://p:1 ", "cookiesFile": "/c.txt", "outputDirectory": " /out ",
           "outputTemplate": "t", "format": "bv", "playlistItems": "1:3", "retries": 3, "concurrentFragments": 2,
           "noPlaylist": true, "embedThumbnail": true, "embedSubtitles": true, "writeInfoJson": true,
           "verbose": true})",
       both,
       {"--js-runtimes",
        "deno:/opt/deno/deno",
        "--proxy",
        "http://p:1",
        "--cookies",
        "/c.txt",
        "-P",
        "/out",
        "-o",
        "t",
        "-f",
        "bv",
        "-I",
        "1:3",
        "--retries",
        "3",
        "--concurrent-fragments",
        "2",
        "--no-playlist",
        "--embed-metadata",
        "--embed-thumbnail",
        "--embed-subs",
        "--write-info-json",
        "--verbose",
        "u",
        "--ffmpeg-location",
        "/opt/ff/ffmpeg"}},
      // Empty helper paths count as missing.
      {R"({"url": "u", "embedMetadata": false, "outputTemplate": ""})",
       {std::string(), std::string()},
       {"--retries", "10", "--concurrent-fragments", "4", "u"}},
  };
  for (const auto& c : cases) EXPECT_EQ(prepared(form(c.form), c.tools).argv, c.argv) << c.form;
}

TEST_F(NetworkAdapter, FormOutputFieldsAndFailures) {
  auto out = prepared(form(R"({"url": "https://v.example/a", "outputDirectory": "  /srv/dl  "})"));
  EXPECT_EQ(out.working_dir, "/srv/dl");
  EXPECT_EQ(out.output_paths, Args{"/srv/dl"});
  EXPECT_EQ(out.tool_name, "yt-dlp");
  EXPECT_EQ(out.pool, task::Pool::download);
  EXPECT_EQ(out.argv.size(), out.argv_redacted.size());
  auto none = prepared(form(R"({"url": "https://v.example/a", "outputDirectory": " "})"));
  EXPECT_EQ(none.working_dir, "");
  EXPECT_TRUE(none.output_paths.empty());

  EXPECT_EQ(failure(form(R"({"url": " \u00a0"})")), "Please enter a video URL");
  EXPECT_EQ(failure(form("{}")), "Please enter a video URL");
  EXPECT_EQ(failure(form(R"({"url": "u", "retries": "3"})")),
            "Invalid form data: invalid type: string \"3\", expected u32");
  EXPECT_EQ(failure(NetworkTaskIntent::manual({" ", "\t", ""})), "Command cannot be empty");
  EXPECT_EQ(failure(NetworkTaskIntent::manual({})), "Command cannot be empty");
}

// A blank folder is the user's default output folder, in the command and as the task's folder;
// a manual command runs in it.
TEST_F(NetworkAdapter, BlankFolderIsTheDefaultOutputFolder) {
  const std::optional<std::string> home_dir = "/home/u/Downloads/Tessary";
  const struct {
    NetworkTaskIntent intent;
    std::optional<std::string> default_dir;
    std::string folder;    // the working folder, "" for none
    bool shown_as_option;  // "-P <folder>" in the arguments
  } cases[] = {
      {form(R"({"url": "https://v.example/a"})"), home_dir, *home_dir, true},
      {form(R"({"url": "https://v.example/a", "outputDirectory": " \t"})"), home_dir, *home_dir, true},
      {form(R"({"url": "https://v.example/a", "outputDirectory": " /chosen "})"), home_dir, "/chosen", true},
      {form(R"({"url": "https://v.example/a"})"), std::nullopt, "", false},
      {NetworkTaskIntent::manual({"https://v.example/a"}), home_dir, *home_dir, false},
  };
  for (const auto& c : cases) {
    auto out = prepare_network_command(c.intent, {}, c.default_dir);
    ASSERT_TRUE(out) << network_adapter_error_message(out.failure());
    const auto& o = *out;
    EXPECT_EQ(o.working_dir, c.folder);
    const auto p = std::find(o.argv.begin(), o.argv.end(), "-P");
    EXPECT_EQ(p != o.argv.end(), c.shown_as_option) << c.folder;
    if (c.shown_as_option) {
      EXPECT_EQ(*(p + 1), c.folder);
      EXPECT_EQ(o.output_paths, Args{c.folder});
    }
  }
}

TEST_F(NetworkAdapter, AddressThatLooksLikeAnOptionIsRefused) {
  for (const char* url : {"-o/tmp/x", " --exec=rm -rf ~", "-"}) {
    const std::string text = std::string(R"({"url": ")") + url + "\"}";
    EXPECT_EQ(failure(form(text)), "The video URL cannot begin with \"-\"") << url;
    auto probe = ytdlp_probe_args(form(text), {}, ProbeKind::cookie);
    EXPECT_FALSE(probe) << url;
  }
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(failure(form(R"({"url": "-x"})")), "视频地址不能以“-”开头");
  // A valid address keeps its exact place and text; a dash inside is fine.
  i18n::set_message_locale("en");
  auto out = prepared(form(R"({"url": "https://a.example/-x", "embedMetadata": false, "outputTemplate": ""})"));
  EXPECT_EQ(out.argv.back(), "https://a.example/-x");
}

TEST_F(NetworkAdapter, ManualLists) {
  const YtdlpHelperPaths ff{"/d/deno", "/f/ffmpeg"};
  auto out = prepared(NetworkTaskIntent::manual({"-f", "best", " ", "https://v.example/a"}), ff);
  EXPECT_EQ(out.argv, (Args{"-f", "best", " ", "https://v.example/a", "--ffmpeg-location", "/f/ffmpeg"}));
  EXPECT_EQ(out.title, "yt-dlp manual command -f");
  EXPECT_EQ(out.working_dir, "");
  EXPECT_TRUE(out.output_paths.empty());
  EXPECT_EQ(out.tool_name, "yt-dlp");

  auto named = prepared(NetworkTaskIntent::manual({"--ffmpeg-location=/x", "u"}), ff);
  EXPECT_EQ(named.argv, (Args{"--ffmpeg-location=/x", "u"}));
  auto spaced = prepared(NetworkTaskIntent::manual({"--ffmpeg-location /x", "u"}), ff);
  EXPECT_EQ(spaced.argv, (Args{"--ffmpeg-location /x", "u", "--ffmpeg-location", "/f/ffmpeg"}));
  // After an end of options every argument is an address: the option goes before it, and one
  // written there names nothing.
  auto ended =
      prepared(NetworkTaskIntent::manual({"-f", "best", "--", "https://v.example/a", "--ffmpeg-location"}), ff);
  EXPECT_EQ(ended.argv,
            (Args{"-f", "best", "--ffmpeg-location", "/f/ffmpeg", "--", "https://v.example/a", "--ffmpeg-location"}));

  auto secret = prepared(NetworkTaskIntent::manual({"--proxy", "http://u:pw@proxy:1", "https://v.example/a"}));
  EXPECT_EQ(secret.argv[1], "http://u:pw@proxy:1");
  EXPECT_EQ(secret.argv_redacted, (Args{"--proxy", "***", "https://v.example/a"}));
  // The title never shows a secret of the first argument.
  auto first = prepared(NetworkTaskIntent::manual({"--password=hunter2", "u"}));
  EXPECT_EQ(first.title, "yt-dlp manual command --password=***");
  auto url_first = prepared(NetworkTaskIntent::manual({"https://me:pw@v.example/a?token=abc"}));
  EXPECT_EQ(url_first.title, "yt-dlp manual command https://***@v.example/a?token=***");
}

TEST_F(NetworkAdapter, Redaction) {
  struct Case {
    Args in, out;
  };
  const Case cases[] = {
      {{"--proxy", "http://p:1", "u"}, {"--proxy", "***", "u"}},
      {{"--proxy=http://p:1"}, {"--proxy=***"}},
      {{"--proxy http://p:1"}, {"--proxy ***"}},
      {{"--proxy\thttp://p:1"}, {"--proxy\thttp://p:1"}},
      {{"--PROXY", "x"}, {"--PROXY", "x"}},
      {{"u", "--proxy"}, {"u", "--proxy"}},
      {{"--proxy", "--proxy", "x"}, {"--proxy", "***", "x"}},
      {{"--password", "pw", "--username", "me"}, {"--password", "***", "--username", "***"}},
      {{"-u", "me", "-vp", "pw", "-vipw", "-ix"}, {"-u", "***", "-vp", "***", "-vip***", "-ix"}},
      // yt-dlp takes any unambiguous beginning of a long option.
      {{"--passw", "pw", "--prox=http://p:1", "--video-passw", "v", "--add-header", "Cookie:a=b"},
       {"--passw", "***", "--prox=***", "--video-passw", "***", "--add-header", "Cookie:***"}},
      {{"--client-certificate", "/c.pem", "--netrc", "u", "--netrc-cmd", "gpg -d x"},
       {"--client-certificate", "/c.pem", "--netrc", "u", "--netrc-cmd", "***"}},
      {{"--add-headers=Referer:https://u:p@h/?sig=1"}, {"--add-headers=Referer:https://***@h/?sig=***"}},
      {{"--extractor-args", "youtube:po_token=web+abc"}, {"--extractor-args", "youtube:po_token=***"}},
      {{"--add-header", "X-Ticket: t", "--add-header", "Accept-Language: en"},
       {"--add-header", "X-Ticket: ***", "--add-header", "Accept-Language: en"}},
      // Headers written inside a command or another program's arguments.
      {{"--exec", "curl -H 'X-Passcode: p1' -H \"Accept: */*\" --header=X-Sid:s1 {}"},
       {"--exec", "curl -H 'X-Passcode: ***' -H \"Accept: */*\" '--header=X-Sid:***' {}"}},
      {{"--postprocessor-args=ffmpeg:-headers \"Authentication: a1\""},
       {"--postprocessor-args=ffmpeg:-headers \"Authentication: ***\""}},
      {{"--exec", "echo {} -- 00:01:30 dQw4w9WgXcQ"}, {"--exec", "echo {} -- 00:01:30 dQw4w9WgXcQ"}},
      {{"--referer", "https://u:p@www.bilibili.com/?token=1"},
       {"--referer", "https://***@www.bilibili.com/?token=***"}},
      {{"--", "--password", "x"}, {"--", "--password", "x"}},
      {{"-p", "pw"}, {"-p", "***"}},
      {{"-ppw"}, {"-p***"}},
      {{"-P", "/out"}, {"-P", "/out"}},
      {{"--video-password=v", "--ap-password", "a", "--client-certificate-password", "c"},
       {"--video-password=***", "--ap-password", "***", "--client-certificate-password", "***"}},
      {{"--twofactor", "123456", "-2", "654321", "-2123"}, {"--twofactor", "***", "-2", "***", "-2***"}},
      {{"--geo-verification-proxy", "http://g:1"}, {"--geo-verification-proxy", "***"}},
      {{"--password-file", "x"}, {"--password-file", "x"}},
      {{"https://me:secret@v.example/a?token=t1&x=1"}, {"https://***@v.example/a?token=***&x=1"}},
      {{"--cookies", "/c.txt", "https://v.example/watch?v=abc"},
       {"--cookies", "/c.txt", "https://v.example/watch?v=abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_ytdlp_args(c.in), c.out) << c.in.front();
}

TEST_F(NetworkAdapter, FormProxyAndAddressSecrets) {
  auto out = prepared(form(R"({"url": "https://me:pw@v.example/a?token=s3&x=1", "proxy": "  http://u:pp@p:8  "})"));
  const Args expected_head{"--proxy", "http://u:pp@p:8"};
  EXPECT_EQ(Args(out.argv.begin(), out.argv.begin() + 2), expected_head);
  EXPECT_EQ(out.argv_redacted[0], "--proxy");
  EXPECT_EQ(out.argv_redacted[1], "***");
  EXPECT_EQ(out.argv.back(), "https://me:pw@v.example/a?token=s3&x=1");
  EXPECT_EQ(out.argv_redacted.back(), "https://***@v.example/a?token=***&x=1");
  EXPECT_EQ(out.title, "Download https://***@v.example/a?token=***&x=1");
  for (const auto& a : out.argv_redacted) {
    EXPECT_EQ(a.find("pw"), std::string::npos) << a;
    EXPECT_EQ(a.find("pp@"), std::string::npos) << a;
  }
}

TEST_F(NetworkAdapter, StoredIntent) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"url":"u","proxy":"http://p:1"})", R"({"url":"u","proxy":""})"},
      {R"({"url":"u"})", R"({"url":"u"})"},
      {R"({"proxy":5,"x":"http://a:b@h/","y":"token=t1 kept"})",
       R"({"proxy":"","x":"http://***@h/","y":"token=*** kept"})"},
      {R"({"url":"https://a:b@h/p?passkey=k&v=1","proxy":"x","proxy":"y"})",
       R"({"url":"https://***@h/p?passkey=***&v=1","proxy":"","proxy":""})"},
      {R"(["https://a:b@h/","video","","","http://p:1"])", R"(["https://***@h/","video","","",""])"},
      {R"(["u","video"])", R"(["u","video"])"},
      {R"("text")", R"("text")"},
  };
  for (const auto& c : cases) {
    auto stored = redact_network_intent(form(c.in));
    ASSERT_FALSE(stored.is_manual());
    EXPECT_EQ(json::to_string(form_value(stored)), c.out) << c.in;
  }
  auto manual = redact_network_intent(NetworkTaskIntent::manual({"--proxy", "http://p:1", "-p", "pw", "u"}));
  ASSERT_TRUE(manual.is_manual());
  EXPECT_EQ(manual_argv(manual), (Args{"--proxy", "***", "-p", "***", "u"}));
}

TEST_F(NetworkAdapter, Titles) {
  struct Case {
    const char* url;
    const char* mode;
    const char* title;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "video", "YouTube download dQw4w9WgXcQ"},
      {"https://m.YOUTUBE.com/watch?x=1&v=short&v=dQw4w9WgXcQ", "audio", "YouTube audio download dQw4w9WgXcQ"},
      {"youtube.com/shorts/abcdefghijk", "thumbnail", "YouTube cover download abcdefghijk"},
      {"https://www.youtube-nocookie.com/embed/abc_def-123", "subtitles", "YouTube subtitle download abc_def-123"},
      {"https://youtube.com/live/abcdefghijk?feature=share", "video", "YouTube download abcdefghijk"},
      {"https://youtube.com/v/x/abcdefghijk", "video", "Download https://youtube.com/v/x/abcdefghijk"},
      {"https://youtube.com/v/v/abcdefghijk", "video", "YouTube download abcdefghijk"},
      {"https://www.youtube.com/watch/abcdefghijk", "video", "Download https://www.youtube.com/watch/abcdefghijk"},
      {"https://youtu.be/abcdefghijk?t=5", "video", "YouTube download abcdefghijk"},
      {"http://https://youtu.be//abcdefghijk", "video", "Download http://https://youtu.be//abcdefghijk"},
      {"https://https://youtu.be//abcdefghijk", "video", "YouTube download abcdefghijk"},
      {"https://youtu.be/abcdefghij", "video", "Download https://youtu.be/abcdefghij"},
      {"https://youtu.be/abcdefghijkl", "video", "Download https://youtu.be/abcdefghijkl"},
      {"https://youtu.be/abcdefghi.k", "audio", "Download audio https://youtu.be/abcdefghi.k"},
      {"https://youtu.be/abcdefghi%6B", "video", "Download https://youtu.be/abcdefghi%6B"},
      {"HTTPS://youtu.be/abcdefghijk", "video", "Download HTTPS://youtu.be/abcdefghijk"},
      {"https://youtube.com:443/watch?v=abcdefghijk", "video", "Download https://youtube.com:443/watch?v=abcdefghijk"},
      {"https://notyoutube.com/watch?v=abcdefghijk", "video", "Download https://notyoutube.com/watch?v=abcdefghijk"},
      {"https://www.youtube.com/watch?v=abcdefghijk#v=zzzzzzzzzzz", "video", "YouTube download abcdefghijk"},
      {"https://vimeo.example/123", "subtitles", "Download subtitles https://vimeo.example/123"},
      {"https://vimeo.example/123", "thumbnail", "Download cover https://vimeo.example/123"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"url": ")") + c.url + R"(", "mode": ")" + c.mode + "\"}";
    EXPECT_EQ(prepared(form(text)).title, c.title) << c.url;
  }
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(prepared(form(R"({"url": "https://youtu.be/abcdefghijk"})")).title, "YouTube下载 abcdefghijk");
  EXPECT_EQ(prepared(form(R"({"url": "https://v.example/1", "mode": "audio"})")).title, "下载音频 https://v.example/1");
}

TEST_F(NetworkAdapter, ProbeArguments) {
  const YtdlpHelperPaths tools{"/d/deno", "/f/ffmpeg"};
  const auto intent = form(R"({"url": " u ", "mode": "audio", "proxy": "http://p:1", "cookiesFile": "/c",
                                "outputDirectory": "/o", "outputTemplate": "", "embedMetadata": false})");
  auto formats = ytdlp_probe_args(intent, tools, ProbeKind::formats);
  ASSERT_TRUE(formats);
  EXPECT_EQ(*formats, (Args{"--js-runtimes", "deno:/d/deno", "--proxy", "http://p:1", "--cookies", "/c", "-P", "/o",
                            "--retries", "10", "--concurrent-fragments", "4", "u", "--list-formats"}));
  auto metadata = ytdlp_probe_args(intent, tools, ProbeKind::metadata);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(*metadata,
            (Args{"--js-runtimes", "deno:/d/deno", "--proxy", "http://p:1", "--cookies", "/c", "-P", "/o", "--retries",
                  "10", "--concurrent-fragments", "4", "u", "--skip-download", "--dump-single-json"}));
  auto cookie = ytdlp_probe_args(intent, tools, ProbeKind::cookie);
  ASSERT_TRUE(cookie);
  EXPECT_EQ(*cookie, (Args{"--js-runtimes", "deno:/d/deno", "--proxy", "http://p:1", "--cookies", "/c", "--simulate",
                           "--playlist-end", "1", "u"}));
  auto bare = ytdlp_probe_args(form(R"({"url": "u"})"), {}, ProbeKind::cookie);
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (Args{"--simulate", "--playlist-end", "1", "u"}));

  auto manual = ytdlp_probe_args(NetworkTaskIntent::manual({"u"}), tools, ProbeKind::formats);
  ASSERT_FALSE(manual);
  EXPECT_EQ(network_adapter_error_message(manual.failure()), "Invalid form data: Probe only accepts form intents");
  auto blank = ytdlp_probe_args(form(R"({"url": ""})"), tools, ProbeKind::metadata);
  ASSERT_FALSE(blank);
  EXPECT_EQ(network_adapter_error_message(blank.failure()), "Please enter a video URL");
}

TEST_F(NetworkAdapter, PreviewDisplay) {
  auto out = prepared(form(R"({"url": "https://v.example/a b", "proxy": "http://p:1"})"));
  auto preview = features::command_preview(out);
  EXPECT_EQ(preview.display,
            "yt-dlp --proxy '***' -o '%(title)s [%(id)s].%(ext)s' --retries 10 --concurrent-fragments 4 "
            "--embed-metadata 'https://v.example/a b'");
  const std::string text = json::to_json(preview);
  EXPECT_EQ(text.find("{\"display\":"), 0u) << text;
  EXPECT_LT(text.find(",\"argvRedacted\":[\"--proxy\",\"***\""), text.find(",\"argv\":[\"--proxy\",\"http://p:1\""))
      << text;
}

}  // namespace
}  // namespace tessary::network
