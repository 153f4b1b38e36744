// dependency_install through tessary-headless: the install command of a tool runs in a fake
// terminal that hands it to the real /bin/sh, against recording fakes of the package managers,
// sudo, pipx and Python; "dependency-install-finished" follows the end of the terminal's process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/headless.hpp"
#include "base/util/fs.hpp"
#include "support/fake_packages.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;

fs::path fakes() { return source_dir() / "tests/fakes"; }
fs::path fake_terminal_dir() { return fakes() / "terminal"; }

const std::string kUnknownDistribution =
    "This Linux distribution is not recognised, so there is no install command for it. Install the tool with the "
    "distribution's package manager.";

struct TerminalRecord {
  std::string path;
  std::vector<std::string> args;
};

// The records the fake terminal wrote.
std::vector<TerminalRecord> records(const fs::path& log) {
  std::vector<std::string> fields;
  std::string all = util::read_file(log).value_or("");
  for (size_t start = 0, nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(all.substr(start, nul - start));
  std::vector<TerminalRecord> out;
  for (size_t i = 0; i < fields.size();) {
    size_t count = std::stoul(fields[i++]);
    if (count < 1 || i + count > fields.size()) throw std::runtime_error("torn terminal record");
    out.push_back({fields[i], std::vector<std::string>(fields.begin() + static_cast<long>(i) + 1,
                                                       fields.begin() + static_cast<long>(i + count))});
    i += count;
  }
  return out;
}

bool is_finished(const json::Value& f, const std::string& tool) {
  return f.find("event")->as_string() == "dependency-install-finished" && f.find("payload")->is_string() &&
         f.find("payload")->as_string() == tool;
}

const json::Value* row(const json::Value& status, const std::string& tool) {
  for (const auto& r : status.as_array())
    if (r.find("tool")->as_string() == tool) return &r;
  return nullptr;
}

std::string str(const json::Value* r, const char* key) {
  const json::Value* v = r ? r->find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : "<null>";
}

// The calls of the fakes, without the interpreter probes.
std::vector<FakeCall> work_calls(const fs::path& log) {
  std::vector<FakeCall> out;
  for (auto& c : read_fake_calls(log))
    if (c.args.empty() || c.args[0] != "-c") out.push_back(std::move(c));
  return out;
}

struct Terminal {
  TempDir home;
  TempDir work;
  fs::path log() const { return work.path() / "terminal.log"; }
  fs::path output() const { return work.path() / "terminal.out"; }
  fs::path calls() const { return work.path() / "calls"; }
  fs::path bin() const { return work.path() / "bin"; }
  fs::path os_release(const std::string& text, const std::string& name = "os-release") const {
    fs::path p = work.path() / name;
    std::ofstream(p) << text;
    return p;
  }

  HeadlessOptions options(const std::string& path, std::map<std::string, std::string> extra = {}) const {
    fs::create_directories(work.path() / "pipx-bin");
    HeadlessOptions o;
    o.home = home.path();
    o.env = {{"PATH", path},
             {"PIPX_BIN_DIR", (work.path() / "pipx-bin").string()},
             {"TERMINAL", ""},
             {"FAKE_TERMINAL_LOG", log().string()},
             {"FAKE_TERMINAL_RUN", output().string()},
             {"FAKE_TERMINAL_EXIT", "3"},
             {"FAKE_PM_LOG", calls().string()},
             {"TESSARY_OS_RELEASE", os_release("ID=debian\n", "debian-os-release").string()}};
    for (auto& [k, v] : extra) o.env[k] = v;
    return o;
  }
  std::string search_path(const std::string& path) const {
    return (work.path() / "pipx-bin").string() + ":" + (home.path() / ".local/bin").string() + ":" + path;
  }

  // Installs one tool through the terminal and waits for the end of it.
  void install(Headless& h, const std::string& tool, const std::string& path) const {
    size_t before = records(log()).size();
    Reply r = h.invoke("dependency_install", json::object({{"tool", tool}}));
    ASSERT_TRUE(r.ok) << tool << ": " << r.raw;
    EXPECT_TRUE(r.value.is_null());
    ASSERT_TRUE(h.wait_event([&](const json::Value& f) { return is_finished(f, tool); })) << tool;
    auto all = records(log());
    ASSERT_EQ(all.size(), before + 1) << tool;
    EXPECT_EQ(all.back().path, search_path(path));
    ASSERT_EQ(all.back().args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(all.back().args.begin(), all.back().args.begin() + 3),
              (std::vector<std::string>{"-e", "/bin/sh", "-c"}));
  }
};

TEST(DependencyInstall, EachFamilyRunsItsOwnPackageManager) {
  const std::vector<std::pair<std::string, std::string>> families = {
      {"ID=ubuntu\nID_LIKE=debian\n", "apt"},
      {"ID=fedora\n", "dnf"},
      {"ID=manjaro\nID_LIKE=arch\n", "pacman"},
      {"ID=\"opensuse-leap\"\nID_LIKE=\"suse opensuse\"\n", "zypper"},
  };
  for (const auto& [os_release, manager] : families) {
    SCOPED_TRACE(manager);
    Terminal t;
    link_fakes(fakes(), t.bin(), {"apt", "dnf", "pacman", "zypper", "sudo", "pkexec"});
    std::string path = t.bin().string() + ":" + fake_terminal_dir().string();
    Headless h(t.options(path, {{"TESSARY_OS_RELEASE", t.os_release(os_release).string()}}));
    h.open_events();
    h.listen("dependency-install-finished");

    Reply status = h.invoke("dependency_status");
    ASSERT_TRUE(status.ok) << status.raw;
    for (const char* tool : {"aria2", "ffmpeg", "mediainfo"}) {
      EXPECT_EQ(str(row(status.value, tool), "installShell"), "sh");
      EXPECT_NE(str(row(status.value, tool), "installCommand").find(manager + " "), std::string::npos) << tool;
    }
    // Deno and BBDown come from the mirror only; ffprobe with FFmpeg.
    for (const char* tool : {"bbdown", "deno", "ffprobe"}) {
      EXPECT_EQ(str(row(status.value, tool), "installCommand"), "<null>") << tool;
      EXPECT_EQ(str(row(status.value, tool), "installHint"), "<null>") << tool;
    }

    for (const char* tool : {"aria2", "mediainfo"}) {
      fs::remove(t.calls());
      t.install(h, tool, path);
      std::vector<FakeCall> managers;
      for (auto& c : read_fake_calls(t.calls()))
        if (c.name() != "sudo" && c.name() != "pkexec") managers.push_back(c);
      ASSERT_EQ(managers.size(), 1u) << tool;
      EXPECT_EQ(managers[0].name(), manager);
      EXPECT_EQ(managers[0].args.back(), tool);
    }
  }
}

TEST(DependencyInstall, UnknownDistributionSaysWhyAndPipxStillWorks) {
  Terminal t;
  link_fakes(fakes(), t.bin(), {"apt", "pipx"});
  std::string path = t.bin().string() + ":" + fake_terminal_dir().string();
  Headless h(t.options(path, {{"TESSARY_OS_RELEASE", t.os_release("ID=nixos\nNAME=NixOS\n").string()}}));
  h.open_events();
  h.listen("dependency-install-finished");
  Reply status = h.invoke("dependency_status");
  ASSERT_TRUE(status.ok) << status.raw;
  EXPECT_EQ(str(row(status.value, "aria2"), "installCommand"), "<null>");
  EXPECT_EQ(str(row(status.value, "aria2"), "installHint"), kUnknownDistribution);

  Reply r = h.invoke("dependency_install", json::object({{"tool", "aria2"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), kUnknownDistribution);
  EXPECT_TRUE(records(t.log()).empty());

  // yt-dlp needs only pipx, which is there.
  t.install(h, "yt-dlp", path);
  auto seen = read_fake_calls(t.calls());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].program, (t.bin() / "pipx").string());
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"install", "yt-dlp"}));
}

