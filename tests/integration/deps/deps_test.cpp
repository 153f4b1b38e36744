// dependency_status and ffmpeg_encoders through tessary-headless, against Debian's tools, Deno
// from npm and fakes of BBDown and a pipx musicdl environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "../support/headless.hpp"
#include "base/util/fs.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

fs::path fakes() { return source_dir() / "tests/fakes"; }
fs::path deno_dir() { return source_dir() / "tests/tools/node_modules/deno"; }

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// The first non-empty line a command prints, trimmed.
std::string first_line_of(const std::string& command) {
  std::string out;
  if (FILE* f = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
      std::string line(buf);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
      size_t b = line.find_first_not_of(' ');
      if (b != std::string::npos && out.empty()) out = line.substr(b);
    }
    pclose(f);
  }
  return out;
}

std::string first_words(const std::string& line, int n) {
  std::istringstream in(line);
  std::string w, out;
  for (int i = 0; i < n && in >> w; ++i) out += (i ? " " : "") + w;
  return out;
}

// A temporary home holding a fake pipx installation of musicdl (launcher linked from
// ~/.local/bin, as pipx does) and a folder with the fake BBDown.
struct Machine {
  TempDir home;
  TempDir tools;
  fs::path venv() const { return home.path() / ".local/share/pipx/venvs/musicdl"; }
  fs::path interpreter() const { return venv() / "bin/python"; }
  fs::path launcher() const { return venv() / "bin/musicdl"; }
  fs::path data_dir() const { return home.path() / ".local/share/org.corvel.tessary"; }

  Machine() {
    fs::create_directories(tools.path() / "bin");
    fs::copy_file(fakes() / "bbdown/BBDown", tools.path() / "bin/BBDown");
    fs::create_directories(venv() / "bin");
    fs::copy_file(fakes() / "musicdl/python", interpreter());
    fs::copy_file(fakes() / "musicdl/pipx_metadata.json", venv() / "pipx_metadata.json");
    write_file(launcher(),
               "#!" + interpreter().string() + "\n" + util::read_file(fakes() / "musicdl/musicdl.py").value(), true);
    fs::create_directories(home.path() / ".local/bin");
    fs::create_symlink(launcher(), home.path() / ".local/bin/musicdl");
  }

  void health_mode(const std::string& mode) const { write_file(venv() / "health-mode", mode); }

  std::string path_env(const std::vector<fs::path>& first = {}) const {
    std::string p;
    for (const auto& f : first) p += f.string() + ":";
    return p + (tools.path() / "bin").string() + ":" + deno_dir().string() + ":/usr/bin:/bin";
  }

  HeadlessOptions options(const std::string& path) const {
    HeadlessOptions o;
    o.home = home.path();
    o.env = {{"PATH", path}, {"PIPX_BIN_DIR", (tools.path() / "pipx-bin").string()}};
    return o;
  }
};

const json::Value& record(const json::Value& list, const std::string& tool) {
  for (const auto& r : list.as_array())
    if (r.find("tool")->as_string() == tool) return r;
  throw std::runtime_error("no record for " + tool);
}

std::string str(const json::Value& r, const char* key) {
  const json::Value* v = r.find(key);
  return v && v->is_string() ? v->as_string() : "<" + (v ? json::to_string(*v) : std::string("absent")) + ">";
}
bool flag(const json::Value& r, const char* key) { return r.find(key)->as_bool(); }

json::Value status_of(Headless& h) {
  Reply r = h.invoke("dependency_status");
  EXPECT_TRUE(r.ok) << r.raw;
  return r.value;
}

class DependencyStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(deno_dir() / "deno")) << "Deno is missing: run scripts/setup.sh"; }
};

