// dependency_install_mirror and dependency_mirror_status through tessary-headless against a
// loopback mirror serving real ZIP packages of small script tools.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "../support/headless.hpp"
#include "base/util/fs.hpp"
#include "mirror_support.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

const std::string kUnsafe = "The ZIP contains a path or symbolic link outside its installation directory.";
const std::string kMismatch =
    "The downloaded ZIP does not match its SHA-256 checksum. The existing installation has not been changed.";

json::Value tools_arg(std::initializer_list<const char*> tools) {
  json::Array a;
  for (const char* t : tools) a.push_back(json::Value(t));
  return json::object({{"tools", json::Value(std::move(a))}});
}

// Every file under a folder with its content (links as "-> target").
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) out[rel] = util::read_file(e.path()).value_or("?");
    else out[rel] = "<dir>";
  }
  return out;
}

std::vector<std::string> staging_folders(const fs::path& deps) {
  std::vector<std::string> out;
  if (!fs::exists(deps)) return out;
  for (auto& e : fs::directory_iterator(deps))
    if (e.path().filename().string().rfind(".install-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// "127.0.0.1:port" of an address.
std::string host_of(const std::string& url) {
  const std::string rest = url.substr(url.find("://") + 3);
  return rest.substr(0, rest.find('/'));
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  return out;
}

TEST(MirrorInstall, InstallsYtDlpWithProgressThenTheFinishedEvent) {
  Mirror m;
  Headless h(m.options());
  h.open_events();
  h.listen("dependency-download-progress");
  h.listen("dependency-install-finished");

  Reply r = h.invoke("dependency_install_mirror", tools_arg({"yt-dlp"}));
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(json::to_string(r.value), R"([{"tool":"yt-dlp","status":"installed"}])");

  ASSERT_TRUE(
      h.wait_event([](const json::Value& f) { return f.find("event")->as_string() == "dependency-install-finished"; }));
  const Package& p = m.packages.at("yt-dlp");
  std::vector<json::Value> progress;
  bool finished_after_progress = false;
  for (const auto& f : h.events_so_far()) {
    if (f.find("event")->as_string() == "dependency-download-progress") {
      EXPECT_FALSE(finished_after_progress) << "progress after the finished event";
      progress.push_back(*f.find("payload"));
    } else {
      EXPECT_EQ(json::to_string(*f.find("payload")), R"("yt-dlp")");
      finished_after_progress = !progress.empty();
    }
  }
  EXPECT_TRUE(finished_after_progress);
  ASSERT_GE(progress.size(), 2u);
  std::string size = std::to_string(p.zip.size());
  EXPECT_EQ(json::to_string(progress.front()), R"({"tool":"yt-dlp","received":0,"total":)" + size + "}");
  EXPECT_EQ(json::to_string(progress.back()), R"({"tool":"yt-dlp","received":)" + size + R"(,"total":)" + size + "}");
  for (size_t i = 1; i < progress.size(); ++i)
    EXPECT_LE(progress[i - 1].find("received")->as_uint(), progress[i].find("received")->as_uint());

  fs::path dir = h.data_dir() / "dependencies/yt-dlp";
  EXPECT_EQ(util::read_file(dir / "installation.json").value_or("<unread>"),
            "{\n  \"version\": \"1.0\",\n  \"fileName\": \"yt-dlp-1.0.zip\",\n  \"sha256\": \"" + sha256_hex(p.zip) +
                "\",\n  \"executables\": {\n    \"yt-dlp\": \"yt-dlp\"\n  }\n}");
  EXPECT_EQ(util::read_file(dir / "README.txt").value_or("<unread>"), "yt-dlp 1.0");
  // Declared executables get the execute bit (the package stored the file without it).
  struct stat st {};
  ASSERT_EQ(::stat((dir / "yt-dlp").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(staging_folders(h.data_dir() / "dependencies").empty());

  // The tool now resolves to the managed copy and runs.
  Reply status = h.invoke("dependency_status");
  ASSERT_TRUE(status.ok);
  for (const auto& rec : status.value.as_array()) {
    if (rec.find("tool")->as_string() != "yt-dlp") continue;
    EXPECT_EQ(rec.find("source")->as_string(), "managed");
    EXPECT_EQ(rec.find("path")->as_string(), (dir / "yt-dlp").string());
    EXPECT_EQ(rec.find("version")->as_string(), "1.0");
  }

  // The manifest is asked for without a cache, by our agent.
  auto requests = m.server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/zorn/tsy_dependencies/version.json");
  EXPECT_EQ(requests.front().headers["cache-control"], "no-cache");
  EXPECT_EQ(requests.front().headers["user-agent"], "Tessary/3.2.0");
  EXPECT_EQ(requests.back().path, "/zorn/tsy_dependencies/yt-dlp-1.0.zip");
}

// Every unpacked file and folder reaches the disk before the copy is renamed into place, and the
// rename after it, so that a power cut never leaves a tool listed as installed with empty files.
// The host's system calls are watched with strace, for a first install and one over a copy.
TEST(MirrorInstall, UnpackedFilesReachTheDiskBeforeTheRenameIntoPlace) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  Mirror m;
  Headless h(m.options());
  const fs::path deps = h.data_dir() / "dependencies", tool_dir = deps / "ffmpeg";
  for (const char* round : {"first install", "over the installed copy"}) {
    SCOPED_TRACE(round);
    TempDir scratch;
    const fs::path trace = scratch.path() / "trace", attached = scratch.path() / "attached";
    const pid_t tracer = ::fork();
    if (tracer == 0) {
      ::freopen(attached.c_str(), "w", stderr);
      ::execl("/usr/bin/strace", "strace", "-f", "-y", "-e", "signal=none", "-e",
              "trace=fsync,fdatasync,rename,renameat,renameat2", "-o", trace.c_str(), "-p",
              std::to_string(h.pid()).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(tracer, 0);
    // strace says so once it is attached to every thread of the host.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (util::read_file(attached).value_or("").find("attached") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(util::read_file(attached).value_or("").find("attached"), std::string::npos);

    Reply r = h.invoke("dependency_install_mirror", tools_arg({"ffmpeg"}));
    ::kill(tracer, SIGINT);
    ::waitpid(tracer, nullptr, 0);
    ASSERT_TRUE(r.ok) << r.raw;
    ASSERT_EQ(json::to_string(r.value), R"([{"tool":"ffmpeg","status":"installed"}])");

    // The calls in order: "fsync <path>" and "rename <from> <to>".
    std::vector<std::pair<std::string, std::string>> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      if (!line.ends_with("= 0")) continue;
      if (auto at = line.find("fsync("); at != std::string::npos) {
        const auto open = line.find('<', at), close = line.find(">)", at);
        if (open != std::string::npos && close != std::string::npos)
          calls.emplace_back("fsync", line.substr(open + 1, close - open - 1));
      } else if (line.find("rename") != std::string::npos) {
        std::vector<std::string> quoted;
        for (auto q = line.find('"'); q != std::string::npos && quoted.size() < 2; q = line.find('"', q + 1)) {
          const auto end = line.find('"', q + 1);
          quoted.push_back(line.substr(q + 1, end - q - 1));
          q = end;
        }
        if (quoted.size() == 2) calls.emplace_back("rename", quoted[0] + " -> " + quoted[1]);
      }
    }
    // The rename of the new copy into place.
    std::size_t into_place = calls.size();
    std::string payload;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto& [kind, what] = calls[i];
      const std::string suffix = "/payload -> " + tool_dir.string();
      if (kind == "rename" && what.size() > suffix.size() && what.ends_with(suffix)) {
        into_place = i;
        payload = what.substr(0, what.size() - suffix.size() + std::strlen("/payload"));
      }
    }
    ASSERT_LT(into_place, calls.size()) << "no rename into place was seen";
    std::vector<std::string> synced_before;
    for (std::size_t i = 0; i < into_place; ++i)
      if (calls[i].first == "fsync") synced_before.push_back(calls[i].second);
    std::vector<std::string> wanted = {payload};
    for (const auto& e : fs::recursive_directory_iterator(tool_dir))
      wanted.push_back(payload + "/" + fs::relative(e.path(), tool_dir).string());
    ASSERT_GE(wanted.size(), 5u);  // the folder, bin, bin/ffmpeg, bin/ffprobe, installation.json
    for (const auto& path : wanted)
      EXPECT_NE(std::find(synced_before.begin(), synced_before.end(), path), synced_before.end())
          << path << " was not synced before the rename";
    bool folder_after = false;
    for (std::size_t i = into_place + 1; i < calls.size(); ++i)
      folder_after = folder_after || (calls[i].first == "fsync" && calls[i].second == deps.string());
    EXPECT_TRUE(folder_after) << "the rename did not reach the disk";
  }
}

TEST(MirrorInstall, FailuresLeaveThePreviousInstallationWhole) {
  Mirror m;
  TempDir outside;
  Headless h(m.options());
  h.open_events();
  h.listen("dependency-install-finished");
  ASSERT_EQ(json::to_string(h.invoke("dependency_install_mirror", tools_arg({"yt-dlp"})).value),
            R"([{"tool":"yt-dlp","status":"installed"}])");
  fs::path deps = h.data_dir() / "dependencies";
  auto before = snapshot(deps / "yt-dlp");
  ASSERT_FALSE(before.empty());

  const std::string escape = (outside.path() / "escaped").string();
  struct Case {
    std::string name;
    std::vector<ZipItem> items;
    std::string reason;  // a prefix
    MirrorFile::Mode mode = MirrorFile::Mode::normal;
    std::string served_suffix;  // appended to the served file after hashing
    bool serve = true;
    std::string digest;  // overrides the published digest
  };
  const std::vector<ZipItem> good = {{"yt-dlp", script_tool("2.0")}};
  const std::vector<Case> cases = {
      {"digest mismatch", good, kMismatch, MirrorFile::Mode::normal, "", true, std::string(64, 'a')},
      {"one byte longer", good, kMismatch, MirrorFile::Mode::normal, "x"},
      {"a body that never ends", good, kMismatch, MirrorFile::Mode::endless},
      {"truncated body", good,
       "The request to " + host_of(m.server.base()) + " failed: error sending request for url (" + m.server.base() +
           "yt-dlp-2.0.zip)",
       MirrorFile::Mode::truncated},
      {"404", good, host_of(m.server.base()) + " answered with HTTP status 404", MirrorFile::Mode::normal, "", false},
      {"absolute path", {{"yt-dlp", script_tool("2.0")}, {escape, "x"}}, kUnsafe},
      {"parent folder", {{"yt-dlp", script_tool("2.0")}, {"../../../../escaped", "x"}}, kUnsafe},
      {"inner climb", {{"yt-dlp", script_tool("2.0")}, {"bin/../../escaped", "x"}}, kUnsafe},
      {"link then a file through it",
       {{"yt-dlp", script_tool("2.0")}, {"out", outside.path().string(), 0120777}, {"out/escaped", "x"}},
       kUnsafe},
      {"link inside", {{"yt-dlp", script_tool("2.0")}, {"bin/", "", 040755}, {"bin/tool", "yt-dlp", 0120777}}, kUnsafe},
      {"NUL in a name", {{"yt-dlp", script_tool("2.0")}, {std::string("yt-dlp\0.txt", 11), "x"}}, kUnsafe},
      {"backslash", {{"yt-dlp", script_tool("2.0")}, {"..\\escaped", "x"}}, kUnsafe},
      {"an entry of type 0o160000", {{"yt-dlp", script_tool("2.0")}, {"module", "", 0160000}}, kUnsafe},
      {"unpacks 512 MiB from half a MiB",
       {{"yt-dlp", script_tool("2.0")}, {"pad.bin", "", 0100644, deflate_zeros(512ull << 20)}},
       "The ZIP would unpack to more than 64 MiB. The existing installation has not been changed."},
      {"executable missing", {{"other", "x"}}, "No such file or directory (os error 2)"},
      {"executable is a folder",
       {{"yt-dlp/", "", 040755}, {"yt-dlp/x", "x"}},
       "The mirror package is missing a required executable or has an invalid executable path."},
  };
  for (const auto& c : cases) {
    Package p = m.packages.at("yt-dlp");
    p.version = "2.0";
    p.file_name = "yt-dlp-2.0.zip";
    p.zip = zip_bytes(c.items);
    m.entries["yt-dlp"] = p.entry(c.digest);
    m.publish();
    m.server.remove(p.file_name);
    if (c.serve) m.server.put(p.file_name, {200, p.zip + c.served_suffix, c.mode});

    Reply r = h.invoke("dependency_install_mirror", tools_arg({"yt-dlp"}));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.raw;
    ASSERT_EQ(r.value.as_array().size(), 1u);
    const json::Value& o = r.value.as_array()[0];
    EXPECT_EQ(o.find("status")->as_string(), "failed") << c.name;
    std::string reason = o.find("reason") ? o.find("reason")->as_string() : "";
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": " << reason;
    EXPECT_EQ(snapshot(deps / "yt-dlp"), before) << c.name;
    EXPECT_TRUE(staging_folders(deps).empty()) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(escape))) << c.name;
    EXPECT_FALSE(fs::exists(h.data_dir() / "escaped")) << c.name;
  }
  // The body that never ended was dropped right after the published size.
  EXPECT_LT(m.server.sent(), 64ull << 20);
  // No failed install announced itself as finished.
  int finished = 0;
  for (const auto& f : h.events_so_far())
    if (f.find("event")->as_string() == "dependency-install-finished") ++finished;
  EXPECT_EQ(finished, 1);
}

TEST(MirrorInstall, UnknownLengthUsesTheManifestSizeAndUpperCaseDigestsMatch) {
  Mirror m;
  const Package& p = m.packages.at("deno");
  std::string upper = sha256_hex(p.zip);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The published size differs from the file: with no declared length, it is the total.
  m.entries["deno"] = R"({"version":"1.0","fileName":")" + p.file_name + R"(","sha256":")" + upper +
                      R"(","executables":{"deno":"./deno"},"size":123456})";
  m.publish({{"deno", MirrorFile::Mode::no_length}});
  Headless h(m.options());
  h.open_events();
  h.listen("dependency-download-progress");
  Reply r = h.invoke("dependency_install_mirror", tools_arg({"deno"}));
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(json::to_string(r.value), R"([{"tool":"deno","status":"installed"}])");
  ASSERT_TRUE(h.wait_event(
      [&](const json::Value& f) { return f.find("payload")->find("received")->as_uint() == p.zip.size(); }));
  for (const auto& f : h.events_so_far()) EXPECT_EQ(f.find("payload")->find("total")->as_uint(), 123456u);
  auto record = util::read_file(h.data_dir() / "dependencies/deno/installation.json").value_or("");
  EXPECT_NE(record.find("\"sha256\": \"" + sha256_hex(p.zip) + "\""), std::string::npos) << record;
  EXPECT_EQ(run((h.data_dir() / "dependencies/deno/deno").string()), "deno 1.0\n");
}

