// The yt-dlp configuration file that carries a run's arguments when they hold secrets: read back
// by the same reader yt-dlp uses (Python's shlex with comments), private to the user, and the
// command line left with nothing to hide.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/util/fs.hpp"
#include "features/network/commands.hpp"

namespace tessary::network {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// What Python's shlex.split(text, comments=True) makes of a file, as yt-dlp reads it.
Args shlex_split(const fs::path& file) {
  const std::string cmd =
      "python3 -c 'import json,shlex,sys; print(json.dumps(shlex.split(open(sys.argv[1], "
      "encoding=\"utf-8\").read(), comments=True)))' '" +
      file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  Args args;
  const json::Value parsed = json::parse(out);
  for (const auto& v : parsed.as_array()) args.push_back(v.as_string());
  return args;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(YtdlpOptionFile, CarriesEveryArgumentBeforeTheEndOfOptions) {
  if (std::system("python3 -c '' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const Args argv = {
      "--proxy", "socks5://u:p w@h:1",    "-o", "%(title)s #1.%(ext)s",        "--add-header", "Cookie:a=\"b\"; it's",
      "-p",      "back\\slash\nnew line", "",   "https://v.example/a?token=t", "--",           "-odd"};
  auto moved = move_ytdlp_args_to_config(argv);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->argv.size(), 4u);
  EXPECT_EQ(moved->argv[0], "--config-locations");
  EXPECT_EQ(Args(moved->argv.begin() + 2, moved->argv.end()), (Args{"--", "-odd"}));
  const fs::path file = moved->argv[1];
  EXPECT_EQ(file.parent_path(), moved->folder);
  EXPECT_EQ(shlex_split(file), Args(argv.begin(), argv.begin() + 10));
  EXPECT_EQ(mode_of(moved->folder), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(moved->hidden, (Args{"socks5://u:p w@h:1", "a=\"b\"; it's", "back\\slash\nnew line"}));
  fs::remove_all(moved->folder);
}

// What yt-dlp makes of a batch file (its read_batch_urls): each line without a byte-order mark,
// stripped, skipped when empty or begun with "#", ";" or "]", cut at a blank followed by "#".
Args batch_urls(const fs::path& file) {
  const std::string cmd =
      "python3 -c 'import json,re,sys\n"
      "def fix(u):\n"
      "    u = u.lstrip(\"\\ufeff\").lstrip()\n"
      "    return False if not u or u.startswith((\"#\", \";\", \"]\")) else re.split(r\"\\s#\", u, 1)[0].rstrip()\n"
      "print(json.dumps([u for u in map(fix, open(sys.argv[1], encoding=\"utf-8\", errors=\"ignore\")) if u]))' '" +
      file.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  Args urls;
  const json::Value parsed = json::parse(out);
  for (const auto& v : parsed.as_array()) urls.push_back(v.as_string());
  return urls;
}

TEST(YtdlpOptionFile, AddressesWithSecretsAfterTheEndOfOptionsGoIntoABatchFile) {
  if (std::system("python3 -c '' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const Args argv = {
      "-f",  "best", "--", "https://ann:pw@v.example/a?x=1", "//u2:p2@h.example/v.mp4", "  https://v.example/plain  ",
      "-odd"};
  auto moved = move_ytdlp_args_to_config(argv);
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->argv.size(), 4u);
  EXPECT_EQ(moved->argv[0], "--config-locations");
  EXPECT_EQ(moved->argv[2], "--batch-file");
  EXPECT_EQ(shlex_split(moved->argv[1]), (Args{"-f", "best"}));
  const fs::path batch = moved->argv[3];
  EXPECT_EQ(batch.parent_path(), moved->folder);
  EXPECT_EQ(mode_of(batch), 0600u);
  // yt-dlp strips an address given on its command line the same way.
  EXPECT_EQ(batch_urls(batch),
            (Args{"https://ann:pw@v.example/a?x=1", "//u2:p2@h.example/v.mp4", "https://v.example/plain", "-odd"}));
  EXPECT_EQ(moved->hidden, (Args{"ann:pw", "u2:p2"}));
  fs::remove_all(moved->folder);
}

TEST(YtdlpOptionFile, AddressesWithSecretsThatNoBatchFileCarriesAreRefused) {
  struct Case {
    Args argv;
    bool refused;
  } cases[] = {
      {{"--", "https://u:p@h/a\nhttps://h/b"}, true},
      {{"--", "#https://u:p@h/"}, true},
      {{"--", " ;https://u:p@h/"}, true},
      {{"--", "https://u:p@h/a #b"}, true},
      {{"--", "https://u:p@h/", ""}, true},
      {{"-a", "list.txt", "--", "https://u:p@h/"}, true},
      {{"--batch-file=list.txt", "--", "https://u:p@h/"}, true},
      {{"--batch", "list.txt", "--", "https://u:p@h/"}, true},
      {{"-ia", "list.txt", "--", "https://u:p@h/"}, true},
      {{"--", "https://u:p@h/a#b", " https://h/c "}, false},
      {{"--", "#not-a-secret", ""}, false},
      {{"-a", "list.txt", "--", "https://h/x"}, false},
      {{"-a", "list.txt", "https://u:p@h/x"}, false},
      {{"--", "--batch-file", "https://u:p@h/"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.argv) shown += "[" + a + "]";
    EXPECT_EQ(!check_ytdlp_addresses(c.argv), c.refused) << shown;
  }
}

TEST(YtdlpOptionFile, NothingToHideStaysOnTheCommandLine) {
  EXPECT_FALSE(move_ytdlp_args_to_config({"-f", "best", "https://v.example/a"}));
}

}  // namespace
}  // namespace tessary::network
