#include <gtest/gtest.h>

#include "core/deps/encoders.hpp"
#include "core/deps/in_use.hpp"
#include "core/deps/status.hpp"
#include "core/deps/text.hpp"
#include "core/deps/version.hpp"

namespace tessary::deps {
namespace {

TEST(VersionText, Rules) {
  using O = std::optional<std::string>;
  struct Case {
    ToolName tool;
    std::string out, err;
    O version;
  };
  const std::string long_line(150, 'x');
  std::string cjk;
  for (int i = 0; i < 120; ++i) cjk += "\xE7\x89\x88";  // "版", three bytes each
  const std::vector<Case> cases = {
      // Standard error only when standard output is blank.
      {ToolName::deno, "", "deno 2.0\n", "deno 2.0"},
      {ToolName::deno, " \n\t\r\n", "deno 2.0\n", "deno 2.0"},
      {ToolName::deno, "out 1\n", "err 1\n", "out 1"},
      // The first visible line, trimmed, without carriage returns.
      {ToolName::aria2, "\n   \n  aria2 version 1.36.0  \r\nCopyright\r\n", "", "aria2 version 1.36.0"},
      {ToolName::yt_dlp, "2023.03.04\n", "", "2023.03.04"},
      {ToolName::yt_dlp, "", "", std::nullopt},
      {ToolName::yt_dlp, " \n \n", "", std::nullopt},
      // FFmpeg and ffprobe: three words.
      {ToolName::ffmpeg, "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026\n", "",
       "ffmpeg version 5.1.9-0+deb12u1"},
      {ToolName::ffprobe, "  ffprobe   version\n", "", "ffprobe version"},
      {ToolName::ffmpeg, "ffmpeg\tversion\u3000n7.1 more\n", "", "ffmpeg version n7.1"},
      // BBDown: the "BBDown version" line, else the first line.
      {ToolName::bbdown, "BBDown banner\n\n  BBDown version 1.6.3, Bilibili Downloader.  \n", "",
       "BBDown version 1.6.3, Bilibili Downloader."},
      {ToolName::bbdown, "\n  BBDown banner  \nUsage\n", "", "BBDown banner"},
      // 100 characters at most, never cut inside a character.
      {ToolName::musicdl, long_line + "\n", "", std::string(100, 'x')},
      {ToolName::musicdl, cjk, "", cjk.substr(0, 300)},
      // Invalid bytes are replaced.
      {ToolName::deno, "deno \xFF 1\n", "", "deno \xEF\xBF\xBD 1"},
      // MediaInfo: the real version number, not the "Command line" banner.
      {ToolName::mediainfo, "MediaInfo Command line, \nMediaInfoLib - v23.04\n", "", "23.04"},
      {ToolName::mediainfo, "MediaInfo Command line, \r\nMediaInfoLib - v24.06.1\r\n", "", "24.06.1"},
      {ToolName::mediainfo, "MediaInfo Command line\n", "", "MediaInfo Command line"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_output(c.tool, c.out, c.err), c.version) << c.out;
}

TEST(Text, LossyUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xE7\x89\x88", "\xE7\x89\x88"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE7\x89", "\xEF\xBF\xBD"},                              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

const char* kListing =
    "Encoders:\n"
    " V..... = Video\n"
    " A..... = Audio\n"
    " S..... = Subtitle\n"
    " .F.... = Frame-level multithreading\n"
    " ------\n"
    " V....D libx264              libx264 H.264 / AVC\r\n"
    " V....D a64multi             Multicolor charset\n"
    " A....D aac                  AAC (Advanced Audio Coding)\n"
    " V....D Zebra                upper case sorts first\n"
    " A....D aac                  printed twice\n"
    " VAS    short                flags of five\n"
    " V....Q bad                  a letter outside the flags\n"
    " V....D\n"
    "\n";

TEST(Encoders, NamesAfterTheSeparator) {
  EXPECT_EQ(encoder_list_from_output(kListing), (std::vector<std::string>{"Zebra", "a64multi", "aac", "libx264"}));
  // Without the separator the listing is read whole.
  EXPECT_EQ(encoder_list_from_output(" V..... x\n A..... y\n"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(encoder_list_from_output("").empty());
  // The line rule itself keeps order and repeats.
  EXPECT_EQ(ffmpeg_encoder_names({" A..... b", "XB.... a", "......  c d", "abcdef x", "V.....x y"}),
            (std::vector<std::string>{"b", "a", "c"}));
}

TEST(InUse, ByFeatureOfActiveTasks) {
  using task::Feature;
  using task::TaskStatus;
  const std::vector<TaskUse> network_queued = {{Feature::network, TaskStatus::queued}};
  EXPECT_TRUE(tool_in_use(ToolName::yt_dlp, network_queued));
  EXPECT_TRUE(tool_in_use(ToolName::deno, network_queued));
  EXPECT_TRUE(tool_in_use(ToolName::ffmpeg, network_queued));
  EXPECT_FALSE(tool_in_use(ToolName::bbdown, network_queued));
  EXPECT_FALSE(tool_in_use(ToolName::aria2, network_queued));

  const std::vector<TaskUse> media_running = {{Feature::media, TaskStatus::running}};
  EXPECT_TRUE(tool_in_use(ToolName::ffmpeg, media_running));
  EXPECT_TRUE(tool_in_use(ToolName::ffprobe, media_running));
  EXPECT_FALSE(tool_in_use(ToolName::yt_dlp, media_running));

  EXPECT_TRUE(tool_in_use(ToolName::bbdown, {{Feature::bilibili, TaskStatus::canceling}}));
  EXPECT_TRUE(tool_in_use(ToolName::aria2, {{Feature::aria2, TaskStatus::queued}}));

  std::vector<TaskUse> everything;
  for (Feature f : {Feature::bilibili, Feature::network, Feature::aria2, Feature::media, Feature::music})
    for (TaskStatus s : {TaskStatus::queued, TaskStatus::running, TaskStatus::canceling}) everything.push_back({f, s});
  for (ToolName t : {ToolName::mediainfo, ToolName::musicdl, ToolName::python})
    EXPECT_FALSE(tool_in_use(t, everything)) << json::to_json(t);

  std::vector<TaskUse> finished;
  for (TaskStatus s : {TaskStatus::success, TaskStatus::failed, TaskStatus::canceled, TaskStatus::interrupted})
    finished.push_back({Feature::network, s});
  for (ToolName t : kAllTools) {
    EXPECT_FALSE(tool_in_use(t, finished));
    EXPECT_FALSE(tool_in_use(t, {}));
  }
}

TEST(StatusRecord, KeysInOrder) {
  DependencyStatus s;
  s.tool = ToolName::yt_dlp;
  s.label = "yt-dlp";
  s.available = true;
  s.source = "system";
  s.path = "/usr/bin/yt-dlp";
  s.required = true;
  EXPECT_EQ(json::to_json(s),
            R"({"tool":"yt-dlp","label":"yt-dlp","available":true,"managedAvailable":false,"systemAvailable":false,)"
            R"("source":"system","path":"/usr/bin/yt-dlp","version":null,"healthCheckFailed":false,)"
            R"("healthCheckError":null,"installCommand":null,"installShell":"sh","required":true,)"
            R"("installHint":null})");
}

}  // namespace
}  // namespace tessary::deps
