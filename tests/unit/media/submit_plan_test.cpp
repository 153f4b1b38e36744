#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/i18n/locale.hpp"
#include "base/json/value.hpp"
#include "features/media/submit.hpp"

namespace tessary::media {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Every test gets its own folder and fresh counters, but several plan calls within one test share
// the trace and the ffmpeg_present switch.
class MediaSubmitPlan_ : public ::testing::Test {
 protected:
  fs::path root;
  bool ffmpeg_present = true;
  int encoder_calls = 0;
  std::vector<std::string> trace;  // order of the service calls

  void SetUp() override {
    i18n::set_message_locale("en");
    root = fs::temp_directory_path() / ("tessary-submit-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string touch(const std::string& rel) {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  }
  std::string s(const std::string& rel) const { return (root / rel).string(); }

  using Planned = util::Result<MediaSubmitPlan>;

  // The failure text, or nothing when the plan was made.
  static std::optional<std::string> failure(const Planned& p) {
    if (p) return std::nullopt;
    return p.error();
  }

  // Blocks until the coroutine has finished: run returns once no work is left, so the references
  // it holds to the inputs, request and services stay valid throughout.
  Planned plan(const std::vector<std::string>& inputs, const MediaRequest& request) {
    MediaSubmitServices services;
    // A coroutine lambda reads its captured pointer from the closure object, not from a copy in
    // its frame. The closure is kept in services, which must therefore live until io.run returns.
    services.pick_encoder = [this]() -> asio::awaitable<std::optional<std::string>> {
      ++encoder_calls;
      trace.push_back("encoder");
      co_return std::string("h264_qsv");
    };
    services.resolve_ffmpeg = [this]() -> std::optional<FfmpegTool> {
      trace.push_back("resolve");
      if (!ffmpeg_present) return std::nullopt;
      return FfmpegTool{"/usr/bin/ffmpeg", false};
    };
    asio::io_context io;
    // Starts as a failure, so a coroutine that never completes shows up as "not run" and not as a
    // plan.
    Planned out = util::failure("not run");
    // Spawned as a void coroutine: a Result has no empty state for co_spawn's handler.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out = co_await plan_media_submit(inputs, request, services); },
        [](std::exception_ptr e) {
          // Passes an exception on through io.run into the test, where it would otherwise be lost
          // and leave only "not run".
          if (e) std::rethrow_exception(e);
        });
    io.run();
    return out;
  }
  // Builds a form submission: the manual flag is off and the argument list is empty.
  static MediaRequest form(const json::Value& f) { return MediaRequest{false, f, {}}; }
};

TEST_F(MediaSubmitPlan_, OneTaskPerScannedFileInOrderWithItsOwnInput) {
  const std::string b = touch("in/b.mp4"), a = touch("in/a.mkv"), c = touch("in/sub/c.webm");
  touch("in/notes.txt");
  // The form carries a key the planner does not know and an input left from elsewhere, to show
  // that the first survives and the second is replaced.
  json::Value f = json::object({{"x-unknown", json::object({{"k", 1}})},
                                {"operation", "remux"},
                                {"container", "mkv"},
                                {"input", "stale"},
                                {"crop", "1:1"}});
  // a.mkv is reached both through the folder and directly, yet gets a single task.
  Planned p = plan({s("in"), a}, form(f));
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->tasks.size(), 3u);
  const std::vector<std::string> order = {a, b, c};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& t = p->tasks[i];
    // Only "input" may differ from the submitted form. Comparing the serialised text also catches
    // a lost or added key.
    json::Value expected = f;
    expected.set("input", json::Value(order[i]));
    EXPECT_EQ(json::to_string(t.stored.form), json::to_string(expected));
    EXPECT_FALSE(t.stored.manual);
    EXPECT_EQ(t.output.argv[std::find(t.output.argv.begin(), t.output.argv.end(), "-i") - t.output.argv.begin() + 1],
              order[i]);
    // The default encoder reached the argument list (copy with a crop).
    EXPECT_NE(std::find(t.output.argv.begin(), t.output.argv.end(), "h264_qsv"), t.output.argv.end());
  }
  EXPECT_EQ(p->tasks[0].output.argv.back(), s("in/a.tsy.mkv"));
  EXPECT_EQ(p->tasks[2].output.argv.back(), s("in/sub/c.tsy.mkv"));
  EXPECT_EQ(p->ffmpeg.path, "/usr/bin/ffmpeg");
  // Each service is asked once for the whole submission, not once per file, and the encoder comes
  // before the FFmpeg lookup.
  EXPECT_EQ(trace, (std::vector<std::string>{"encoder", "resolve"}));
}

