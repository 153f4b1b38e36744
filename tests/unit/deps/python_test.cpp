#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/deps/python.hpp"

namespace tessary::deps {
namespace {

namespace fs = std::filesystem;

TEST(Launcher, ScriptForm) {
  using O = std::optional<std::string>;
  const std::vector<std::pair<std::string, O>> cases = {
      {"#!/root/.local/share/pipx/venvs/musicdl/bin/python\nimport re\n",
       "/root/.local/share/pipx/venvs/musicdl/bin/python"},
      {"#! /opt/venv/bin/python3 -E\nimport re\n", "/opt/venv/bin/python3"},
      {"#!/opt/venv/bin/python3.11\r\n", "/opt/venv/bin/python3.11"},
      {"#!/opt/venv/bin/python3.11", "/opt/venv/bin/python3.11"},
      {"#!/usr/bin/env python3\n", std::nullopt},
      {"#!bin/python\n", std::nullopt},
      {"#!/opt/venv/bin/pythonw\n", std::nullopt},
      {"#!/opt/venv/bin/python3.x\n", std::nullopt},
      {"# not a shebang\n#!/opt/python\n", std::nullopt},
      {"\x7F"
       "ELF",
       std::nullopt},
  };
  for (const auto& [bytes, interpreter] : cases) EXPECT_EQ(script_launcher_interpreter(bytes), interpreter) << bytes;
}

class PipxLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tessary-pipx-XXXXXX").string();
    root_ = mkdtemp(t.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  // <root>/<venvs>/musicdl with its interpreter, metadata and launcher; returns the launcher.
  fs::path make(const std::string& venvs, const std::string& package, bool interpreter = true) {
    fs::path env = root_ / venvs / "musicdl";
    fs::create_directories(env / "bin");
    if (interpreter) std::ofstream(env / "bin/python") << "";
    std::ofstream(env / "pipx_metadata.json") << R"({"main_package":{"package":")" + package + R"("}})";
    fs::path launcher = env / "bin/musicdl";
    std::ofstream(launcher) << "#!" + (env / "bin/python").string() + "\nimport sys\n";
    return launcher;
  }
  fs::path root_;
};

TEST_F(PipxLayout, EnvironmentFolder) {
  fs::path launcher = make("venvs", "musicdl");
  EXPECT_EQ(pipx_package_name(launcher), root_ / "venvs/musicdl");
  auto interpreter = musicdl_interpreter(launcher);
  ASSERT_TRUE(interpreter.ok()) << interpreter.error();
  EXPECT_EQ(*interpreter, root_ / "venvs/musicdl/bin/python");
  // Through a link elsewhere (as in ~/.local/bin).
  fs::create_symlink(launcher, root_ / "musicdl-link");
  EXPECT_EQ(pipx_package_name(root_ / "musicdl-link"), root_ / "venvs/musicdl");
}

TEST_F(PipxLayout, NotAPipxEnvironment) {
  EXPECT_EQ(pipx_package_name(make("Venvs", "musicdl")), std::nullopt);
  EXPECT_EQ(pipx_package_name(make("other/venvs", "something-else")), std::nullopt);
}

TEST_F(PipxLayout, InterpreterMessages) {
  fs::path launcher = make("venvs", "musicdl", false);
  auto missing = musicdl_interpreter(launcher);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "The Python interpreter referenced by the musicdl launcher does not exist.");
  // The launcher interpreter itself is still named.
  EXPECT_TRUE(launcher_interpreter(launcher).ok());

  std::ofstream(root_ / "text") << "#!/usr/bin/env python3\nprint(1)\n";
  EXPECT_EQ(musicdl_interpreter(root_ / "text").error(),
            "Cannot identify the Python interpreter from the musicdl launcher. Check its original installation.");
  EXPECT_EQ(musicdl_interpreter(root_ / "absent").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessary::deps
