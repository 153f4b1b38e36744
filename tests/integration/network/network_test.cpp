// The web video commands through tessary-headless: real yt-dlp (Debian's, run without Deno)
// against a throttled loopback server serving a clip made by ffmpeg, and a fake yt-dlp for the
// probe limiter, the time limit and failures.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/headless.hpp"
#include "base/json/value.hpp"
#include "support/loopback_server.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A loopback server serving one media file at "/clip.mp4", its body sent in 2 KiB pieces with a
// pause between them so that a download takes a while.
class ClipServer {
 public:
  ClipServer(const std::string& body, std::chrono::milliseconds pause) {
    const int pieces = static_cast<int>((body.size() + 2047) / 2048);
    server_.put("/clip.mp4", {200, body, {{"Content-Type", "video/mp4"}}, ServedResponse::Mode::normal, pieces, pause});
  }
  std::string url(const std::string& path_and_query) const { return server_.base() + path_and_query; }

 private:
  LoopbackServer server_;
};

// A two-second test clip (H.264 and AAC in MP4) made by ffmpeg's lavfi sources.
const std::string& clip() {
  static const std::string bytes = [] {
    TempDir dir;
    const fs::path out = dir.path() / "clip.mp4";
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc=duration=2:size=160x120:rate=10 -f lavfi -i "
        "sine=duration=2 -c:v libx264 -c:a aac -shortest '" +
        out.string() + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return read_text(out);
  }();
  return bytes;
}

json::Value form_intent(json::Value form) { return json::object({{"type", "form"}, {"data", std::move(form)}}); }

json::Value args_of(json::Value form) { return json::object({{"intent", form_intent(std::move(form))}}); }

json::Value probe_args(json::Value form, const char* kind) {
  return json::object({{"intent", form_intent(std::move(form))}, {"kind", json::Value(kind)}});
}

// A machine where the tools on the search path are Debian's, without Deno (Debian's yt-dlp 2023.03
// refuses --js-runtimes), or the fake yt-dlp in front of them.
struct Machine {
  TempDir home;
  TempDir empty;
  TempDir scratch;
  HeadlessOptions options(bool fake, std::map<std::string, std::string> extra = {}) const {
    HeadlessOptions o;
    o.home = home.path();
    o.env = {{"PATH", fake ? (source_dir() / "tests/fakes/ytdlp").string() + ":/usr/bin:/bin" : "/usr/bin:/bin"},
             {"PIPX_BIN_DIR", empty.path().string()},
             {"FAKE_YTDLP_DIR", scratch.path().string()},
             {"LANGUAGE", "en"}};
    for (auto& [k, v] : extra) o.env[k] = v;
    return o;
  }
};

std::string event_type(const json::Value& frame) {
  const json::Value* payload = frame.find("payload");
  const json::Value* type = payload ? payload->find("type") : nullptr;
  return type && type->is_string() ? type->as_string() : std::string();
}

const json::Value& event_data(const json::Value& frame) { return *frame.find("payload")->find("data"); }

