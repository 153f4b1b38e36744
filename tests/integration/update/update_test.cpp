// The self-update against a stand-in download server: the manifest check, the signed release
// archive's download with progress, the switch of a per-user install to the new version and the
// hand-over to it, the copies that are never replaced, and the start-up clean-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "base/json/value.hpp"
#include "integration/support/headless.hpp"
#include "support/loopback_server.hpp"
#include "unit/update/release_archive.hpp"
#include "unit/update/signing.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Asks the kernel for its machine name, so that archive names and platform keys fit the host the
// tests run on. On a 64-bit PC this gives `x86_64`.
std::string machine() {
  struct utsname names {};
  ::uname(&names);
  return names.machine;
}

// Constants in one file are initialised in the order they stand. `archive_of` reads this one, so
// it must stay above every constant built with `archive_of`; moved below them, it would still be
// empty when they are made.
const std::string kArch = machine();
// On an x86_64 host, `archive_of("3.3.0")` gives `tessary-3.3.0-linux-x86_64.tar.gz`.
std::string archive_of(const std::string& version) { return "tessary-" + version + "-linux-" + kArch + ".tar.gz"; }
const std::string kManifestPath = "/zorn/tsy/latest.json";
const std::string kArchivePath = "/zorn/tsy/" + archive_of("3.3.0");
// Neither the host nor the folder is the loopback server's. An install can only succeed if the
// client takes just the file name from this address and asks for it under its own update base,
// where the tests serve `kArchivePath`.
const std::string kReleaseAddress =
    "https://github.com/Corvel/Tessary/releases/download/v3.3.0/" + archive_of("3.3.0") + "?token=1#frag";
// The trusted comment of release 3.3.0 as release tooling signs it.
const std::string kReleaseComment = "timestamp:1735787045\tfile:" + archive_of("3.3.0");
// The frame around most install errors. Some refusals come without it, such as "You are already on
// the latest version" and the proxy error, so those tests compare the bare text.
const std::string kPrefix = "Failed to download or install the update: ";

