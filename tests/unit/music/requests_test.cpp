// The music requests: reading (object and array forms, the argument layer's wording), writing,
// and the clean-up of the source list.
#include <gtest/gtest.h>

#include "runtime/call.hpp"
#include "core/i18n/locale.hpp"
#include "features/music/requests.hpp"

namespace tessary::music {
namespace {

struct ReadCase {
  const char* name;
  const char* json;
  const char* error;  // "" when the reading succeeds
};

template <class T>
std::string read_error(const std::string& text) {
  try {
    json::read<T>(json::parse(text));
    return "";
  } catch (const json::ReadError& e) {
    return e.what();
  }
}

const char* kSearch9 = R"(["abc",["A"],{},{},{},{},null,null,5])";

TEST(MusicRequests, SearchReadingTable) {
  const ReadCase cases[] = {
      {"full object", R"({"keyword":"k","musicSources":[],"initMusicClientsCfg":null,"requestsOverrides":1,
        "clientsThreadings":[],"searchRules":"x","searchSizePerSource":0})",
       ""},
      {"nine elements", kSearch9, ""},
      {"eight elements", R"(["abc",["A"],{},{},{},{},null,null])",
       "invalid length 8, expected struct MusicdlSearchRequest with 9 elements"},
      {"ten elements", R"(["abc",["A"],{},{},{},{},null,null,5,1])",
       "invalid length 10, expected fewer elements in array"},
      {"only the size", R"({"searchSizePerSource":5})", "missing field `keyword`"},
      {"size as float", R"({"keyword":"k","musicSources":[],"initMusicClientsCfg":{},"requestsOverrides":{},
        "clientsThreadings":{},"searchRules":{},"searchSizePerSource":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {"negative size", R"({"keyword":"k","musicSources":[],"initMusicClientsCfg":{},"requestsOverrides":{},
        "clientsThreadings":{},"searchRules":{},"searchSizePerSource":-1})",
       "invalid value: integer `-1`, expected u64"},
      {"size as string", R"({"keyword":"k","musicSources":[],"initMusicClientsCfg":{},"requestsOverrides":{},
        "clientsThreadings":{},"searchRules":{},"searchSizePerSource":"5"})",
       "invalid type: string \"5\", expected u64"},
      {"source not a string", R"({"keyword":"k","musicSources":[1]})", "invalid type: integer `1`, expected a string"},
      {"sources not a list", R"({"keyword":"k","musicSources":"A"})",
       "invalid type: string \"A\", expected a sequence"},
      {"duplicate key", R"({"keyword":"k","keyword":"j"})", "duplicate field `keyword`"},
      {"string", R"("abc")", "invalid type: string \"abc\", expected struct MusicdlSearchRequest"},
      {"null", "null", "invalid type: null, expected struct MusicdlSearchRequest"},
      {"true", "true", "invalid type: boolean `true`, expected struct MusicdlSearchRequest"},
      {"unknown keys skipped", R"({"zzz":[1,{"a":null}],"keyword":"k","musicSources":[],"initMusicClientsCfg":{},
        "requestsOverrides":{},"clientsThreadings":{},"searchRules":{},"searchSizePerSource":3})",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<MusicdlSearchRequest>(c.json), c.error) << c.name;
}

TEST(MusicRequests, PlaylistAndPreviewReadingTable) {
  const ReadCase playlist[] = {
      {"eight elements", R"(["u",["A"],{},{},{},{},null,null])", ""},
      {"nine elements", R"(["u",["A"],{},{},{},{},"d",null,true])", ""},
      {"seven elements", R"(["u",["A"],{},{},{},{},null])",
       "invalid length 7, expected struct MusicdlPlaylistRequest with 9 elements"},
      {"ten elements", R"(["u",["A"],{},{},{},{},null,null,true,1])",
       "invalid length 10, expected fewer elements in array"},
      {"downsample null", R"({"playlistUrl":"u","musicSources":[],"initMusicClientsCfg":{},"requestsOverrides":{},
        "clientsThreadings":{},"searchRules":{},"downsample":null})",
       "invalid type: null, expected a boolean"},
      {"number", "5", "invalid type: integer `5`, expected struct MusicdlPlaylistRequest"},
  };
  for (const auto& c : playlist) EXPECT_EQ(read_error<MusicdlPlaylistRequest>(c.json), c.error) << c.name;

  const ReadCase preview[] = {
      {"seven elements", R"(["k","",["A"],{},{},{},{}])", ""},
      {"six elements", R"(["k","",["A"],{},{},{}])",
       "invalid length 6, expected struct MusicdlPreviewRequest with 7 elements"},
      {"option as array", R"(["k","",["A"],[],{},{},{}])", "invalid type: sequence, expected a map"},
      {"option as null", R"({"keyword":"","playlistUrl":"","musicSources":[],"initMusicClientsCfg":{},
        "requestsOverrides":null,"clientsThreadings":{},"searchRules":{}})",
       "invalid type: null, expected a map"},
      {"missing url", R"({"keyword":""})", "missing field `playlistUrl`"},
  };
  for (const auto& c : preview) EXPECT_EQ(read_error<MusicdlPreviewRequest>(c.json), c.error) << c.name;
}