TEST_F(MediaSubmitPlan_, FailuresInTheirOrder) {
  const std::string a = touch("a.mp4");
  const std::string subs = touch("a.srt");
  // With FFmpeg absent from the start, any other message below proves that its check runs before
  // the lookup.
  ffmpeg_present = false;
  // Scan failure first, even with an unreadable form and no FFmpeg.
  Planned p = plan({a, s("gone.mp4")}, form(json::Value(5)));
  EXPECT_EQ(failure(p), "Input does not exist: " + s("gone.mp4"));
  // No media files.
  EXPECT_EQ(failure(plan({}, form(json::object({})))), "No processable media files");
  fs::create_directories(root / "empty");
  EXPECT_EQ(failure(plan({s("empty")}, form(json::object({})))), "No processable media files");
  // The output folder is created before FFmpeg is looked for; its failure names the folder and
  // the file in its way.
  Planned missing = plan({a}, form(json::object({{"outputDirectory", "  " + s("made/deep") + " "}})));
  // The folder value is trimmed before use, since made/deep exists afterwards despite the blanks
  // around it. It remains even though the submission failed.
  EXPECT_EQ(failure(missing), "FFmpeg not found. Please install it on the Dependencies page first.");
  EXPECT_TRUE(fs::is_directory(root / "made/deep"));
  EXPECT_EQ(failure(plan({a}, form(json::object({{"outputDirectory", a + "/x"}})))),
            "Cannot create the folder " + a + "/x: " + a + " is a file, not a folder");
  // Blank output folder: nothing created, outputs beside the input.
  ffmpeg_present = true;
  Planned blank = plan({a}, form(json::object({{"outputDirectory", "   "}})));
  ASSERT_TRUE(blank) << blank.error();
  // An empty value must not be taken for a folder name; the output goes next to a.mp4, and with no
  // container in the form it becomes mov.
  EXPECT_EQ(blank->tasks[0].output.argv.back(), s("a.tsy.mov"));
  // Subtitle files only for subtitle extraction, by the exact string.
  EXPECT_EQ(
      failure(plan({subs}, form(json::object({{"operation", "remux"}})))),
      "Please convert subtitle files to SRT in \"PR Smart Compat\", or handle them in \"Remux & Stream Extract\".");
  EXPECT_EQ(
      failure(plan({subs}, form(json::object({{"operation", json::object({{"subtitle-extract", nullptr}})}})))),
      "Please convert subtitle files to SRT in \"PR Smart Compat\", or handle them in \"Remux & Stream Extract\".");
  // The same file passes once the operation is the plain string. An object that merely has that
  // key, as above, does not count.
  Planned sub = plan({subs}, form(json::object({{"operation", "subtitle-extract"}, {"container", "srt"}})));
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(sub->tasks[0].output.argv.back(), s("a.tsy.srt"));
  // The adapter's failure comes last, and nothing is planned.
  touch("b.mp4");
  touch("c.mp4");
  // Scan, folder and FFmpeg checks all succeed for these files, so the unknown operation is what
  // stops the plan.
  Planned bad = plan({s("a.mp4"), s("b.mp4"), s("c.mp4")}, form(json::object({{"operation", "explode"}})));
  EXPECT_EQ(failure(bad),
            "Invalid form data: unknown variant `explode`, expected one of `remux`, `transcode`, `video-extract`, "
            "`audio`, `subtitle-extract`, `thumbnail`, `gif`, `frames`");
}