// The entry for a per-user install first, then one for any Linux copy of this machine, and one
// for another system: the client must pick the first.
std::string platforms_manifest(const std::string& version, const std::string& url, const std::string& signature) {
  // The arguments go into the JSON text unescaped, so they must hold no quotes or backslashes. The
  // entry with `-archive` stands last, and the others lead to a different host, so a client that
  // chose by position would not reach the served archive.
  return R"({"version":")" + version + R"(","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z","platforms":{)" +
         R"("windows-x86_64-nsis":{"url":"https://elsewhere.example/setup.exe","signature":"unused"},)" + R"("linux-)" +
         kArch + R"(":{"url":"https://elsewhere.example/x","signature":"unused"},)" + R"("linux-)" + kArch +
         R"(-archive":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

// Each test gets its own server, signing key and home folder, while the stripped program is made
// once and shared. A test usually publishes a release with `offer`, launches the program with
// `start` or `start_installed`, drives it with `invoke` and then inspects the disk and the
// server's request log. The program handle is a local of the test body, so it is destroyed before
// the server and the home folder it uses.
class UpdateTest : public ::testing::Test {
 protected:
  // The test host without its debugging data, as a release would ship it (a few MiB, not 100).
  static void SetUpTestSuite() {
    program_dir_ = new TempDir();
    // The single quotes keep a path with spaces in one piece when the shell splits the command.
    const std::string cmd =
        "strip -o '" + (program_dir_->path() / "tessary").string() + "' '" + headless_binary().string() + "'";
    // A failed assertion returns from this function, so the output file is not read when `strip`
    // did not make it.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    program_bytes_ = new std::string(slurp(program_dir_->path() / "tessary"));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds when the set-up stopped before the
    // bytes were read.
    delete program_bytes_;
    delete program_dir_;
  }
  static inline TempDir* program_dir_ = nullptr;
  // The same bytes serve as the program of the offered release and as the reference it is compared
  // with after the switch.
  static inline std::string* program_bytes_ = nullptr;

  LoopbackServer server;
  SigningKey key;
  TempDir home;

  // Where the program keeps the downloaded archive, its `.part` file while the download runs, and
  // `started`, which holds the process id of a new version that came up.
  fs::path update_dir() const { return home.path() / ".cache/org.corvel.tessary/update"; }
  // Holds one folder for each installed version and the link `current`, which names the active
  // one.
  fs::path versions() const { return home.path() / ".local/lib/tessary"; }

  // A per-user install of 3.2.0 under ~/.local, as the release archive's install.sh leaves it.
  void install_tree() {
    fs::create_directories(versions() / "3.2.0");
    fs::create_directories(home.path() / ".local/bin");
    fs::copy_file(program_dir_->path() / "tessary", versions() / "3.2.0/tessary");
    spit(versions() / "3.2.0/musicdl-adapter.py", "old\n");
    // Both links are relative. The launcher resolves through `current` to
    // `.local/lib/tessary/3.2.0/tessary`, so pointing `current` at another folder changes the
    // version that the launcher runs without touching the launcher itself.
    fs::create_symlink("3.2.0", versions() / "current");
    fs::create_symlink("../lib/tessary/current/tessary", home.path() / ".local/bin/tessary");
  }

  std::unique_ptr<Headless> start(std::map<std::string, std::string> env = {}, bool installed = false) {
    // `emplace` leaves an existing key alone, so a test that passes its own update base or public
    // key overrides these defaults.
    env.emplace("TESSARY_UPDATE_BASE", server.base());
    env.emplace("TESSARY_UPDATE_PUBKEY", key.pubkey());
    HeadlessOptions options;
    options.env = env;
    options.home = home.path();
    if (installed) {
      // A test may have built the install beforehand to add leftovers to it; building it twice
      // would fail on the files already there.
      if (!fs::exists(versions())) install_tree();
      options.binary = home.path() / ".local/bin/tessary";
    }
    return std::make_unique<Headless>(options);
  }
  std::unique_ptr<Headless> start_installed(std::map<std::string, std::string> env = {}) {
    return start(std::move(env), true);
  }

  // Putting a new answer at the same path replaces the earlier one, which lets one running program
  // meet a series of manifests.
  void serve_manifest(const std::string& json) { server.put(kManifestPath, {200, json}); }

  // The release archive of 3.3.0 with `program` as its program, laid out as the package build
  // makes it.
  std::string release_archive(const std::string& program) {
    // The archive has one top folder, with the version's files under `lib/tessary/3.3.0`. On
    // x86_64 the program is at `tessary-3.3.0-linux-x86_64/lib/tessary/3.3.0/tessary`.
    const std::string top = "tessary-3.3.0-linux-" + kArch;
    const std::string folder = top + "/lib/tessary/3.3.0";
    const fs::path out = home.path() / "release.tar.gz";
    // The packed `install.sh` exits with 1, so an update that depended on running it would fail.
    // The adapter holds "new", where the installed 3.2.0 has "old", which shows whose files are in
    // place.
    make_tar(out, {{'d', top, "", 0755},
                   {'f', top + "/install.sh", "#!/bin/sh\nexit 1\n", 0755},
                   {'s', top + "/bin/tessary", "../lib/tessary/current/tessary"},
                   {'d', folder, "", 0755},
                   {'f', folder + "/tessary", program, 0755},
                   {'f', folder + "/musicdl-adapter.py", "new\n"},
                   {'f', top + "/share/metainfo/org.corvel.tessary.metainfo.xml", "<component/>\n"}});
    // The bytes are read before the file is removed, and only they are returned, so the home
    // folder is left without a trace of the packing.
    auto bytes = slurp(out);
    fs::remove(out);
    return bytes;
  }

  void write_settings(const std::string& json) {
    // The data folder may not exist yet, and creating an existing one is no error, so this can be
    // called before or after the program starts.
    fs::create_directories(home.path() / ".local/share/org.corvel.tessary");
    spit(home.path() / ".local/share/org.corvel.tessary/settings.json", json);
  }

  // Offers `body` as release 3.3.0 signed with `signer`.
  void offer(const std::string& body, const SigningKey& signer, ServedResponse file = {}, bool legacy = false) {
    // The signature is made over `body` as given, while `file` only shapes how it is delivered:
    // pieces, pauses, a cut or a false length. A body already set in `file` is overwritten.
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, signer.signature(body, legacy, kReleaseComment)));
    file.body = body;
    server.put(kArchivePath, file);
  }

  std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    // With the error code overloads, a missing or unreadable folder gives an empty set instead of
    // an exception. The check of `ec` comes first, so the iterator is not used after a failed
    // step.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }

  // Looks for both names a download can have on disk: the finished archive and the unfinished
  // `.part`.
  void expect_no_update_files() {
    EXPECT_FALSE(fs::exists(update_dir() / archive_of("3.3.0")));
    EXPECT_FALSE(fs::exists(update_dir() / (archive_of("3.3.0") + ".part")));
  }

  // The install as it was: 3.2.0 current and alone.
  void expect_untouched_install() {
    // This compares the text of the link, not the folder behind it, so an absolute link to the
    // same folder would fail too.
    EXPECT_EQ(fs::read_symlink(versions() / "current"), "3.2.0");
    // The full listing also catches staging folders and temporary links that an aborted switch
    // would leave beside the versions.
    EXPECT_EQ(names_in(versions()), (std::set<std::string>{"3.2.0", "current"}));
    EXPECT_EQ(slurp(versions() / "3.2.0/musicdl-adapter.py"), "old\n");
  }

  // Progress payloads of a run whose verified download is no release archive (so the program
  // stays up and every event arrives): the body is signed and downloaded as `file` says.
  std::vector<json::Value> progress_of_unusable_run(const std::string& body, ServedResponse file) {
    offer(body, key, file);
    auto h = start_installed();
    // The event stream is opened and the listener registered before the install begins; events
    // sent earlier would be missing from the payloads that the callers count.
    h->open_events();
    h->listen("update-download-progress");
    // The complaint is about the archive's format, so the download and the signature check have
    // already passed when the run stops.
    EXPECT_EQ(h->invoke("install_update").error(), kPrefix + "the release archive is not gzip-compressed");
    // The final event is known by two marks together: all bytes received, and a numeric total.
    // Without a declared length the interim events have a null total, so the number is what sets
    // the last one apart even if an interim event already counts every byte.
    auto last = h->wait_event([&](const json::Value& f) {
      const auto* p = f.find("payload");
      return p && p->is_object() && p->find("received") && p->find("received")->as_uint() == body.size() &&
             p->find("total")->is_number();
    });
    EXPECT_TRUE(last);
    expect_no_update_files();
    expect_untouched_install();
    std::vector<json::Value> payloads;
    // The recorded frames may include other events, so they are filtered by name; those kept stay
    // in order of arrival.
    for (const auto& frame : h->events_so_far())
      if (const auto* e = frame.find("event"); e && e->as_string() == "update-download-progress")
        payloads.push_back(*frame.find("payload"));
    return payloads;
  }
};

