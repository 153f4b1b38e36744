// The self-update against a stand-in download server: the manifest check, the signed installer's
// download with progress, its start and the program's exit, and the start-up clean-up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "base/json/value.hpp"
#include "integration/support/headless.hpp"
#include "support/loopback_server.hpp"
#include "unit/update/signing.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kManifestPath = "/zorn/tsy/latest.json";
const std::string kInstallerPath = "/zorn/tsy/Tessary_3.3.0_x64-setup.exe";
const std::string kReleaseAddress =
    "https://github.com/Corvel/Tessary/releases/download/v3.3.0/Tessary_3.3.0_x64-setup.exe?token=1#frag";
// The trusted comment of release 3.3.0 as release tooling signs it.
const std::string kReleaseComment = "timestamp:1735787045\tfile:Tessary_3.3.0_x64-setup.exe";

std::string platforms_manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version +
         R"(","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z","platforms":{)"
         R"("windows-x86_64-nsis":{"url":")" +
         url + R"(","signature":")" + signature +
         R"("},)"
         R"("linux-x86_64":{"url":"https://elsewhere.example/x","signature":"unused"}}})";
}

class UpdateTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  SigningKey key;
  TempDir home;

  fs::path update_dir() const { return home.path() / ".cache/org.corvel.tessary/update"; }
  fs::path args_file() const { return home.path() / "installer-args"; }

  std::unique_ptr<Headless> start(std::map<std::string, std::string> env = {}) {
    env.emplace("TESSARY_UPDATE_BASE", server.base());
    env.emplace("TESSARY_UPDATE_PUBKEY", key.pubkey());
    HeadlessOptions options;
    options.env = env;
    options.home = home.path();
    return std::make_unique<Headless>(options);
  }

  void serve_manifest(const std::string& json) { server.put(kManifestPath, {200, json}); }

  // A small program standing in for the installer: it writes its arguments, one a line; given the
  // program's process id, only once that process has ended (so only when it outlives it).
  std::string installer_script(pid_t program = 0) const {
    auto out = args_file().string();
    std::string wait =
        program > 0 ? "while kill -0 " + std::to_string(program) + " 2>/dev/null; do sleep 0.05; done\n" : "";
    return "#!/bin/sh\n" + wait + "printf '%s\\n' \"$@\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'\n";
  }

  void write_settings(const std::string& json) {
    fs::create_directories(home.path() / ".local/share/org.corvel.tessary");
    spit(home.path() / ".local/share/org.corvel.tessary/settings.json", json);
  }

  // Offers `body` as release 3.3.0 signed with `signer`.
  void offer(const std::string& body, const SigningKey& signer, ServedResponse file = {}, bool legacy = false) {
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, signer.signature(body, legacy, kReleaseComment)));
    file.body = body;
    server.put(kInstallerPath, file);
  }

  bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(p)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  void expect_no_update_files() {
    EXPECT_FALSE(fs::exists(update_dir() / "Tessary-update.exe"));
    EXPECT_FALSE(fs::exists(update_dir() / "Tessary-update.exe.part"));
  }

  // Progress payloads of a run whose verified installer cannot be started here (so the program
  // stays up and every event arrives): the body is signed and downloaded as `file` says.
  std::vector<json::Value> progress_of_unstartable_run(const std::string& body, ServedResponse file) {
    offer(body, key, file);
    auto h = start();
    h->open_events();
    h->listen("update-download-progress");
    EXPECT_EQ(h->invoke("install_update").error(),
              "Failed to download or install the update: Exec format error (os error 8)");
    auto last = h->wait_event([&](const json::Value& f) {
      const auto* p = f.find("payload");
      return p && p->is_object() && p->find("received") && p->find("received")->as_uint() == body.size() &&
             p->find("total")->is_number();
    });
    EXPECT_TRUE(last);
    expect_no_update_files();
    std::vector<json::Value> payloads;
    for (const auto& frame : h->events_so_far())
      if (const auto* e = frame.find("event"); e && e->as_string() == "update-download-progress")
        payloads.push_back(*frame.find("payload"));
    return payloads;
  }
};