// Executables written with backslashes are split into components when the install checks and marks
// them, as resolution splits them afterwards.
TEST(MirrorInstall, ExecutablesWrittenWithBackslashes) {
  Mirror m;
  m.packages["ffmpeg"].executables_json = R"({"ffmpeg":"bin\\ffmpeg","ffprobe":".\\bin\\ffprobe"})";
  m.packages["ffmpeg"].zip = zip_bytes({{"bin/ffmpeg", script_tool("ffmpeg version 1.0 x"), 0100644},
                                        {"bin/ffprobe", script_tool("ffprobe version 1.0 x"), 0100644}});
  m.publish();
  Headless h(m.options());
  Reply r = h.invoke("dependency_install_mirror", tools_arg({"ffmpeg"}));
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(json::to_string(r.value), R"([{"tool":"ffmpeg","status":"installed"}])");
  const fs::path folder = h.data_dir() / "dependencies/ffmpeg";
  auto record = util::read_file(folder / "installation.json").value_or("");
  EXPECT_NE(record.find(R"("ffmpeg": "bin\\ffmpeg")"), std::string::npos) << record;  // kept as written
  // Marked executable, and found by resolution through the same split.
  EXPECT_EQ(run((folder / "bin/ffmpeg").string()), "ffmpeg version 1.0 x\n");
  EXPECT_EQ(run((folder / "bin/ffprobe").string()), "ffprobe version 1.0 x\n");
  Reply status = h.invoke("dependency_status");
  ASSERT_TRUE(status.ok) << status.raw;
  const std::string text = json::to_string(status.value);
  EXPECT_NE(text.find((folder / "bin/ffprobe").string()), std::string::npos) << text;
}