TEST_F(DependencyStatusTest, ReportsSystemToolsWithRealVersions) {
  Machine m;
  m.health_mode("warn");  // warnings on standard error do not fail the import check
  Headless h(m.options(m.path_env()));
  json::Value list = status_of(h);
  ASSERT_TRUE(list.is_array());

  // Nine records in tool order, every key in its order.
  std::vector<std::string> tools;
  for (const auto& r : list.as_array()) {
    tools.push_back(r.find("tool")->as_string());
    std::vector<std::string> keys;
    for (const auto& member : r.as_object()) keys.push_back(member.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"tool", "label", "available", "managedAvailable", "systemAvailable",
                                              "source", "path", "version", "healthCheckFailed", "healthCheckError",
                                              "installCommand", "installShell", "required", "installHint"}));
    EXPECT_EQ(str(r, "installShell"), "sh");
  }
  EXPECT_EQ(tools, (std::vector<std::string>{"bbdown", "yt-dlp", "aria2", "musicdl", "ffmpeg", "ffprobe", "mediainfo",
                                             "deno", "python"}));

  struct Expect {
    std::string tool, label, path, version;
    bool required;
  };
  std::string mediainfo_line = first_line_of("/usr/bin/mediainfo --version | grep -o 'v[0-9][0-9.]*'");
  const std::vector<Expect> expected = {
      {"bbdown", "BBDown", (m.tools.path() / "bin/BBDown").string(), "BBDown version 1.6.3, Bilibili Downloader.",
       true},
      {"yt-dlp", "yt-dlp", "/usr/bin/yt-dlp", first_line_of("/usr/bin/yt-dlp --version"), true},
      {"aria2", "Aria2", "/usr/bin/aria2c", first_line_of("/usr/bin/aria2c --version"), false},
      {"musicdl", "musicdl", (m.home.path() / ".local/bin/musicdl").string(), "musicdl 2.9.1", false},
      {"ffmpeg", "FFmpeg", "/usr/bin/ffmpeg", first_words(first_line_of("/usr/bin/ffmpeg -version"), 3), true},
      {"ffprobe", "ffprobe", "/usr/bin/ffprobe", first_words(first_line_of("/usr/bin/ffprobe -version"), 3), false},
      {"mediainfo", "MediaInfo CLI", "/usr/bin/mediainfo", mediainfo_line.substr(1), true},
      {"deno", "Deno", (deno_dir() / "deno").string(), first_line_of(deno_dir().string() + "/deno --version"), true},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.tool);
    const json::Value& r = record(list, e.tool);
    EXPECT_EQ(str(r, "label"), e.label);
    EXPECT_TRUE(flag(r, "available"));
    EXPECT_FALSE(flag(r, "managedAvailable"));
    EXPECT_TRUE(flag(r, "systemAvailable"));
    EXPECT_EQ(str(r, "source"), "system");
    EXPECT_EQ(str(r, "path"), e.path);
    EXPECT_FALSE(e.version.empty());
    EXPECT_EQ(str(r, "version"), e.version);
    EXPECT_FALSE(flag(r, "healthCheckFailed"));
    EXPECT_TRUE(r.find("healthCheckError")->is_null());
    EXPECT_TRUE(r.find("installCommand")->is_null());
    EXPECT_EQ(flag(r, "required"), e.required);
    EXPECT_TRUE(r.find("installHint")->is_null());
  }
  EXPECT_TRUE(std::regex_match(str(record(list, "mediainfo"), "version"), std::regex(R"(\d+(\.\d+)+)")));
  EXPECT_TRUE(str(record(list, "ffmpeg"), "version").rfind("ffmpeg version ", 0) == 0);

  // Python is musicdl's own interpreter, never a managed copy.
  const json::Value& py = record(list, "python");
  EXPECT_EQ(str(py, "label"), "Python 3");
  EXPECT_TRUE(flag(py, "available"));
  EXPECT_FALSE(flag(py, "managedAvailable"));
  EXPECT_EQ(str(py, "source"), "system");
  EXPECT_EQ(str(py, "path"), m.interpreter().string());
  EXPECT_TRUE(str(py, "version").rfind("Python 3.", 0) == 0) << str(py, "version");
}