TEST(NetworkCommands, SubmitDownloadsWithLiveProgress) {
  if (clip().empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  ClipServer server(clip(), 40ms);
  Machine m;
  Headless h(m.options(false));
  h.open_events();
  h.listen("task-event");
  const fs::path out = m.scratch.path() / "out dir";
  const std::string url = server.url("/clip.mp4?authkey=s3cr3t&x=1");
  auto reply = h.invoke("network_submit", args_of(json::object({{"url", json::Value("  " + url + " ")},
                                                                {"outputDirectory", json::Value(out.string())},
                                                                {"outputTemplate", json::Value("%(title)s.%(ext)s")},
                                                                {"retries", json::Value(1)},
                                                                {"proxy", json::Value("")}})));
  ASSERT_TRUE(reply.ok) << reply.raw;
  const std::string id = reply.value.find("taskId")->as_string();
  EXPECT_EQ(id.size(), 36u);

  auto done = h.wait_event(
      [&](const json::Value& f) {
        if (event_type(f) != "changed") return false;
        const auto& rec = event_data(f);
        const std::string status = rec.find("status")->as_string();
        return rec.find("id")->as_string() == id && status != "queued" && status != "running";
      },
      60s);
  if (!done) {
    for (const auto& f : h.events_so_far()) ADD_FAILURE() << json::to_string(f);
  }
  ASSERT_TRUE(done) << h.stderr_text();
  const json::Value& rec = event_data(*done);
  EXPECT_EQ(rec.find("status")->as_string(), "success") << json::to_string(rec);
  EXPECT_EQ(rec.find("feature")->as_string(), "network");
  EXPECT_EQ(rec.find("pool")->as_string(), "download");
  EXPECT_EQ(rec.find("tool")->as_string(), "yt-dlp");
  EXPECT_TRUE(rec.find("toolVersion")->is_null());
  EXPECT_EQ(rec.find("workingDir")->as_string(), out.string());
  EXPECT_EQ(json::to_string(*rec.find("outputPaths")),
            json::to_string(json::Value(json::Array{json::Value(out.string())})));
  EXPECT_EQ(rec.find("title")->as_string(), "Download " + server.url("/clip.mp4?authkey=***&x=1"));
  const std::string argv = json::to_string(*rec.find("argvRedacted"));
  EXPECT_EQ(argv.find("s3cr3t"), std::string::npos) << argv;
  EXPECT_NE(argv.find("--ffmpeg-location"), std::string::npos) << argv;
  EXPECT_EQ(argv.find("--js-runtimes"), std::string::npos) << argv;
  EXPECT_EQ(json::to_string(*rec.find("intent")).find("s3cr3t"), std::string::npos);

  // The file is in the output folder.
  ASSERT_TRUE(fs::exists(out / "clip.mp4")) << h.stderr_text();
  EXPECT_GT(fs::file_size(out / "clip.mp4"), 1000u);

  // Progress came while the download ran, not only at its end.
  std::vector<double> percents;
  for (const auto& f : h.events_so_far()) {
    if (event_type(f) != "progress" || event_data(f).find("taskId")->as_string() != id) continue;
    const json::Value* p = event_data(f).find("progress")->find("percent");
    if (p && p->is_number()) percents.push_back(p->as_number());
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](double p) { return p > 0 && p < 100; }))
      << percents.size();
  EXPECT_EQ(percents.back(), 100);

  // Log lines keep the address but not its secret.
  std::string log_text;
  for (const auto& f : h.events_so_far())
    if (event_type(f) == "log" && event_data(f).find("taskId")->as_string() == id)
      log_text += event_data(f).find("line")->as_string() + "\n";
  EXPECT_NE(log_text.find("authkey=***"), std::string::npos) << log_text;
  EXPECT_EQ(log_text.find("s3cr3t"), std::string::npos) << log_text;
  const std::string file_log = read_text(h.data_dir() / "logs" / (id + ".log"));
  EXPECT_EQ(file_log.find("s3cr3t"), std::string::npos) << file_log;
  EXPECT_NE(file_log.find("$ yt-dlp "), std::string::npos) << file_log;
}

// Wait for a task's end; its final record.
std::optional<json::Value> finished(Headless& h, const std::string& id) {
  auto done = h.wait_event(
      [&](const json::Value& f) {
        if (event_type(f) != "changed" || event_data(f).find("id")->as_string() != id) return false;
        const std::string status = event_data(f).find("status")->as_string();
        return status != "queued" && status != "running";
      },
      60s);
  if (!done) return std::nullopt;
  return event_data(*done);
}

