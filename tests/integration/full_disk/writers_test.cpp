// Every writer that replaces a file through a temporary one, on a disk that fills up: the write
// fails with the system's reason (where a Part lets it report one), leaves no temporary file and
// keeps the previous file whole; once there is room the same call works. Each case runs under a
// file size limit and, where the tests may mount and the case can be made by space alone, on a
// small tmpfs.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <zip.h>

#include <functional>
#include <random>

#include "base/util/fs.hpp"
#include "integration/deps/mirror_support.hpp"
#include "integration/support/failing_disk.hpp"
#include "support/loopback_server.hpp"
#include "unit/update/signing.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kManifestPath = "/zorn/tsy/latest.json";
std::string machine() {
  struct utsname names {};
  ::uname(&names);
  return names.machine;
}
const std::string kArchiveName = "tessary-3.3.0-linux-" + machine() + ".tar.gz";
const std::string kArchivePath = "/zorn/tsy/" + kArchiveName;

// The remote sides every case may use: the package mirror, the release server, the tracker list.
struct Remote {
  Mirror mirror;
  LoopbackServer release;
  SigningKey key;
  LoopbackServer trackers;
  std::string tracker_list;

  Remote() {
    for (int i = 0; i < 90; ++i)
      tracker_list +=
          "udp://tracker-" + std::to_string(i) + ".a-long-name-for-a-larger-cache.example.org:1337/announce\n";
    trackers.route("/trackers_best.txt", [this](const ServedRequest&) {
      return ServedResponse{200, tracker_list, {{"Content-Type", "text/plain"}}};
    });
  }
  HeadlessOptions options(const FailingDisk& disk) const {
    HeadlessOptions o = mirror.options();
    o.env["TESSARY_UPDATE_BASE"] = release.base();
    o.env["TESSARY_UPDATE_PUBKEY"] = key.pubkey();
    o.env["TESSARY_TRACKER_LIST_URL"] = trackers.base() + "/trackers_best.txt";
    o.env["TESSARY_UPDATE_INSTALL_ROOT"] = (disk.home() / ".local").string();
    o.args = {"--test-hooks"};
    o.home = disk.home();
    o.file_size_limit = disk.start_limit();
    return o;
  }
  // Release 3.3.0 with this archive, signed.
  void offer(const std::string& archive) {
    const std::string url = "https://github.com/Corvel/Tessary/releases/download/v3.3.0/" + kArchiveName;
    release.put(kManifestPath, {200, R"({"version":"3.3.0","notes":"","pub_date":"2025-01-02T03:04:05Z","platforms":{)"
                                     R"("linux-)" +
                                         machine() + R"(-archive":{"url":")" + url + R"(","signature":")" +
                                         key.signature(archive, false, "file:" + kArchiveName) + R"("}}})"});
    release.put(kArchivePath, {200, archive});
  }
  // Replaces the BBDown package by `package` and publishes the manifest again.
  void offer_bbdown(Package package) {
    mirror.packages["bbdown"] = std::move(package);
    mirror.publish();
  }
};

std::string bbdown_script(const std::string& version) { return "#!/bin/sh\necho 'BBDown version " + version + "'\n"; }

// A BBDown package whose one file is deflated: its comment of two letters drawn at random packs
// about seven to one, so the package downloads in far fewer bytes than it unpacks to.
Package deflated_bbdown(const std::string& version, std::size_t unpacked) {
  TempDir dir;
  const fs::path file = dir.path() / "p.zip";
  int error = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  std::mt19937 random(24);
  std::string content = bbdown_script(version) + "#";
  for (std::size_t i = 0; i < unpacked; ++i) content += (random() & 1) ? 'a' : 'b';
  content += "\n";
  zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
  zip_int64_t index = zip_file_add(za, "BBDown", src, ZIP_FL_ENC_UTF_8);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, 0100755u << 16);
  zip_close(za);
  Package p;
  p.file_name = "bbdown-" + version + ".zip";
  p.zip = util::read_file(file).value_or("");
  p.executables_json = R"({"bbdown":"BBDown"})";
  p.version = version;
  return p;
}

