// Music search, cancel, release, preview and the start-up sweep through tessary-headless, with a
// fake pipx installation of musicdl whose interpreter runs the real adapter script on the fake
// musicdl package.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "music_support.hpp"
#include "base/util/fs.hpp"

namespace tessary::testing {
namespace {

TEST(MusicSearch, CompletedSearchSendsItsResultsAndKeepsItsSession) {
  Machine m;
  Headless h(m.options());
  h.open_events();
  h.listen("job-state");
  h.listen("musicdl-search-result");
  const std::string out = json::to_string(json::Value(m.music().string() + "  "));
  SearchRun run = start_search(h, request(" 晴天 ", out, 250));
  ASSERT_EQ(run.job_id.size(), 36u);
  finish_search(h, run);

  ASSERT_EQ(run.frames.size(), 3u);
  EXPECT_EQ(
      json::to_string(*run.frames[0].find("payload")),
      R"({"jobId":")" + run.job_id +
          R"(","tool":"musicdl","state":"running","exitCode":null,"message":"musicdl is searching 2 music sources"})");
  EXPECT_EQ(event_name(run.frames[1]), "musicdl-search-result");
  const json::Value& response = *run.frames[1].find("payload");
  EXPECT_EQ(response.as_object()[0].key, "sessionId");
  const auto& results = response.find("results")->as_array();
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0].find("songName")->as_string(), "晴天·第1首");
  EXPECT_EQ(results[0].as_object().size(), 16u);
  EXPECT_TRUE(results[1].find("coverUrl")->is_null());
  EXPECT_EQ(json::to_string(run.last), R"({"jobId":")" + run.job_id +
                                           R"(","tool":"musicdl","state":"completed","exitCode":0,)"
                                           R"("message":"musicdl search completed, 6 results in total"})");

  // The session stays with the cleaned request and the results.
  const fs::path session = m.sessions() / run.job_id;
  EXPECT_EQ(util::read_file(session / "request.json").value_or("<unread>"),
            R"({"keyword":"晴天","musicSources":["NeteaseMusicClient","QQMusicClient"],)"
            R"("initMusicClientsCfg":{"QQMusicClient":{"b":1,"a":2}},"requestsOverrides":{},"clientsThreadings":{},)"
            R"("searchRules":{},"outputDirectory":")" +
                m.music().string() + R"(","cookiesFile":null,"searchSizePerSource":100})");
  EXPECT_TRUE(fs::is_regular_file(session / "results.pickle"));
  EXPECT_TRUE(fs::is_directory(m.music()));
  struct stat st {};
  ASSERT_EQ(::stat(session.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((session / "request.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Released in any accepted id form; a second release of a gone folder is fine.
  std::string upper = run.job_id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Reply released = h.invoke("musicdl_session_release", args_with("sessionId", json::Value("{" + upper + "}")));
  EXPECT_TRUE(released.ok) << released.raw;
  EXPECT_EQ(released.raw.find("\"value\":null") != std::string::npos, true) << released.raw;
  EXPECT_FALSE(fs::exists(session));
  EXPECT_TRUE(h.invoke("musicdl_session_release", args_with("sessionId", json::Value(run.job_id))).ok);
  EXPECT_EQ(h.invoke("musicdl_session_release", args_with("sessionId", json::Value(" " + run.job_id))).error(),
            "Invalid musicdl search session");
  // A download from a released session finds no results.
  json::Value dl = json::object({{"sessionId", json::Value(run.job_id)},
                                 {"indices", json::Value(json::Array{json::Value(0)})},
                                 {"downsample", json::Value(false)}});
  EXPECT_EQ(h.invoke("musicdl_download", dl).error(), "musicdl search results have expired. Please search again");
}

// A blank folder is the user's default, as for every download: the settings' folder when set,
// else Downloads/Tessary.
TEST(MusicSearch, BlankFolderIsTheUsersDefault) {
  Machine m;
  const fs::path chosen = m.home.path() / "Chosen";
  fs::create_directories(chosen);
  for (const bool with_setting : {true, false}) {
    if (with_setting) {
      write_file(m.data_dir() / "settings.json",
                 "{\"defaultOutputDirectory\": " + json::to_string(json::Value(chosen.string())) + "}", false);
    } else {
      fs::remove(m.data_dir() / "settings.json");
    }
    Headless h(m.options());
    h.open_events();
    h.listen("job-state");
    h.listen("musicdl-search-result");
    SearchRun run = start_search(h, request("empty", "\"  \""));
    finish_search(h, run);
    const fs::path folder = with_setting ? chosen : m.home.path() / "Downloads/Tessary";
    const std::string stored = util::read_file(m.sessions() / run.job_id / "request.json").value_or("");
    EXPECT_NE(stored.find(R"("outputDirectory":)" + json::to_string(json::Value(folder.string()))), std::string::npos)
        << stored;
  }
}

TEST(MusicSearch, EmptyAndFailedSearches) {
  Machine m;
  auto started = start(m);
  Headless& h = *started;
  const std::string out = json::to_string(json::Value(m.music().string()));

  SearchRun empty = start_search(h, request("empty", out));
  finish_search(h, empty);
  EXPECT_EQ(payload_str(empty.frames.back(), "state"), "completed");
  EXPECT_EQ(payload_str(empty.frames.back(), "message"), "musicdl search completed, 0 results in total");
  EXPECT_EQ(json::to_string(*empty.frames[1].find("payload")->find("results")), "[]");

  SearchRun crash = start_search(h, request("crash", out));
  finish_search(h, crash);
  ASSERT_EQ(crash.frames.size(), 2u);  // no results event
  EXPECT_EQ(payload_str(crash.frames[1], "state"), "failed");
  EXPECT_EQ(json::to_string(*crash.frames[1].find("payload")->find("exitCode")), "1");
  const std::string message = payload_str(crash.frames[1], "message");
  EXPECT_EQ(message.rfind("musicdl search failed\n", 0), 0u) << message;
  EXPECT_NE(message.find("musicdl-adapter: error: RuntimeError: search exploded for crash"), std::string::npos);
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 3);  // the last three lines of standard error
  EXPECT_FALSE(fs::exists(m.sessions() / crash.job_id));
}

TEST(MusicSearch, CancelStopsTheRun) {
  Machine m;
  auto started = start(m);
  Headless& h = *started;
  SearchRun run = start_search(h, request("slow", json::to_string(json::Value(m.music().string()))));
  ASSERT_TRUE(h.wait_event([&](const json::Value& f) { return payload_str(f, "jobId") == run.job_id; }));
  // Released while running: refused, the folder stays.
  EXPECT_EQ(h.invoke("musicdl_session_release", args_with("sessionId", json::Value(run.job_id))).error(),
            "musicdl search is still running. Please stop the search first");
  EXPECT_TRUE(fs::is_directory(m.sessions() / run.job_id));
  json::Value dl = json::object({{"sessionId", json::Value(run.job_id)},
                                 {"indices", json::Value(json::Array{json::Value(0)})},
                                 {"downsample", json::Value(false)}});
  EXPECT_EQ(h.invoke("musicdl_download", dl).error(), "musicdl search is still running. Please wait for it to finish");

  std::string upper = run.job_id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Reply cancel = h.invoke("musicdl_search_cancel", args_with("jobId", json::Value(upper)));
  EXPECT_TRUE(cancel.ok) << cancel.raw;
  finish_search(h, run);
  EXPECT_EQ(json::to_string(run.last),
            R"({"jobId":")" + run.job_id +
                R"(","tool":"musicdl","state":"canceled","exitCode":1,"message":"musicdl search canceled"})");
  EXPECT_FALSE(fs::exists(m.sessions() / run.job_id));
  EXPECT_EQ(h.invoke("musicdl_search_cancel", args_with("jobId", json::Value(run.job_id))).error(),
            "musicdl search not found or already finished");
  EXPECT_EQ(h.invoke("musicdl_search_cancel", args_with("jobId", json::Value("nope"))).error(),
            "Invalid musicdl search session");
}