TEST_F(UpdateTest, CheckReportsTheReleaseAgainstTheRunningVersion) {
  auto h = start();
  // Leading `v` letters are dropped before comparing. `3.2.1-beta.1` is newer than 3.2.0 although
  // it is a pre-release, `3.2.0-rc.1` comes before 3.2.0, and build metadata as in `3.2.0+1` does
  // not make a version newer.
  struct Case {
    std::string version;
    std::string latest;
    bool available;
  } cases[] = {{"v3.3.0", "3.3.0", true}, {"vvv3.2.1-beta.1", "3.2.1-beta.1", true}, {"3.2.0+1", "3.2.0+1", false},
               {"3.2.0", "3.2.0", false}, {"3.2.0-rc.1", "3.2.0-rc.1", false},       {"3.1.9", "3.1.9", false}};
  for (const auto& c : cases) {
    // The signature is not made with the fixture's key, and the check still succeeds: verification
    // belongs to `install_update`.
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
  // The manifest request goes out under this agent name, while the archive request in the switch
  // test is expected to carry `Tessary/3.2.0`.
  EXPECT_EQ(requests[0].headers["user-agent"], "tessary-updater/1.0.0");
  EXPECT_TRUE(server.requests_for(kArchivePath).empty());
}

TEST_F(UpdateTest, CheckFailuresCarryTheirTexts) {
  auto h = start();
  const std::string prefix = "Failed to fetch the update manifest: ";
  // The second answer gives both `version` and `name`. The reader takes them as the same field, so
  // they count as a duplicate. Status 204 has its own text without the prefix, unlike the 404 and
  // 500 answers.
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
      // A build folder asks for this machine's Linux entry alone.
      {{200, R"({"version":"2.0.0","platforms":{"windows-x86_64-nsis":{"url":"https://h/x","signature":"s"}}})"},
       prefix + "None of the fallback platforms `[\"linux-" + kArch +
           "\"]` were found in the response `platforms` object"},
      {{200, "<html>not json</html>"}, prefix + "error decoding response body*"},
      {{404, "gone"}, prefix + "Could not fetch a valid release JSON from the remote"},
      {{500, "oops"}, prefix + "Could not fetch a valid release JSON from the remote"},
      {{204, ""}, "Failed to parse GitHub Release information"},
  };
  for (const auto& c : cases) {
    server.put(kManifestPath, c.answer);
    auto r = h->invoke("check_for_update");
    ASSERT_FALSE(r.ok) << c.answer.body;
    // `rfind` with start position 0 can only match at the very beginning, so it works as a
    // starts-with test. The expected text must not be empty, because `back()` needs a character.
    if (c.error.back() == '*') EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error();
    else EXPECT_EQ(r.error(), c.error);
  }

  // The frame follows the interface language; the inner text stays as it is.
  ASSERT_TRUE(h->invoke("set_language", json::object({{"language", "zh"}})).ok);
  server.put(kManifestPath, {200, R"({"url":"https://h/x","signature":"s"})"});
  EXPECT_EQ(h->invoke("check_for_update").error(), "获取更新清单失败：missing field `version`");
}

TEST_F(UpdateTest, APerUserInstallAsksForItsOwnBundle) {
  auto h = start_installed();
  // The manifest has an entry for this machine, but of another bundle kind, so it must not be
  // used. The error lists the accepted keys in the order they are tried: the `-archive` entry
  // before the plain one.
  serve_manifest(R"({"version":"3.3.0","platforms":{"linux-)" + kArch +
                 R"(-deb":{"url":"https://h/x.deb","signature":"s"}}})");
  EXPECT_EQ(h->invoke("check_for_update").error(),
            "Failed to fetch the update manifest: None of the fallback platforms `[\"linux-" + kArch +
                "-archive\", \"linux-" + kArch + "\"]` were found in the response `platforms` object");
}