TEST_F(UpdateTest, CheckReportsTheReleaseAgainstTheRunningVersion) {
  auto h = start();
  struct Case {
    std::string version;
    std::string latest;
    bool available;
  } cases[] = {{"v3.3.0", "3.3.0", true}, {"vvv3.2.1-beta.1", "3.2.1-beta.1", true}, {"3.2.0+1", "3.2.0+1", false},
               {"3.2.0", "3.2.0", false}, {"3.2.0-rc.1", "3.2.0-rc.1", false},       {"3.1.9", "3.1.9", false}};
  for (const auto& c : cases) {
    serve_manifest(platforms_manifest(c.version, kReleaseAddress, "c2ln"));
    auto r = h->invoke("check_for_update");
    ASSERT_TRUE(r.ok) << c.version << ": " << r.raw;
    EXPECT_EQ(json::to_string(r.value), R"({"currentVersion":"3.2.0","latestVersion":")" + c.latest +
                                            R"(","updateAvailable":)" + (c.available ? "true" : "false") +
                                            R"(,"releaseUrl":"https://github.com/Corvel/Tessary/releases/tag/v)" +
                                            c.latest + R"("})");
  }
  auto requests = server.requests_for(kManifestPath);
  ASSERT_EQ(requests.size(), std::size(cases));  // one request per check, no cache
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[0].headers["user-agent"], "tessary-updater/1.0.0");
  EXPECT_TRUE(server.requests_for(kInstallerPath).empty());
}