// A blank folder is the user's default output folder: the settings' one when set, else
// Downloads/Tessary; never the program's working folder.
TEST(NetworkCommands, BlankFolderDownloadsIntoTheDefaultFolder) {
  if (clip().empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  ClipServer server(clip(), 0ms);
  Machine m;
  const fs::path chosen = m.scratch.path() / "chosen";
  fs::create_directories(chosen);
  const fs::path downloads = m.home.path() / "Downloads/Tessary";
  for (const bool with_setting : {true, false}) {
    if (with_setting) {
      write_text(m.home.path() / ".local/share/org.corvel.tessary/settings.json",
                 "{\"defaultOutputDirectory\": " + json::to_string(json::Value(chosen.string())) + "}");
    } else {
      fs::remove(m.home.path() / ".local/share/org.corvel.tessary/settings.json");
    }
    const fs::path folder = with_setting ? chosen : downloads;
    Headless h(m.options(false));
    h.open_events();
    h.listen("task-event");
    auto reply = h.invoke(
        "network_submit",
        args_of(json::object({{"url", json::Value(server.url("/clip.mp4"))}, {"outputDirectory", json::Value(" ")}})));
    ASSERT_TRUE(reply.ok) << reply.raw;
    const std::string id = reply.value.find("taskId")->as_string();
    auto rec = finished(h, id);
    ASSERT_TRUE(rec) << h.stderr_text();
    EXPECT_EQ(rec->find("status")->as_string(), "success") << read_text(h.data_dir() / "logs" / (id + ".log"));
    EXPECT_EQ(rec->find("workingDir")->as_string(), folder.string());
    EXPECT_EQ(json::to_string(*rec->find("outputPaths")), json::to_string(json::Value(json::Array{folder.string()})));
    EXPECT_TRUE(fs::exists(folder / "clip [clip].mp4")) << folder;
    // the stored intent keeps the form as sent: a rerun takes the default of its own time
    EXPECT_EQ(rec->find("intent")->find("data")->find("outputDirectory")->as_string(), " ");
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "clip [clip].mp4"));
}