// A server that cannot be reached is told in the words the dependencies page uses, in the
// interface language, naming the server.
TEST_F(UpdateTest, AnUnreachableServerIsNamedInTheUsersLanguage) {
  // This base replaces the fixture server's, because `start` only adds an entry that is absent.
  // The test expects nothing to listen on that port.
  auto h = start({{"TESSARY_UPDATE_BASE", "http://127.0.0.1:9"}});
  EXPECT_EQ(h->invoke("check_for_update").error(),
            "Failed to fetch the update manifest: Cannot connect to 127.0.0.1:9");
  ASSERT_TRUE(h->invoke("set_language", json::object({{"language", "zh"}})).ok);
  EXPECT_EQ(h->invoke("check_for_update").error(), "获取更新清单失败：无法连接到 127.0.0.1:9");
}

TEST_F(UpdateTest, CheckUsesTheSettingsProxy) {
  // The download server is unreachable; only the proxy can answer.
  LoopbackServer proxy;
  // The proxy is itself a loopback server and answers for the manifest path, although the request
  // line it gets carries the full address of the unreachable server, as is usual for plain HTTP
  // through a proxy.
  proxy.put(kManifestPath, {200, platforms_manifest("3.3.0", kReleaseAddress, "c2ln")});
  auto h = start_installed({{"TESSARY_UPDATE_BASE", "http://127.0.0.1:9"}});

  // The settings change while the program runs and the very next check must follow them, so the
  // proxy cannot be read once at start-up.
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
  // This address parses as a URL, so it passes the check that refused the previous one and fails
  // later, inside the manifest request, which is why the error has the other frame.
  EXPECT_EQ(h->invoke("check_for_update").error().rfind("Failed to fetch the update manifest: ", 0), 0u);
  // The count is still the one from the first check: none of the refused settings led to a request
  // through the proxy.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(UpdateTest, APerUserInstallSwitchesToTheNewVersionWhichStarts) {
  auto h = start_installed();
  // The new version's program is byte for byte the installed one, so the test tells the two apart
  // by folder and process, not by behaviour.
  const std::string archive = release_archive(*program_bytes_);
  ServedResponse file;
  file.pieces = 2;
  file.pause = 200ms;
  offer(archive, key, file);
  try {
    // The connection may close before the reply is written, which makes `invoke` throw. The
    // outcome is judged by the exit code and the successor instead.
    h->invoke("install_update");  // the answer may never come: the program is ending
  } catch (const std::exception&) {
  }
  EXPECT_EQ(h->wait_exit(60s), std::optional<int>(0)) << h->stderr_text();

  // The new version started in its place, from its own folder, on the same data folder.
  auto ready = h->wait_stdout_line("TESSARY_HTTP ", 60s);
  ASSERT_TRUE(ready) << h->stderr_text();
  // `started` holds the process id followed by a newline; `std::stoi` stops at the first character
  // that is not a digit.
  const pid_t successor = std::stoi(slurp(update_dir() / "started"));
  // The handle must be moved to the new process and its address first; the `invoke` below would
  // otherwise go to the process that has ended.
  h->attach(successor, *ready);
  // The kernel reports the executable with all links resolved, so this shows the real version
  // folder and not the launcher or `current`.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(successor) + "/exe"), versions() / "3.3.0/tessary");
  EXPECT_TRUE(h->invoke("app_settings").ok);

  // Its files are in place; once it had started, the previous version went.
  EXPECT_EQ(fs::read_symlink(versions() / "current"), "3.3.0");
  EXPECT_EQ(names_in(versions()), (std::set<std::string>{"3.3.0", "current"}));
  EXPECT_EQ(slurp(versions() / "3.3.0/musicdl-adapter.py"), "new\n");
  EXPECT_EQ(slurp(versions() / "3.3.0/tessary"), *program_bytes_);
  EXPECT_EQ(names_in(versions() / "3.3.0"), (std::set<std::string>{"tessary", "musicdl-adapter.py"}));
  // `stat` follows links, so success means that the launcher leads through `current` to an
  // existing file, and the mode is that of the program itself. A download or unpacking that lost
  // the execute bit would show here.
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / ".local/bin/tessary").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  expect_no_update_files();

  // It came from the release folder under its own name, without query or fragment.
  auto requests = server.requests_for(kArchivePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kArchivePath);
  EXPECT_EQ(requests[0].headers["user-agent"], "Tessary/3.2.0");
  // One request for the whole update: up to this point the successor has not asked for the
  // manifest itself.
  EXPECT_EQ(server.requests_for(kManifestPath).size(), 1u);
}