TEST(MirrorInstall, ToolsWithoutPackagesAndSharedPackages) {
  Mirror m;
  m.packages.erase("aria2");
  m.server.remove("aria2-1.0.zip");
  m.publish();
  Headless h(m.options());
  Reply r = h.invoke("dependency_install_mirror", tools_arg({"aria2", "musicdl", "python", "ffprobe", "ffmpeg"}));
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(json::to_string(r.value),
            R"([{"tool":"aria2","status":"failed","reason":"The dependency manifest is missing the Aria2 package"},)"
            R"({"tool":"musicdl","status":"failed","reason":"The dependency manifest is missing the musicdl package"},)"
            R"({"tool":"python","status":"failed","reason":"The dependency manifest is missing the Python 3 package"},)"
            R"({"tool":"ffprobe","status":"installed"},{"tool":"ffmpeg","status":"installed"}])");
  int downloads = 0;
  for (const auto& q : m.server.requests()) downloads += q.path.find("ffmpeg-1.0.zip") != std::string::npos;
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(run((h.data_dir() / "dependencies/ffmpeg/bin/ffprobe").string()), "ffprobe version 1.0 x\n");

  // An empty list still fetches the manifest; a manifest that cannot be had fails the call.
  EXPECT_EQ(json::to_string(h.invoke("dependency_install_mirror", tools_arg({})).value), "[]");
  m.server.remove("version.json");
  Reply gone = h.invoke("dependency_install_mirror", tools_arg({}));
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error(),
            "Failed to fetch the dependency manifest: " + host_of(m.server.base()) + " answered with HTTP status 404");
  // A bad argument is refused before anything runs.
  Reply bad = h.invoke("dependency_install_mirror", json::object({{"tools", json::Array{"ffmpeg", "FFmpeg"}}}));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error().find("unknown variant `FFmpeg`"), std::string::npos) << bad.error();
}

