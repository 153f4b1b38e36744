/*
 * Checks which files a folder walk and a list of given inputs yield, and how failures are
 * reported. scan_media_folder walks a single folder, while media_scan_inputs accepts files and
 * folders together, sorts and deduplicates them and applies the subtitle rules its flag selects.
 * Most cases build real files in a temporary folder. The mount loop case needs a mount namespace,
 * so it starts this test program again as a child with one environment variable set and reads the
 * result from the child's output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>

#include "core/i18n/locale.hpp"
#include "features/media/scan.hpp"

// POSIX leaves it to the program to declare this variable. The loop test copies it to hand its
// environment on to the child.
extern char** environ;

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

class MediaScan : public ::testing::Test {
 protected:
  fs::path root;
  void SetUp() override {
    i18n::set_message_locale("en");
    root = fs::temp_directory_path() / ("tessary-scan-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  // Owner rights are restored before deletion, because a folder without them cannot be emptied.
  // The error_code overloads keep a failed cleanup from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
  std::string touch(const std::string& rel) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
  // Only builds the path text, so it can also name files that must not exist.
  std::string s(const std::string& rel) { return (root / rel).string(); }
};

// Media extensions are expected in lower case and without a dot, so "MP4" is refused here; the
// subtitle check ignores case.
TEST_F(MediaScan, ExtensionsTable) {
  for (const char* e : {"mp4", "dvr-ms", "264", "mjpeg", "shn", "s3m", "webvtt", "lrc", "xm"})
    EXPECT_TRUE(is_media_extension(e)) << e;
  for (const char* e : {"gz", "MP4", "", "part", "txt", "jpg", "png"}) EXPECT_FALSE(is_media_extension(e)) << e;
  EXPECT_TRUE(is_subtitle_extension("SRT"));
  EXPECT_TRUE(is_subtitle_extension("WebVTT"));
  EXPECT_FALSE(is_subtitle_extension("mp4"));
  // No value means the name has no extension, while an empty string means it ends in a dot. A dot
  // in a folder name does not count, and a name that is not valid UTF-8 has no extension despite
  // its ".mp4".
  EXPECT_EQ(file_extension("/a/.profile"), std::nullopt);
  EXPECT_EQ(file_extension("/a.b/c"), std::nullopt);
  EXPECT_EQ(file_extension("/a/b."), "");
  EXPECT_EQ(file_extension("x.tar.gz"), "gz");
  EXPECT_EQ(file_extension("bad\xff.mp4"), std::nullopt);
}

// Covers what a walk leaves out: hidden files, everything below a hidden folder, and names whose
// last extension is not a media one, such as clip.mp4.part. Links are not followed, otherwise
// real.mkv would show up again through link.mkv and linkdir.
TEST_F(MediaScan, FolderWalk) {
  touch("Clip.MP4");
  touch("clip.mp4.part");
  touch("notes.txt");
  touch("song.FLAC");
  touch(".cache/inside.mp4");
  touch("._clip.mp4");
  touch(".mp4");
  touch("sub/deeper/x.dvr-ms");
  touch("sub/y.264");
  touch("sub/z.gz");
  touch("sub/a.ass");
  touch("target/real.mkv");
  fs::create_symlink(root / "target/real.mkv", root / "link.mkv");
  fs::create_directory_symlink(root / "target", root / "linkdir");
  auto r = scan_media_folder(root.string());
  ASSERT_TRUE(r) << r.error();
  // A directory listing comes in no fixed order, so the result is sorted before it is compared.
  std::sort(r->begin(), r->end());
  EXPECT_EQ(*r, (Paths{s("Clip.MP4"), s("song.FLAC"), s("sub/a.ass"), s("sub/deeper/x.dvr-ms"), s("sub/y.264"),
                       s("target/real.mkv")}));
  // A trailing separator is not doubled.
  auto slash = scan_media_folder(root.string() + "/sub/");
  ASSERT_TRUE(slash) << slash.error();
  std::sort(slash->begin(), slash->end());
  EXPECT_EQ(*slash, (Paths{s("sub/a.ass"), s("sub/deeper/x.dvr-ms"), s("sub/y.264")}));
}

TEST_F(MediaScan, InputsSortedUniqueWithSubtitleRules) {
  touch("f/a.mkv");
  touch("f/a.ass");
  const std::string b = touch("B.mp4");
  const std::string a = touch("a.mp4");
  const std::string readme = touch("readme.txt");
  const std::string srt = touch("movie.SRT");

  EXPECT_EQ(media_scan_inputs({}, false).value(), Paths{});
  // Duplicates go, whether given twice or also found through the folder. f/a.ass is dropped
  // silently because the walk found it, while readme.txt stays because it was named directly. 'B'
  // (0x42) sorts before 'a' (0x61), so B.mp4 comes first.
  auto r = media_scan_inputs({s("f"), a, b, readme, a, s("f/a.mkv")}, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Paths{b, a, s("f/a.mkv"), readme}));
  r = media_scan_inputs({s("f")}, true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Paths{s("f/a.ass"), s("f/a.mkv")}));

  // A subtitle named directly is refused rather than dropped, and the refusal covers the valid
  // a.mp4 beside it too.
  auto hint = media_scan_inputs({a, srt}, false);
  ASSERT_FALSE(hint);
  EXPECT_EQ(
      hint.error(),
      "Please convert subtitle files to SRT in \"PR Smart Compat\", or handle them in \"Remux & Stream Extract\".");
  EXPECT_EQ(media_scan_inputs({srt}, true).value(), Paths{srt});

  // A link given directly is followed; the same file written another way stays twice.
  fs::create_symlink(root / "a.mp4", root / "given-link.mp4");
  // Repeats are found by exact text here, unlike expand_pr_inputs, which compares components. The
  // link, the "//" spelling and the plain path therefore count as three.
  r = media_scan_inputs({s("given-link.mp4"), root.string() + "//a.mp4", a}, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 3u);
}

TEST_F(MediaScan, FailuresEndTheWholeScan) {
  const std::string a = touch("a.mp4");
  const std::string b = touch("b.mp4");
  auto r = media_scan_inputs({a, b, s("missing.mp4")}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Input does not exist: " + s("missing.mp4"));
  i18n::set_message_locale("zh-CN");
  // The input is not trimmed: the blank after the colon in the expected text is the leading blank
  // of the path itself.
  EXPECT_EQ(media_scan_inputs({" " + a}, false).error(), "输入不存在： " + a);
  i18n::set_message_locale("en");

  // A dangling link given directly does not exist.
  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_EQ(media_scan_inputs({s("dangling")}, false).error(), "Input does not exist: " + s("dangling"));

  // A folder that cannot be listed (not a folder at walk time: a file in the way of a path
  // component) fails with the folder's own path.
  touch("deep/x/y.mp4");
  auto unreadable = scan_media_folder(s("a.mp4") + "/sub");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Failed to read media directory " + s("a.mp4") + "/sub: Not a directory (os error 20)");
}

TEST_F(MediaScan, UnreadableSubFolderNamesIt) {
  // A chain of folders deeper than a path can name: the first one past the limit cannot be
  // listed (this holds for root too, unlike a permission).
  touch("top/a.mp4");
  // Each level is made relative to the descriptor of its parent, since a full path would soon be
  // too long for mkdir itself.
  int fd = ::open(s("top").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  std::string path = s("top");
  std::string failing;
  // Thirty levels of 201 bytes each, separator included, add 6030 bytes, enough to pass the limit
  // whatever the length of the temporary folder's path.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    path += "/" + name;
    // Linux allows 4096 bytes for a path including the closing null, so 4096 characters are
    // already too many. With a 60-byte start, level 20 reaches 4080 and still fits; level 21, at
    // 4281, is the one expected in the message.
    if (failing.empty() && path.size() >= 4096) failing = path;
  }
  ::close(fd);
  auto r = media_scan_inputs({s("top")}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read media directory " + failing + ": File name too long (os error 36)");
  // rm works its way down relative to open directories, so it can delete names that no full path
  // reaches.
  EXPECT_EQ(std::system(("rm -rf '" + s("top") + "'").c_str()), 0);
}

// Runs only inside the child process that the next test starts: in a mount namespace of its own it
// shows the folder inside itself (a bind mount), walks it and prints what it found.
TEST(MediaScanLoopHelper, WalkAFolderMountedInsideItself) {
  // The variable is set only by the parent test. In an ordinary run of all tests the helper skips
  // itself and never touches mounts.
  const char* dir = std::getenv("TESSARY_SCAN_LOOP_DIR");
  if (dir == nullptr) GTEST_SKIP() << "helper of MediaScanLoop.AFolderMountedInsideItselfIsListedOnce";
  i18n::set_message_locale("en");
  const fs::path folder(dir);
  // A mount namespace of its own needs privileges. If the first call is refused, a new user
  // namespace is asked for as well, which grants the needed rights inside it.
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    std::printf("SCAN-SKIP: no mount namespace (errno %d)\n", errno);
    return;
  }
  ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  // The mounts were made private just above, so this one does not spread to the parent's view. It
  // disappears with the child, which lets the parent delete the folder afterwards.
  if (::mount(folder.c_str(), (folder / "loop").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    std::printf("SCAN-SKIP: no bind mount (errno %d)\n", errno);
    return;
  }
  auto r = scan_media_folder(folder.string());
  std::string line = r ? "SCAN-HITS:" : "SCAN-ERROR:" + r.error();
  if (r)
    for (const auto& p : *r) line += " " + p;
  std::printf("%s\n", line.c_str());
}

TEST(MediaScanLoop, AFolderMountedInsideItselfIsListedOnce) {
  const fs::path folder = fs::temp_directory_path() / ("tessary-scan-loop-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "loop");
  std::ofstream(folder / "a.mp4") << "x";
  // Lies beside the folder and not in it, so the child's output never becomes part of what is
  // walked.
  const fs::path output = folder.string() + ".out";

  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) env_s.emplace_back(*e);
  env_s.push_back("TESSARY_SCAN_LOOP_DIR=" + folder.string());
  std::vector<char*> envp;
  // Pointers are taken only once env_s is complete. Growing the vector moves its strings and would
  // leave earlier pointers dangling.
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child has to run this same program, since the helper test lives in it.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=MediaScanLoopHelper.WalkAFolderMountedInsideItself";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // Waiting for the child's end ensures its output is complete before it is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  std::ifstream in(output);
  std::string line, result;
  // The test framework prints its own lines to the same output, so only those with the "SCAN-"
  // prefix count.
  while (std::getline(in, line))
    if (line.rfind("SCAN-", 0) == 0) result = line;
  fs::remove(output);
  fs::remove_all(folder);
  // GTEST_SKIP leaves the test at once, which is why both removals come before it.
  if (result.rfind("SCAN-SKIP", 0) == 0) GTEST_SKIP() << result;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A walk that entered the mount would also list loop/a.mp4, so the exact text proves a single
  // visit.
  EXPECT_EQ(result, "SCAN-HITS: " + (folder / "a.mp4").string());
}

}  // namespace
}  // namespace tessary::media