// Manual mode takes the argument list as it is and ignores the inputs: "whatever" does not exist,
// yet no scan failure appears. Arguments that are all blank are refused before FFmpeg is looked
// for.
TEST_F(MediaSubmitPlan_, ManualSubmissions) {
  ffmpeg_present = false;
  EXPECT_EQ(failure(plan({"whatever"}, MediaRequest{true, {}, {" ", ""}})), "Command cannot be empty");
  EXPECT_EQ(failure(plan({}, MediaRequest{true, {}, {"-i", "x"}})),
            "FFmpeg not found. Please install it on the Dependencies page first.");
  ffmpeg_present = true;
  // Drops the entries of the two failed calls, so the comparison at the end sees this submission
  // alone.
  trace.clear();
  Planned p = plan({"not", "scanned"}, MediaRequest{true, {}, {"-i", "", "x"}});
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->tasks.size(), 1u);
  // The empty argument in the middle is kept. Blank entries matter only when nothing else is
  // given.
  EXPECT_EQ(p->tasks[0].output.argv, (std::vector<std::string>{"-i", "", "x"}));
  EXPECT_TRUE(p->tasks[0].stored.manual);
  EXPECT_EQ(p->tasks[0].output.title, "FFmpeg manual command");
  EXPECT_EQ(trace, (std::vector<std::string>{"encoder", "resolve"}));
}

TEST_F(MediaSubmitPlan_, ArrayFormsGetTheirPerFileInputAndFolder) {
  const std::string a = touch("a.mp4"), b = touch("b.mkv");
  // An array form is read by position: input, output folder, operation, container. The stale first
  // entry has to be replaced for each file, while the others stay as submitted.
  json::Value f = json::parse(R"(["stale", ")" + s("out") + R"(", "remux", "mkv"])");
  Planned p = plan({a, b}, form(f));
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->tasks.size(), 2u);
  EXPECT_EQ(json::to_string(p->tasks[0].stored.form),
            "[" + json::to_string(json::Value(a)) + R"(,")" + s("out") + R"(","remux","mkv"])");
  EXPECT_EQ(p->tasks[1].output.argv.back(), s("out/b.tsy.mkv"));
  EXPECT_TRUE(fs::is_directory(root / "out"));
  // An empty array becomes a one-entry form holding the input.
  Planned e = plan({a}, form(json::parse("[]")));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(json::to_string(e->tasks[0].stored.form), "[" + json::to_string(json::Value(a)) + "]");
}

TEST_F(MediaSubmitPlan_, TwoInputsWritingOneFileAreRefused) {
  const std::string a = touch("one/clip.mp4"), b = touch("one/clip.mkv"), c = touch("two/clip.webm");
  // Same stem, same folder.
  Planned p = plan({a, b}, form(json::object({{"container", "mov"}})));
  // The message names b first although a was given first, because inputs are sorted before
  // planning and clip.mkv precedes clip.mp4.
  EXPECT_EQ(failure(p), "Two inputs would write the same output file " + s("one/clip.tsy.mov") + ": " + b + " and " +
                            a + ". Choose another output folder or process them separately.");
  // Different folders into one output folder, written two ways.
  fs::create_directories(root / "out");
  // Both files have the stem "clip", so they clash only because the shared folder brings their
  // outputs together. The "/./" in its spelling must not hide that.
  p = plan({a, c}, form(json::object({{"outputDirectory", s("out") + "/./"}, {"operation", "frames"}})));
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("Two inputs would write the same output file")) << p.error();
  // Through a link to the same folder.
  fs::create_directory_symlink(root / "out", root / "out-link");
  // The same folder with a single input is planned without complaint: a clash needs two inputs
  // within one submission.
  p = plan({s("one/clip.mp4")}, form(json::object({{"outputDirectory", s("out")}})));
  ASSERT_TRUE(p) << p.error();
  i18n::set_message_locale("zh-CN");
  // Uses the array form, whose second entry is the folder, so the check is shown to work for both
  // kinds of form.
  json::Value arr = json::parse(R"(["", ")" + s("out-link") + R"("])");
  p = plan({a, c}, form(arr));
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("两个输入会写入同一个输出文件")) << p.error();
  // Distinct stems are fine.
  i18n::set_message_locale("en");
  const std::string d = touch("one/other.mp4");
  EXPECT_TRUE(plan({a, d}, form(json::object({}))));
}

}  // namespace
}  // namespace tessary::media