TEST_F(UpdateTest, ANewVersionThatDoesNotStartIsPutBack) {
  auto h = start_installed();
  // Two ways to fail. The script runs but ends with 3, so no system error is quoted. The other
  // file has only the first bytes of a program, so the system refuses to execute it and its reason
  // is appended. Its literal is split because the `E` after `\x7f` would otherwise be read as
  // another hex digit.
  struct Case {
    std::string name;
    std::string program;
    std::string error;
  } cases[] = {
      {"it ends at once", "#!/bin/sh\nexit 3\n", "Version 3.3.0 did not start, so version 3.2.0 was kept"},
      {"it is no program for this system",
       "\x7f"
       "ELF but nothing more",
       "Version 3.3.0 did not start, so version 3.2.0 was kept: Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same running program is offered 3.3.0 twice, so the first failed attempt must leave
    // nothing behind that would block the second.
    offer(release_archive(c.program), key);
    EXPECT_EQ(h->invoke("install_update").error(), kPrefix + c.error);
    expect_untouched_install();
    expect_no_update_files();
    EXPECT_TRUE(h->invoke("app_settings").ok);  // still running
  }
  // It holds its data folder again: a second instance refuses to start.
  HeadlessOptions second;
  second.home = home.path();
  // This instance is expected to exit instead of becoming ready, so waiting for readiness would
  // not end well.
  second.wait_ready = false;
  Headless other(second);
  EXPECT_EQ(other.wait_exit(30s), std::optional<int>(101));
}

TEST_F(UpdateTest, ACopyNotInstalledFromAReleaseIsNotReplaced) {
  auto h = start();  // from the build folder
  // The offered release is valid and newer, so the refusal can only come from where the running
  // copy is located.
  offer(release_archive(*program_bytes_), key);
  EXPECT_EQ(h->invoke("install_update").error(),
            "This copy of Tessary was not installed from a release archive (it runs from a build folder, for "
            "example), so it does not replace itself. Get the new release from the release page");
  ASSERT_TRUE(h->invoke("set_language", json::object({{"language", "zh"}})).ok);
  EXPECT_EQ(h->invoke("install_update").error(),
            "此 Tessary 并非从发布包安装（例如从构建目录运行），不会自行替换。请从发布页面获取新版本");
  // Refused before anything was asked of the server.
  EXPECT_TRUE(server.requests().empty());
  // The refusal comes before the download folder is created as well, so such a copy leaves no
  // trace on disk.
  EXPECT_FALSE(fs::exists(update_dir()));
}

TEST_F(UpdateTest, ProgressEventsDuringTheDownload) {
  // The body is 200003 bytes long, three for the start and 200000 for the filling. It does not
  // begin like a gzip file, which is what ends the run after the download.
  const std::string body = "MZ\x90" + std::string(200000, 'x');
  ServedResponse file;
  file.pieces = 3;
  file.pause = 700ms;  // every piece after the first comes 500 ms or more after the previous event
  auto payloads = progress_of_unusable_run(body, file);
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_EQ(json::to_string(payloads.back()),
            R"({"received":)" + std::to_string(body.size()) + R"(,"total":)" + std::to_string(body.size()) + "}");
  std::uint64_t last = 0;
  // The last payload is left out, since the final event may repeat the byte count of the one
  // before. Writing the bound as `i + 1 < size` also avoids wrapping below zero for an empty list.
  for (size_t i = 0; i + 1 < payloads.size(); ++i) {
    EXPECT_EQ(payloads[i].find("total")->as_uint(), body.size());
    // Strictly greater, starting from 0: the first event must already report some bytes, and no
    // interim event may repeat a count.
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
  auto payloads = progress_of_unusable_run(body, file);
  // One interim event with an unknown total, then the final one, in which the received count of
  // 50003 stands in both fields.
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_TRUE(payloads[0].find("total")->is_null());
  EXPECT_EQ(json::to_string(payloads[1]),
            R"({"received":)" + std::to_string(body.size()) + R"(,"total":)" + std::to_string(body.size()) + "}");
}

TEST_F(UpdateTest, AFastDownloadSendsOnlyTheFinalEvent) {
  const std::string body = "MZ\x90" + std::string(600, 's');
  auto payloads = progress_of_unusable_run(body, {});
  // The body is 603 bytes and arrives without pauses, so no interim event falls due. The final one
  // is sent regardless of timing.
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(json::to_string(payloads[0]), R"({"received":603,"total":603})");
}

TEST_F(UpdateTest, NothingUnverifiedIsKeptOrUnpacked) {
  auto h = start_installed();
  const std::string body = release_archive(*program_bytes_);

  // One byte altered after signing.
  {
    // The manifest is signed for the intact body and published separately, because `offer` would
    // sign the very bytes it serves.
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, key.signature(body, false, kReleaseComment)));
    std::string altered = body;
    // Flipping the lowest bit of the middle byte keeps the length the same, so only the signature
    // check can notice the change.
    altered[altered.size() / 2] ^= 1;
    server.put(kArchivePath, {200, altered});
    EXPECT_EQ(h->invoke("install_update").error(), kPrefix + "The signature verification failed");
    expect_no_update_files();
  }
  // The connection drops in the middle of the body.
  {
    ServedResponse cut;
    cut.mode = ServedResponse::Mode::truncated;
    offer(body, key, cut);
    auto error = h->invoke("install_update").error();
    const std::string host = server.base().substr(std::string("http://").size());
    EXPECT_EQ(error.rfind(kPrefix + "The request to " + host + " failed: error sending request for url (", 0), 0u)
        << error;
    expect_no_update_files();
  }
  // The two cases above did fetch the archive. This count is the baseline that every later case
  // must leave unchanged, which is checked at the end.
  const auto archive_requests = server.requests_for(kArchivePath).size();
  // Made with another key, or of the legacy kind: refused before the archive is requested.
  {
    SigningKey other;
    offer(body, other);
    EXPECT_EQ(h->invoke("install_update").error(),
              kPrefix + "The signature was created with a different key than the one provided");
    offer(body, key, {}, true);
    EXPECT_EQ(h->invoke("install_update").error(),
              kPrefix + "Streamed verification supports only non-legacy (prehashed) signatures");
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, "bm90IGEgc2lnbmF0dXJl"));
    EXPECT_EQ(h->invoke("install_update").error(), kPrefix + "Invalid encoding in minisign data");
    // The previous value gets through the base64 step and fails as minisign data. This one already
    // fails as base64: the space after `not` is at offset 3, counted from 0.
    serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, "not base64"));
    EXPECT_EQ(h->invoke("install_update").error(), kPrefix + "Invalid symbol ' ', offset 3.");
  }
  // Not newer, or an address without a file name: nothing is downloaded.
  {
    serve_manifest(platforms_manifest("3.2.0", kReleaseAddress, key.signature(body)));
    EXPECT_EQ(h->invoke("install_update").error(), "You are already on the latest version");
    // The address ends in a slash, so no file name is left to ask the server for.
    serve_manifest(platforms_manifest("3.3.0", "https://github.com/Corvel/Tessary/releases/", key.signature(body)));
    EXPECT_EQ(h->invoke("install_update").error(), "Invalid update manifest URL");
    // With no content, an install reports that the latest version is already there, while
    // `check_for_update` reports the same answer as a parsing failure.
    server.put(kManifestPath, {204, ""});
    EXPECT_EQ(h->invoke("install_update").error(), "You are already on the latest version");
    server.put(kManifestPath, {404, "gone"});
    EXPECT_EQ(h->invoke("install_update").error(),
              "Failed to fetch the update manifest: Could not fetch a valid release JSON from the remote");
  }
  EXPECT_EQ(server.requests_for(kArchivePath).size(), archive_requests);
  expect_untouched_install();
  EXPECT_TRUE(h->invoke("app_settings").ok);  // still running
}