TEST_F(DependencyStatusTest, MissingToolsCarryInstallCommands) {
  Machine m;
  fs::remove(m.home.path() / ".local/bin/musicdl");
  // Only the system folders: no BBDown, no Deno, no musicdl.
  Headless h(m.options("/usr/bin:/bin"));
  json::Value list = status_of(h);
  for (std::string tool : {"bbdown", "deno", "musicdl"}) {
    SCOPED_TRACE(tool);
    const json::Value& r = record(list, tool);
    EXPECT_FALSE(flag(r, "available"));
    EXPECT_FALSE(flag(r, "managedAvailable"));
    EXPECT_FALSE(flag(r, "systemAvailable"));
    for (const char* key : {"source", "path", "version", "healthCheckError", "installHint"})
      EXPECT_TRUE(r.find(key)->is_null()) << key;
  }
  // BBDown and Deno come from the mirror only; musicdl gets its install script.
  EXPECT_TRUE(record(list, "bbdown").find("installCommand")->is_null());
  EXPECT_TRUE(record(list, "deno").find("installCommand")->is_null());
  EXPECT_NE(str(record(list, "musicdl"), "installCommand").find("musicdl"), std::string::npos);
  // Without musicdl, Python is whatever usable interpreter the search path has.
  const json::Value& py = record(list, "python");
  EXPECT_TRUE(flag(py, "available"));
  EXPECT_TRUE(fs::is_regular_file(str(py, "path")));
}

// A managed copy of FFmpeg and ffprobe under dependencies/ffmpeg.
void install_managed_ffmpeg(const fs::path& data_dir) {
  fs::path dir = data_dir / "dependencies/ffmpeg";
  write_file(dir / "bin/ffmpeg", "#!/bin/sh\necho 'ffmpeg version 9.9-managed Copyright (c) the FFmpeg developers'\n",
             true);
  write_file(dir / "bin/ffprobe", "#!/bin/sh\nsleep 30\n", true);
  write_file(dir / "installation.json", R"({
  "version": "9.9",
  "fileName": "ffmpeg-9.9.zip",
  "sha256": "00",
  "executables": {
    "ffmpeg": "bin/ffmpeg",
    "ffprobe": ".\\bin\\ffprobe"
  }
})");
}

TEST_F(DependencyStatusTest, PreferenceChoosesBetweenManagedAndSystemCopies) {
  Machine m;
  install_managed_ffmpeg(m.data_dir());
  Headless h(m.options(m.path_env()));
  fs::path managed = m.data_dir() / "dependencies/ffmpeg/bin";

  json::Value list = status_of(h);  // the default preference is "managed"
  const json::Value& ff = record(list, "ffmpeg");
  EXPECT_TRUE(flag(ff, "managedAvailable"));
  EXPECT_TRUE(flag(ff, "systemAvailable"));
  EXPECT_EQ(str(ff, "source"), "managed");
  EXPECT_EQ(str(ff, "path"), (managed / "ffmpeg").string());
  EXPECT_EQ(str(ff, "version"), "ffmpeg version 9.9-managed");
  EXPECT_TRUE(ff.find("installCommand")->is_null());
  // A managed ffprobe that hangs is killed after its time limit and shows the record's version.
  const json::Value& probe = record(list, "ffprobe");
  EXPECT_EQ(str(probe, "source"), "managed");
  EXPECT_EQ(str(probe, "path"), (managed / "ffprobe").string());
  EXPECT_TRUE(flag(probe, "available"));
  EXPECT_EQ(str(probe, "version"), "9.9");

  ASSERT_TRUE(h.invoke("set_dependency_preference", json::object({{"preference", "system"}})).ok);
  json::Value list2 = status_of(h);
  const json::Value& sys = record(list2, "ffmpeg");
  EXPECT_TRUE(flag(sys, "managedAvailable"));
  EXPECT_EQ(str(sys, "source"), "system");
  EXPECT_EQ(str(sys, "path"), "/usr/bin/ffmpeg");
  EXPECT_EQ(str(sys, "version"), first_words(first_line_of("/usr/bin/ffmpeg -version"), 3));
}