TEST(DependencyInstall, MusicdlWithAHostilePythonWithAndWithoutPipx) {
  Terminal t;
  const fs::path hostile = t.work.path() / "it's \"q\" $HOME `id` $(touch pwned) \xE2\x80\x99\nx";
  link_fakes(fakes(), hostile, {"python3"}, "python3");
  link_system_tools(t.bin(), {"mkdir", "cp", "chmod", "ln"});
  const fs::path python = hostile / "python3";
  const std::string probe = json::to_string(json::Value(python.string()));
  std::string path = t.bin().string() + ":" + hostile.string() + ":" + fake_terminal_dir().string();
  {
    link_fakes(fakes(), hostile, {"pipx"});
    Headless h(t.options(path, {{"FAKE_PYTHON_PROBE", probe}}));
    h.open_events();
    h.listen("dependency-install-finished");
    t.install(h, "musicdl", path);
    auto seen = work_calls(t.calls());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].program, (hostile / "pipx").string());
    EXPECT_EQ(seen[0].args, (std::vector<std::string>{"install", "musicdl", "--python", python.string()}));
    EXPECT_EQ(seen[1].args, (std::vector<std::string>{"ensurepath"}));
    fs::remove(hostile / "pipx");
  }
  fs::remove(t.calls());
  Headless h(t.options(path, {{"FAKE_PYTHON_PROBE", probe}}));
  h.open_events();
  h.listen("dependency-install-finished");
  t.install(h, "musicdl", path);
  const fs::path venv = t.home.path() / ".local/share/musicdl-venv";
  auto seen = work_calls(t.calls());
  ASSERT_EQ(seen.size(), 2u) << util::read_file(t.output()).value_or("");
  EXPECT_EQ(seen[0].program, python.string());
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"-m", "venv", venv.string()}));
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"-m", "pip", "install", "musicdl"}));
  EXPECT_EQ(fs::read_symlink(t.home.path() / ".local/bin/musicdl"), venv / "bin/musicdl");
  EXPECT_FALSE(fs::exists(t.work.path() / "pwned"));
  EXPECT_FALSE(fs::exists(t.home.path() / "pwned"));
}