TEST_F(UpdateTest, AReleaseSignedForAnotherVersionOrProductIsRefusedBeforeItIsFetched) {
  auto h = start_installed();
  const std::string body = "not fetched";
  // A trusted comment altered after signing: its own signature no longer holds.
  std::string forged = key.signature_file(body, false, "file:" + archive_of("3.2.0"));
  forged.replace(forged.find(archive_of("3.2.0")), archive_of("3.2.0").size(), archive_of("9.9.9"));
  // The signed file name must match the manifest's version exactly, build metadata included:
  // `3.3.0+1` does not pass for `3.3.0+2`. A comment with two versions is refused even though its
  // first one fits, so field order cannot decide which counts.
  struct Case {
    std::string name;
    std::string manifest_version;
    std::string comment;  // signed as it stands
    std::string error;
  } cases[] = {
      {"an older release under a newer manifest", "9.9.9", "timestamp:1\tfile:" + archive_of("3.2.0"),
       "The release is signed as version 3.2.0, but the update manifest announces version 9.9.9"},
      {"the same version with other build metadata", "3.3.0+2", "file:" + archive_of("3.3.0+1"),
       "The release is signed as version 3.3.0+1, but the update manifest announces version 3.3.0+2"},
      {"another product's file", "9.9.9", "timestamp:1\tfile:OtherTool_9.9.9_x64.zip",
       "The release is signed as OtherTool_9.9.9_x64.zip, which is not a Tessary release archive"},
      {"two versions, the first one the manifest's", "9.9.9",
       "version:9.9.9\tversion:3.2.0\tfile:" + archive_of("9.9.9"),
       "The release's signature names more than one version or file"},
      {"minisign's own comment names no archive", "3.3.0", "timestamp:1700000000\tfile:data",
       "The release is signed as data, which is not a Tessary release archive"},
      {"a version field alone", "3.3.0", "version:3.3.0",
       "The release's signature does not name a Tessary release archive and its version"},
      {"a trusted comment changed after signing", "9.9.9", "", "The signature verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty comment selects the edited signature, which still needs encoding; `key.signature`
    // returns text ready for the manifest.
    const std::string signature = c.comment.empty() ? base64_encode(forged) : key.signature(body, false, c.comment);
    serve_manifest(platforms_manifest(c.manifest_version, kReleaseAddress, signature));
    // The archive is available in each case, so an empty request log means that the client chose
    // not to ask for it.
    server.put(kArchivePath, {200, body});
    EXPECT_EQ(h->invoke("install_update").error(), kPrefix + c.error);
  }
  // Nothing was fetched, kept or changed.
  EXPECT_TRUE(server.requests_for(kArchivePath).empty());
  expect_no_update_files();
  expect_untouched_install();

  // The refusal in the user's language.
  ASSERT_TRUE(h->invoke("set_language", json::object({{"language", "zh"}})).ok);
  serve_manifest(
      platforms_manifest("9.9.9", kReleaseAddress, key.signature(body, false, "file:" + archive_of("3.2.0"))));
  EXPECT_EQ(h->invoke("install_update").error(),
            "下载或安装更新失败：发布包签名所注明的版本为 3.2.0，与更新清单声明的版本 9.9.9 不符");
}

TEST_F(UpdateTest, ASecondInstallWhileOneRunsIsRefused) {
  const std::string body = "MZ\x90" + std::string(200000, 'x');  // signed, but no release archive
  ServedResponse file;
  file.pieces = 2;
  // The server holds the answer back until `release()`, which keeps the first install in its
  // download for as long as the test needs.
  file.held = true;
  offer(body, key, file);
  auto h = start_installed();
  const std::string unusable = kPrefix + "the release archive is not gzip-compressed";
  // Written by the thread and read only after `join`, so the two threads do not touch it at the
  // same time.
  Reply first;
  std::thread a([&] { first = h->invoke("install_update"); });
  // Waiting until the request is held makes sure that the first install is really under way; the
  // second call could otherwise win the race and become the one that runs.
  ASSERT_TRUE(server.wait_held());
  Reply second = h->invoke("install_update");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "An update is already being downloaded and installed. Wait for it to finish");
  // The release must come before `join`, because the first call cannot return while its download
  // is held.
  server.release();
  a.join();
  EXPECT_EQ(first.error(), unusable);
  // The refused call requested nothing; the permit went back with the first answer.
  EXPECT_EQ(server.requests_for(kManifestPath).size(), 1u);
  EXPECT_EQ(h->invoke("install_update").error(), unusable);
  // Only the first and the third call reached the archive; the third shows that a failed run does
  // not block later ones.
  EXPECT_EQ(server.requests_for(kArchivePath).size(), 2u);
  expect_no_update_files();
}