TEST(MusicSearch, TimeLimitStopsTheRun) {
  Machine m;
  auto started = start(m, {{"TESSARY_MUSICDL_SEARCH_TIMEOUT_SECONDS", "2"}});
  Headless& h = *started;
  SearchRun run = start_search(h, request("slow", json::to_string(json::Value(m.music().string()))));
  finish_search(h, run);
  EXPECT_EQ(run.last.find("state")->as_string(), "failed");
  EXPECT_EQ(json::to_string(*run.last.find("exitCode")), "1");
  EXPECT_EQ(
      run.last.find("message")->as_string().rfind(
          "musicdl search exceeded 30 minutes and was stopped. Please reduce the number of music sources or check "
          "your network",
          0),
      0u);
  EXPECT_FALSE(fs::exists(m.sessions() / run.job_id));
}

TEST(MusicSearch, RefusedRequests) {
  Machine m;
  auto started = start(m);
  Headless& h = *started;
  const std::string out = json::to_string(json::Value(m.music().string()));
  auto error = [&](const json::Value& req) { return h.invoke("musicdl_search", args_with("request", req)).error(); };
  EXPECT_EQ(error(request("  ", out, 3, "[]")), "Enter a song, artist, or album keyword");
  EXPECT_EQ(error(request("k", out, 3, R"([" ", ""])")), "Select at least one music source");
  std::string many = "[";
  for (int i = 0; i < 61; ++i) many += std::string(i ? "," : "") + "\"S" + std::to_string(i) + "\"";
  EXPECT_EQ(error(request("k", out, 3, many + "]")), "The number of music sources exceeds the safety limit");
  json::Value bad = request("k", out);
  for (auto& member : bad.as_object())
    if (member.key == "requestsOverrides" || member.key == "searchRules") member.value = json::Value();
  EXPECT_EQ(error(bad), "Request settings must be a JSON object");
  // A file in the way of the output folder.
  write_file(m.home.path() / "file", "x");
  EXPECT_EQ(error(request("k", json::to_string(json::Value((m.home.path() / "file/sub").string()))))
                .rfind("Failed to create music download directory: ", 0),
            0u);
  // Array forms of the argument: 9 elements read, 8 do not.
  Reply eight = h.invoke("musicdl_search", args_with("request", json::parse(R"(["k",["A"],{},{},{},{},null,null])")));
  EXPECT_EQ(eight.error(),
            "invalid args `request` for command `musicdl_search`: invalid length 8, expected struct "
            "MusicdlSearchRequest with 9 elements");
  EXPECT_EQ(
      h.invoke("musicdl_search", args_with("request", json::parse(R"(["  ",["A"],{},{},{},{},null,null,1])"))).error(),
      "Enter a song, artist, or album keyword");
  EXPECT_TRUE(fs::is_empty(m.sessions()));
  auto frames = h.events_so_far();
  EXPECT_TRUE(frames.empty());  // refused searches emit nothing
}