TEST_F(DependencyStatusTest, ManagedFolderOnThePathIsNotASystemCopy) {
  Machine m;
  fs::path dir = m.data_dir() / "dependencies/bbdown";
  write_file(dir / "BBDown", "#!/bin/sh\necho 'BBDown version 9.0.0'\n", true);
  write_file(dir / "installation.json",
             R"({"version":"9.0.0","fileName":"b.zip","sha256":"00","executables":{"bbdown":"BBDown"}})");
  // The user's PATH leads to the managed file (once as written, once through a link to its folder).
  fs::create_directories(m.tools.path() / "links");
  fs::create_directory_symlink(dir, m.tools.path() / "links/bbdown");
  Headless h(m.options(dir.string() + ":" + (m.tools.path() / "links/bbdown").string() + ":/usr/bin:/bin"));
  ASSERT_TRUE(h.invoke("set_dependency_preference", json::object({{"preference", "system"}})).ok);
  json::Value list = status_of(h);
  const json::Value& r = record(list, "bbdown");
  EXPECT_TRUE(flag(r, "managedAvailable"));
  EXPECT_FALSE(flag(r, "systemAvailable"));
  EXPECT_EQ(str(r, "source"), "managed");
  EXPECT_EQ(str(r, "path"), (dir / "BBDown").string());
  EXPECT_EQ(str(r, "version"), "BBDown version 9.0.0");
  // Available only through the managed copy; BBDown has no system install command here.
  EXPECT_TRUE(r.find("installCommand")->is_null());
  EXPECT_TRUE(r.find("installHint")->is_null());
}

TEST_F(DependencyStatusTest, MusicdlImportFailureShowsTheToolsText) {
  Machine m;
  m.health_mode("fail");
  Headless h(m.options(m.path_env()));
  json::Value list = status_of(h);
  const json::Value& r = record(list, "musicdl");
  EXPECT_FALSE(flag(r, "available"));
  EXPECT_TRUE(flag(r, "healthCheckFailed"));
  EXPECT_EQ(str(r, "healthCheckError"),
            "Traceback (most recent call last):\nModuleNotFoundError: No module named 'musicdl'");
  EXPECT_EQ(str(r, "source"), "system");
  EXPECT_EQ(str(r, "path"), (m.home.path() / ".local/bin/musicdl").string());
  EXPECT_TRUE(r.find("version")->is_null());
  // Its pipx environment is recognised: the repair script reinstalls it, with the pipx home and the
  // launcher's folder of this installation (pipx's reinstall, or the venv made afresh without pipx).
  std::string repair = str(r, "installCommand");
  EXPECT_EQ(repair.rfind("python='", 0), 0u) << repair;
  EXPECT_TRUE(repair.find("reinstall 'musicdl'") != std::string::npos ||
              repair.find("venv='" + m.venv().string() + "'") != std::string::npos)
      << repair;
  EXPECT_TRUE(r.find("installHint")->is_null());
  // Python is still musicdl's interpreter.
  EXPECT_EQ(str(record(list, "python"), "path"), m.interpreter().string());

  // An environment that pipx did not make cannot be repaired from here.
  fs::rename(m.venv() / "pipx_metadata.json", m.venv() / "metadata.json");
  list = status_of(h);
  const json::Value& unknown = record(list, "musicdl");
  EXPECT_TRUE(unknown.find("installCommand")->is_null());
  EXPECT_EQ(str(unknown, "installHint"),
            "This musicdl installation could not be identified as pipx-managed. Repair its original Python "
            "environment, or add its launcher directory to PATH and re-check.");
  fs::rename(m.venv() / "metadata.json", m.venv() / "pipx_metadata.json");

  // A failure without a word on standard error gives the exit code.
  m.health_mode("silent-fail");
  list = status_of(h);
  EXPECT_EQ(str(record(list, "musicdl"), "healthCheckError"), "exit code: 3");
  // A healthy import again.
  m.health_mode("ok");
  list = status_of(h);
  const json::Value& ok = record(list, "musicdl");
  EXPECT_TRUE(flag(ok, "available"));
  EXPECT_FALSE(flag(ok, "healthCheckFailed"));
  EXPECT_EQ(str(ok, "version"), "musicdl 2.9.1");
}