// yt-dlp's failure is its line that states the cause, without the request to report it; a
// folder that cannot be made is refused at once, named.
TEST(NetworkCommands, FailuresNameTheirCause) {
  if (clip().empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  ClipServer server(clip(), 0ms);
  Machine m;
  Headless h(m.options(false));
  h.open_events();
  h.listen("task-event");
  auto reply = h.invoke("network_submit",
                        args_of(json::object({{"url", json::Value(server.url("/none.mp4"))},
                                              {"outputDirectory", json::Value((m.scratch.path() / "out").string())}})));
  ASSERT_TRUE(reply.ok) << reply.raw;
  auto rec = finished(h, reply.value.find("taskId")->as_string());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->find("status")->as_string(), "failed");
  const std::string reason = rec->find("failureReason")->as_string();
  EXPECT_TRUE(reason.starts_with("ERROR: ")) << reason;
  EXPECT_NE(reason.find("404"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("please report"), std::string::npos) << reason;

  write_text(m.scratch.path() / "a-file", "x");
  auto blocked =
      h.invoke("network_submit",
               args_of(json::object({{"url", json::Value(server.url("/clip.mp4"))},
                                     {"outputDirectory", json::Value((m.scratch.path() / "a-file/x").string())}})));
  EXPECT_EQ(blocked.error(), "Cannot create the folder " + (m.scratch.path() / "a-file/x").string() + ": " +
                                 (m.scratch.path() / "a-file").string() + " is a file, not a folder");
}

json::Value manual_args(const std::vector<std::string>& argv) {
  json::Array list;
  for (const auto& a : argv) list.emplace_back(a);
  return json::object({{"intent", json::object({{"type", "manual"},
                                                {"data", json::object({{"argv", json::Value(std::move(list))}})}})}});
}

// A hand-written list that ends its options with "--": what the program adds goes before it, and
// an address with credentials after it reaches yt-dlp through a batch file.
TEST(NetworkCommands, ManualListsWithAnEndOfOptionsRun) {
  if (clip().empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  ClipServer server(clip(), 0ms);
  Machine m;
  Headless h(m.options(false));
  h.open_events();
  h.listen("task-event");
  const fs::path out = m.scratch.path() / "out";
  const std::string with_credentials = "http://ann:Pw7Secret@" + server.url("/clip.mp4").substr(7);
  struct Case {
    std::string name;
    std::vector<std::string> argv;
  } cases[] = {
      {"plain", {"--no-playlist", "-o", (out / "plain.%(ext)s").string(), "--", server.url("/clip.mp4")}},
      {"credentials", {"-o", (out / "credentials.%(ext)s").string(), "--", with_credentials}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = h.invoke("network_submit", manual_args(c.argv));
    ASSERT_TRUE(reply.ok) << reply.raw;
    const std::string id = reply.value.find("taskId")->as_string();
    auto done = h.wait_event(
        [&](const json::Value& f) {
          if (event_type(f) != "changed") return false;
          const auto& rec = event_data(f);
          const std::string status = rec.find("status")->as_string();
          return rec.find("id")->as_string() == id && status != "queued" && status != "running";
        },
        60s);
    ASSERT_TRUE(done);
    EXPECT_EQ(event_data(*done).find("status")->as_string(), "success")
        << read_text(h.data_dir() / "logs" / (id + ".log"));
    EXPECT_TRUE(fs::exists(out / (c.name + ".mp4")));
    const std::string log = read_text(h.data_dir() / "logs" / (id + ".log"));
    EXPECT_EQ(log.find("Pw7Secret"), std::string::npos) << log;
    EXPECT_EQ(json::to_string(*done).find("Pw7Secret"), std::string::npos);
  }
}

TEST(NetworkCommands, SubmitAndPreviewFailures) {
  Machine m;
  Headless h(m.options(false, {{"PATH", "/nonexistent"}}));
  // No yt-dlp anywhere: the form is still checked first, the preview still works.
  auto blank = h.invoke("network_submit", args_of(json::object({{"url", json::Value(" ")}})));
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.error(), "Please enter a video URL");
  auto dash = h.invoke("network_submit", args_of(json::object({{"url", json::Value("--exec=touch /tmp/x")}})));
  EXPECT_EQ(dash.error(), "The video URL cannot begin with \"-\"");
  auto missing = h.invoke("network_submit", args_of(json::object({{"url", json::Value("https://v.example/a")}})));
  EXPECT_EQ(missing.error(), "yt-dlp not found, please install it on the dependencies page first");
  auto preview = h.invoke(
      "network_preview",
      args_of(json::object({{"url", json::Value("https://v.example/a")}, {"proxy", json::Value("http://u:p@h:1")}})));
  ASSERT_TRUE(preview.ok) << preview.raw;
  EXPECT_EQ(preview.value.find("display")->as_string(),
            "yt-dlp --proxy '***' -P " + (m.home.path() / "Downloads/Tessary").string() +
                " -o '%(title)s [%(id)s].%(ext)s' --retries 10 --concurrent-fragments 4 --embed-metadata "
                "https://v.example/a");
  auto bad = h.invoke("network_preview", args_of(json::object({{"retries", json::Value("x")}})));
  EXPECT_EQ(bad.error(), "Invalid form data: invalid type: string \"x\", expected u32");
  auto manual = h.invoke(
      "network_probe",
      json::object({{"intent", json::object({{"type", "manual"},
                                             {"data", json::object({{"argv", json::Array{json::Value("u")}}})}})},
                    {"kind", json::Value("formats")}}));
  EXPECT_EQ(manual.error(), "Invalid form data: Probe only accepts form intents");
  for (const char* kind : {"Formats", "thumbnail"}) {
    auto wrong = h.invoke("network_probe", probe_args(json::object({{"url", json::Value("u")}}), kind));
    EXPECT_EQ(wrong.error().rfind("invalid args `kind` for command `network_probe`: ", 0), 0u) << wrong.error();
  }
}

const fs::path npm_deno_dir = source_dir() / "tests/tools/node_modules/deno";

// Debian's yt-dlp predates "--js-runtimes": with Deno on the search path it is not named, and
// downloads and probes work.
TEST(NetworkCommands, DenoBesideAYtdlpWithoutJsRuntimes) {
  if (!fs::exists(npm_deno_dir / "deno")) GTEST_SKIP() << "Deno from npm is missing: run scripts/setup.sh";
  if (clip().empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  ClipServer server(clip(), 0ms);
  Machine m;
  Headless h(m.options(false, {{"PATH", npm_deno_dir.string() + ":/usr/bin:/bin"}}));
  h.open_events();
  h.listen("task-event");
  auto preview = h.invoke("network_preview", args_of(json::object({{"url", json::Value("https://v.example/a")}})));
  ASSERT_TRUE(preview.ok) << preview.raw;
  EXPECT_EQ(preview.value.find("display")->as_string(),
            "yt-dlp -P " + (m.home.path() / "Downloads/Tessary").string() +
                " -o '%(title)s [%(id)s].%(ext)s' --retries 10 --concurrent-fragments 4 --embed-metadata "
                "https://v.example/a --ffmpeg-location /usr/bin/ffmpeg");

  const std::string url = server.url("/clip.mp4");
  auto formats = h.invoke("network_probe", probe_args(json::object({{"url", json::Value(url)}}), "formats"));
  ASSERT_TRUE(formats.ok) << formats.raw;

  const fs::path out = m.scratch.path() / "out";
  auto reply =
      h.invoke("network_submit", args_of(json::object({{"url", json::Value(url)},
                                                       {"outputDirectory", json::Value(out.string())},
                                                       {"outputTemplate", json::Value("%(title)s.%(ext)s")}})));
  ASSERT_TRUE(reply.ok) << reply.raw;
  const std::string id = reply.value.find("taskId")->as_string();
  auto done = h.wait_event(
      [&](const json::Value& f) {
        if (event_type(f) != "changed" || event_data(f).find("id")->as_string() != id) return false;
        const std::string status = event_data(f).find("status")->as_string();
        return status != "queued" && status != "running";
      },
      60s);
  ASSERT_TRUE(done);
  EXPECT_EQ(event_data(*done).find("status")->as_string(), "success")
      << read_text(h.data_dir() / "logs" / (id + ".log"));
  EXPECT_TRUE(fs::exists(out / "clip.mp4"));
}

// A fake yt-dlp of either kind: "--js-runtimes" is named only while its "--help" lists the option,
// and "--help" runs once per executable and modification time.
TEST(NetworkCommands, JsRuntimesFollowsWhatTheYtdlpInUseAccepts) {
  Machine m;
  const fs::path bin = m.scratch.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(source_dir() / "tests/fakes/ytdlp/yt-dlp", bin / "yt-dlp");
  fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
  write_text(bin / "deno", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "deno", fs::perms::owner_all);
  Headless h(m.options(false, {{"PATH", bin.string() + ":/usr/bin:/bin"}}));
  const fs::path& dir = m.scratch.path();
  const std::string named = "--js-runtimes deno:" + (bin / "deno").string() + " ";
  auto display = [&] {
    auto preview = h.invoke("network_preview", args_of(json::object({{"url", json::Value("https://v.example/a")}})));
    EXPECT_TRUE(preview.ok) << preview.raw;
    return preview.ok ? preview.value.find("display")->as_string() : std::string();
  };
  auto help_runs = [&] {
    const std::string runs = read_text(dir / "help-runs");
    return std::count(runs.begin(), runs.end(), 'x');
  };
  auto env_probe = [&] {
    auto env = h.invoke("network_probe", probe_args(json::object({{"url", json::Value("fake://env")}}), "cookie"));
    EXPECT_TRUE(env.ok) << env.raw;
    return env.ok ? env.value.as_string() : std::string();
  };

  // An older yt-dlp: no option, and its runs do not fail on it.
  EXPECT_EQ(display().find("--js-runtimes"), std::string::npos);
  EXPECT_EQ(env_probe().find("arg=--js-runtimes"), std::string::npos);
  EXPECT_EQ(help_runs(), 1);

  // A newer one at the same path and time is not asked again...
  write_text(dir / "js-runtimes", "");
  EXPECT_EQ(display().find("--js-runtimes"), std::string::npos);
  EXPECT_EQ(help_runs(), 1);

  // ...until the executable changes.
  fs::last_write_time(bin / "yt-dlp", fs::last_write_time(bin / "yt-dlp") + std::chrono::seconds(10));
  EXPECT_NE(display().find(named), std::string::npos) << display();
  EXPECT_NE(env_probe().find("arg=--js-runtimes\narg=deno:" + (bin / "deno").string() + "\n"), std::string::npos);
  EXPECT_EQ(help_runs(), 2);
}

TEST(NetworkCommands, ProbesWithRealYtdlp) {
  if (clip().empty()) GTEST_SKIP() << "ffmpeg could not make the clip";
  ClipServer server(clip(), 0ms);
  Machine m;
  Headless h(m.options(false));
  const std::string url = server.url("/clip.mp4");

  auto formats = h.invoke("network_probe", probe_args(json::object({{"url", json::Value(url)}}), "formats"));
  ASSERT_TRUE(formats.ok) << formats.raw;
  EXPECT_NE(formats.value.as_string().find("mp4"), std::string::npos) << formats.value.as_string();
  EXPECT_EQ(formats.value.as_string().back(), '\n');

  auto metadata = h.invoke("network_probe", probe_args(json::object({{"url", json::Value(url)}}), "metadata"));
  ASSERT_TRUE(metadata.ok) << metadata.raw;
  json::Value doc =
      json::parse(metadata.value.as_string().substr(0, metadata.value.as_string().find_last_not_of('\n') + 1));
  EXPECT_EQ(doc.find("id")->as_string(), "clip");
  EXPECT_EQ(doc.find("ext")->as_string(), "mp4");

  const fs::path cookies = m.scratch.path() / "cookies.txt";
  write_text(cookies, "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n");
  auto cookie =
      h.invoke("network_probe",
               json::object({{"intent", form_intent(json::object({{"url", json::Value(url)},
                                                                  {"cookiesFile", json::Value(cookies.string())}}))},
                             {"kind", json::object({{"cookie", json::Value()}})}}));
  ASSERT_TRUE(cookie.ok) << cookie.raw;
  EXPECT_NE(cookie.value.as_string().find("[generic]"), std::string::npos) << cookie.value.as_string();
  // The simulated run downloaded nothing.
  EXPECT_FALSE(fs::exists(fs::current_path() / "clip.mp4"));

  // A failing run answers yt-dlp's last lines of standard error.
  auto missing =
      h.invoke("network_probe", probe_args(json::object({{"url", json::Value(server.url("/none.mp4"))}}), "metadata"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("ERROR:"), std::string::npos) << missing.error();
}

TEST(NetworkCommands, ProbeFailuresWithAFakeYtdlp) {
  Machine m;
  write_text(m.home.path() / ".local/share/org.corvel.tessary/settings.json",
             R"({"proxy": "  http://proxy.example:3128 "})");
  Headless h(m.options(true));
  auto env = h.invoke("network_probe", probe_args(json::object({{"url", json::Value("fake://env")}}), "cookie"));
  ASSERT_TRUE(env.ok) << env.raw;
  EXPECT_EQ(env.value.as_string(),
            "HTTP_PROXY=http://proxy.example:3128\nHTTPS_PROXY=http://proxy.example:3128\n"
            "ALL_PROXY=http://proxy.example:3128\narg=--simulate\narg=--playlist-end\narg=1\narg=fake://env\n");

  auto fail = h.invoke("network_probe", probe_args(json::object({{"url", json::Value("fake://fail")}}), "formats"));
  EXPECT_FALSE(fail.ok);
  EXPECT_EQ(fail.error(),
            "error line 5\nerror line 6\nerror line 7\nerror line 8\nerror line 9\nerror line 10\n"
            "error line 11\nerror line 12");
  auto silent = h.invoke("network_probe", probe_args(json::object({{"url", json::Value("fake://silent")}}), "formats"));
  EXPECT_FALSE(silent.ok);
  EXPECT_EQ(silent.error(), "exit code 3");
}

TEST(NetworkCommands, BlankProxySetsNoVariables) {
  Machine m;
  write_text(m.home.path() / ".local/share/org.corvel.tessary/settings.json", R"({"proxy": " \t "})");
  Headless h(m.options(true, {{"HTTP_PROXY", ""}, {"HTTPS_PROXY", ""}, {"ALL_PROXY", ""}}));
  auto env = h.invoke("network_probe", probe_args(json::object({{"url", json::Value("fake://env")}}), "cookie"));
  ASSERT_TRUE(env.ok) << env.raw;
  EXPECT_EQ(env.value.as_string().find("HTTP_PROXY=http"), std::string::npos) << env.value.as_string();
}

bool process_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    // A killed child waiting to be reaped counts as gone.
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(NetworkCommands, ProbePastItsTimeLimitFailsAndLeavesNoProcess) {
  Machine m;
  Headless h(m.options(true, {{"TESSARY_NETWORK_PROBE_TIMEOUT_MS", "1500"}}));
  auto late = h.invoke("network_probe", probe_args(json::object({{"url", json::Value("fake://sleep")}}), "metadata"));
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error(), "Probe timed out (90 seconds), please check your network or proxy");
  const pid_t self = std::stoi(read_text(m.scratch.path() / "self.pid"));
  const pid_t child = std::stoi(read_text(m.scratch.path() / "child.pid"));
  EXPECT_TRUE(process_gone(self));
  EXPECT_TRUE(process_gone(child));
}

TEST(NetworkCommands, AtMostTwoProbesRunAtOnce) {
  Machine m;
  Headless h(m.options(true));
  const fs::path dir = m.scratch.path();
  std::vector<std::thread> callers;
  std::vector<Reply> replies(3);
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      const std::string name(1, static_cast<char>('a' + i));
      replies[i] =
          h.invoke("network_probe", probe_args(json::object({{"url", json::Value("fake://hold/" + name)}}), "formats"));
    });
  }
  auto started = [&] {
    std::istringstream log(read_text(dir / "log"));
    std::vector<std::string> names;
    for (std::string w, n; log >> w >> n;)
      if (w == "start") names.push_back(n);
    return names;
  };
  for (int i = 0; i < 200 && started().size() < 2; ++i) std::this_thread::sleep_for(50ms);
  auto first_two = started();
  ASSERT_EQ(first_two.size(), 2u);
  // Give a third process every chance to start wrongly before one is released.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(started().size(), 2u);
  write_text(dir / ("release-" + first_two[0]), "");
  for (int i = 0; i < 200 && started().size() < 3; ++i) std::this_thread::sleep_for(50ms);
  for (const char* n : {"a", "b", "c"}) write_text(dir / (std::string("release-") + n), "");
  for (auto& t : callers) t.join();

  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(replies[i].ok) << replies[i].raw;
    EXPECT_EQ(replies[i].value.as_string(), std::string("held ") + static_cast<char>('a' + i) + "\n");
  }
  // Never more than two running, and the third started only after one had ended.
  std::istringstream log(read_text(dir / "log"));
  int running = 0, most = 0;
  std::vector<std::string> order;
  for (std::string w, n; log >> w >> n;) {
    running += w == "start" ? 1 : -1;
    most = std::max(most, running);
    order.push_back(w + " " + n);
  }
  EXPECT_EQ(most, 2);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[2], "end " + first_two[0]);
}

}  // namespace
}  // namespace tessary::testing