TEST(MusicRequests, PlaylistDefaultsAndArrayFields) {
  auto p = json::read<MusicdlPlaylistRequest>(json::parse(
      R"({"playlistUrl":" u ","musicSources":[" A"],"initMusicClientsCfg":{},"requestsOverrides":{},"clientsThreadings":{},"searchRules":{}})"));
  EXPECT_FALSE(p.downsample);
  EXPECT_FALSE(p.output_directory);
  EXPECT_FALSE(p.cookies_file);
  EXPECT_EQ(p.playlist_url, " u ");  // nothing trimmed while reading
  EXPECT_EQ(write_playlist_request(p),
            R"({"playlistUrl":" u ","musicSources":[" A"],"initMusicClientsCfg":{},"requestsOverrides":{},)"
            R"("clientsThreadings":{},"searchRules":{},"outputDirectory":null,"cookiesFile":null,"downsample":false})");
  auto s = json::read<MusicdlSearchRequest>(json::parse(kSearch9));
  EXPECT_EQ(s.keyword, "abc");
  EXPECT_EQ(s.search_size_per_source, 5u);
}

TEST(MusicRequests, SearchWrittenExactly) {
  auto r = json::read<MusicdlSearchRequest>(json::parse(
      R"({"keyword":"a\"b\\c/é","musicSources":["A"],"initMusicClientsCfg":{"b":1,"a":5.0},"requestsOverrides":{},
          "clientsThreadings":{"x":[1,2.5e3]},"searchRules":{},"searchSizePerSource":5})"));
  EXPECT_EQ(write_search_request(r),
            R"({"keyword":"a\"b\\c/é","musicSources":["A"],"initMusicClientsCfg":{"b":1,"a":5.0},)"
            R"("requestsOverrides":{},"clientsThreadings":{"x":[1,2500.0]},"searchRules":{},)"
            R"("outputDirectory":null,"cookiesFile":null,"searchSizePerSource":5})");
}

TEST(MusicRequests, CleanStringList) {
  EXPECT_EQ(clean_string_list({" A ", "", "\u3000", "A"}), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(clean_string_list({"\t B C\u00a0", "\u2028"}), (std::vector<std::string>{"B C"}));
  EXPECT_TRUE(clean_string_list({}).empty());
}

TEST(MusicRequests, FirstNonObjectOptionInFixedOrder) {
  MusicdlSearchRequest r;
  r.init_music_clients_cfg = json::Value(json::Object{});
  r.requests_overrides = json::Value();
  r.clients_threadings = json::Value(json::Array{});
  r.search_rules = json::Value(json::Object{});
  EXPECT_EQ(first_non_object_option(r), "backend.music.labelRequests");
  r.requests_overrides = json::Value(json::Object{});
  EXPECT_EQ(first_non_object_option(r), "backend.music.labelThreading");
  r.clients_threadings = json::Value(json::Object{});
  EXPECT_FALSE(first_non_object_option(r));
  i18n::set_message_locale("en");
  EXPECT_EQ(must_be_object_message("backend.music.labelRequests"), "Request settings must be a JSON object");
}

// The command layer wraps reading errors with the argument and command names.
TEST(MusicRequests, ArgumentLayerWording) {
  runtime::Invocation inv;
  inv.name = "musicdl_download";
  inv.args = json::parse(R"({"indices":[0,2,2],"bad":[1.5],"neg":[-1],"downsample":null})");
  runtime::Call call(inv);
  EXPECT_EQ(call.arg<std::vector<std::uint64_t>>("indices"), (std::vector<std::uint64_t>{0, 2, 2}));
  auto failure = [&](const char* key, auto tag) {
    try {
      call.arg<decltype(tag)>(key);
    } catch (const runtime::ArgFailure& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(failure("bad", std::vector<std::uint64_t>{}),
            "invalid args `bad` for command `musicdl_download`: invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(failure("neg", std::vector<std::uint64_t>{}),
            "invalid args `neg` for command `musicdl_download`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(failure("downsample", bool{}),
            "invalid args `downsample` for command `musicdl_download`: invalid type: null, expected a boolean");
  EXPECT_EQ(failure("sessionId", std::string{}),
            "invalid args `sessionId` for command `musicdl_download`: command musicdl_download missing required key "
            "sessionId");
}

}  // namespace
}  // namespace tessary::music
