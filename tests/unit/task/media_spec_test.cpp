#include <gtest/gtest.h>

#include "features/media/task_spec.hpp"

namespace tessary::task {
namespace {

TEST(MediaTaskSpec, FieldsAndWorkingFolder) {
  features::AdapterOutput out;
  out.argv = {"-i", "a.mkv", "b.mp4"};
  out.argv_redacted = out.argv;
  out.title = "a.mkv";
  out.output_paths = {"/o/b.mp4"};
  out.tool_name = "ffmpeg";
  out.pool = Pool::local;
  auto spec = media::media_task_spec(out, "/opt/ff/bin/ffmpeg", TaskIntent::form(nullptr), "/opt/ff/bin:/usr/bin");
  EXPECT_EQ(spec.program, "/opt/ff/bin/ffmpeg");
  EXPECT_EQ(spec.tool, "ffmpeg");
  EXPECT_EQ(spec.feature, Feature::media);
  EXPECT_EQ(spec.pool, Pool::local);
  EXPECT_EQ(spec.argv, out.argv);
  EXPECT_EQ(spec.env_path, "/opt/ff/bin:/usr/bin");
  EXPECT_FALSE(spec.working_dir);
  EXPECT_FALSE(spec.progress_parser);
  EXPECT_FALSE(spec.preparation);
  EXPECT_FALSE(spec.cleanup_path);
  EXPECT_FALSE(spec.tool_version);

  struct Case {
    std::string adapter_dir;
    std::filesystem::path program;
    media::WorkingDirChoice choice;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"", "/opt/ff/bin/ffmpeg", media::WorkingDirChoice::tool_folder, std::filesystem::path("/opt/ff/bin")},
      {"", "ffmpeg", media::WorkingDirChoice::tool_folder, std::nullopt},
      {"/work", "ffmpeg", media::WorkingDirChoice::tool_folder, std::nullopt},
      {"/work", "/opt/ff/bin/ffmpeg", media::WorkingDirChoice::adapter, std::filesystem::path("/work")},
      {"", "/opt/ff/bin/ffmpeg", media::WorkingDirChoice::adapter, std::nullopt},
  };
  for (const auto& c : cases) {
    out.working_dir = c.adapter_dir;
    EXPECT_EQ(media::media_task_spec(out, c.program, TaskIntent::form(nullptr), std::nullopt, c.choice).working_dir,
              c.expected)
        << c.program;
  }
}

}  // namespace
}  // namespace tessary::task
