// Install commands and scripts, run by the real /bin/sh against recording fakes of the package
// managers, sudo, pkexec, pipx and Python.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/deps/install_hints.hpp"
#include "core/deps/terminal_install.hpp"
#include "platform/terminal.hpp"
#include "support/fake_packages.hpp"

namespace tessary::deps {
namespace {

namespace fs = std::filesystem;
using testing::FakeCall;
using testing::read_fake_calls;
using testing::run_sh;

const fs::path kFakes = fs::path(TESSARY_SOURCE_DIR) / "tests/fakes";
const std::string kPrompt = "Install command finished. Press Enter to continue";

// A folder name holding every quote form, expansions, a line feed and a command substitution
// that would leave a file "pwned" in the working folder if it ever ran.
const std::string kHostile = "it's \"q\" \xE2\x80\x98\xE2\x80\x99 $HOME `id` \\n $(touch pwned) \n end";

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tessary-sh-XXXXXX").string();
    root_ = mkdtemp(t.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path log() const { return root_ / "calls"; }
  std::map<std::string, std::string> env(const fs::path& bin) const {
    return {{"PATH", bin.string()}, {"FAKE_PM_LOG", log().string()}, {"HOME", (root_ / "home").string()}};
  }
  // Runs the script as the terminal would and expects it to reach the prompt.
  testing::ShellRun run(const std::string& command, std::map<std::string, std::string> environment) {
    auto r = run_sh(terminal_wrapper_script(command), environment, root_);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(kPrompt), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(root_ / "pwned"));
    return r;
  }
  std::vector<FakeCall> calls() const { return read_fake_calls(log()); }

  fs::path root_;
};

TEST(ShQuote, HostileTextsReachTheShellUnchanged) {
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "it's",
                                          "''",
                                          "'\\''",
                                          "\"$HOME\" ${PATH} $((1+1))",
                                          "`id` $(id)",
                                          "back\\slash\\",
                                          "line\nfeed\n",
                                          "\xE2\x80\x98"
                                          "curly\xE2\x80\x99 \xE2\x80\x9C\xE2\x80\x9D",
                                          "-n * ? [a] ~ ! & ; | < > # %",
                                          "bad\xFF\xFEutf8",
                                          kHostile};
  for (const auto& text : texts) {
    auto r = run_sh("printf %s " + sh_quote(text), {{"PATH", "/nonexistent"}});
    EXPECT_EQ(r.status, 0) << text;
    EXPECT_EQ(r.output, text);
  }
  EXPECT_EQ(sh_quote_path(fs::path("/a/b'c")), "'/a/b'\\''c'");
}