// A pipx environment of musicdl whose import fails, in the temporary home.
struct BrokenMusicdl {
  fs::path venv;
  explicit BrokenMusicdl(const fs::path& home) : venv(home / ".local/share/pipx/venvs/musicdl") {
    fs::create_directories(venv / "bin");
    fs::copy_file(fakes() / "musicdl/python", venv / "bin/python");
    fs::copy_file(fakes() / "musicdl/pipx_metadata.json", venv / "pipx_metadata.json");
    std::ofstream(venv / "bin/musicdl") << "#!" << (venv / "bin/python").string() << "\n"
                                        << util::read_file(fakes() / "musicdl/musicdl.py").value();
    fs::permissions(venv / "bin/musicdl", fs::perms::owner_all);
    std::ofstream(venv / "health-mode") << "fail";
  }
};

TEST(DependencyInstall, MusicdlRepairOfItsPipxEnvironment) {
  Terminal t;
  BrokenMusicdl m(t.home.path());
  link_fakes(fakes(), t.bin(), {"pipx"});
  std::string path = t.bin().string() + ":" + fake_terminal_dir().string() + ":/usr/bin";
  const std::string pipx_home = (t.home.path() / ".local/share/pipx").string();
  {
    // Launcher in pipx's bin folder: the pipx home and that bin folder are set.
    fs::create_directories(t.home.path() / ".local/bin");
    fs::create_symlink(m.venv / "bin/musicdl", t.home.path() / ".local/bin/musicdl");
    Headless h(t.options(path));
    h.open_events();
    h.listen("dependency-install-finished");
    t.install(h, "musicdl", path);
    auto seen = work_calls(t.calls());
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[0].args.size(), 4u);
    EXPECT_EQ(seen[0].args[0], "reinstall");
    EXPECT_EQ(seen[0].args[1], "musicdl");
    EXPECT_EQ(seen[0].pipx_home, pipx_home);
    EXPECT_EQ(seen[0].pipx_bin_dir, (t.home.path() / ".local/bin").string());
    fs::remove(t.home.path() / ".local/bin/musicdl");
  }
  // Launcher inside the environment: only the pipx home (PIPX_BIN_DIR is the one the program has).
  fs::remove(t.calls());
  std::string inside = (m.venv / "bin").string() + ":" + path;
  Headless h(t.options(inside));
  h.open_events();
  h.listen("dependency-install-finished");
  t.install(h, "musicdl", inside);
  auto seen = work_calls(t.calls());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].pipx_home, pipx_home);
  EXPECT_EQ(seen[0].pipx_bin_dir, (t.work.path() / "pipx-bin").string());

  // An environment pipx did not make: nothing to run.
  fs::remove(m.venv / "pipx_metadata.json");
  Reply r = h.invoke("dependency_install", json::object({{"tool", "musicdl"}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "One-click install is not supported for this tool");
}

TEST(DependencyInstall, AnswersAtOnceAndReportsWhenTheTerminalEnds) {
  Terminal t;
  link_fakes(fakes(), t.bin(), {"apt", "sudo"});
  fs::path hold = t.work.path() / "hold";
  std::ofstream(hold) << "";
  std::string path = t.bin().string() + ":" + fake_terminal_dir().string();
  Headless h(t.options(path, {{"FAKE_TERMINAL_HOLD", hold.string()}}));
  h.open_events();
  h.listen("dependency-install-finished");
  Reply r = h.invoke("dependency_install", json::object({{"tool", "aria2"}}));
  ASSERT_TRUE(r.ok) << r.raw;
  // The terminal is open (it wrote its record) and nothing was reported yet.
  for (int i = 0; i < 400 && records(t.log()).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(records(t.log()).size(), 1u);
  EXPECT_TRUE(h.events_so_far().empty());
  // A second window may open meanwhile.
  ASSERT_TRUE(h.invoke("dependency_install", json::object({{"tool", "mediainfo"}})).ok);
  fs::remove(hold);
  EXPECT_TRUE(h.wait_event([](const json::Value& f) { return is_finished(f, "aria2"); }));
  EXPECT_TRUE(h.wait_event([](const json::Value& f) { return is_finished(f, "mediainfo"); }));
}

TEST(DependencyInstall, NoTerminalNamesTheCommandAndTerminalIsHonoured) {
  Terminal t;
  link_fakes(fakes(), t.bin(), {"apt", "sudo"});
  {
    Headless h(t.options(t.bin().string()));
    Reply r = h.invoke("dependency_install", json::object({{"tool", "aria2"}}));
    EXPECT_FALSE(r.ok);
    const std::string lead = "No terminal program was found. Run this command in a terminal yourself: ";
    EXPECT_EQ(r.error().rfind(lead, 0), 0u) << r.error();
    EXPECT_TRUE(r.error().ends_with("apt install aria2")) << r.error();
    EXPECT_FALSE(fs::exists(t.log()));
    Reply bad = h.invoke("dependency_install", json::object({{"tool", "FFmpeg"}}));
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error().find("unknown variant `FFmpeg`"), std::string::npos) << bad.error();
  }

  // $TERMINAL names a terminal outside the search path.
  fs::path mine = t.work.path() / "my terminal";
  fs::create_directories(mine);
  fs::copy_file(fake_terminal_dir() / "x-terminal-emulator", mine / "myterm");
  Headless with(t.options(t.bin().string(), {{"TERMINAL", (mine / "myterm").string()}}));
  with.open_events();
  with.listen("dependency-install-finished");
  t.install(with, "aria2", t.bin().string());
}

}  // namespace
}  // namespace tessary::testing