TEST(MusicSearch, WithoutMusicdl) {
  Machine m(false);
  auto started = start(m);
  Headless& h = *started;
  EXPECT_EQ(h.invoke("musicdl_search", args_with("request", request("k", "null"))).error(),
            "musicdl is not installed. Please follow the instructions on the page to install it first");
}

TEST(MusicSearch, RunThatCannotStart) {
  Machine m;
  // An interpreter without any execute bit cannot be started, not even by root.
  fs::permissions(m.venv() / "bin/python", fs::perms::owner_read | fs::perms::owner_write);
  auto started = start(m);
  Headless& h = *started;
  Reply r = h.invoke("musicdl_search", args_with("request", request("k", "null")));
  EXPECT_EQ(r.error(), "Failed to start musicdl search: Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(m.sessions()));
  EXPECT_TRUE(h.events_so_far().empty());
  // Nothing was registered.
  EXPECT_EQ(h.invoke("musicdl_search_cancel", args_with("jobId", json::Value("0f8fad5b-d9cb-469f-a165-70867728950e")))
                .error(),
            "musicdl search not found or already finished");
}

TEST(MusicSessions, StartUpSweep) {
  Machine m;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write_file(m.sessions() / id / "results.pickle", "x");
  write_file(m.sessions() / ("task-" + id) / "playlist-request.json", "x");
  write_file(m.sessions() / "keep.txt", "x");
  Headless h(m.options());
  EXPECT_FALSE(fs::exists(m.sessions() / id));
  EXPECT_FALSE(fs::exists(m.sessions() / ("task-" + id)));
  EXPECT_TRUE(fs::exists(m.sessions() / "keep.txt"));
}

TEST(MusicPreview, ThroughTheCommand) {
  Machine m(false);
  Headless h(m.options());
  Reply r =
      h.invoke("musicdl_preview",
               args_with("request", json::parse(R"(["  晴天 ","",["A","B"],{"A":{"work_dir":"x"}},{},{"A":2},{}])")));
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value.as_string(), R"(musicdl -k '晴天' -m A,B -i '***' -c '{"A":2}')");
  EXPECT_EQ(h.invoke("musicdl_preview", args_with("request", json::parse(R"(["k","",[],{},null,{},{}])"))).error(),
            "invalid args `request` for command `musicdl_preview`: invalid type: null, expected a map");
}

}  // namespace
}  // namespace tessary::testing