TEST_F(UpdateTest, AnArchiveBeyondItsCapIsDroppedAtOnce) {
  ServedResponse file;
  // The body offered is just two bytes, so the refusal rests on the declared length and not on
  // data received. The limit in the error, 536870912 bytes, is 512 MiB.
  file.mode = ServedResponse::Mode::huge_length;
  offer("MZ", key, file);
  auto h = start_installed();
  EXPECT_EQ(h->invoke("install_update").error(), kPrefix + "error decoding response body for url (" + server.base() +
                                                     kArchivePath + "): the body exceeds 536870912 bytes");
  expect_no_update_files();
}

TEST_F(UpdateTest, AStatusErrorLeavesTheFolderAlone) {
  auto h = start_installed();
  // No archive is put on the server, hence the 404. The signature names the right release, so the
  // run gets past the signed-version check and as far as the request.
  serve_manifest(platforms_manifest("3.3.0", kReleaseAddress, key.signature("x", false, kReleaseComment)));
  // The leftover is created after the program has started; the start-up clean-up would have
  // removed it otherwise.
  fs::create_directories(update_dir());
  spit(update_dir() / (archive_of("3.3.0") + ".part"), "earlier");
  EXPECT_EQ(h->invoke("install_update").error(),
            kPrefix + server.base().substr(std::string("http://").size()) + " answered with HTTP status 404");
  // The earlier content survives, so the `.part` file must not be opened for writing until the
  // answer's status is known to be good.
  EXPECT_EQ(slurp(update_dir() / (archive_of("3.3.0") + ".part")), "earlier");
}

