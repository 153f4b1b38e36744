// The files that carry an aria2c run's secrets instead of its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/util/fs.hpp"
#include "features/aria2/job.hpp"

namespace tessary::aria2 {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The mask drops the file type bits that st_mode also carries, so a regular file and a folder can
// both be compared with plain permissions such as 0600 and 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Options move whether the value is a separate argument or follows "=", and lose their leading
// dashes in the file. --conf-path takes the place of --no-conf=true, since aria2c would not read a
// configuration file with that option present. The source moves to its own file and --input-file
// goes in front of "--", because anything behind it would be taken as an address.
TEST(Aria2OptionFiles, SecretOptionsAndSourceMoveIntoPrivateFiles) {
  auto folder = util::make_private_temp_dir();
  ASSERT_TRUE(folder);
  const Args argv = {
      "--continue=true",       "--no-conf=true",      "--all-proxy", "u:p@h:1", "--header", "Cookie: a=b",
      "--header=X-Api-Key: k", "--http-passwd=pw\nx", "--split",     "1",       "--",       "http://u:p@h/f?token=t"};
  ASSERT_TRUE(aria2_args_hold_secrets(argv));
  const Args out = move_aria2_secrets_to_files(argv, *folder, "aria2c");
  const std::string conf = (*folder / "aria2c.conf").string(), uris = (*folder / "aria2c.uris").string();
  // A value with a line break cannot go into the file and stays where it was.
  EXPECT_EQ(out, (Args{"--continue=true", "--conf-path=" + conf, "--http-passwd=pw\nx", "--split", "1",
                       "--input-file=" + uris, "--"}));
  EXPECT_EQ(util::read_file(conf).value_or("<unread>"), "all-proxy=u:p@h:1\nheader=Cookie: a=b\nheader=X-Api-Key: k\n");
  EXPECT_EQ(util::read_file(uris).value_or("<unread>"), "http://u:p@h/f?token=t\n");
  EXPECT_EQ(mode_of(*folder), 0700u);
  EXPECT_EQ(mode_of(conf), 0600u);
  EXPECT_EQ(mode_of(uris), 0600u);
  fs::remove_all(*folder);
}

// What moves is decided by the value as well as the option: token=t1 inside the user agent is
// enough, though user agents normally stay. Blanks within an address are fine, since the file
// holds one address per line.
TEST(Aria2OptionFiles, AnyFormOptionWithAMaskedValueAndAnAddressWithBlanksMove) {
  auto folder = util::make_private_temp_dir();
  ASSERT_TRUE(folder);
  const Args argv = {"--no-conf=true", "--user-agent", "app token=t1", "--split=2",
                     "--header",       "DPoP: d1",     "--",           "http://h/my file.bin?sig=s1"};
  ASSERT_TRUE(aria2_args_hold_secrets(argv));
  const Args out = move_aria2_secrets_to_files(argv, *folder, "aria2c");
  const std::string conf = (*folder / "aria2c.conf").string(), uris = (*folder / "aria2c.uris").string();
  EXPECT_EQ(out, (Args{"--conf-path=" + conf, "--split=2", "--input-file=" + uris, "--"}));
  EXPECT_EQ(util::read_file(conf).value_or("<unread>"), "user-agent=app token=t1\nheader=DPoP: d1\n");
  EXPECT_EQ(util::read_file(uris).value_or("<unread>"), "http://h/my file.bin?sig=s1\n");
  fs::remove_all(*folder);
  // An ordinary user agent stays; a source a line of the file would change stays too.
  EXPECT_FALSE(aria2_args_hold_secrets({"--user-agent", "Mozilla/5.0 (X11)", "--", "https://h/f"}));
  EXPECT_EQ(move_aria2_secrets_to_files({"--", " http://h/f?sig=s2"}, "/nonexistent", "aria2c"),
            (Args{"--", " http://h/f?sig=s2"}));
}

// Without a login, a secret header or a masked query value there is nothing to hide.
// --no-conf=true must then stay, as no configuration file takes its place.
TEST(Aria2OptionFiles, NothingToMoveLeavesTheList) {
  const Args argv = {"--continue=true", "--no-conf=true", "--split", "1", "--", "https://h/f.iso"};
  EXPECT_FALSE(aria2_args_hold_secrets(argv));
  EXPECT_EQ(move_aria2_secrets_to_files(argv, "/nonexistent", "aria2c"), argv);
}

// Moving is all or nothing. If the files cannot be written, the caller gets the full original list
// back, --no-conf=true included, and never one that points to a file that does not exist.
TEST(Aria2OptionFiles, UnwritableFolderLeavesTheList) {
  const Args argv = {"--no-conf=true", "--all-proxy=u:p@h:1", "--", "http://u:p@h/f"};
  EXPECT_EQ(move_aria2_secrets_to_files(argv, "/nonexistent/folder", "aria2c"), argv);
}

}  // namespace
}  // namespace tessary::aria2