Package stored_bbdown(const std::string& version, std::string padding = {}, std::string file_name = {}) {
  Package p;
  p.file_name = file_name.empty() ? "bbdown-" + version + ".zip" : file_name;
  p.zip = zip_bytes({{"BBDown", bbdown_script(version) + padding}});
  p.executables_json = R"({"bbdown":"BBDown"})";
  p.version = version;
  return p;
}

std::string run_output(const fs::path& program) {
  std::string out;
  if (FILE* p = ::popen(("'" + program.string() + "' 2>&1").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// What a crash or a failed write could leave behind anywhere in the home.
std::vector<std::string> leftovers(const fs::path& home) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool temporary = name.ends_with(".tmp") || name.ends_with(".part") || name.starts_with(".install-") ||
                           name.starts_with(".tessary-diag-") || name.starts_with(".staged-") ||
                           (name.starts_with("tessary-") && name.ends_with(".tar.gz"));
    if (temporary) out.push_back(fs::relative(it->path(), home).string());
  }
  return out;
}

json::Value mirror_install(Headless& h) {
  return h.invoke("dependency_install_mirror", json::object({{"tools", json::Value(json::Array{"bbdown"})}})).value;
}

std::string install_outcome(const json::Value& answer) {
  if (!answer.is_array() || answer.as_array().size() != 1) return json::to_string(answer);
  const auto& o = answer.as_array()[0];
  std::string s = o.find("status")->as_string();
  if (const auto* r = o.find("reason"); r && r->is_string()) s += ": " + r->as_string();
  return s;
}

struct WriterCase {
  std::string name;
  rlim_t file_size_limit;                 // the host's limit while the write runs
  std::optional<std::size_t> tmpfs_room;  // bytes left free on the tmpfs; none: space alone cannot single it out
  std::vector<fs::path> kept;             // files (under the data folder) whose bytes must not change
  std::function<void(Remote&, Headless&)> prepare;
  // The write, and what it answers with the disk full (given the system's reason) and with room.
  std::function<std::string(Remote&, Headless&)> write;
  std::function<std::string(const std::string& reason)> full_answer;
  std::function<void(Remote&, Headless&, const std::string& answer)> with_room;
};

std::string answer_text(const Reply& r) { return r.ok ? "ok " + json::to_string(r.value) : "failed: " + r.error(); }

std::string task_id_after_run(Headless& h, const json::Value& spec) {
  Reply r = h.invoke("test:enqueue", json::object({{"spec", spec}}));
  if (!r.ok) return {};
  const std::string id = r.value.as_string();
  for (int i = 0; i < 1000; ++i) {
    const json::Value snapshot = h.invoke("test:tasks_snapshot").value;
    for (const auto& t : snapshot.as_array())
      if (t.find("id")->as_string() == id && t.find("status")->as_string() == "success") return id;
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

const fs::path kData = ".local/share/org.corvel.tessary";

std::vector<WriterCase> writer_cases() {
  std::vector<WriterCase> cases;
  cases.push_back({
      "settings save",
      4096,
      0,
      {kData / "settings.json"},
      [](Remote&, Headless& h) {
        Reply r = h.invoke("save_app_settings",
                           json::object({{"settings", json::object({{"proxy", "http://old.example:8080"},
                                                                    {"cookieFiles", json::Value(json::Array{})}})}}));
        ASSERT_TRUE(r.ok) << r.raw;
      },
      [](Remote&, Headless& h) {
        json::Array cookies;
        for (int i = 0; i < 200; ++i)
          cookies.push_back(json::object({{"alias", "site-" + std::to_string(i)},
                                          {"path", "/home/someone/cookies/site-" + std::to_string(i) + ".txt"}}));
        return answer_text(
            h.invoke("save_app_settings",
                     json::object({{"settings", json::object({{"proxy", "http://new.example:8080"},
                                                              {"cookieFiles", json::Value(std::move(cookies))}})}})));
      },
      [](const std::string& reason) { return "failed: " + reason; },
      [](Remote&, Headless& h, const std::string& answer) {
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        EXPECT_EQ(h.invoke("app_settings").value.find("proxy")->as_string(), "http://new.example:8080");
      },
  });
  cases.push_back({
      // A damaged file is copied aside before it is replaced; when the copy fails, so does the save.
      "settings save over a damaged file",
      4096,
      0,
      {kData / "settings.json"},
      [](Remote&, Headless& h) {
        std::ofstream(h.data_dir() / "settings.json")
            << R"({"language":"fr","proxy":")" + std::string(8000, 'p') + R"("})";
      },
      [](Remote&, Headless& h) {
        return answer_text(h.invoke("set_language", json::object({{"language", "en"}})));
      },
      [](const std::string& reason) { return "failed: " + reason; },
      [](Remote&, Headless& h, const std::string& answer) {
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        EXPECT_EQ(util::read_file(h.data_dir() / "settings.json.invalid").value_or("").size(), 8000u + 28u);
      },
  });
  cases.push_back({
      "diagnostics export",
      16384,
      0,
      {"report.txt"},
      [](Remote&, Headless& h) {
        std::ofstream(h.home() / "report.txt") << "an earlier report";
        std::string id = task_id_after_run(
            h, json::object({{"program", (source_dir() / "tests/fakes/task/tool.sh").string()},
                             {"argv", json::Value(json::Array{"lines:300:" + std::string(60, 'x')})}}));
        ASSERT_FALSE(id.empty());
        std::ofstream(h.home() / "task-id") << id;
      },
      [](Remote&, Headless& h) {
        return answer_text(h.invoke("task_export_diagnostics",
                                    json::object({{"taskId", util::read_file(h.home() / "task-id").value_or("")},
                                                  {"targetPath", (h.home() / "report.txt").string()}})));
      },
      [](const std::string& reason) { return "failed: Failed to write diagnostics file: " + reason; },
      [](Remote&, Headless& h, const std::string& answer) {
        EXPECT_EQ(answer, "ok " + json::to_string(json::Value((h.home() / "report.txt").string())));
        EXPECT_EQ(util::read_file(h.home() / "report.txt").value_or("").rfind("Tessary Task Diagnostics\n", 0), 0u);
      },
  });
  cases.push_back({
      // A failed cache write is never reported: the new list is answered all the same.
      "tracker list cache",
      4096,
      0,
      {kData / "aria2/trackers-ngosang.json"},
      [](Remote&, Headless& h) {
        fs::create_directories(h.data_dir() / "aria2");
        std::ofstream(h.data_dir() / "aria2/trackers-ngosang.json")
            << R"({"fetchedAt":"2020-01-01T00:00:00+00:00","trackers":["udp://old.example.org:80/announce"]})";
      },
      [](Remote&, Headless& h) {
        Reply r = h.invoke("aria2_tracker_list", json::object({{"refresh", true}}));
        if (!r.ok) return "failed: " + r.error();
        return "ok " + std::to_string(r.value.find("trackers")->as_array().size()) + " trackers, cached " +
               json::to_string(*r.value.find("cached"));
      },
      [](const std::string&) { return "ok 90 trackers, cached false"; },
      [](Remote&, Headless& h, const std::string& answer) {
        EXPECT_EQ(answer, "ok 90 trackers, cached false");
        EXPECT_NE(util::read_file(h.data_dir() / "aria2/trackers-ngosang.json").value_or("").find("tracker-89."),
                  std::string::npos);
      },
  });
  // A mirror installation over BBDown 1.0; the old copy must stay usable whatever fails.
  auto prepare_bbdown = [](std::function<Package()> next) {
    return [next](Remote& remote, Headless& h) {
      remote.offer_bbdown(stored_bbdown("1.0"));
      ASSERT_EQ(install_outcome(mirror_install(h)), "installed");
      remote.offer_bbdown(next());
    };
  };
  auto install = [](Remote&, Headless& h) { return install_outcome(mirror_install(h)); };
  auto installed_again = [](const std::string& version) {
    return [version](Remote&, Headless& h, const std::string& answer) {
      EXPECT_EQ(answer, "installed");
      EXPECT_EQ(run_output(h.data_dir() / "dependencies/bbdown/BBDown"), "BBDown version " + version + "\n");
    };
  };
  const std::vector<fs::path> bbdown_files = {kData / "dependencies/bbdown/BBDown",
                                              kData / "dependencies/bbdown/installation.json"};
  cases.push_back({"tool staging: the download", 64 * 1024, 0, bbdown_files,
                   prepare_bbdown([] { return stored_bbdown("2.0", "#" + std::string(256 * 1024, '#') + "\n"); }),
                   install, [](const std::string& reason) { return "failed: " + reason; }, installed_again("2.0")});
  cases.push_back({"tool staging: the unpacking", 128 * 1024, 128 * 1024, bbdown_files,
                   prepare_bbdown([] { return deflated_bbdown("2.0", 512 * 1024); }), install,
                   [](const std::string& reason) { return "failed: " + reason; }, installed_again("2.0")});
  cases.push_back({"installation.json", 250, std::nullopt, bbdown_files,
                   prepare_bbdown([] { return stored_bbdown("2.0", {}, "bbdown-" + std::string(200, 'n') + ".zip"); }),
                   install, [](const std::string& reason) { return "failed: " + reason; }, installed_again("2.0")});
  cases.push_back({
      "update download",
      64 * 1024,
      0,
      {},
      [](Remote& remote, Headless& h) {
        // A per-user install of 3.2.0 (a stand-in program: it is never started here).
        const fs::path versions = h.home() / ".local/lib/tessary";
        fs::create_directories(versions / "3.2.0");
        spit(versions / "3.2.0/tessary", "#!/bin/sh\n");
        fs::create_symlink("3.2.0", versions / "current");
        remote.offer("MZ" + std::string(256 * 1024, 'x'));
      },
      [](Remote&, Headless& h) { return answer_text(h.invoke("install_update")); },
      [](const std::string& reason) { return "failed: Failed to download or install the update: " + reason; },
      [](Remote&, Headless& h, const std::string& answer) {
        // Downloaded and verified this time; only unpacking it fails here, and nothing changed.
        EXPECT_EQ(answer,
                  "failed: Failed to download or install the update: the release archive is not "
                  "gzip-compressed");
        EXPECT_EQ(fs::read_symlink(h.home() / ".local/lib/tessary/current"), "3.2.0");
      },
  });
  return cases;
}

class FullDiskWriters : public ::testing::TestWithParam<DiskLimit> {};

TEST_P(FullDiskWriters, AFailedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile) {
  for (auto& c : writer_cases()) {
    SCOPED_TRACE(c.name);
    if (GetParam() == DiskLimit::tmpfs && !c.tmpfs_room) continue;
    FailingDisk disk(GetParam());
    if (auto why = disk.unavailable(); !why.empty()) GTEST_SKIP() << why;
    Remote remote;
    Headless h(remote.options(disk));
    c.prepare(remote, h);
    if (::testing::Test::HasFatalFailure()) return;
    std::map<fs::path, std::string> before;
    for (const auto& f : c.kept) {
      auto text = util::read_file(disk.home() / f);
      EXPECT_TRUE(text.ok()) << f;
      before[f] = text.value_or("<unread>");
    }

    disk.full(h, c.file_size_limit, c.tmpfs_room.value_or(0));
    EXPECT_EQ(c.write(remote, h), c.full_answer(disk.reason()));
    EXPECT_EQ(leftovers(disk.home()), std::vector<std::string>{});
    for (const auto& f : c.kept) EXPECT_EQ(util::read_file(disk.home() / f).value_or("<unread>"), before[f]) << f;
    if (std::find(c.kept.begin(), c.kept.end(), kData / "dependencies/bbdown/BBDown") != c.kept.end()) {
      EXPECT_EQ(run_output(h.data_dir() / "dependencies/bbdown/BBDown"), "BBDown version 1.0\n");
    }

    disk.room(h);
    c.with_room(remote, h, c.write(remote, h));
    EXPECT_EQ(leftovers(disk.home()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDiskWriters, ::testing::Values(DiskLimit::file_size, DiskLimit::tmpfs),
                         [](const auto& info) { return disk_limit_name(info.param); });

// What a crash leaves half-written is cleared at the next start: a settings save's temporary file
// (it may hold the proxy), the files that handed a tool its secrets, and every staging folder of a
// mirror installation, with an old copy that a crash left aside put back in place first.
TEST(CrashLeftovers, AreClearedAtStart) {
  TempDir home;
  const fs::path data = home.path() / kData;
  const fs::path deps = data / "dependencies";
  fs::create_directories(deps);
  std::ofstream(data / "settings.json") << R"({"proxy":"http://kept.example:1"})";
  std::ofstream(data / "settings.json.tmp") << R"({"proxy":"http://user:secret@half.example:1")";
  std::ofstream(data / "settings.json.invalid.tmp") << "{";
  fs::create_directories(data / "temp/.tessary-AAAAAA");
  std::ofstream(data / "temp/.tessary-AAAAAA/yt-dlp.conf") << "--password\nsecret\n";
  auto copy_of = [&](const fs::path& folder, const std::string& executables, const std::string& file) {
    fs::create_directories((folder / file).parent_path());
    std::ofstream(folder / "installation.json") << R"({"version":"1.0","fileName":"x.zip","sha256":")" +
                                                       std::string(64, 'a') + R"(","executables":)" + executables + "}";
    std::ofstream(folder / file) << "#!/bin/sh\necho old\n";
  };
  // Cut before anything was moved; after the swap; between moving the old copy aside and the new
  // one in (aria2 has no folder now); while the staging folder was being removed (its old copy has
  // lost its record already); and an old copy that belongs to no tool.
  fs::create_directories(deps / ".install-AAAAAA/payload");
  std::ofstream(deps / ".install-AAAAAA/download.zip") << "partial";
  copy_of(deps / "yt-dlp", R"({"yt-dlp":"yt-dlp"})", "yt-dlp");
  copy_of(deps / ".install-BBBBBB/previous", R"({"yt-dlp":"yt-dlp"})", "yt-dlp");
  copy_of(deps / ".install-CCCCCC/previous", R"({"aria2":"bin/aria2c"})", "bin/aria2c");
  fs::create_directories(deps / ".install-DDDDDD/previous/bin");
  std::ofstream(deps / ".install-DDDDDD/previous/bin/yt-dlp") << "#!/bin/sh\necho old\n";
  copy_of(deps / ".install-EEEEEE/previous", R"({"no-such-tool":"x"})", "x");

  Headless h({.home = home.path()});
  EXPECT_FALSE(fs::exists(data / "settings.json.tmp"));
  EXPECT_FALSE(fs::exists(data / "settings.json.invalid.tmp"));
  EXPECT_FALSE(fs::exists(data / "temp"));
  EXPECT_EQ(h.invoke("app_settings").value.find("proxy")->as_string(), "http://kept.example:1");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(deps)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"aria2", "yt-dlp"}));
  EXPECT_TRUE(fs::exists(deps / "aria2/bin/aria2c"));
  EXPECT_TRUE(fs::exists(deps / "yt-dlp/yt-dlp"));
}

}  // namespace
}  // namespace tessary::testing