TEST_F(UpdateTest, ALeftoverThatCannotBeDeletedStopsTheRun) {
  // A folder with a file in it takes the archive's name, and deleting it as a plain file fails
  // with error 21.
  fs::create_directories(update_dir() / archive_of("3.3.0"));
  spit(update_dir() / archive_of("3.3.0") / "held", "x");
  auto h = start_installed();  // the start-up clean-up passes over it
  offer(release_archive(*program_bytes_), key);
  EXPECT_EQ(h->invoke("install_update").error(), kPrefix + "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(update_dir() / (archive_of("3.3.0") + ".part")));
  expect_untouched_install();
}

TEST_F(UpdateTest, WithoutAPublicKeyNothingIsRequested) {
  // The entry given here wins over the fixture's key, since `start` adds its own only when none is
  // present.
  auto h = start_installed({{"TESSARY_UPDATE_PUBKEY", ""}});
  offer("x", key);
  EXPECT_EQ(h->invoke("install_update").error(), kPrefix + "updater public key is missing");
  // Only the archive path is looked at, so this does not rule out a request for the manifest.
  EXPECT_TRUE(server.requests_for(kArchivePath).empty());
  EXPECT_FALSE(fs::exists(update_dir()));
}

TEST_F(UpdateTest, LeftoversAreRemovedAtStart) {
  // What a run killed in its download, its unpacking or its switch left.
  fs::create_directories(update_dir());
  spit(update_dir() / archive_of("3.3.0"), "old archive");
  // This belongs to a version other than the 3.3.0 leftovers, so the clean-up has to recognise
  // files by their form and not by one expected version.
  spit(update_dir() / (archive_of("3.4.0") + ".part"), "old part");
  spit(update_dir() / "started", "1\n");
  // A file with an unrelated name must survive, so the clean-up may not simply empty the folder.
  spit(update_dir() / "notes.txt", "kept");
  // Built ahead so that leftovers can be placed inside it; `start_installed` finds the folder and
  // does not build it again.
  install_tree();
  fs::create_directories(versions() / ".staged-3.3.0/share");
  spit(versions() / ".staged-3.3.0/tessary", "half");
  // The link's target does not exist. A test for existence that follows links would overlook it,
  // so the clean-up has to deal with the link itself.
  fs::create_symlink("3.3.0", versions() / ".current.tmp");
  auto h = start_installed();
  // Checked right after the start, so the clean-up must be finished by the time the program
  // reports ready.
  EXPECT_EQ(names_in(update_dir()), (std::set<std::string>{"notes.txt"}));
  expect_untouched_install();
}

}  // namespace
}  // namespace tessary::testing
