// Session ids, the session and task folders, the start-up sweep, the adapter's location and the
// registry of running searches.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "core/i18n/locale.hpp"
#include "features/music/download.hpp"
#include "features/music/search.hpp"
#include "features/music/sessions.hpp"
#include "platform/process.hpp"

namespace tessary::music {
namespace {

namespace fs = std::filesystem;

// A temporary XDG_DATA_HOME for the application-data folder.
class MusicFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessary-music-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    ::setenv("XDG_DATA_HOME", base_.c_str(), 1);
    i18n::set_message_locale("en");
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(base_);
  }
  fs::path root() const { return base_ / "org.corvel.tessary" / "musicdl-sessions"; }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  fs::path base_;
  std::optional<std::string> saved_;
};

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(MusicSessionIds, CanonicalFormsTable) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: invalid
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", kId},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", kId},
      {"0f8fad5bd9cb469fa16570867728950e", kId},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", kId},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", kId},
      {" 0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
      {"0f8fad5b-d9cb-469f-a165-70867728950e ", nullptr},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},
      {"0f8fad5bd9cb-469f-a165-70867728950e-", nullptr},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
      {"../../etc", nullptr},
      {"", nullptr},
      {"task-0f8fad5b-d9cb-469f-a165-70867728950e", nullptr},
  };
  for (const auto& c : cases) {
    auto got = canonical_uuid(c.text);
    if (c.canonical) EXPECT_EQ(got, std::string(c.canonical)) << c.text;
    else EXPECT_FALSE(got) << c.text;
  }
  i18n::set_message_locale("en");
  EXPECT_EQ(parse_session_id("nope").error(), "Invalid musicdl search session");
}

TEST_F(MusicFolders, SweepRemovesOnlySessionAndTaskEntries) {
  const std::string upper = "TASK-" + std::string(kId);
  fs::create_directories(root() / kId / "inner");
  touch(root() / kId / "inner" / "results.pickle");
  fs::create_directories(root() / ("task-" + std::string(kId)));
  touch(root() / "{1f8fad5b-d9cb-469f-a165-70867728950e}");
  fs::create_directories(root() / upper);
  fs::create_directories(root() / "task-nope");
  touch(root() / "notes.txt");
  fs::create_directories(base_ / "target");
  fs::create_symlink(base_ / "target", root() / "2f8fad5b-d9cb-469f-a165-70867728950e");

  EXPECT_TRUE(sweep_music_sessions().ok());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{upper, "task-nope", "notes.txt"}));
  EXPECT_TRUE(fs::is_directory(base_ / "target"));  // a link is removed, never its target
}

TEST_F(MusicFolders, SweepCreatesTheRoot) {
  EXPECT_TRUE(sweep_music_sessions().ok());
  EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(MusicFolders, GuardsAndSessionPaths) {
  {
    auto made = prepare_search_session("{0F8FAD5B-D9CB-469F-A165-70867728950E}");
    ASSERT_TRUE(made) << made.error();
    auto& guard = *made;
    EXPECT_EQ(guard.path(), root() / kId);
    EXPECT_EQ(fs::status(guard.path()).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(root() / kId));  // the guard's end deleted it

  fs::path kept;
  {
    auto made = create_task_session();
    ASSERT_TRUE(made) << made.error();
    kept = std::move(made).value().into_path();
  }
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_TRUE(is_session_entry_name(kept.filename().string()));
  {
    auto made = prepare_search_session(kId);
    fs::remove_all(root() / kId);  // already gone: the guard ends silently
  }
  fs::remove_all(root());
  EXPECT_EQ(session_path("bad").error(), "Invalid musicdl search session");
  EXPECT_TRUE(fs::is_directory(root()));  // created even though the id was invalid
}

TEST(MusicAdapterLocation, OnlyARegularFileBesideTheExecutable) {
  i18n::set_message_locale("en");
  char tmpl[] = "/tmp/tessary-adapter-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  EXPECT_EQ(find_musicdl_adapter_in(dir).error(), "Tessary musicdl adapter not found");
  fs::create_directories(dir / "musicdl-adapter.py");
  EXPECT_EQ(find_musicdl_adapter_in(dir).error(), "Tessary musicdl adapter not found");
  fs::remove(dir / "musicdl-adapter.py");
  std::ofstream(dir / "musicdl-adapter.py") << "#";
  EXPECT_EQ(*find_musicdl_adapter_in(dir), dir / "musicdl-adapter.py");
  EXPECT_FALSE(find_musicdl_adapter_in(std::nullopt));
  fs::remove_all(dir);
}

TEST(MusicRegistry, RegisterCancelFinish) {
  boost::asio::io_context io;
  platform::ProcessOptions sleep;
  sleep.program = "/bin/sleep";
  sleep.args = {"30"};
  auto child = platform::spawn_process(io.get_executor(), sleep);
  MusicSessionRegistry registry;
  EXPECT_FALSE(registry.cancel_search_job(kId));
  EXPECT_FALSE(registry.finish_search_job(kId));

  auto first = registry.register_search_job(kId, child.group());
  first->store(true);
  auto flag = registry.register_search_job(kId, child.group());  // replaces the entry
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(registry.is_search_running(kId));

  EXPECT_TRUE(registry.cancel_search_job(kId));
  EXPECT_TRUE(registry.cancel_search_job(kId));
  EXPECT_TRUE(flag->load());
  auto status = child.wait_blocking();
  EXPECT_TRUE(status.terminated);
  EXPECT_EQ(status.code, 1);
  EXPECT_TRUE(registry.is_search_running(kId));  // stays until the job finishes
  EXPECT_TRUE(registry.finish_search_job(kId));
  EXPECT_FALSE(registry.is_search_running(kId));
  EXPECT_FALSE(registry.cancel_search_job(kId));

  registry.register_search_job(kId, child.group());
  EXPECT_FALSE(registry.finish_search_job(kId));  // never cancelled
}

TEST_F(MusicFolders, CancelAndReleaseCommands) {
  MusicSessionRegistry registry;
  EXPECT_EQ(musicdl_search_cancel(registry, "x").error(), "Invalid musicdl search session");
  EXPECT_EQ(musicdl_search_cancel(registry, kId).error(), "musicdl search not found or already finished");

  fs::create_directories(root() / kId);
  touch(root() / kId / "results.pickle");
  registry.register_search_job(kId, platform::ProcessGroup());
  EXPECT_EQ(musicdl_session_release(registry, kId).error(),
            "musicdl search is still running. Please stop the search first");
  EXPECT_TRUE(fs::exists(root() / kId / "results.pickle"));
  registry.finish_search_job(kId);
  EXPECT_TRUE(musicdl_session_release(registry, "0F8FAD5B-D9CB-469F-A165-70867728950E").ok());
  EXPECT_FALSE(fs::exists(root() / kId));
  EXPECT_TRUE(musicdl_session_release(registry, kId).ok());  // already gone
}

}  // namespace
}  // namespace tessary::music
