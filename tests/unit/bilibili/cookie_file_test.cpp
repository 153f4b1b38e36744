#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/i18n/locale.hpp"
#include "base/util/fs.hpp"
#include "features/bilibili/cookie_file.hpp"

namespace tessary::bilibili {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "tessary-bili-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The failure's text, or "(done)".
std::string text_of(const util::Result<>& r) { return r ? "(done)" : r.error(); }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class BbdownCookieFile : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_message_locale("en"); }
  TempFolder dir;
  fs::path file() const { return dir.path() / "BBDown.data"; }
};

TEST_F(BbdownCookieFile, CookieLines) {
  struct Case {
    CookieMap cookies;
    std::string line;
  };
  const Case cases[] = {
      {{{"DedeUserID", "7"}, {"other", "x"}}, "DedeUserID=7"},
      {{{"buvid4", "g"},
        {"buvid3", "f"},
        {"sid", "e"},
        {"DedeUserID__ckMd5", "d"},
        {"DedeUserID", "c"},
        {"bili_jct", "b"},
        {"SESSDATA", "a"}},
       "SESSDATA=a;bili_jct=b;DedeUserID=c;DedeUserID__ckMd5=d;sid=e;buvid3=f;buvid4=g"},
      {{{"SESSDATA", "a,b,,c"}, {"bili_jct", "x;y= z"}}, "SESSDATA=a%2Cb%2C%2Cc;bili_jct=x;y= z"},
      {{{"SESSDATA", ""}, {"sid", "s"}}, "SESSDATA=;sid=s"},
      {{{"sessdata", "a"}, {"", "b"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(build_cookie_string(c.cookies), c.line);
  EXPECT_EQ(known_cookie_pairs({{"sid", "1,2"}, {"SESSDATA", "s"}}),
            (std::vector<std::string>{"SESSDATA=s", "sid=1%2C2"}));
}

TEST_F(BbdownCookieFile, WritesExactBytesPrivatelyAndReplaces) {
  write(file(), "old content\n");
  ::chmod(file().c_str(), 0644);
  ASSERT_EQ(text_of(write_bbdown_data(file(), "SESSDATA=a%2Cb;bili_jct=c;DedeUserID=1")), "(done)");
  EXPECT_EQ(util::read_file(file()).value_or("<unread>"), "SESSDATA=a%2Cb;bili_jct=c;DedeUserID=1");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"BBDown.data"}));

  ASSERT_EQ(text_of(write_bbdown_data(file(), "")), "(done)");
  EXPECT_EQ(util::read_file(file()).value_or("<unread>"), "");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"BBDown.data"}));
}

