/*
 * Checks the path from an aria2 download form to an aria2c command line. The JSON is read with
 * defaults and strict types, then turned into arguments, a redacted copy, a title and a working
 * folder, or into a typed failure whose message follows the locale. Expected lists depend on
 * order: the fixed options come first and the source comes last, after "--". The helpers run and
 * fail make the same call, one handing back the output and the other the error text.
 */
#include <gtest/gtest.h>

#include "core/i18n/locale.hpp"
#include "features/aria2/adapter.hpp"

namespace tessary::aria2 {
namespace {

class Aria2Adapter : public ::testing::Test {
 protected:
  // The locale outlives a test, and ChineseMessagesFollowTheLocale leaves zh-CN set. Without this
  // reset the English texts expected elsewhere would depend on the order in which tests run.
  void SetUp() override { i18n::set_message_locale("en"); }
};

json::Value parse(const std::string& text) { return json::parse(text); }

util::Result<Aria2Intent> read(const std::string& text) { return read_aria2_intent(parse(text)); }

// These eight options open the command line in exactly this order. Tests that index into argv rely
// on it: the first argument that depends on the form is at index 8, so its separate value is at
// index 9.
const std::vector<std::string> kFixed = {
    "--continue=true", "--auto-file-renaming=false", "--show-console-readout=false", "--summary-interval=1",
    "--no-conf=true",  "--follow-torrent=false",     "--follow-metalink=false",      "--auto-save-interval=1"};

std::vector<std::string> with_fixed(std::vector<std::string> rest) {
  std::vector<std::string> out = kFixed;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Reports an adapter failure against the running test and returns an empty output, so the caller
// goes on to its own checks. ADD_FAILURE is used because the ASSERT macros cannot appear in a
// function that returns a value.
features::AdapterOutput run(const std::string& form_json, std::vector<std::string> trackers = {},
                            std::optional<std::string> default_dir = std::nullopt) {
  auto result = prepare_aria2_command(TaskIntent::form(parse(form_json)),
                                      Aria2Context{std::move(trackers), std::move(default_dir)});
  if (!result) {
    ADD_FAILURE() << "adapter failed: " << aria2_adapter_error_message(result.failure());
    return {};
  }
  return *std::move(result);
}

// An unexpected success comes back as "(no failure)", which matches no expected message, so the
// comparison at the call fails and prints the form.
std::string fail(const std::string& form_json) {
  auto result = prepare_aria2_command(TaskIntent::form(parse(form_json)), Aria2Context{});
  if (result) return "(no failure)";
  return aria2_adapter_error_message(result.failure());
}

// The reader fills in defaults for missing keys but neither trims nor clamps; those steps belong
// to the command builder. Its type errors name the value found and the type wanted.
TEST_F(Aria2Adapter, FormReaderDefaultsAndTypeRules) {
  auto defaults = read("{}");
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->split, 16u);
  EXPECT_EQ(defaults->max_connection_per_server, 16u);
  EXPECT_TRUE(defaults->inject_trackers);
  EXPECT_TRUE(defaults->dht);
  EXPECT_TRUE(defaults->peer_exchange);
  EXPECT_FALSE(defaults->lpd);
  EXPECT_EQ(defaults->bt_max_peers, 200u);
  EXPECT_FALSE(defaults->seed_after_download);
  EXPECT_EQ(defaults->seed_ratio, 1.0);
  EXPECT_EQ(defaults->seed_time_minutes, 0u);

  auto blanks = read(R"({"uri":"  https://a/ "})");
  ASSERT_TRUE(blanks.ok());
  EXPECT_EQ(blanks->uri, "  https://a/ ");

  // With a repeated key the last value wins, here 4294967295, the largest 32-bit number. Keys are
  // matched by exact case, so "URI" and "urii" are unknown and ignored whatever their type. An
  // integer is accepted where a floating point number is wanted.
  auto ratio = read(R"({"seedRatio":2,"split":0,"split":4294967295,"URI":5,"urii":null})");
  ASSERT_TRUE(ratio.ok());
  EXPECT_EQ(ratio->seed_ratio, 2.0);
  EXPECT_EQ(ratio->split, 4294967295u);
  EXPECT_EQ(ratio->uri, "");

  // A form may also be an array whose elements fill the fields in order, the first being the uri.
  // Fields past its end keep their defaults.
  auto positional = read(R"(["magnet:?xt=1"])");
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->uri, "magnet:?xt=1");
  EXPECT_EQ(positional->split, 16u);

  struct Bad {
    const char* form;
    const char* error;
  };
  // Null is refused for a string field, unlike a missing key. 4294967296 is one past the 32-bit
  // range, and numbers in quotes are not converted. The last array has valid values for all 21
  // fields and one element more, so its length alone makes it fail.
  const Bad bad[] = {
      {R"({"allProxy":null})", "invalid type: null, expected a string"},
      {R"({"split":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"split":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"split":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"seedRatio":"2"})", "invalid type: string \"2\", expected f64"},
      {R"({"lpd":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("https://a/")", "invalid type: string \"https://a/\", expected struct Aria2Intent"},
      {R"(null)", "invalid type: null, expected struct Aria2Intent"},
      {R"(["","","","","","","","","","","",16,16,true,true,true,false,200,false,1.0,0,"x"])",
       "invalid length 22, expected fewer elements in array"},
  };
  for (const auto& c : bad) {
    auto r = read(c.form);
    EXPECT_FALSE(r.ok()) << c.form;
    EXPECT_EQ(r.error(), c.error) << c.form;
  }
}

// The blanks around the address survive the reader but are trimmed here. Without seeding, a seed
// time of 0 is passed and no ratio. No default folder is given, so the output has neither a
// working folder nor an output path.
TEST_F(Aria2Adapter, DefaultHttpsFormGivesTheBaseCommandLine) {
  auto out = run(R"({"uri":"  https://example.com/f.iso  "})");
  EXPECT_EQ(out.argv, with_fixed({"--split", "16", "--max-connection-per-server", "16", "--seed-time", "0",
                                  "--bt-max-peers", "200", "--", "https://example.com/f.iso"}));
  EXPECT_EQ(out.argv_redacted, out.argv);
  EXPECT_EQ(out.title, "Download https://example.com/f.iso");
  EXPECT_TRUE(out.output_paths.empty());
  EXPECT_EQ(out.working_dir, "");
  EXPECT_EQ(out.tool_name, "aria2c");
  EXPECT_EQ(out.pool, task::Pool::download);
}

// Sets every field away from its default to fix both order and spelling. The split of 0 is raised
// to 1, 40 connections are cut to 16, and the ratio gets two decimals. The header text is cut at
// line breaks, trimmed and stripped of empty lines, giving two --header pairs. The chosen folder
// /dl wins over "/default". A peer limit of 55 adds no --bt-max-peers.
TEST_F(Aria2Adapter, EveryOptionInItsPlace) {
  auto out = run(R"({"uri":"magnet:?xt=urn:btih:x","outputDirectory":" /dl ","allProxy":"http://u:p@proxy:3128",
    "maxOverallDownloadLimit":"1M","maxDownloadLimit":" 2M","maxOverallUploadLimit":"3M","userAgent":"UA",
    "referer":"https://r/?token=abc","header":"A: 1\r\n\r\n  B: 2  \n","cookiesFile":"/c.txt","split":0,
    "maxConnectionPerServer":40,"dht":false,"peerExchange":false,"lpd":true,"btMaxPeers":55,
    "seedAfterDownload":true,"seedRatio":0.5,"seedTimeMinutes":30})",
                 {"udp://t1:80/announce", "https://t2/announce"}, "/default");
  EXPECT_EQ(out.argv, with_fixed({"--all-proxy",
                                  "http://u:p@proxy:3128",
                                  "--max-overall-download-limit",
                                  "1M",
                                  "--max-download-limit",
                                  "2M",
                                  "--max-overall-upload-limit",
                                  "3M",
                                  "--user-agent",
                                  "UA",
                                  "--referer",
                                  "https://r/?token=abc",
                                  "--header",
                                  "A: 1",
                                  "--header",
                                  "B: 2",
                                  "--load-cookies",
                                  "/c.txt",
                                  "--split",
                                  "1",
                                  "--max-connection-per-server",
                                  "16",
                                  "--seed-ratio",
                                  "0.50",
                                  "--seed-time",
                                  "30",
                                  "--enable-dht=false",
                                  "--enable-dht6=false",
                                  "--enable-peer-exchange=false",
                                  "--bt-enable-lpd=true",
                                  "--bt-tracker",
                                  "udp://t1:80/announce,https://t2/announce",
                                  "--",
                                  "magnet:?xt=urn:btih:x"}));
  // Index 9 is the proxy value and index 19 the referer: eight fixed options, then name and value
  // pairs. Masking keeps the list the same length, so positions in argv and argv_redacted
  // correspond.
  EXPECT_EQ(out.argv_redacted[9], "http://***@proxy:3128");
  EXPECT_EQ(out.argv_redacted[19], "https://r/?token=***");
  EXPECT_EQ(out.output_paths, std::vector<std::string>{"/dl"});
  EXPECT_EQ(out.working_dir, "/dl");
}

// The split is kept up to 64 and connections are at least 1. The ratio is held between 0 and
// 10000, so -3 gives 0.00 and 20000 gives 10000.00. With seeding on, a seed time of 0 is left out,
// because aria2c would take --seed-time 0 as an order not to seed.
TEST_F(Aria2Adapter, ClampsAndSeeding) {
  struct Case {
    const char* form;
    std::vector<std::string> middle;  // between the fixed options and "--bt-max-peers"
  };
  const Case cases[] = {
      {R"({"uri":"https://a/","split":64,"maxConnectionPerServer":0})",
       {"--split", "64", "--max-connection-per-server", "1", "--seed-time", "0"}},
      {R"({"uri":"https://a/","seedAfterDownload":true,"seedRatio":-3})",
       {"--split", "16", "--max-connection-per-server", "16", "--seed-ratio", "0.00"}},
      {R"({"uri":"https://a/","seedAfterDownload":true,"seedRatio":20000,"seedTimeMinutes":5})",
       {"--split", "16", "--max-connection-per-server", "16", "--seed-ratio", "10000.00", "--seed-time", "5"}},
      {R"({"uri":"https://a/","seedAfterDownload":true})",
       {"--split", "16", "--max-connection-per-server", "16", "--seed-ratio", "1.00"}},
  };
  for (const auto& c : cases) {
    auto out = run(c.form);
    auto expected = with_fixed(c.middle);
    for (const char* tail : {"--bt-max-peers", "200", "--", "https://a/"}) expected.emplace_back(tail);
    EXPECT_EQ(out.argv, expected) << c.form;
  }
}

// Trackers need three things at once: a magnet address or a local torrent file, injectTrackers not
// turned off, and a list that is not empty. The magnet scheme is recognised in any letter case.
TEST_F(Aria2Adapter, TrackersOnlyForBitTorrentWhenAskedAndGiven) {
  auto has_trackers = [](const features::AdapterOutput& out) {
    return std::find(out.argv.begin(), out.argv.end(), "--bt-tracker") != out.argv.end();
  };
  const struct {
    const char* form;
    bool trackers;
  } cases[] = {
      {R"({"uri":"MAGNET:?xt=urn:btih:x"})", true},
      {R"({"torrentFile":"/t/a.torrent"})", true},
      {R"({"uri":"magnet:?xt=urn:btih:x","injectTrackers":false})", false},
      {R"({"uri":"https://a/f.torrent"})", false},  // a plain download takes no trackers
      {R"({"uri":"ftp://h/f"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_trackers(run(c.form, {"udp://t/a"})), c.trackers) << c.form;
  EXPECT_FALSE(has_trackers(run(R"({"uri":"magnet:?xt=urn:btih:x"})")));
  // The length shows that --bt-max-peers is missing for 55, which is aria2's own default: 8 fixed
  // options, 6 arguments for split, connections and seed time, then "--" and the address make 16.
  // Any other value would give 18.
  EXPECT_EQ(run(R"({"uri":"https://a/","btMaxPeers":55})").argv.size(), 16u);
}

// A folder of blanks counts as no folder, and a chosen one is trimmed before use. With neither a
// chosen nor a default folder the working folder stays empty and no output path is reported,
// instead of a list holding an empty string.
TEST_F(Aria2Adapter, BlankFolderIsTheDefaultOutputFolder) {
  const struct {
    const char* form;
    std::optional<std::string> default_dir;
    std::string dir;  // "" for none
  } cases[] = {
      {R"({"uri":"https://a/"})", "/home/u/Downloads/Tessary", "/home/u/Downloads/Tessary"},
      {R"({"uri":"https://a/","outputDirectory":"  "})", "/d", "/d"},
      {R"({"uri":"https://a/","outputDirectory":" /chosen "})", "/d", "/chosen"},
      {R"({"uri":"https://a/"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto out = run(c.form, {}, c.default_dir);
    EXPECT_EQ(out.working_dir, c.dir) << c.form;
    EXPECT_EQ(out.output_paths, c.dir.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.dir}) << c.form;
    // the folder is the working folder only: aria2c is never given "--dir"
    EXPECT_EQ(std::find(out.argv.begin(), out.argv.end(), "--dir"), out.argv.end()) << c.form;
  }
}

TEST_F(Aria2Adapter, SourceChecksAndFailures) {
  // An address must begin with a supported scheme, which also keeps out text that looks like an
  // option, such as -o/etc/x, and a drive letter such as C:. Header text is split at line feeds,
  // so a lone carriage return stays inside its line and is refused there as a control character.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "Please enter a download URL or select a torrent file"},
      {R"({"uri":"   ","torrentFile":" "})", "Please enter a download URL or select a torrent file"},
      {R"({"uri":"example.com/file"})",
       "Use an HTTP(S), FTP, SFTP or magnet URL; open local torrents with the file picker"},
      {R"({"uri":"C:\\files\\a.torrent"})",
       "Use an HTTP(S), FTP, SFTP or magnet URL; open local torrents with the file picker"},
      {R"({"uri":"file:///etc/passwd"})",
       "Use an HTTP(S), FTP, SFTP or magnet URL; open local torrents with the file picker"},
      {R"({"uri":"-o/etc/x"})", "Use an HTTP(S), FTP, SFTP or magnet URL; open local torrents with the file picker"},
      {R"({"uri":"https://a/","split":"4"})", "Invalid form data: invalid type: string \"4\", expected u32"},
      {R"({"uri":"https://a/","header":"A: 1\u0000B: 2"})",
       "Invalid form data: header line contains a control character"},
      {R"({"uri":"https://a/","header":"A: 1\rInjected: 2"})",
       "Invalid form data: header line contains a control character"},
      // Every other value aria2c sends: a line break would be a header of its own.
      {R"({"uri":"https://a/","referer":"https://r/\r\nX-Injected: 1"})",
       "Invalid form data: the field referer contains a line break or another control character"},
      {R"({"uri":"https://a/","userAgent":"UA\nCookie: x=1"})",
       "Invalid form data: the field userAgent contains a line break or another control character"},
      {R"({"uri":"https://a/","allProxy":"http://u:p@h:1\rX: y"})",
       "Invalid form data: the field allProxy contains a line break or another control character"},
      {R"({"uri":"https://u:p@a/x\nHost: b"})",
       "Invalid form data: the field uri contains a line break or another control character"},
  };
  for (const auto& [form, message] : cases) EXPECT_EQ(fail(form), message) << form;

  // A manual argument list is refused whatever it holds, even a harmless --version.
  auto manual = prepare_aria2_command(TaskIntent::manual({"--version"}), {});
  ASSERT_FALSE(manual.ok());
  EXPECT_EQ(aria2_adapter_error_message(manual.failure()),
            "Use the download form; arbitrary aria2 commands are not supported");
  // The failure is built by hand here, to check the text for this kind without needing a private
  // torrent.
  EXPECT_EQ(aria2_adapter_error_message({Aria2FailureKind::PrivateTorrentRejected, {}}),
            "Private torrents (PT) are not supported");

  // Line breaks around a value are trimmed, not refused.
  EXPECT_EQ(run("{\"uri\":\"https://a/x\\r\\n\",\"referer\":\"\\nhttps://r/\\n\"}").argv.back(), "https://a/x");

  // aria2c refuses upper-case schemes: the scheme is lowered, the rest kept.
  EXPECT_EQ(run(R"({"uri":"HTTPS://A.example/X"})").argv.back(), "https://A.example/X");
  // Trimming comes before the scheme is lowered, so the leading blank does no harm. The hash keeps
  // its capitals.
  EXPECT_EQ(run(R"({"uri":" MAGNET:?xt=urn:btih:AB"})").argv.back(), "magnet:?xt=urn:btih:AB");
  auto both = run(R"({"uri":"nope://x","torrentFile":" /t/My.Show.torrent "})");
  EXPECT_EQ(both.argv.back(), "/t/My.Show.torrent");
  EXPECT_EQ(both.title, "Torrent download My.Show");
  // A tab is allowed inside a header value.
  EXPECT_EQ(run(R"({"uri":"https://a/","header":"A:\t1"})").argv[9], "A:\t1");
}

// Failure messages and titles are both looked up in the locale set at the time of the call. SetUp
// brings English back for the next test of the fixture.
TEST_F(Aria2Adapter, ChineseMessagesFollowTheLocale) {
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(fail(R"({})"), "请填写下载地址或选择种子文件");
  EXPECT_EQ(run(R"({"uri":"https://a/"})").title, "下载 https://a/");
}

TEST_F(Aria2Adapter, Titles) {
  const std::string hex40 = "0123456789abcdefABCDEF0123456789abcdef01";
  // The short title needs a complete hash, either 40 hexadecimal digits or 32 base32 characters,
  // that ends at "&" or at the end of the address. With 39 digits, or with "#x" behind the hash,
  // the title falls back to the full address. The hash keeps the letter case it was given in.
  const std::pair<std::string, std::string> magnets[] = {
      {"magnet:?xt=urn:btih:" + hex40 + "&dn=x", "Magnet download " + hex40},
      {"MAGNET:?XT=URN:BTIH:ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", "Magnet download ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"},
      {"magnet:?xt=urn:btih:" + hex40.substr(0, 39), "Download magnet:?xt=urn:btih:" + hex40.substr(0, 39)},
      {"magnet:?xt=urn:btih:" + hex40 + "#x", "Download magnet:?xt=urn:btih:" + hex40 + "#x"},
  };
  for (const auto& [uri, title] : magnets) EXPECT_EQ(run(R"({"uri":")" + uri + R"("})").title, title) << uri;

  // Titles are masked as the redacted arguments are: the login goes, and the passkey value is
  // hidden up to the next "&", so x=1 stays readable.
  EXPECT_EQ(run(R"({"uri":"https://user:pw@h/f?passkey=s&x=1"})").title, "Download https://***@h/f?passkey=***&x=1");

  // Both slash kinds separate folders on any platform, and a slash at the end is ignored. One
  // extension is removed, so name.tar.gz gives name.tar, but a leading dot starts no extension. A
  // root, a bare drive or ".." has no usable name and gives an empty string.
  const std::pair<const char*, const char*> names[] = {
      {"/a/b/show.s01.torrent", "show.s01"},
      {"C:\\t\\x.torrent", "x"},
      {"/a/.torrent", ".torrent"},
      {"/a/folder/", "folder"},
      {"/a/..", ""},
      {"C:", ""},
      {"C:\\", ""},
      {"/", ""},
      {"plain", "plain"},
      {"dir\\sub/name.tar.gz", "name.tar"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(torrent_display_name(path), name) << path;
}

// The form read once at the command: trackers are wanted unless the form turns them off; a form
// that cannot be read and a manual list are refused before anything else happens.
TEST_F(Aria2Adapter, ReadsTheFormOfAnIntent) {
  auto defaults = read_aria2_form(TaskIntent::form(parse("{}")));
  ASSERT_TRUE(defaults.ok());
  EXPECT_TRUE(defaults->inject_trackers);
  auto without = read_aria2_form(TaskIntent::form(parse(R"({"injectTrackers":false})")));
  ASSERT_TRUE(without.ok());
  EXPECT_FALSE(without->inject_trackers);
  // Here the error is the bare reader text. The "Invalid form data: " prefix seen in
  // SourceChecksAndFailures is added by aria2_adapter_error_message, so callers of read_aria2_form
  // must tell failures apart by kind.
  auto bad = read_aria2_form(TaskIntent::form(parse(R"({"split":"x"})")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.kind(), Aria2FailureKind::InvalidIntent);
  EXPECT_EQ(bad.error(), "invalid type: string \"x\", expected u32");
  auto manual = read_aria2_form(TaskIntent::manual({}));
  ASSERT_FALSE(manual.ok());
  EXPECT_EQ(manual.kind(), Aria2FailureKind::ManualUnsupported);
}

}  // namespace
}  // namespace tessary::aria2