TEST(MirrorInstall, ASecondCallWhileOneRunsFailsAtOnce) {
  Mirror m;
  m.publish({{"yt-dlp", MirrorFile::Mode::held}});
  Headless h(m.options());
  Reply first;
  std::thread a([&] { first = h.invoke("dependency_install_mirror", tools_arg({"yt-dlp"})); });
  ASSERT_TRUE(m.server.wait_held());
  Reply second = h.invoke("dependency_install_mirror", tools_arg({"deno"}));
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "A dependency installation is already in progress. Wait for it to finish");
  // The status takes no lock.
  EXPECT_TRUE(h.invoke("dependency_mirror_status").ok);
  m.server.release();
  a.join();
  EXPECT_EQ(json::to_string(first.value), R"([{"tool":"yt-dlp","status":"installed"}])");
  // The lock went back with the answer.
  EXPECT_EQ(json::to_string(h.invoke("dependency_install_mirror", tools_arg({"deno"})).value),
            R"([{"tool":"deno","status":"installed"}])");
}

TEST(MirrorInstall, BbdownLoginIsCarriedOverToTheNewCopy) {
  Mirror m;
  Headless h(m.options());
  ASSERT_EQ(json::to_string(h.invoke("dependency_install_mirror", tools_arg({"bbdown"})).value),
            R"([{"tool":"bbdown","status":"installed"}])");
  fs::path dir = h.data_dir() / "dependencies/bbdown";
  std::ofstream(dir / "BBDown.data", std::ios::binary) << "SESSDATA=abc";
  Package& p = m.packages.at("bbdown");
  p.version = "2.0";
  p.file_name = "bbdown-2.0.zip";
  p.zip = zip_bytes({{"BBDown", script_tool("BBDown version 2.0")}, {"BBDown.data", "from the package", 0100644}});
  m.publish();
  ASSERT_EQ(json::to_string(h.invoke("dependency_install_mirror", tools_arg({"bbdown"})).value),
            R"([{"tool":"bbdown","status":"installed"}])");
  EXPECT_EQ(util::read_file(dir / "BBDown.data").value_or("<unread>"), "SESSDATA=abc");
  EXPECT_EQ(run((dir / "BBDown").string()), "BBDown version 2.0\n");
}

