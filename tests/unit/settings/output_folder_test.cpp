#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "support/result.hpp"
#include "core/i18n/locale.hpp"
#include "core/settings/output_folder.hpp"

namespace tessary::settings {
namespace {

namespace fs = std::filesystem;

// A home of its own: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME inside a temporary folder, the
// process's values put back afterwards.
class OutputFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessary-output-folder-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    i18n::set_message_locale("en");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    i18n::set_message_locale("en");
    fs::remove_all(root_);
  }
  fs::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(OutputFolder, MadeOrTheReasonWithTheFolder) {
  const fs::path file = root_ / "a-file";
  std::ofstream(file) << "x";
  const std::string long_name(300, 'n');
  const struct {
    fs::path folder;
    std::optional<std::string> failure;
  } cases[] = {
      {root_, std::nullopt},
      {root_ / "new/deep", std::nullopt},
      {file / "sub",
       "Cannot create the folder " + (file / "sub").string() + ": " + file.string() + " is a file, not a folder"},
      {file, "Cannot create the folder " + file.string() + ": " + file.string() + " is a file, not a folder"},
      {root_ / long_name,
       "Cannot create the folder " + (root_ / long_name).string() + ": the name is too long (os error 36)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::failure_text(make_output_dir(c.folder)), c.failure) << c.folder;
    if (!c.failure) {
      EXPECT_TRUE(fs::is_directory(c.folder)) << c.folder;
    }
  }
  i18n::set_message_locale("zh-CN");
  EXPECT_EQ(testing::failure_text(make_output_dir(file / "sub")),
            "无法创建文件夹 " + (file / "sub").string() + "：" + file.string() + " 是文件而不是文件夹");
  EXPECT_EQ(testing::failure_text(make_output_dir(root_ / long_name)),
            "无法创建文件夹 " + (root_ / long_name).string() + "：名称过长 (os error 36)");
}

TEST_F(OutputFolder, BlankMeansTheSettingsFolderElseDownloadsTessary) {
  EXPECT_EQ(user_output_dir(), (root_ / "Downloads/Tessary").string());
  // the Downloads folder the desktop names
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(user_output_dir(), (root_ / "Fetched/Tessary").string());
  // the settings' folder wins; a blank one does not count
  fs::create_directories(root_ / "data/org.corvel.tessary");
  std::ofstream(root_ / "data/org.corvel.tessary/settings.json") << R"({"defaultOutputDirectory": " /srv/media "})";
  EXPECT_EQ(user_output_dir(), "/srv/media");
  std::ofstream(root_ / "data/org.corvel.tessary/settings.json") << R"({"defaultOutputDirectory": "  "})";
  EXPECT_EQ(user_output_dir(), (root_ / "Fetched/Tessary").string());
}

}  // namespace
}  // namespace tessary::settings