bool process_gone(pid_t pid) {
  // The killed child is reaped in the background; give it a moment.
  for (int i = 0; i < 250; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(DependencyStatusTest, MusicdlImportThatHangsTimesOutAndIsKilled) {
  Machine m;
  m.health_mode("hang");
  Headless h(m.options(m.path_env()));
  auto start = std::chrono::steady_clock::now();
  json::Value list = status_of(h);
  auto took = std::chrono::steady_clock::now() - start;
  const json::Value& r = record(list, "musicdl");
  EXPECT_TRUE(flag(r, "healthCheckFailed"));
  EXPECT_FALSE(flag(r, "available"));
  EXPECT_EQ(str(r, "healthCheckError"),
            "Importing musicdl timed out after 10 seconds. Check the environment and retry.");
  EXPECT_GE(took, std::chrono::seconds(10));
  auto pid_text = util::read_file(m.venv() / "health.pid");
  ASSERT_TRUE(pid_text.ok()) << pid_text.error();
  EXPECT_TRUE(process_gone(std::stoi(*pid_text))) << "the hanging import was not killed";
}

TEST(FfmpegEncoders, RealListIsSortedAndHasNoLegend) {
  TempDir tools;
  Headless h({.env = {{"PATH", "/usr/bin:/bin"}}});
  Reply r = h.invoke("ffmpeg_encoders");
  ASSERT_TRUE(r.ok) << r.raw;
  std::vector<std::string> names;
  for (const auto& v : r.value.as_array()) names.push_back(v.as_string());
  EXPECT_GT(names.size(), 50u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "="), 0);
  for (std::string known : {"aac", "libx264", "png", "mjpeg"})
    EXPECT_EQ(std::count(names.begin(), names.end(), known), 1) << known;
  // Every name is one ffmpeg lists.
  std::string listing;
  if (FILE* f = popen("/usr/bin/ffmpeg -hide_banner -encoders", "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) listing += buf;
    pclose(f);
  }
  for (const auto& n : names) EXPECT_NE(listing.find(" " + n + " "), std::string::npos) << n;
}

TEST(FfmpegEncoders, RunsTheResolvedCopyWithTheSearchPath) {
  TempDir home;
  fs::path dir = home.path() / ".local/share/org.corvel.tessary/dependencies/ffmpeg";
  // Lists its own PATH as an encoder name.
  write_file(dir / "ffmpeg", "#!/bin/sh\necho ' ------'\necho \" V..... PATH=$PATH managed\"\n", true);
  write_file(dir / "installation.json",
             R"({"version":"1","fileName":"f.zip","sha256":"0","executables":{"ffmpeg":"ffmpeg"}})");
  Headless h({.env = {{"PATH", "/usr/bin:/bin"}, {"PIPX_BIN_DIR", "/pipx"}}, .home = home.path()});
  Reply r = h.invoke("ffmpeg_encoders");
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(json::to_string(r.value), "[\"PATH=/pipx:" + (home.path() / ".local/bin").string() + ":/usr/bin:/bin\"]");
}

TEST(FfmpegEncoders, FailingFfmpegAndMissingFfmpeg) {
  Headless failing({.env = {{"PATH", (fakes() / "ffmpeg-failing").string() + ":/usr/bin:/bin"}}});
  Reply r = failing.invoke("ffmpeg_encoders");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Failed to read the FFmpeg encoder list");

  TempDir empty;
  Headless missing({.env = {{"PATH", empty.path().string()}}});
  Reply none = missing.invoke("ffmpeg_encoders");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error(), "FFmpeg not found");
}

}  // namespace
}  // namespace tessary::testing