TEST(MirrorInstall, ToolsInUseByActiveTasksAreSkipped) {
  Mirror m;
  HeadlessOptions o = m.options();
  o.args = {"--test-hooks"};
  Headless h(o);
  ASSERT_EQ(json::to_string(h.invoke("dependency_install_mirror", tools_arg({"yt-dlp", "bbdown"})).value),
            R"([{"tool":"yt-dlp","status":"installed"},{"tool":"bbdown","status":"installed"}])");
  // A web-video task that keeps running.
  json::Value spec = json::object({{"program", (source_dir() / "tests/fakes/task/tool.sh").string()},
                                   {"tool", "yt-dlp"},
                                   {"argv", json::Array{"hang"}},
                                   {"feature", "network"},
                                   {"pool", "download"}});
  Reply queued = h.invoke("test:enqueue", json::object({{"spec", spec}}));
  ASSERT_TRUE(queued.ok) << queued.raw;
  const std::string in_use =
      "This dependency may be in use. Wait for the relevant queued or running tasks to finish before updating it.";
  size_t requests = m.server.requests().size();
  EXPECT_EQ(
      json::to_string(h.invoke("dependency_install_mirror", tools_arg({"yt-dlp", "bbdown"})).value),
      R"([{"tool":"yt-dlp","status":"skipped","reason":")" + in_use + R"("},{"tool":"bbdown","status":"installed"}])");
  // Only the manifest and BBDown's package were asked for.
  EXPECT_EQ(m.server.requests().size(), requests + 2);

  // Once the task has ended, yt-dlp is free again.
  ASSERT_TRUE(h.invoke("test:task_cancel", json::object({{"taskId", queued.value}})).ok);
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    Reply snap = h.invoke("test:tasks_snapshot");
    ended =
        snap.ok && !snap.value.as_array().empty() && snap.value.as_array()[0].find("status")->as_string() == "canceled";
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(json::to_string(h.invoke("dependency_install_mirror", tools_arg({"yt-dlp"})).value),
            R"([{"tool":"yt-dlp","status":"installed"}])");
}