TEST_F(UpdateTest, CheckFailuresCarryTheirTexts) {
  auto h = start();
  const std::string prefix = "Failed to fetch the update manifest: ";
  struct Case {
    ServedResponse answer;
    std::string error;  // exact, or a prefix when it ends in "*"
  } cases[] = {
      {{200, R"({"url":"https://h/x","signature":"s"})"}, prefix + "missing field `version`"},
      {{200, R"({"version":"3.3.0","name":"3.3.0","url":"https://h/x","signature":"s"})"},
       prefix + "duplicate field `version`"},
      {{200, R"({"version":"3.3.0","url":"https://h/x"})"},
       prefix + "the `signature` field was not set on the updater response"},
      {{200, R"({"version":"3.3.0","pub_date":"2025-13-01T00:00:00Z","url":"https://h/x","signature":"s"})"},
       prefix + "invalid value for `pub_date`: *"},
      {{200, R"({"version":"2.0.0","platforms":{}})"},
       prefix + "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
                "response `platforms` object"},
      {{200, "<html>not json</html>"}, prefix + "error decoding response body*"},
      {{404, "gone"}, prefix + "Could not fetch a valid release JSON from the remote"},
      {{500, "oops"}, prefix + "Could not fetch a valid release JSON from the remote"},
      {{204, ""}, "Failed to parse GitHub Release information"},
  };
  for (const auto& c : cases) {
    server.put(kManifestPath, c.answer);
    auto r = h->invoke("check_for_update");
    ASSERT_FALSE(r.ok) << c.answer.body;
    if (c.error.back() == '*') EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error();
    else EXPECT_EQ(r.error(), c.error);
  }

  // The frame follows the interface language; the inner text stays as it is.
  ASSERT_TRUE(h->invoke("set_language", json::object({{"language", "zh"}})).ok);
  server.put(kManifestPath, {200, R"({"url":"https://h/x","signature":"s"})"});
  EXPECT_EQ(h->invoke("check_for_update").error(), "获取更新清单失败：missing field `version`");
}

// A server that cannot be reached is told in the words the dependencies page uses, in the
// interface language, naming the server.
TEST_F(UpdateTest, AnUnreachableServerIsNamedInTheUsersLanguage) {
  auto h = start({{"TESSARY_UPDATE_BASE", "http://127.0.0.1:9"}});
  EXPECT_EQ(h->invoke("check_for_update").error(),
            "Failed to fetch the update manifest: Cannot connect to 127.0.0.1:9");
  ASSERT_TRUE(h->invoke("set_language", json::object({{"language", "zh"}})).ok);
  EXPECT_EQ(h->invoke("check_for_update").error(), "获取更新清单失败：无法连接到 127.0.0.1:9");
}

TEST_F(UpdateTest, CheckUsesTheSettingsProxy) {
  // The download server is unreachable; only the proxy can answer.
  LoopbackServer proxy;
  proxy.put(kManifestPath, {200, platforms_manifest("3.3.0", kReleaseAddress, "c2ln")});
  auto h = start({{"TESSARY_UPDATE_BASE", "http://127.0.0.1:9"}});

  write_settings(R"({"proxy":")" + proxy.base() + R"("})");
  auto r = h->invoke("check_for_update");
  ASSERT_TRUE(r.ok) << r.raw;
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.1:9/zorn/tsy/latest.json");

  // An address and port without a scheme is not a URL: refused before any request.
  write_settings(R"({"proxy":"127.0.0.1:)" + std::to_string(proxy.port()) + R"("})");
  EXPECT_EQ(h->invoke("check_for_update").error(), "Invalid proxy address. Please check the proxy settings");
  EXPECT_EQ(h->invoke("install_update").error(), "Invalid proxy address. Please check the proxy settings");
  // A URL whose scheme cannot serve as a proxy.
  write_settings(R"({"proxy":"ftp://127.0.0.1:21"})");
  EXPECT_EQ(h->invoke("check_for_update").error().rfind("Failed to fetch the update manifest: ", 0), 0u);
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(UpdateTest, InstallDownloadsVerifiesStartsTheInstallerAndExits) {
  auto h = start();
  const std::string body = installer_script(h->pid()) + std::string(100000, '#') + "\n";
  ServedResponse file;
  file.pieces = 2;
  file.pause = 200ms;
  offer(body, key, file);
  try {
    h->invoke("install_update");  // the answer may never come: the program is ending
  } catch (const std::exception&) {
  }
  EXPECT_EQ(h->wait_exit(30s), std::optional<int>(0));
  // The installer outlives the program and gets exactly its three arguments.
  ASSERT_TRUE(wait_for_file(args_file()));
  EXPECT_EQ(slurp(args_file()), "/P\n/R\n/UPDATE\n");
  EXPECT_EQ(slurp(update_dir() / "Tessary-update.exe"), body);
  EXPECT_FALSE(fs::exists(update_dir() / "Tessary-update.exe.part"));
  struct stat st {};
  ASSERT_EQ(::stat((update_dir() / "Tessary-update.exe").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // It came from the release folder under its own name, without query or fragment.
  auto requests = server.requests_for(kInstallerPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kInstallerPath);
  EXPECT_EQ(requests[0].headers["user-agent"], "Tessary/3.2.0");
  EXPECT_EQ(server.requests_for(kManifestPath).size(), 1u);
}

TEST_F(UpdateTest, ProgressEventsDuringTheDownload) {
  const std::string body = "MZ\x90" + std::string(200000, 'x');
  ServedResponse file;
  file.pieces = 3;
  file.pause = 700ms;  // every piece after the first comes 500 ms or more after the previous event
  auto payloads = progress_of_unstartable_run(body, file);
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_EQ(json::to_string(payloads.back()),
            R"({"received":)" + std::to_string(body.size()) + R"(,"total":)" + std::to_string(body.size()) + "}");
  std::uint64_t last = 0;
  for (size_t i = 0; i + 1 < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i].find("total")->as_uint(), body.size());
    EXPECT_GT(payloads[i].find("received")->as_uint(), last);
    EXPECT_LE(payloads[i].find("received")->as_uint(), body.size());
    last = payloads[i].find("received")->as_uint();
  }
}

TEST_F(UpdateTest, WithoutDeclaredLengthTheFinalEventCarriesTheReceivedTotal) {
  const std::string body = "MZ\x90" + std::string(50000, 'y');
  ServedResponse file;
  file.mode = ServedResponse::Mode::no_length;
  file.pieces = 2;
  file.pause = 700ms;
  auto payloads = progress_of_unstartable_run(body, file);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_TRUE(payloads[0].find("total")->is_null());
  EXPECT_EQ(json::to_string(payloads[1]),
            R"({"received":)" + std::to_string(body.size()) + R"(,"total":)" + std::to_string(body.size()) + "}");
}

TEST_F(UpdateTest, AFastDownloadSendsOnlyTheFinalEvent) {
  const std::string body = "MZ\x90 small";
  auto payloads = progress_of_unstartable_run(body, {});
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(json::to_string(payloads[0]), R"({"received":9,"total":9})");
}

TEST_F(UpdateTest, NothingUnverifiedIsKeptOrStarted) {
  auto h = start();
  const std::string prefix = "Failed to download or install the update: ";
  const std::string body = installer_script();

  // One byte altered after signing.
  {
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, key.signature(body, false, kReleaseComment)));
    std::string altered = body;
    altered[altered.size() - 2] ^= 1;
    server.put(kInstallerPath, {200, altered});
    EXPECT_EQ(h->invoke("install_update").error(), prefix + "The signature verification failed");
    expect_no_update_files();
  }
  // The connection drops in the middle of the body.
  {
    ServedResponse cut;
    cut.mode = ServedResponse::Mode::truncated;
    offer(body, key, cut);
    auto error = h->invoke("install_update").error();
    const std::string host = server.base().substr(std::string("http://").size());
    EXPECT_EQ(error.rfind(prefix + "The request to " + host + " failed: error sending request for url (", 0), 0u)
        << error;
    expect_no_update_files();
  }
  // A verified installer that cannot be started is deleted.
  {
    offer("MZ\x90 not a program for this system", key);
    EXPECT_EQ(h->invoke("install_update").error(), prefix + "Exec format error (os error 8)");
    expect_no_update_files();
  }
  const auto installer_requests = server.requests_for(kInstallerPath).size();
  // Made with another key, or of the legacy kind: refused before the installer is requested.
  {
    SigningKey other;
    offer(body, other);
    EXPECT_EQ(h->invoke("install_update").error(),
              prefix + "The signature was created with a different key than the one provided");
    offer(body, key, {}, true);
    EXPECT_EQ(h->invoke("install_update").error(),
              prefix + "Streamed verification supports only non-legacy (prehashed) signatures");
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, "bm90IGEgc2lnbmF0dXJl"));
    EXPECT_EQ(h->invoke("install_update").error(), prefix + "Invalid encoding in minisign data");
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, "not base64"));
    EXPECT_EQ(h->invoke("install_update").error(), prefix + "Invalid symbol ' ', offset 3.");
  }
  // Not newer, or an address without a file name: nothing is downloaded.
  {
    serve_manifest(platforms_manifest("3.2.0", kReleaseAddress, key.signature(body)));
    EXPECT_EQ(h->invoke("install_update").error(), "You are already on the latest version");
    serve_manifest(platforms_manifest("3.3.0", "https://github.com/Corvel/Tessary/releases/", key.signature(body)));
    EXPECT_EQ(h->invoke("install_update").error(), "Invalid update manifest URL");
    server.put(kManifestPath, {204, ""});
    EXPECT_EQ(h->invoke("install_update").error(), "You are already on the latest version");
    server.put(kManifestPath, {404, "gone"});
    EXPECT_EQ(h->invoke("install_update").error(),
              "Failed to fetch the update manifest: Could not fetch a valid release JSON from the remote");
  }
  EXPECT_EQ(server.requests_for(kInstallerPath).size(), installer_requests);
  EXPECT_FALSE(fs::exists(args_file()));
  EXPECT_TRUE(h->invoke("app_settings").ok);  // still running
}

TEST_F(UpdateTest, AnInstallerSignedForAnotherVersionIsRefusedBeforeItIsFetched) {
  auto h = start();
  const std::string body = installer_script();
  const std::string prefix = "Failed to download or install the update: ";
  // A trusted comment altered after signing: its own signature no longer holds.
  std::string forged = key.signature_file(body, false, "version:3.2.0");
  forged.replace(forged.find("version:3.2.0"), 13, "version:9.9.9");
  struct Case {
    std::string name;
    std::string manifest_version;
    std::string signature;
    std::string error;
  } cases[] = {
      {"an older release under a newer manifest", "9.9.9", key.signature(body, false, "version:3.2.0"),
       "The installer is signed as version 3.2.0, but the update manifest announces version 9.9.9"},
      {"an older installer's file name", "3.3.0",
       key.signature(body, false, "timestamp:1700000000\tfile:Tessary_3.1.0_x64-setup.exe"),
       "The installer is signed as version 3.1.0, but the update manifest announces version 3.3.0"},
      {"the same version with other build metadata", "3.3.0+2", key.signature(body, false, "version:3.3.0+1"),
       "The installer is signed as version 3.3.0+1, but the update manifest announces version 3.3.0+2"},
      {"a version that is no version", "3.3.0", key.signature(body, false, "version:latest"),
       "The installer is signed as version latest, but the update manifest announces version 3.3.0"},
      {"minisign's own comment names no version", "3.3.0",
       key.signature(body, false, "timestamp:1700000000\tfile:data"),
       "The installer's signature does not name its version"},
      {"a trusted comment changed after signing", "9.9.9", base64_encode(forged), "The signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(platforms_manifest(c.manifest_version, kReleaseAddress, c.signature));
    server.put(kInstallerPath, {200, body});
    EXPECT_EQ(h->invoke("install_update").error(), prefix + c.error);
  }
  // Nothing was fetched, kept or started.
  EXPECT_TRUE(server.requests_for(kInstallerPath).empty());
  expect_no_update_files();
  EXPECT_FALSE(fs::exists(args_file()));

  // The refusal in the user's language.
  ASSERT_TRUE(h->invoke("set_language", json::object({{"language", "zh"}})).ok);
  serve_manifest(platforms_manifest("9.9.9", kReleaseAddress, key.signature(body, false, "version:3.2.0")));
  EXPECT_EQ(h->invoke("install_update").error(),
            "下载或安装更新失败：安装程序签名所注明的版本为 3.2.0，与更新清单声明的版本 9.9.9 不符");
}

TEST_F(UpdateTest, ASecondInstallWhileOneRunsIsRefused) {
  const std::string body = "MZ\x90" + std::string(200000, 'x');  // signed, but no program here
  ServedResponse file;
  file.pieces = 2;
  file.held = true;
  offer(body, key, file);
  auto h = start();
  const std::string unstartable = "Failed to download or install the update: Exec format error (os error 8)";
  Reply first;
  std::thread a([&] { first = h->invoke("install_update"); });
  ASSERT_TRUE(server.wait_held());
  Reply second = h->invoke("install_update");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "An update is already being downloaded and installed. Wait for it to finish");
  server.release();
  a.join();
  EXPECT_EQ(first.error(), unstartable);
  // The refused call requested nothing; the permit went back with the first answer.
  EXPECT_EQ(server.requests_for(kManifestPath).size(), 1u);
  EXPECT_EQ(h->invoke("install_update").error(), unstartable);
  EXPECT_EQ(server.requests_for(kInstallerPath).size(), 2u);
  expect_no_update_files();
}

TEST_F(UpdateTest, AnInstallerBeyondItsCapIsDroppedAtOnce) {
  ServedResponse file;
  file.mode = ServedResponse::Mode::huge_length;
  offer("MZ", key, file);
  auto h = start();
  EXPECT_EQ(h->invoke("install_update").error(),
            "Failed to download or install the update: error decoding response body for url (" + server.base() +
                kInstallerPath + "): the body exceeds 536870912 bytes");
  expect_no_update_files();
}

TEST_F(UpdateTest, AStatusErrorLeavesTheFolderAlone) {
  auto h = start();
  serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, key.signature("x", false, kReleaseComment)));
  fs::create_directories(update_dir());
  spit(update_dir() / "Tessary-update.exe.part", "earlier");
  EXPECT_EQ(h->invoke("install_update").error(),
            "Failed to download or install the update: " + server.base().substr(std::string("http://").size()) +
                " answered with HTTP status 404");
  EXPECT_EQ(slurp(update_dir() / "Tessary-update.exe.part"), "earlier");
}

TEST_F(UpdateTest, ALeftoverThatCannotBeDeletedStopsTheRun) {
  fs::create_directories(update_dir() / "Tessary-update.exe");
  spit(update_dir() / "Tessary-update.exe" / "held", "x");
  auto h = start();  // the start-up clean-up passes over it
  offer(installer_script(), key);
  EXPECT_EQ(h->invoke("install_update").error(),
            "Failed to download or install the update: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(update_dir() / "Tessary-update.exe.part"));
  EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(UpdateTest, WithoutAPublicKeyNothingIsRequested) {
  auto h = start({{"TESSARY_UPDATE_PUBKEY", ""}});
  offer(installer_script(), key);
  EXPECT_EQ(h->invoke("install_update").error(),
            "Failed to download or install the update: updater public key is missing");
  EXPECT_TRUE(server.requests_for(kInstallerPath).empty());
  EXPECT_FALSE(fs::exists(update_dir()));
}

TEST_F(UpdateTest, LeftoversAreRemovedAtStart) {
  fs::create_directories(update_dir());
  spit(update_dir() / "Tessary-update.exe", "old installer");
  spit(update_dir() / "Tessary-update.exe.part", "old part");
  spit(update_dir() / "notes.txt", "kept");
  auto h = start();
  expect_no_update_files();
  EXPECT_TRUE(fs::is_directory(update_dir()));
  EXPECT_EQ(slurp(update_dir() / "notes.txt"), "kept");
}

}  // namespace
}  // namespace tessary::testing
