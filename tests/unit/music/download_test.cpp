// What music tasks store and check before anything is looked up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/i18n/locale.hpp"
#include "features/music/download.hpp"

namespace tessary::music {
namespace {

namespace fs = std::filesystem;

TEST(MusicForm, SanitizedForStorage) {
  struct Case {
    const char* form;  // nullptr: absent
    const char* stored;
  };
  const Case cases[] = {
      {nullptr, R"({"cookies":"","rawInit":"","rawRequests":""})"},
      {"null", R"({"cookies":"","rawInit":"","rawRequests":""})"},
      {"[1,2]", R"({"cookies":"","rawInit":"","rawRequests":""})"},
      {R"({"cookies":"SESSDATA=1","a":1})", R"({"cookies":"","a":1,"rawInit":"","rawRequests":""})"},
      {R"({"rawRequests":"{}","proxy":"http://u:p@h:1","rawInit":"x","cookies":"c"})",
       R"({"rawRequests":"","proxy":"","rawInit":"","cookies":""})"},
      {R"({"playlistUrl":"https://u:p@music.invalid/p?id=1&token=abc"})",
       R"({"playlistUrl":"https://***@music.invalid/p?id=1&token=***","cookies":"","rawInit":"","rawRequests":""})"},
  };
  for (const auto& c : cases) {
    std::optional<json::Value> form;
    if (c.form) form = json::parse(c.form);
    EXPECT_EQ(json::to_string(sanitize_music_form(form)), c.stored) << (c.form ? c.form : "absent");
  }
}

TEST(MusicDownload, IndicesText) {
  EXPECT_EQ(indices_json({0, 3}), "[0,3]");
  EXPECT_EQ(indices_json({3, 3, 0}), "[3,3,0]");
  EXPECT_EQ(indices_json({18446744073709551615ull}), "[18446744073709551615]");
}

TEST(MusicDownload, OutputDirectoryOfASearch) {
  char tmpl[] = "/tmp/tessary-request-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  auto write = [&](const std::string& text) { std::ofstream(dir / "request.json") << text; };
  EXPECT_FALSE(read_output_directory(dir / "request.json"));
  write(R"({"outputDirectory":" /music "})");
  EXPECT_EQ(read_output_directory(dir / "request.json"), " /music ");
  write(R"({"outputDirectory":null})");
  EXPECT_FALSE(read_output_directory(dir / "request.json"));
  write(R"({"outputDirectory":)");
  EXPECT_FALSE(read_output_directory(dir / "request.json"));
  write(R"(["/music"])");
  EXPECT_FALSE(read_output_directory(dir / "request.json"));
  fs::remove_all(dir);
}

TEST(MusicDownload, ChecksBeforeAnyLookup) {
  i18n::set_message_locale("en");
  MusicSessionRegistry registry;
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  auto error = [&](std::string_view session, std::vector<std::uint64_t> indices) {
    auto plan = plan_music_download(registry, session, indices, false, std::nullopt);
    return plan ? std::string("<planned>") : plan.error();
  };
  EXPECT_EQ(error("nope", {0}), "Invalid musicdl search session");
  EXPECT_EQ(error(id, {}), "Select at least one track");
  EXPECT_EQ(error(id, std::vector<std::uint64_t>(1001, 0)), "Too many tracks selected at once");
  registry.register_search_job(id, platform::ProcessGroup());
  EXPECT_EQ(error("{" + id + "}", {}), "musicdl search is still running. Please wait for it to finish");
}

TEST(MusicPlaylist, ChecksInOrder) {
  i18n::set_message_locale("en");
  auto request = [](std::string url, std::vector<std::string> sources) {
    MusicdlPlaylistRequest r;
    r.playlist_url = std::move(url);
    r.music_sources = std::move(sources);
    r.init_music_clients_cfg = r.requests_overrides = r.clients_threadings = r.search_rules =
        json::Value(json::Object{});
    return r;
  };
  auto error = [](MusicdlPlaylistRequest r) {
    auto plan = plan_music_playlist(std::move(r), std::nullopt);
    return plan ? std::string("<planned>") : plan.error();
  };
  EXPECT_EQ(error(request("  ", {})), "Enter a playlist URL");
  EXPECT_EQ(error(request("u", {"", " "})), "Select 1–60 music sources");
  EXPECT_EQ(error(request("u", std::vector<std::string>(61, "A"))), "Select 1–60 music sources");
  auto r = request("u", {"A"});
  r.requests_overrides = json::Value(json::Array{});
  r.search_rules = json::Value();
  EXPECT_EQ(error(r), "Request settings must be a JSON object");
}

}  // namespace
}  // namespace tessary::music
