// How the program tells its install kind, the unpacking of a release archive, and the switch of a
// per-user install to a new version, also when it is killed at any step.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/update/install_kind.hpp"
#include "core/update/switch.hpp"
#include "unit/update/release_archive.hpp"

namespace tessary::update {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::slurp;
using testing::spit;

// A folder of the test's own, removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's in place, so the template has to be a modifiable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "tessary-switch-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The install-kind test takes write permission away from this folder, and its entries could
    // not be deleted without giving it back. In other tests the path doesn't exist and the error
    // is ignored; the error code also keeps the destructor from throwing.
    fs::permissions(path_ / "foreign/lib/tessary", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const std::string kTop = "tessary-3.3.0-linux-x86_64";
// The version folder inside the archive, which is the part that a switch has to unpack.
const std::string kFolder = kTop + "/lib/tessary/3.3.0";

// Every regular file under `dir` by its relative path, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // Comparing the resulting map with an expected one shows missing, extra and changed files alike.
  // Folders are walked but not recorded, so an empty one goes unnoticed.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = slurp(e.path());
  return files;
}

// What the tree's `bin/tessary` (through `current`) prints when run.
std::string run_current(const fs::path& versions) {
  // `versions` is root/lib/tessary, so two parents up is the root. Error output is merged in, so a
  // broken link or program shows up as text that differs from the expected line.
  const std::string cmd = "'" + (versions.parent_path().parent_path() / "bin/tessary").string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "cannot run";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

const std::map<std::string, std::string> kOld = {{"tessary", "#!/bin/sh\necho old 3.2.0\n"},
                                                 {"musicdl-adapter.py", "print('old')\n"}};
const std::map<std::string, std::string> kNew = {{"tessary", "#!/bin/sh\necho new 3.3.0\n"},
                                                 {"musicdl-adapter.py", "print('new')\n"},
                                                 {"share/notes.txt", std::string(300000, 'n')},
                                                 {"share/more/deep.txt", "deep"}};

// A per-user tree at `root` with version 3.2.0 current.
fs::path make_tree(const fs::path& root) {
  const fs::path versions = root / "lib/tessary";
  fs::create_directories(versions / "3.2.0");
  for (const auto& [name, data] : kOld) spit(versions / "3.2.0" / name, data);
  // `spit` creates plain files, so the program needs its execute bit before `run_current` can
  // start it.
  fs::permissions(versions / "3.2.0/tessary", fs::perms::owner_all, fs::perm_options::add);
  // The link targets are relative, so they hold under whichever root the test picks. Changing
  // `current` alone changes what bin/tessary starts.
  fs::create_symlink("3.2.0", versions / "current");
  fs::create_directories(root / "bin");
  fs::create_symlink("../lib/tessary/current/tessary", root / "bin/tessary");
  return versions;
}

// The release archive of 3.3.0 as the package build lays it out, with what must not be unpacked
// beside the version folder.
std::vector<ArchiveEntry> release_entries() {
  std::vector<ArchiveEntry> entries = {{'d', kTop, "", 0755},
                                       {'s', kTop + "/bin/tessary", "../lib/tessary/current/tessary"},
                                       {'s', kTop + "/lib/tessary/current", "3.3.0"},
                                       {'f', kTop + "/install.sh", "#!/bin/sh\n", 0755},
                                       {'d', kFolder, "", 0755}};
  // No folder entries are given for share or share/more, so the unpacking has to create the
  // parents of a file itself. Only the program is executable.
  for (const auto& [name, data] : kNew)
    entries.push_back({'f', kFolder + "/" + name, data, name == "tessary" ? 0755 : 0644});
  entries.push_back({'f', kTop + "/share/applications/org.corvel.tessary.desktop", "[Desktop Entry]\n"});
  return entries;
}

SwitchPlan plan_for(const fs::path& versions, const fs::path& archive) {
  SwitchPlan plan;
  plan.versions = versions;
  plan.running = "3.2.0";
  plan.version = "3.3.0";
  plan.archive = archive;
  plan.folder = kFolder;
  // At most 1048576 unpacked bytes and 100 entries. The normal release, a little over 300000 bytes
  // in 10 entries, fits well within both.
  plan.limits = {1 << 20, 100};
  return plan;
}

TEST(InstallKind, ToldByTheTreeTheProgramRunsFrom) {
  TempDir temp;
  const fs::path good = temp.path() / "good";
  make_tree(good);
  const fs::path elsewhere = temp.path() / "elsewhere";
  make_tree(elsewhere);
  // The folder of 3.3.0 exists, so `current` is a working link and the sole difference from the
  // good tree is the version it names.
  fs::create_directories(elsewhere / "lib/tessary/3.3.0");
  fs::remove(elsewhere / "lib/tessary/current");
  fs::create_symlink("3.3.0", elsewhere / "lib/tessary/current");
  const fs::path plain = temp.path() / "plain";
  make_tree(plain);
  fs::remove(plain / "lib/tessary/current");
  fs::create_directories(plain / "lib/tessary/current");
  const fs::path foreign = temp.path() / "foreign";
  make_tree(foreign);
  // Permission bits don't stop root, so as root the folder is given to another user. An ordinary
  // user can't give files away and drops the write bit instead.
  if (::geteuid() == 0) ASSERT_EQ(::chown((foreign / "lib/tessary").c_str(), 65534, 65534), 0);
  else fs::permissions(foreign / "lib/tessary", fs::perms::owner_write, fs::perm_options::remove);
  const fs::path listed = temp.path() / "listed";
  make_tree(listed);
  const fs::path dpkg_list = temp.path() / "tessary.list";
  // This tree is built exactly like the good one, so the line in the package's file list is what
  // turns its kind from per-user to package.
  spit(dpkg_list, "/.\n/usr\n" + (listed / "lib/tessary/3.2.0/tessary").string() + "\n");

  struct Case {
    fs::path exe;
    InstallKind kind;
  } cases[] = {
      {good / "lib/tessary/3.2.0/tessary", InstallKind::per_user},
      {"/usr/lib/tessary/3.2.0/tessary", InstallKind::package},
      {"/usr/local/bin/tessary", InstallKind::package},
      {listed / "lib/tessary/3.2.0/tessary", InstallKind::package},
      {elsewhere / "lib/tessary/3.2.0/tessary", InstallKind::other},  // `current` names another version
      {plain / "lib/tessary/3.2.0/tessary", InstallKind::other},      // `current` is no link
      {foreign / "lib/tessary/3.2.0/tessary", InstallKind::other},    // not the user's to change
      {good / "lib/tessary/3.2.0/tessary-headless", InstallKind::other},
      {temp.path() / "build/tessary", InstallKind::other},
      {"tessary", InstallKind::other},
  };
  for (const auto& c : cases) {
    auto found = detect_installation(c.exe, dpkg_list);
    EXPECT_EQ(found.kind, c.kind) << c.exe;
    // The folder and version are checked for a per-user install alone, the kind that the switch
    // works on.
    if (c.kind == InstallKind::per_user) {
      EXPECT_EQ(found.versions, good / "lib/tessary");
      EXPECT_EQ(found.version, "3.2.0");
    }
  }
  EXPECT_EQ(bundle_kind(InstallKind::per_user), std::optional<std::string>("archive"));
  EXPECT_EQ(bundle_kind(InstallKind::package), std::optional<std::string>("deb"));
  EXPECT_EQ(bundle_kind(InstallKind::other), std::nullopt);
}

TEST(VersionSwitch, AKillAtAnyStepLeavesACompleteVersionCurrent) {
  TempDir temp;
  const fs::path archive = temp.path() / "release.tar.gz";
  testing::make_tar(archive, release_entries());
  bool finished = false;
  std::set<std::string> seen;
  // Each round starts from a fresh tree and kills the switch one step later. If the switch
  // reported 5 steps, rounds 1 to 5 would be killed and round 6 would run to its end and stop the
  // loop, so new steps are covered without a change here.
  for (int kill_at = 1; !finished; ++kill_at) {
    SCOPED_TRACE("killed after step " + std::to_string(kill_at));
    // A bound on the rounds, so that a switch that keeps failing to finish can't loop without end.
    ASSERT_LT(kill_at, 100) << "the switch never finished";
    const fs::path root = temp.path() / ("root" + std::to_string(kill_at));
    const fs::path versions = make_tree(root);
    const SwitchPlan plan = plan_for(versions, archive);

    // The switch runs in a child process, so that the kill ends it and leaves the test alive to
    // inspect the tree on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit`, which skips exit handlers and destructors; otherwise it
    // could delete the temporary folder that the parent still uses.
    if (child == 0) {
      int step = 0;
      auto done = install_version(plan, [&] {
        // SIGKILL can't be caught, so no cleanup code runs, and the tree stays just as the step
        // left it.
        if (++step == kill_at) ::kill(::getpid(), SIGKILL);
      });
      ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
    } else {
      // Any other signal means the switch itself crashed, which must not pass for the planned
      // kill.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    // `current` names a whole version, and that version starts.
    auto current = current_version(versions);
    ASSERT_TRUE(current);
    seen.insert(*current);
    if (*current == "3.2.0") {
      EXPECT_EQ(files_under(versions / "3.2.0"), kOld);
      EXPECT_EQ(run_current(versions), "old 3.2.0\n");
      // A switch that ran to its end must have moved `current`, so the old version is acceptable
      // after a kill only.
      EXPECT_FALSE(finished);
    } else {
      ASSERT_EQ(*current, "3.3.0");
      EXPECT_EQ(files_under(versions / "3.3.0"), kNew);
      EXPECT_EQ(run_current(versions), "new 3.3.0\n");
      EXPECT_EQ(files_under(versions / "3.2.0"), kOld);  // kept until the new one has started
    }

    // What the kill left is swept at the next start, and the update then goes through.
    remove_switch_leftovers(versions);
    // When the kill came after `current` had moved, the update is already in effect and needs no
    // second run. The retry passes no step callback, so nothing interrupts it.
    if (*current == "3.2.0") {
      ASSERT_TRUE(install_version(plan)) << "after a kill";
    }
    remove_other_versions(versions);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(versions)) names.insert(e.path().filename().string());
    // The exact set of names also catches a temporary folder or link left over from the killed
    // run.
    EXPECT_EQ(names, (std::set<std::string>{"3.3.0", "current"}));
    EXPECT_EQ(run_current(versions), "new 3.3.0\n");
  }
  // Both outcomes must have occurred, which proves that the kills fell on both sides of the moment
  // when `current` changes.
  EXPECT_EQ(seen, (std::set<std::string>{"3.2.0", "3.3.0"}));
}

TEST(VersionSwitch, AnUnsafeOrBrokenArchiveChangesNothing) {
  TempDir temp;
  // The target that the escaping entries aim at. It is never created by the test, so its existence
  // would mean that something was written outside the tree.
  const fs::path outside = temp.path() / "outside";
  // The extra entries follow a complete, valid release, so they alone cause the refusal, and they
  // are reached after good files have been read.
  auto with = [](std::vector<ArchiveEntry> extra) {
    auto entries = release_entries();
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    std::string error;  // the start of the refusal
    bool gzip = true;
  } cases[] = {
      {"an absolute name", with({{'f', outside.string(), "x"}}), "the release archive holds an unsafe name"},
      {"a climbing name", with({{'f', kFolder + "/../../../../../outside", "x"}}),
       "the release archive holds an unsafe name"},
      {"a link in the version", with({{'s', kFolder + "/escape", outside.string()}}),
       "the release archive holds a link or special file"},
      {"a hard link in the version", with({{'h', kFolder + "/again", kFolder + "/tessary"}}),
       "the release archive holds a link or special file"},
      {"a FIFO in the version", with({{'p', kFolder + "/pipe", ""}}),
       "the release archive holds a link or special file"},
      {"a file twice", with({{'f', kFolder + "/tessary", "#!/bin/sh\n"}}), "the release archive holds tessary twice"},
      {"a folder where a file is", with({{'f', kFolder + "/tessary/inner", "x"}}),
       "the release archive names tessary both as a file and as a folder"},
      {"more than the byte limit", with({{'f', kFolder + "/big", std::string(800000, 'b')}}),
       "the release unpacks to more than"},
      {"more than the byte limit beside the version", with({{'f', kTop + "/share/big", std::string(800000, 'b')}}),
       "the release unpacks to more than"},
      {"more entries than the limit",
       [&] {
         auto entries = release_entries();
         // The release has 10 entries of its own, so these 100 bring it to 110, over the limit of
         // 100. They lie beside the version folder, so entries that are not unpacked must count
         // too.
         for (int i = 0; i < 100; ++i) entries.push_back({'f', kTop + "/share/f" + std::to_string(i), "x"});
         return entries;
       }(),
       "the release archive has more than 100 entries"},
      {"not compressed", release_entries(), "the release archive is not gzip-compressed", false},
      {"another version's folder",
       {{'f', "tessary-3.3.1-linux-x86_64/lib/tessary/3.3.1/tessary", "x", 0755}},
       "the release archive holds nothing in"},
      {"no program", {{'f', kFolder + "/readme", "x"}}, "the release archive holds no program"},
  };
  std::vector<testing::TarJob> jobs;
  // Archives are numbered by their place in the list, so jobs[i] belongs to cases[i] in the loop
  // below. Collecting them first lets a single Python run write them all.
  for (const auto& c : cases)
    jobs.push_back({temp.path() / ("release" + std::to_string(jobs.size()) + ".tar.gz"), c.entries, c.gzip});
  testing::make_tars(jobs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path root = temp.path() / "root";
    // Each case gets a new tree, so remains of an earlier refusal can't affect the next one.
    fs::remove_all(root);
    const fs::path versions = make_tree(root);
    const fs::path archive = jobs[i].out;
    auto done = install_version(plan_for(versions, archive));
    ASSERT_FALSE(done);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test. The rest of the message may vary.
    EXPECT_EQ(done.error().rfind(c.error, 0), 0u) << done.error();
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(current_version(versions), std::optional<std::string>("3.2.0"));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(versions)) names.insert(e.path().filename().string());
    // A refusal must also clear away whatever it had unpacked so far: no 3.3.0 and no working
    // folder may remain.
    EXPECT_EQ(names, (std::set<std::string>{"3.2.0", "current"}));
  }

  // A damaged stream: the archive cut short.
  const fs::path versions = make_tree(temp.path() / "cut");
  const fs::path archive = temp.path() / "cut.tar.gz";
  testing::make_tar(archive, release_entries());
  auto bytes = slurp(archive);
  // Half of the file still begins with a valid gzip header, so the fault shows up while reading
  // and gives a different error from an uncompressed archive.
  spit(archive, bytes.substr(0, bytes.size() / 2));
  auto done = install_version(plan_for(versions, archive));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the release archive ends early or is damaged");
  EXPECT_EQ(current_version(versions), std::optional<std::string>("3.2.0"));
}

TEST(VersionSwitch, LongNamesAndModesSurviveTheUnpacking) {
  TempDir temp;
  const fs::path versions = make_tree(temp.path() / "root");
  // The name is 281 characters, and 326 with the archive folder before it. The classic tar header
  // holds 100 for a name, so the archive carries it in an extended record that the reader must
  // apply.
  const std::string long_name = "share/" + std::string(150, 'l') + "/" + std::string(120, 'm') + ".txt";
  auto entries = release_entries();
  entries.push_back({'f', kFolder + "/" + long_name, "long"});
  entries.push_back({'f', kFolder + "/tool", "#!/bin/sh\n", 04777});
  const fs::path archive = temp.path() / "release.tar.gz";
  testing::make_tar(archive, entries);
  ASSERT_TRUE(install_version(plan_for(versions, archive)));
  EXPECT_EQ(slurp(versions / "3.3.0" / long_name), "long");
  struct stat st {};
  ASSERT_EQ(::stat((versions / "3.3.0/tool").c_str(), &st), 0);
  // The archive asks for 04777. Dropping the set-user-id bit and the write bits of group and
  // others leaves 0755; the mask 07777 keeps the special bits visible in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-user-id, nothing writable by others
  ASSERT_EQ(::stat((versions / "3.3.0/share/notes.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Nothing beside the version folder was taken.
  EXPECT_FALSE(fs::exists(versions / "3.3.0/install.sh"));
  // The link must hold the bare folder name, relative like the one that `make_tree` sets up.
  EXPECT_EQ(fs::read_symlink(versions / "current"), "3.3.0");
}

}  // namespace
}  // namespace tessary::update