TEST(PackageFamily, FromOsRelease) {
  using F = std::optional<PackageFamily>;
  const std::vector<std::pair<std::string, F>> cases = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", PackageFamily::debian},
      {"ID=ubuntu\nID_LIKE=debian\n", PackageFamily::debian},
      {"ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", PackageFamily::debian},
      {"ID=fedora\n", PackageFamily::fedora},
      {"ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", PackageFamily::fedora},
      {"ID=arch\n", PackageFamily::arch},
      {"ID=manjaro\nID_LIKE=arch\n", PackageFamily::arch},
      {"ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", PackageFamily::suse},
      {"ID='sles'\n", PackageFamily::suse},
      // An ID of its own wins over ID_LIKE; unknown words are skipped.
      {"ID_LIKE=\"gentoo  arch\"\nID=nixos\n", PackageFamily::arch},
      {"ID=nixos\n", std::nullopt},
      {"#ID=debian\nNAME=Debian\n", std::nullopt},
      {"ID=debianish\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, family] : cases) EXPECT_EQ(package_family(text), family) << text;
}

struct FamilyCase {
  PackageFamily family;
  std::vector<std::string> manager;  // the package manager's name and its install verb
};
const std::vector<FamilyCase> kFamilies = {
    {PackageFamily::debian, {"apt", "install"}},
    {PackageFamily::fedora, {"dnf", "install"}},
    {PackageFamily::arch, {"pacman", "-S", "--needed"}},
    {PackageFamily::suse, {"zypper", "install"}},
};

TEST_F(Scratch, PackageManagerRunsThroughTheElevationForEachFamily) {
  fs::path bin = root_ / "bin";
  testing::link_fakes(kFakes, bin, {"apt", "dnf", "pacman", "zypper", "sudo", "pkexec"});
  const std::vector<std::pair<ToolName, std::string>> tools = {{ToolName::aria2, "aria2"},
                                                               {ToolName::ffmpeg, "ffmpeg"},
                                                               {ToolName::mediainfo, "mediainfo"},
                                                               {ToolName::python, "python"}};
  for (const auto& [family, manager] : kFamilies) {
    for (Elevation elevation : {Elevation::root, Elevation::sudo, Elevation::pkexec}) {
      for (const auto& [tool, stem] : tools) {
        SCOPED_TRACE(manager[0] + " " + std::string(tool_json_name(tool)) + " elevation " +
                     std::to_string(int(elevation)));
        fs::remove(log());
        auto hint = tool_install_hint(tool, {family, elevation, std::nullopt});
        ASSERT_TRUE(hint.command);
        EXPECT_FALSE(hint.reason);
        run(*hint.command, env(bin));
        auto seen = calls();
        ASSERT_EQ(seen.size(), elevation == Elevation::root ? 1u : 2u);
        const FakeCall& pm = seen.back();
        if (elevation != Elevation::root) {
          EXPECT_EQ(seen[0].name(), elevation == Elevation::sudo ? "sudo" : "pkexec");
          std::vector<std::string> passed = {pm.name()};
          passed.insert(passed.end(), pm.args.begin(), pm.args.end());
          EXPECT_EQ(seen[0].args, passed);
        }
        std::vector<std::string> line = {pm.name()};
        line.insert(line.end(), pm.args.begin(), pm.args.begin() + std::min(pm.args.size(), manager.size() - 1));
        EXPECT_EQ(line, manager);
        ASSERT_GT(pm.args.size(), manager.size() - 1);
        EXPECT_EQ(pm.args[manager.size() - 1].rfind(stem, 0), 0u) << pm.args[manager.size() - 1];
      }
    }
  }
}

TEST_F(Scratch, YtDlpWithPipxOrAfterInstallingIt) {
  fs::path bin = root_ / "bin";
  testing::link_fakes(kFakes, bin, {"apt", "pacman", "sudo", "pipx"});
  // No pipx known: the package manager installs it, then pipx installs yt-dlp for the user.
  for (const auto& [family, manager] : {kFamilies[0], kFamilies[2]}) {
    fs::remove(log());
    auto hint = tool_install_hint(ToolName::yt_dlp, {family, Elevation::sudo, std::nullopt});
    ASSERT_TRUE(hint.command);
    run(*hint.command, env(bin));
    auto seen = calls();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].name(), manager[0]);
    EXPECT_NE(seen[1].args.back().find("pipx"), std::string::npos);
    EXPECT_EQ(seen[2].name(), "pipx");
    EXPECT_EQ(seen[2].args, (std::vector<std::string>{"install", "yt-dlp"}));
  }
  // A pipx found in a hostile folder runs as it is, on any distribution, without root.
  fs::path pipx = root_ / kHostile / "pipx";
  testing::link_fakes(kFakes, pipx.parent_path(), {"pipx"});
  fs::remove(log());
  auto hint = tool_install_hint(ToolName::yt_dlp, {std::nullopt, Elevation::unavailable, pipx});
  ASSERT_TRUE(hint.command);
  run(*hint.command, env(bin));
  auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].program, pipx.string());
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"install", "yt-dlp"}));
}

TEST_F(Scratch, AFailingLineStopsTheScriptAndIsShown) {
  fs::path bin = root_ / "bin";
  testing::link_fakes(kFakes, bin, {"apt", "sudo", "pipx"});
  auto hint = tool_install_hint(ToolName::yt_dlp, {PackageFamily::debian, Elevation::sudo, std::nullopt});
  ASSERT_TRUE(hint.command);
  auto environment = env(bin);
  environment["FAKE_PM_EXIT"] = "100";
  auto r = run(*hint.command, environment);
  EXPECT_NE(r.output.find("Exit code: 100"), std::string::npos) << r.output;
  auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);  // sudo and apt; pipx never ran
  EXPECT_EQ(seen[1].name(), "apt");
}

