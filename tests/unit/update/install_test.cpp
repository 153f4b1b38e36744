/*
 * Checks the parts of the updater that need no network: the address a download is fetched from,
 * the version a signature comment vouches for, the built-in configuration, the JSON and agent
 * texts, proxy schemes and file removal. Most tests are tables of inputs with the exact result or
 * refusal text, so a changed message fails here as well. The tests share no state; the last one
 * works in a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

#include "base/json/value.hpp"
#include "core/update/client.hpp"
#include "core/update/commands.hpp"
#include "core/update/config.hpp"
#include "base/util/fs.hpp"
#include "core/update/install.hpp"

namespace tessary::update {
namespace {

TEST(UpdateUrl, KeepsOnlyTheLastSegmentUnderTheReleaseFolder) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"https://github.com/Corvel/Tessary/releases/download/v3.3.0/tessary-3.3.0-linux-x86_64.tar.gz?token=1#frag",
       "https://download.corvel.org/zorn/tsy/tessary-3.3.0-linux-x86_64.tar.gz"},
      {"https://download.corvel.org/zorn/tsy/tessary.tar.gz", "https://download.corvel.org/zorn/tsy/tessary.tar.gz"},
      {"https://h.example/a%20b.tar.gz", "https://download.corvel.org/zorn/tsy/a%20b.tar.gz"},
      {"https://h.example/a/../x.tar.gz", "https://download.corvel.org/zorn/tsy/x.tar.gz"},
      {"https://h.example/dir/", nullptr},
      {"https://h.example", nullptr},
      {"https://h.example/a/..", nullptr},
      {"mailto:someone@h.example", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto r = rewrite_update_url(nullptr, c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out);
    } else {
      EXPECT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), "Invalid update manifest URL");
    }
  }
}

TEST(UpdateUrl, EndpointTemplateVariables) {
  // The braces around arch are percent-encoded and must be replaced like the plain ones. The plus
  // sign in the version becomes %2B, since the value is put into a URL.
  EXPECT_EQ(substitute_endpoint("https://h/{{current_version}}/{{target}}/%7B%7Barch%7D%7D/{{bundle_type}}/latest.json",
                                "1.0.0+b.1", "linux", "aarch64", "archive"),
            "https://h/1.0.0%2Bb.1/linux/aarch64/archive/latest.json");
  EXPECT_EQ(substitute_endpoint("https://h/zorn/tsy/latest.json", "3.2.0", "linux", "x86_64", "deb"),
            "https://h/zorn/tsy/latest.json");
}

// The version comes from the signed file name, with an optional version field that must agree with
// it. A leading v or a folder before the name is ignored, and the order of the fields does not
// matter. Two version fields are refused even when they agree.
TEST(SignedReleaseVersion, OnlyThisProgramsArchiveWithOneVersion) {
  const std::string missing = "The release's signature does not name a Tessary release archive and its version";
  const std::string twice = "The release's signature names more than one version or file";
  // A foreign file is named in the refusal, and this refusal comes before any look at a version
  // field: version:9.9.9 with another product's file gives this text.
  auto foreign = [](const std::string& file) {
    return "The release is signed as " + file + ", which is not a Tessary release archive";
  };
  // "tessary-latest-..." has the form of this program's archive without a version, so it counts as
  // missing and not as foreign. With an empty architecture, as in "tessary-3.3.0-linux-.tar.gz",
  // the form itself fails.
  struct Case {
    std::string comment;
    std::string version;  // the version vouched for, or empty
    std::string error;    // else the refusal
  } cases[] = {
      // Release tooling's own comment, and the same with a folder or a repeated version.
      {"timestamp:1700000000\tfile:tessary-3.3.0-linux-x86_64.tar.gz", "3.3.0", ""},
      {"timestamp:1700000000\tfile:/out/tessary-3.3.0-rc.1-linux-aarch64.tar.gz\thashed", "3.3.0-rc.1", ""},
      {"file:tessary-3.3.0+7-linux-x86_64.tar.gz\tversion:v3.3.0+7", "3.3.0+7", ""},
      {"version:3.3.0\tfile:tessary-3.3.0-linux-x86_64.tar.gz", "3.3.0", ""},
      // Another product's file, or not an archive of this program's form.
      {"timestamp:1\tfile:OtherTool_9.9.9_x64.zip", "", foreign("OtherTool_9.9.9_x64.zip")},
      {"file:othertool-9.9.9-linux-x86_64.tar.gz", "", foreign("othertool-9.9.9-linux-x86_64.tar.gz")},
      {"file:tessary-extras-9.9.9-linux-x86_64.zip", "", foreign("tessary-extras-9.9.9-linux-x86_64.zip")},
      {"file:Tessary_3.3.0_x64-setup.exe", "", foreign("Tessary_3.3.0_x64-setup.exe")},
      {"file:tessary-3.3.0-linux-.tar.gz", "", foreign("tessary-3.3.0-linux-.tar.gz")},
      {"version:9.9.9\tfile:OtherTool_9.9.9_x64.zip", "", foreign("OtherTool_9.9.9_x64.zip")},
      // Two versions, two files, or a version that contradicts the file.
      {"version:3.3.0\tversion:9.9.9\tfile:tessary-3.3.0-linux-x86_64.tar.gz", "", twice},
      {"version:9.9.9\tversion:9.9.9\tfile:tessary-9.9.9-linux-x86_64.tar.gz", "", twice},
      {"file:tessary-3.3.0-linux-x86_64.tar.gz\tfile:tessary-9.9.9-linux-x86_64.tar.gz", "", twice},
      {"version:9.9.9\tfile:tessary-3.3.0-linux-x86_64.tar.gz", "", twice},
      // No version named.
      {"version:3.3.0", "", missing},
      {"file:tessary-latest-linux-x86_64.tar.gz", "", missing},
      {"timestamp:1700000000\tfile:data", "", foreign("data")},
      {"", "", missing},
  };
  for (const auto& c : cases) {
    auto r = signed_release_version(c.comment);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.comment << ": " << r.error();
      EXPECT_EQ(*r, c.version) << c.comment;
    } else {
      EXPECT_FALSE(r) << c.comment;
      // The check above does not stop the test, so the error is read just when there is one.
      if (!r) {
        EXPECT_EQ(r.error(), c.error) << c.comment;
      }
    }
  }
}

TEST(UpdateConfig, OneManifestAddressAndTheBuiltInKey) {
  auto config = updater_config(nullptr);
  EXPECT_EQ(config.endpoints, (std::vector<std::string>{"https://download.corvel.org/zorn/tsy/latest.json"}));
  ASSERT_TRUE(config.pubkey);
  EXPECT_EQ(config.pubkey->size(), 152u);
  EXPECT_EQ(updater_pubkey(config).value(), *config.pubkey);
  // With the key cleared the lookup must fail; it does not fall back to the built-in one.
  config.pubkey.reset();
  EXPECT_EQ(updater_pubkey(config).error(), "updater public key is missing");
  EXPECT_EQ(update_manifest_url(nullptr).value(), "https://download.corvel.org/zorn/tsy/latest.json");
}

TEST(UpdateWriters, ProgressInfoAndUserAgents) {
  // An unknown total is written as null, not left out or sent as 0.
  EXPECT_EQ(write_update_download_progress(5, std::nullopt), R"({"received":5,"total":null})");
  // The largest unsigned 64-bit number; passing through a double or a signed integer would change
  // its digits.
  EXPECT_EQ(write_update_download_progress(18446744073709551615ull, 18446744073709551615ull),
            R"({"received":18446744073709551615,"total":18446744073709551615})");
  EXPECT_EQ(update_check_json({"3.2.0", "3.3.0", true, "https://github.com/Corvel/Tessary/releases/tag/v3.3.0"}),
            R"({"currentVersion":"3.2.0","latestVersion":"3.3.0","updateAvailable":true,)"
            R"("releaseUrl":"https://github.com/Corvel/Tessary/releases/tag/v3.3.0"})");
  EXPECT_EQ(update_user_agent("3.2.0"), "Tessary/3.2.0");
  EXPECT_EQ(update_client_agent(), "tessary-updater/1.0.0");
}

TEST(UpdateProxy, SchemesTheHttpClientCanUse) {
  for (const char* ok : {"http://127.0.0.1:8080", "https://p.example", "socks5://p:1080", "socks5h://p:1080"})
    EXPECT_TRUE(proxy_scheme_supported(ok)) << ok;
  // An address without a scheme is refused, not taken for http.
  for (const char* bad : {"ftp://p:21", "localhost:8080", "127.0.0.1:8080", "file:///tmp/x"})
    EXPECT_FALSE(proxy_scheme_supported(bad)) << bad;
}

TEST(UpdateFiles, RemovingAMissingFileIsNoError) {
  // The process id keeps runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("tessary-update-unit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "busy");
  std::ofstream(dir / "busy" / "inside") << "x";
  std::ofstream(dir / "file") << "x";
  auto remove_file = [](const std::filesystem::path& path) {
    // With false a folder is refused, even though it could be removed recursively, and its
    // contents stay.
    auto removed = util::remove_path(path, false);
    return removed ? std::string("removed") : removed.error();
  };
  EXPECT_EQ(remove_file(dir / "file"), "removed");
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
  // The file is already gone, and that counts as removed, so a cleanup can be repeated.
  EXPECT_EQ(remove_file(dir / "file"), "removed");
  EXPECT_EQ(remove_file(dir / "busy"), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::exists(dir / "busy" / "inside"));
  // This relies on the removal above: while "file" still existed, the path would run through a
  // plain file and not through a missing folder.
  EXPECT_EQ(remove_file(dir / "file" / "below"), "removed");  // missing parent
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessary::update