TEST_F(BbdownCookieFile, FailedWritesLeaveNoTemporaryAndTheTargetAlone) {
  // No folder: the temporary cannot be created.
  EXPECT_EQ(text_of(write_bbdown_data(dir.path() / "missing" / "BBDown.data", "SESSDATA=a")),
            "Failed to write login data: No such file or directory (os error 2)");

  // A folder in the target's place: the rename fails and the temporary is removed.
  fs::create_directories(file() / "inside");
  EXPECT_EQ(text_of(write_bbdown_data(file(), "SESSDATA=a")),
            "Failed to save complete BBDown.data: Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"BBDown.data"}));
  EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

TEST_F(BbdownCookieFile, ReadingBack) {
  struct Case {
    std::string bytes;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"SESSDATA=a;bili_jct=b;DedeUserID=1", "SESSDATA=a;bili_jct=b;DedeUserID=1"},
      {"SESSDATA=a; bili_jct=b; DedeUserID=1;\r\n", "SESSDATA=a; bili_jct=b; DedeUserID=1;"},
      {" \tSESSDATA=a%2Cz;x=y;bili_jct=b;DedeUserID=1\n", "SESSDATA=a%2Cz;x=y;bili_jct=b;DedeUserID=1"},
      {"SESSDATA=;bili_jct=b;DedeUserID=1", std::nullopt},
      {"bili_jct=b;DedeUserID=1", std::nullopt},
      {"SESSDATA=a;bili_jct=b;DedeUserID=", std::nullopt},
      {"SESSDATA=;bili_jct=b;DedeUserID=1;SESSDATA=later", "SESSDATA=;bili_jct=b;DedeUserID=1;SESSDATA=later"},
      {"SESSDATA=a;bili_jct=b;DedeUserID=1;SESSDATA=", std::nullopt},
      {"\xEF\xBB\xBFSESSDATA=a;bili_jct=b;DedeUserID=1", std::nullopt},
      {"\xEF\xBB\xBFsid=s;SESSDATA=a;bili_jct=b;DedeUserID=1", "\xEF\xBB\xBFsid=s;SESSDATA=a;bili_jct=b;DedeUserID=1"},
      {"SESSDATA=\xff;bili_jct=b;DedeUserID=1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write(file(), c.bytes);
    EXPECT_EQ(read_bbdown_cookie(file()), c.line) << c.bytes;
  }
  fs::remove(file());
  EXPECT_EQ(read_bbdown_cookie(file()), std::nullopt);
  EXPECT_EQ(read_bbdown_cookie(dir.path() / "none" / "BBDown.data"), std::nullopt);
  fs::create_directory(file());
  EXPECT_EQ(read_bbdown_cookie(file()), std::nullopt);
}

TEST_F(BbdownCookieFile, ParsingPairs) {
  EXPECT_EQ(parse_cookie_text(" a = 1 ;;b=x=y;novalue;=e; a=2"), (CookieMap{{"a", "2"}, {"b", "x=y"}, {"", "e"}}));
  EXPECT_TRUE(has_required_cookies({{"SESSDATA", "s"}, {"bili_jct", "j"}, {"DedeUserID", "1"}}));
  EXPECT_FALSE(has_required_cookies({{"SESSDATA", "s"}, {"bili_jct", "j"}, {"DedeUserID", ""}}));
  EXPECT_FALSE(has_required_cookies({}));
}

TEST_F(BbdownCookieFile, Deleting) {
  write(file(), "SESSDATA=a");
  EXPECT_EQ(text_of(delete_bbdown_data(dir.path())), "(done)");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(text_of(delete_bbdown_data(dir.path())), "(done)");
  EXPECT_EQ(text_of(delete_bbdown_data(dir.path() / "gone")), "(done)");
  fs::create_directories(file() / "x");
  EXPECT_EQ(text_of(delete_bbdown_data(dir.path())), "Failed to clear BBDown login data: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(BbdownCookieFile, BbdownDirectoryFollowsLinks) {
  fs::create_directories(dir.path() / "real");
  write(dir.path() / "real" / "BBDown", "#!/bin/sh\n");
  fs::create_directories(dir.path() / "bin");
  fs::create_symlink(dir.path() / "real" / "BBDown", dir.path() / "bin" / "BBDown");
  auto linked = bbdown_directory(dir.path() / "bin" / "BBDown");
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_EQ(*linked, fs::canonical(dir.path() / "real"));
  EXPECT_EQ(bbdown_directory("/nowhere/BBDown").value(), fs::path("/nowhere"));
  for (fs::path p : {fs::path("/"), fs::path(""), fs::path("BBDown")})
    EXPECT_EQ(bbdown_directory(p).error(), "Unable to determine the BBDown directory") << p;
}

TEST_F(BbdownCookieFile, SafeTextAndIds) {
  EXPECT_TRUE(is_safe_cookie_text("SESSDATA=a%2C; b=\tc"));
  EXPECT_FALSE(is_safe_cookie_text("a\r\nX-Injected: 1"));
  EXPECT_FALSE(is_safe_cookie_text(std::string("a\0b", 3)));
  EXPECT_FALSE(is_safe_cookie_text("a\x7f"));
  auto id = new_uuid_v4();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(id, new_uuid_v4());
}

}  // namespace
}  // namespace tessary::bilibili