TEST(InstallHints, ReasonsWhenThereIsNoCommand) {
  const std::string unknown =
      "This Linux distribution is not recognised, so there is no install command for it. Install the tool with the "
      "distribution's package manager.";
  const std::string no_root = "Installing system packages needs sudo or pkexec, and neither was found.";
  const InstallHost nowhere{std::nullopt, Elevation::sudo, std::nullopt};
  const InstallHost locked{PackageFamily::fedora, Elevation::unavailable, std::nullopt};
  for (ToolName tool : {ToolName::aria2, ToolName::ffmpeg, ToolName::mediainfo, ToolName::python, ToolName::yt_dlp}) {
    auto a = tool_install_hint(tool, nowhere);
    EXPECT_FALSE(a.command) << tool_json_name(tool);
    EXPECT_EQ(a.reason, unknown) << tool_json_name(tool);
    auto b = tool_install_hint(tool, locked);
    EXPECT_FALSE(b.command) << tool_json_name(tool);
    EXPECT_EQ(b.reason, no_root) << tool_json_name(tool);
  }
  // BBDown and Deno come from the mirror, ffprobe with FFmpeg: no command and nothing to explain.
  for (ToolName tool : {ToolName::bbdown, ToolName::deno, ToolName::ffprobe}) {
    auto h = tool_install_hint(tool, {PackageFamily::debian, Elevation::root, fs::path("/usr/bin/pipx")});
    EXPECT_FALSE(h.command) << tool_json_name(tool);
    EXPECT_FALSE(h.reason) << tool_json_name(tool);
  }
}

class MusicdlScriptRun : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    hostile_ = root_ / kHostile;
    bin_ = root_ / "bin";
    testing::link_system_tools(bin_, {"mkdir", "cp", "chmod", "ln"});
    testing::link_fakes(kFakes, bin_, {"apt", "sudo"});
    testing::link_fakes(kFakes, hostile_, {"pipx"});
    testing::link_fakes(kFakes, hostile_, {"python3"}, "python3");
  }
  fs::path python() const { return hostile_ / "python3"; }
  fs::path pipx() const { return hostile_ / "pipx"; }
  fs::path hostile_, bin_;
};

TEST_F(MusicdlScriptRun, PipxInstallAndRepair) {
  run(musicdl_install_script({.python = python(), .pipx = pipx()}), env(bin_));
  auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].program, pipx().string());
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"install", "musicdl", "--python", python().string()}));
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"ensurepath"}));

  // Repair, launcher in a bin folder of its own: pipx's home and bin folder of that installation.
  const fs::path home = hostile_ / "pipx home";
  const std::string name = "music'dl \"$x\"";
  fs::remove(log());
  run(musicdl_install_script({.python = python(),
                              .pipx = pipx(),
                              .environment = home / "venvs" / name,
                              .resolved = hostile_ / "bin" / "musicdl"}),
      env(bin_));
  seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"reinstall", name, "--python", python().string()}));
  EXPECT_EQ(seen[0].pipx_home, home.string());
  EXPECT_EQ(seen[0].pipx_bin_dir, (hostile_ / "bin").string());
  EXPECT_EQ(seen[1].pipx_home, home.string());

  // Launcher inside the environment: only the pipx home.
  fs::remove(log());
  run(musicdl_install_script({.python = python(),
                              .pipx = pipx(),
                              .environment = home / "venvs" / name,
                              .resolved = home / "venvs" / name / "bin" / "musicdl"}),
      env(bin_));
  seen = calls();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].pipx_home, home.string());
  EXPECT_EQ(seen[0].pipx_bin_dir, "");
}

