/*
 * Tests the path from a mirror's manifest text to the list of dependencies shown with their update
 * state. Small builders put together a valid manifest as text, and each case swaps in one broken
 * or missing package, so the error can be traced to that change. The parser gives a map from tool
 * to package; the status cases then compare those packages with installation records written under
 * a temporary data folder. Package addresses and the text of an installation record are checked
 * apart from this path.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/deps/manifest.hpp"
#include "core/deps/mirror_status.hpp"

namespace tessary::deps {
namespace {

namespace fs = std::filesystem;

// What follows this text depends on the parse error, so the cases compare it as a prefix, while
// the other messages below are compared whole.
const std::string kFailed = "Failed to fetch the dependency manifest: ";
const std::string kSchema = "Unsupported dependency manifest format";
const std::string kUnsupported = "This dependency is installed through system commands, not the mirror.";
const std::string kBadFile = "The mirror package must be a ZIP filename, not a path or URL.";
const std::string kBadHash = "The mirror package has no valid SHA-256 checksum.";
const std::string kBadExecutables =
    "The mirror package is missing a required executable or has an invalid executable path.";
// The label is the name shown to the user, such as "MediaInfo CLI", and not the key used in the
// manifest.
std::string missing(const std::string& label) { return "The dependency manifest is missing the " + label + " package"; }

// 64 hexadecimal digits in lower case. Cases cut it, lengthen it or change its case to reach the
// digest rules.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The executables argument is raw JSON and is pasted in unescaped, so a case can hand over an
// empty object, a wrong key or a bad path.
std::string package(const std::string& name, const std::string& executables) {
  return R"({"version":"1.0","fileName":")" + name + R"(.zip","sha256":")" + kDigest + R"(","executables":)" +
         executables + R"(,"size":10})";
}

// The five required packages (and aria2), each replaceable; an empty text leaves a tool out.
std::map<std::string, std::string> base_packages() {
  return {{"bbdown", package("bbdown", R"({"bbdown":"BBDown"})")},
          {"yt-dlp", package("yt-dlp", R"({"yt-dlp":"yt-dlp"})")},
          {"aria2", package("aria2", R"({"aria2":"bin/aria2c"})")},
          {"ffmpeg", package("ffmpeg", R"({"ffmpeg":"bin/ffmpeg","ffprobe":"bin/ffprobe"})")},
          {"mediainfo", package("mediainfo", R"({"mediainfo":"mediainfo"})")},
          {"deno", package("deno", R"({"deno":"deno"})")}};
}

// The map hands out its keys in alphabetical order, aria2 first and yt-dlp last, which is not the
// order of the tools. Values are pasted as raw JSON, so a package can also be a plain text or an
// array.
std::string manifest(const std::map<std::string, std::string>& packages, const std::string& platform = "linux-x64") {
  std::string tools;
  for (const auto& [k, v] : packages) {
    if (v.empty()) continue;
    tools += (tools.empty() ? "" : ",") + ("\"" + k + "\":" + v);
  }
  return R"({"schemaVersion":1,"platforms":{")" + platform + R"(":{)" + tools + "}}}";
}

// Starts from a fresh valid set and changes one tool; an empty value removes that tool from the
// manifest.
std::string with(const std::string& tool, const std::string& value) {
  auto p = base_packages();
  p[tool] = value;
  return manifest(p);
}

// Gives a marker text on success, so a case that is accepted by mistake shows up as a plain text
// mismatch.
std::string error_of(const std::string& body) {
  auto r = parse_mirror_manifest(body, "linux-x64");
  return r ? std::string("<ok>") : r.error();
}

TEST(MirrorManifest, AcceptsTheSixPackagesInToolOrder) {
  auto r = parse_mirror_manifest(manifest(base_packages()), "linux-x64");
  ASSERT_TRUE(r) << r.error();
  std::vector<ToolName> order;
  for (const auto& [tool, p] : *r) order.push_back(tool);
  // The packages were written alphabetically, so this order has to come from the result map and
  // not from the manifest.
  EXPECT_EQ(order, (std::vector<ToolName>{ToolName::bbdown, ToolName::yt_dlp, ToolName::aria2, ToolName::ffmpeg,
                                          ToolName::mediainfo, ToolName::deno}));
  const MirrorPackage& ffmpeg = r->at(ToolName::ffmpeg);
  EXPECT_EQ(ffmpeg.file_name, "ffmpeg.zip");
  EXPECT_EQ(ffmpeg.size, 10u);
  // One package can carry more than one program, and ffprobe is found through the ffmpeg package,
  // not as an entry of its own.
  EXPECT_EQ(ffmpeg.executables.at(ToolName::ffprobe), "bin/ffprobe");

  // No aria2, a musicdl package beside them and unknown keys: accepted, no aria2 entry.
  auto p = base_packages();
  p["aria2"] = "";
  // A text would be an error for a tool the parser reads, as the "package as text" case shows, but
  // under this key it is not looked at.
  p["musicdl"] = "\"anything\"";
  std::string body = manifest(p);
  // Position 1 is just after the opening brace, so the extra key becomes the first member of the
  // top object.
  body.insert(1, R"("comment":"x",)");
  auto without = parse_mirror_manifest(body, "linux-x64");
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->count(ToolName::aria2), 0u);
  EXPECT_EQ(without->size(), 5u);

  // Another platform's key is not read here.
  EXPECT_EQ(error_of(manifest(base_packages(), "windows-x64")), kUnsupported);
  // The same text is accepted once the caller asks for the platform it was written for.
  EXPECT_TRUE(parse_mirror_manifest(manifest(base_packages(), "windows-x64"), "windows-x64"));
}

TEST(MirrorManifest, ChecksInTheirOrder) {
  auto p = base_packages();
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // a prefix for manifestFailed
  };
  // Both tools are missing and the message names Deno, so the order of the checks is not the order
  // of the tools, where bbdown comes first.
  auto no_deno_no_bbdown = base_packages();
  no_deno_no_bbdown["deno"] = "";
  no_deno_no_bbdown["bbdown"] = "";
  // Two faults at once: deno lists a program of another tool, and yt-dlp is absent. The error
  // about deno wins, which shows that a package is checked in full before the search for missing
  // ones is over.
  auto bad_deno_missing_ytdlp = base_packages();
  bad_deno_missing_ytdlp["deno"] = package("deno", R"({"ffmpeg":"deno"})");
  bad_deno_missing_ytdlp["yt-dlp"] = "";
  // The same idea with mediainfo, whose three-character digest must be reported ahead of the
  // missing yt-dlp.
  auto bad_hash_then_missing = base_packages();
  bad_hash_then_missing["mediainfo"] =
      R"({"version":"1","fileName":"m.zip","sha256":"abc","executables":{"mediainfo":"m"},"size":1})";
  bad_hash_then_missing["yt-dlp"] = "";

  // The rows run from the outside in: JSON syntax and types, then the schema number, then the
  // platform, then the packages. The schema number must be a whole number that fits in 32 bits, so
  // 4294967296, one past the largest, fails as a parse error, while 2 parses and is turned down as
  // a format. A wrong type under another platform still fails the whole manifest. An executables
  // object must name just the programs its package may carry, with none missing, and each path
  // must stay inside the package.
  const std::vector<Case> cases = {
      {"not JSON", "{", kFailed},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest(p), kFailed},
      {"trailing text", manifest(p) + "x", kFailed},
      {"not an object", "[]", kFailed},
      {"schema as text", R"({"schemaVersion":"1","platforms":{}})", kFailed},
      {"schema as 1.0", R"({"schemaVersion":1.0,"platforms":{}})", kFailed},
      {"schema negative", R"({"schemaVersion":-1})", kFailed},
      {"schema too large", R"({"schemaVersion":4294967296})", kFailed},
      {"schema missing", R"({"platforms":{}})", kFailed + "missing field `schemaVersion`"},
      {"schema twice", R"({"schemaVersion":1,"schemaVersion":1,"platforms":{}})",
       kFailed + "duplicate field `schemaVersion`"},
      {"platforms twice", R"({"schemaVersion":1,"platforms":{},"platforms":{}})",
       kFailed + "duplicate field `platforms`"},
      {"platform not an object", R"({"schemaVersion":1,"platforms":{"other":[]}})", kFailed},
      {"schema 2", R"({"schemaVersion":2,"platforms":{}})", kSchema},
      {"schema 2 checked before the platform", R"({"schemaVersion":2})", kSchema},
      {"no platforms", R"({"schemaVersion":1})", kUnsupported},
      {"no platform of ours", R"({"schemaVersion":1,"platforms":{"windows-x64":{}}})", kUnsupported},
      {"deno named first", manifest(no_deno_no_bbdown), missing("Deno")},
      {"bad package before a later missing one", manifest(bad_deno_missing_ytdlp), kBadExecutables},
      {"bad digest before a later missing one", manifest(bad_hash_then_missing), kBadHash},
      {"yt-dlp missing", with("yt-dlp", ""), missing("yt-dlp")},
      {"mediainfo missing", with("mediainfo", ""), missing("MediaInfo CLI")},
      {"package as text", with("deno", R"("deno.zip")"), kFailed + "invalid type"},
      {"package as array", with("deno", R"(["1.0","deno.zip"])"), kFailed + "invalid type"},
      {"field missing", with("deno", R"({"version":"1","fileName":"d.zip","executables":{"deno":"deno"},"size":1})"),
       kFailed + "missing field `sha256`"},
      {"size as text",
       with("deno", R"({"version":"1","fileName":"d.zip","sha256":")" + kDigest +
                        R"(","executables":{"deno":"deno"},"size":"1"})"),
       kFailed},
      {"unknown executable key", with("deno", package("deno", R"({"deno":"deno","node":"node"})")),
       kFailed + "unknown variant `node`"},
      {"digest 63",
       with("deno", R"({"version":"1","fileName":"d.zip","sha256":")" + kDigest.substr(1) +
                        R"(","executables":{"deno":"deno"},"size":1})"),
       kBadHash},
      {"digest 65",
       with("deno", R"({"version":"1","fileName":"d.zip","sha256":")" + kDigest +
                        R"(0","executables":{"deno":"deno"},"size":1})"),
       kBadHash},
      {"digest with g",
       with("deno", R"({"version":"1","fileName":"d.zip","sha256":"g)" + kDigest.substr(1) +
                        R"(","executables":{"deno":"deno"},"size":1})"),
       kBadHash},
      {"file name with folder",
       with("deno", R"({"version":"1","fileName":"a/d.zip","sha256":")" + kDigest +
                        R"(","executables":{"deno":"deno"},"size":1})"),
       kBadFile},
      {"ffmpeg without ffprobe", with("ffmpeg", package("ffmpeg", R"({"ffmpeg":"ffmpeg"})")), kBadExecutables},
      {"ffmpeg with deno", with("ffmpeg", package("ffmpeg", R"({"ffmpeg":"f","ffprobe":"p","deno":"d"})")),
       kBadExecutables},
      {"empty executables", with("deno", package("deno", "{}")), kBadExecutables},
      {"musicdl never allowed", with("yt-dlp", package("yt-dlp", R"({"yt-dlp":"y","musicdl":"m"})")), kBadExecutables},
      {"path climbing", with("deno", package("deno", R"({"deno":"bin/../../deno"})")), kBadExecutables},
      {"path rooted", with("deno", package("deno", R"({"deno":"/deno"})")), kBadExecutables},
      {"path rooted backslash", with("deno", package("deno", R"({"deno":"\\\\server\\deno"})")), kBadExecutables},
      {"path with drive", with("deno", package("deno", R"({"deno":"C:deno"})")), kBadExecutables},
      {"path empty", with("deno", package("deno", R"({"deno":""})")), kBadExecutables},
  };
  for (const auto& c : cases) {
    std::string got = error_of(c.body);
    // A row whose expected text begins with the fetch failure is matched as a prefix, because the
    // parser may add detail after it. "missing field `sha256`" still matches when a position
    // follows. The other rows must match whole.
    if (c.error == kFailed || c.error.rfind(kFailed, 0) == 0)
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << c.name << ": " << got;
    else EXPECT_EQ(got, c.error) << c.name;
  }
}

TEST(MirrorManifest, RepeatedKeysKeepTheLastValue) {
  // A repeated platform, tool or package key counts with its last value.
  std::string body = R"({"schemaVersion":1,"platforms":{"linux-x64":{"deno":"broken"},"linux-x64":{)";
  auto p = base_packages();
  // Deno is taken out here because it is written by hand below, last in the object. That is why
  // each package in the loop can end with a comma.
  p.erase("deno");
  for (const auto& [k, v] : p) body += "\"" + k + "\":" + v + ",";
  // The repeats go three levels deep: deno itself, its version, and the deno key among its
  // executables. This leniency does not reach the top level, where a second schemaVersion or
  // platforms is an error.
  body += R"("deno":"broken","deno":{"version":"1","version":"2","fileName":"d.zip","sha256":")" + kDigest +
          R"(","executables":{"deno":"a","deno":"bin/deno"},"size":1}}}})";
  auto r = parse_mirror_manifest(body, "linux-x64");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at(ToolName::deno).version, "2");
  EXPECT_EQ(r->at(ToolName::deno).executables.at(ToolName::deno), "bin/deno");

  // Upper-case digests and "./" paths pass.
  std::string upper = kDigest;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The path mixes "./" with a backslash, which arrives as a single one after JSON decoding, and
  // the extension is in capitals.
  auto u = parse_mirror_manifest(with("deno", R"({"version":"1","fileName":"D.ZIP","sha256":")" + upper +
                                                  R"(","executables":{"deno":"./bin\\deno"},"size":1})"),
                                 "linux-x64");
  ASSERT_TRUE(u) << u.error();
  // The record made from a package holds the digest in lower case, even though the manifest wrote
  // it in capitals.
  EXPECT_EQ(u->at(ToolName::deno).record().sha256, kDigest);
}

// A name must be a single file name ending in .zip, in capitals or not; it is then percent-encoded
// and put after the base, which already ends in a slash. The bare ".zip" passes, while "a.zip.exe"
// fails because the ending is what counts. A drive prefix or either kind of slash is refused.
TEST(MirrorManifest, PackageAddresses) {
  const std::string base = "https://mirror.example/zorn/tsy_dependencies/";
  struct Case {
    std::string name;
    std::optional<std::string> url;
  };
  // Characters that would end or break the path are encoded, among them "#", "?" and "%" itself,
  // so "c%d" becomes "c%25d". Text outside ASCII is encoded byte by byte, which gives two escapes
  // for the accented letter. Signs such as "+", "=" and "@" stay as they are.
  const std::vector<Case> cases = {
      {"yt-dlp.zip", base + "yt-dlp.zip"},
      {"FFMPEG.ZIP", base + "FFMPEG.ZIP"},
      {".zip", base + ".zip"},
      {"my tool.zip", base + "my%20tool.zip"},
      {"a#b?c%d{e}`\"<>.zip", base + "a%23b%3Fc%25d%7Be%7D%60%22%3C%3E.zip"},
      {"caf\xC3\xA9.zip", base + "caf%C3%A9.zip"},
      {"x+y=z@1;2,3&4!'().zip", base + "x+y=z@1;2,3&4!'().zip"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"dir/a.zip", std::nullopt},
      {"dir\\a.zip", std::nullopt},
      {"./a.zip", std::nullopt},
      {"C:a.zip", std::nullopt},
      {"a.zip.exe", std::nullopt},
      {"a.tar", std::nullopt},
      {"https://x/a.zip", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = mirror_package_url(base, c.name);
    if (c.url) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.url);
    } else {
      // Each refused name gives the one message about the file name, whatever rule it broke.
      EXPECT_EQ(r.error(), kBadFile) << c.name;
    }
  }
}

TEST(InstallationRecord, WrittenPrettyAndReadBack) {
  // The executables are listed with ffprobe first, but the text below has ffmpeg first, so the
  // order of writing follows the map's keys. The backslash in one path checks that it is escaped
  // and otherwise left alone.
  ManagedDependency r{
      "2025.01.02", "ffmpeg-7.1.zip", kDigest, {{ToolName::ffprobe, "bin\\ffprobe"}, {ToolName::ffmpeg, "bin/ffmpeg"}}};
  // The layout is compared exactly: two spaces for each level, a fixed order of keys and no line
  // break after the last brace.
  EXPECT_EQ(installation_record_text(r),
            "{\n"
            "  \"version\": \"2025.01.02\",\n"
            "  \"fileName\": \"ffmpeg-7.1.zip\",\n"
            "  \"sha256\": \"" +
                kDigest +
                "\",\n"
                "  \"executables\": {\n"
                "    \"ffmpeg\": \"bin/ffmpeg\",\n"
                "    \"ffprobe\": \"bin\\\\ffprobe\"\n"
                "  }\n"
                "}");
  // With no executables the object stays on one line as {} and is not split over two.
  EXPECT_EQ(installation_record_text({"1", "a.zip", kDigest, {}}),
            "{\n  \"version\": \"1\",\n  \"fileName\": \"a.zip\",\n  \"sha256\": \"" + kDigest +
                "\",\n  \"executables\": {}\n}");
  auto back = parse_installation_record(installation_record_text(r));
  ASSERT_TRUE(back);
  // Reading the text back must give the same paths, with the escaped backslash turned into a
  // single one again.
  EXPECT_EQ(back->executables, r.executables);
}

// Points XDG_DATA_HOME at a fresh temporary folder, so that the records read by the code under
// test are the ones a case has written. The variable belongs to the whole process, so cases that
// use it must not run side by side in one process.
class MirrorStatusItems : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tessary-mirror-XXXXXX").string();
    root_ = mkdtemp(t.data());
    const char* old = std::getenv("XDG_DATA_HOME");
    // The value is copied before setenv runs, since the pointer from getenv may no longer be valid
    // once the variable changes.
    if (old) old_ = old;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    // An optional tells a variable that was not set from one that was set to an empty text, so
    // each is put back as it was.
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  // Must match the place where the code under test looks for a dependency; otherwise its records
  // would go unseen and each tool would count as not installed.
  fs::path folder(const std::string& name) const { return root_ / "org.corvel.tessary/dependencies" / name; }
  // Takes the text as it is, so a case can also store a record that does not parse.
  void record(const std::string& name, const std::string& text) const {
    fs::create_directories(folder(name));
    std::ofstream(folder(name) / "installation.json", std::ios::binary) << text;
  }
  fs::path root_;
  std::optional<std::string> old_;
};

TEST_F(MirrorStatusItems, UpdateRules) {
  auto parsed = parse_mirror_manifest(manifest(base_packages()), "linux-x64");
  ASSERT_TRUE(parsed);
  std::string upper = kDigest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The executables are left empty because the comparison below rests on the file name and the
  // digest.
  auto rec = [](const std::string& version, const std::string& file, const std::string& sha) {
    return installation_record_text({version, file, sha, {}});
  };
  // bbdown: same file and digest in other case, older version text -> no update.
  record("bbdown", rec("0.9", "bbdown.zip", upper));
  // yt-dlp: same digest, file name differs only in case -> update.
  record("yt-dlp", rec("1.0", "YT-DLP.zip", kDigest));
  // ffmpeg: same file, another digest -> update.
  record("ffmpeg", rec("1.0", "ffmpeg.zip", std::string(64, 'e')));
  // mediainfo: corrupt record -> not installed.
  record("mediainfo", R"({"version":"1.0","fileName":"mediainfo.zip"})");
  // deno: no folder at all; aria2: folder without record.
  fs::create_directories(folder("aria2"));

  auto items = mirror_status_items(*parsed);
  // The item joins both sides: version, file name and digest come from the manifest, while 0.9
  // comes from the record. The versions differ and there is still no update, because file and
  // digest agree.
  EXPECT_EQ(json::to_json(items[0]),
            R"({"tool":"bbdown","version":"1.0","fileName":"bbdown.zip","sha256":")" + kDigest +
                R"(","executables":{"bbdown":"BBDown"},"size":10,"installedVersion":"0.9","updateAvailable":false})");
  // Tools that are not installed are listed too, so the count follows the packages in the manifest
  // and not the folders on disk.
  ASSERT_EQ(items.size(), 6u);
  struct Expect {
    ToolName tool;
    std::optional<std::string> installed;
    bool update;
  };
  // The rows are in tool order, as the loop below compares them by position. A tool without a
  // readable record has no installed version and no update, so a fresh install is not shown as an
  // update.
  const std::vector<Expect> expected = {
      {ToolName::bbdown, "0.9", false},           {ToolName::yt_dlp, "1.0", true},
      {ToolName::aria2, std::nullopt, false},     {ToolName::ffmpeg, "1.0", true},
      {ToolName::mediainfo, std::nullopt, false}, {ToolName::deno, std::nullopt, false}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(items[i].tool, expected[i].tool);
    EXPECT_EQ(items[i].installed_version, expected[i].installed) << i;
    EXPECT_EQ(items[i].update_available, expected[i].update) << i;
  }

  // Without an aria2 package there is no aria2 item, installed or not.
  record("aria2", rec("1.0", "aria2.zip", kDigest));
  auto p = base_packages();
  p["aria2"] = "";
  // The aria2 record written above is valid, so its absence from the list can come only from the
  // manifest.
  auto no_aria2 = mirror_status_items(parse_mirror_manifest(manifest(p), "linux-x64").value());
  EXPECT_EQ(no_aria2.size(), 5u);
  for (const auto& item : no_aria2) EXPECT_NE(item.tool, ToolName::aria2);
}

// A missing record means no update. Otherwise an update is due when the file name differs, with
// case counting, or when the digest differs, with case ignored. The version is not compared: "2"
// against "1" gives no update while the other two agree.
TEST(MirrorStatusItems_, DigestComparisonRule) {
  MirrorPackage p{"1", "a.zip", std::string(64, 'A'), {}, 1};
  EXPECT_FALSE(update_available(std::nullopt, p));
  EXPECT_FALSE(update_available(ManagedDependency{"2", "a.zip", std::string(64, 'a'), {}}, p));
  // 63 digits against 64: a digest that matches at the start but is shorter still counts as
  // different.
  EXPECT_TRUE(update_available(ManagedDependency{"1", "a.zip", std::string(63, 'a'), {}}, p));
  EXPECT_TRUE(update_available(ManagedDependency{"1", "A.zip", std::string(64, 'a'), {}}, p));
}

}  // namespace
}  // namespace tessary::deps