TEST(MirrorStatus, ItemsAndUpdateRules) {
  Mirror m;
  Headless h(m.options());
  // Nothing installed: no versions, no updates.
  Reply r = h.invoke("dependency_mirror_status");
  ASSERT_TRUE(r.ok) << r.raw;
  ASSERT_EQ(r.value.as_array().size(), 6u);
  const Package& bb = m.packages.at("bbdown");
  EXPECT_EQ(json::to_string(r.value.as_array()[0]),
            R"({"tool":"bbdown","version":"1.0","fileName":"bbdown-1.0.zip","sha256":")" + sha256_hex(bb.zip) +
                R"(","executables":{"bbdown":"BBDown"},"size":)" + std::to_string(bb.zip.size()) +
                R"(,"installedVersion":null,"updateAvailable":false})");
  for (const auto& item : r.value.as_array()) EXPECT_FALSE(item.find("updateAvailable")->as_bool());

  // Install yt-dlp and ffmpeg; then publish a new yt-dlp.
  ASSERT_TRUE(h.invoke("dependency_install_mirror", tools_arg({"yt-dlp", "ffmpeg"})).ok);
  m.packages.at("yt-dlp") = tool_package("yt-dlp", "1.1");
  m.publish();
  r = h.invoke("dependency_mirror_status");
  ASSERT_TRUE(r.ok);
  std::vector<std::string> order;
  for (const auto& item : r.value.as_array()) {
    std::string tool = item.find("tool")->as_string();
    order.push_back(tool);
    bool installed = tool == "yt-dlp" || tool == "ffmpeg";
    EXPECT_EQ(item.find("installedVersion")->is_null(), !installed) << tool;
    EXPECT_EQ(item.find("updateAvailable")->as_bool(), tool == "yt-dlp") << tool;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"bbdown", "yt-dlp", "aria2", "ffmpeg", "mediainfo", "deno"}));

  // A manifest that cannot be had fails the command.
  m.server.put("version.json", {200, R"({"schemaVersion":2})"});
  Reply bad = h.invoke("dependency_mirror_status");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error(), "Unsupported dependency manifest format");
  m.server.remove("version.json");
  bad = h.invoke("dependency_mirror_status");
  EXPECT_EQ(bad.error(),
            "Failed to fetch the dependency manifest: " + host_of(m.server.base()) + " answered with HTTP status 404");
  // the mirror out of reach: its host is named, in the user's language
  Headless offline(HeadlessOptions{.env = {{"TESSARY_MIRROR_BASE_URL", "http://127.0.0.1:9/zorn/"}}});
  EXPECT_EQ(offline.invoke("dependency_mirror_status").error(),
            "Failed to fetch the dependency manifest: Cannot connect to 127.0.0.1:9");
  ASSERT_TRUE(offline.invoke("set_language", json::object({{"language", "zh"}})).ok);
  EXPECT_EQ(offline.invoke("dependency_mirror_status").error(), "获取依赖清单失败：无法连接到 127.0.0.1:9");
}

}  // namespace
}  // namespace tessary::testing