TEST_F(MusicdlScriptRun, VenvWhereThereIsNoPipx) {
  // A fresh install: a venv of its own, its launcher linked into ~/.local/bin.
  auto environment = env(bin_);
  environment["HOME"] = (hostile_ / "home").string();
  run(musicdl_install_script({.python = python()}), environment);
  const fs::path venv = hostile_ / "home/.local/share/musicdl-venv";
  auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].program, python().string());
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"-m", "venv", venv.string()}));
  EXPECT_EQ(seen[1].program, (venv / "bin/python").string());
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"-m", "pip", "install", "musicdl"}));
  EXPECT_EQ(fs::read_symlink(hostile_ / "home/.local/bin/musicdl"), venv / "bin/musicdl");

  // XDG_DATA_HOME moves the venv.
  fs::remove(log());
  environment["XDG_DATA_HOME"] = (hostile_ / "data").string();
  run(musicdl_install_script({.python = python()}), environment);
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls()[0].args.back(), (hostile_ / "data/musicdl-venv").string());

  // Repair: the environment is made afresh and the launcher outside it pointed at it again.
  fs::remove(log());
  const fs::path env_folder = hostile_ / "pipx home/venvs/musicdl";
  const fs::path launcher = hostile_ / "links/musicdl";
  fs::create_directories(launcher.parent_path());
  run(musicdl_install_script({.python = python(), .environment = env_folder, .resolved = launcher}), environment);
  seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].args, (std::vector<std::string>{"-m", "venv", "--clear", env_folder.string()}));
  EXPECT_EQ(seen[1].program, (env_folder / "bin/python").string());
  EXPECT_EQ(fs::read_symlink(launcher), env_folder / "bin/musicdl");
}

TEST_F(MusicdlScriptRun, PythonInstalledFirstWhenNoneWasFound) {
  // The package manager installs Python; the python3 it leaves on the search path is used.
  testing::link_fakes(kFakes, bin_, {"python3"}, "python3");
  auto setup = package_manager_command(PackageFamily::debian, Elevation::sudo, {"python3", "python3-venv"});
  run(musicdl_install_script({.python_setup = setup, .pipx = pipx()}), env(bin_));
  auto seen = calls();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].name(), "sudo");
  EXPECT_EQ(seen[1].args, (std::vector<std::string>{"install", "python3", "python3-venv"}));
  EXPECT_EQ(seen[2].args, (std::vector<std::string>{"install", "musicdl", "--python", (bin_ / "python3").string()}));
}

TEST_F(Scratch, TerminalChoice) {
  const std::vector<std::string> command = {"/bin/sh", "-c", "true"};
  auto program = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, fs::perms::owner_all);
  };
  fs::path a = root_ / "a", b = root_ / "b";
  // x-terminal-emulator first, with the "-e" every one of them takes.
  program(a / "x-terminal-emulator");
  program(a / "xterm");
  auto chosen = platform::choose_terminal(command, a.string(), "xterm");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->program, (a / "x-terminal-emulator").string());
  EXPECT_EQ(chosen->args, (std::vector<std::string>{"-e", "/bin/sh", "-c", "true"}));
  // Linked to gnome-terminal's wrapper: gnome-terminal itself, told to wait for the command.
  program(b / "gnome-terminal.wrapper");
  program(b / "gnome-terminal");
  fs::create_symlink(b / "gnome-terminal.wrapper", b / "x-terminal-emulator");
  chosen = platform::choose_terminal(command, b.string(), std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->program, (b / "gnome-terminal").string());
  EXPECT_EQ(chosen->args, (std::vector<std::string>{"--wait", "--", "/bin/sh", "-c", "true"}));
  fs::remove(b / "x-terminal-emulator");
  // $TERMINAL next, by name or path, then the common terminals in their order.
  program(b / "kitty");
  program(b / "konsole");
  chosen = platform::choose_terminal(command, b.string(), "kitty");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->args, command);
  chosen = platform::choose_terminal(command, "/nonexistent", (b / "konsole").string());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->args, (std::vector<std::string>{"--separate", "-e", "/bin/sh", "-c", "true"}));
  chosen = platform::choose_terminal(command, b.string(), "absent-terminal");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->program, (b / "gnome-terminal").string());
  // Not executable, relative entries and nothing at all: no terminal.
  fs::path c = root_ / "c";
  fs::create_directories(c);
  std::ofstream(c / "xterm") << "";
  EXPECT_FALSE(platform::choose_terminal(command, c.string() + "::relative", std::nullopt));
  EXPECT_EQ(platform::terminal_arguments("xfce4-terminal", {"x"}),
            (std::vector<std::string>{"--disable-server", "-x", "x"}));
}

}  // namespace
}  // namespace tessary::deps
