#include <gtest/gtest.h>

#include "core/task/model.hpp"

namespace tessary::task {
namespace {

TaskRecord queued_record() {
  TaskRecord r;
  r.id = "6f1c2a9e-8b3d-4c1e-9f00-0123456789ab";
  r.feature = Feature::network;
  r.pool = Pool::download;
  r.title = "a \"title\"/é";
  r.status = TaskStatus::queued;
  r.created_at = Timestamp{1700000000, 500'000'000};
  r.tool = "yt-dlp";
  r.argv_redacted = {"--password", "***"};
  r.working_dir = "/tmp/w";
  r.output_paths = {};
  r.intent = TaskIntent::manual({"-v"});
  return r;
}

TEST(TaskModel, QueuedRecordJson) {
  EXPECT_EQ(
      json::to_json(queued_record()),
      R"({"id":"6f1c2a9e-8b3d-4c1e-9f00-0123456789ab","feature":"network","pool":"download","title":"a \"title\"/é",)"
      R"("status":"queued","createdAt":"2023-11-14T22:13:20.500Z","startedAt":null,"finishedAt":null,"tool":"yt-dlp",)"
      R"("toolVersion":null,"argvRedacted":["--password","***"],"workingDir":"/tmp/w","outputPaths":[],"exitCode":null,)"
      R"("logPath":null,"intent":{"type":"manual","data":{"argv":["-v"]}},"failureReason":null})");
}

TEST(TaskModel, ProgressAndEvents) {
  TaskRecord r = queued_record();
  r.status = TaskStatus::running;
  r.progress = TaskProgress{42.5, std::nullopt};
  EXPECT_NE(json::to_json(r).find(R"("progress":{"percent":42.5,"detail":null}})"), std::string::npos);
  EXPECT_EQ(json::to_json(TaskProgress{std::nullopt, "1 MiB"}), R"({"percent":null,"detail":"1 MiB"})");
  EXPECT_EQ(json::to_json(TaskProgress{50.0, std::nullopt}), R"({"percent":50.0,"detail":null})");
  EXPECT_EQ(json::to_json(TaskEvent::log("t", LogStream::stderr_, "a\tb", 3)),
            R"({"type":"log","data":{"taskId":"t","stream":"stderr","line":"a\tb","seq":3}})");
  EXPECT_EQ(json::to_json(TaskEvent::progress("t", TaskProgress{std::nullopt, "x"})),
            R"({"type":"progress","data":{"taskId":"t","progress":{"percent":null,"detail":"x"}}})");
  auto changed = json::to_json(TaskEvent::changed(queued_record()));
  EXPECT_EQ(changed.rfind(R"({"type":"changed","data":{"id":)", 0), 0u);
  auto back = json::read_text<TaskEvent>(changed);
  EXPECT_EQ(std::get<TaskRecord>(back.value), queued_record());
}

TEST(TaskModel, TimestampText) {
  struct Case {
    Timestamp t;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1700000000, 500'000'000}, "2023-11-14T22:13:20.500Z"},
      {{1700000000, 250'000}, "2023-11-14T22:13:20.000250Z"},
      {{1700000000, 123'456'700}, "2023-11-14T22:13:20.123456700Z"},
      {{951782400, 1}, "2000-02-29T00:00:00.000000001Z"},
      {{-1, 999'000'000}, "1969-12-31T23:59:59.999Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.text);
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.t) << c.text;
  }
}

TEST(TaskModel, TimestampReading) {
  struct Case {
    const char* text;
    std::optional<Timestamp> t;
  };
  const Case cases[] = {
      {"2023-11-14T23:13:20+01:00", Timestamp{1700000000, 0}},
      {"2023-11-14t22:13:20z", Timestamp{1700000000, 0}},
      {"2023-11-14 22:13:20Z", Timestamp{1700000000, 0}},
      {"2023-11-14T20:13:20.5-02:00", Timestamp{1700000000, 500'000'000}},
      {"2023-11-14T22:13:20.1234567891Z", Timestamp{1700000000, 123'456'789}},
      {"2023-11-14T22:13:20", std::nullopt},
      {"2023-11-14T22:13:20.Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-13-01T00:00:00Z", std::nullopt},
      {"2023-11-14T24:00:00Z", std::nullopt},
      {"2023-11-14T22:13:20Zx", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.t) << c.text;
  EXPECT_LT(*parse_rfc3339("2023-11-14T22:13:20.9+01:00"), *parse_rfc3339("2023-11-14T22:13:20Z"));
}

TEST(TaskModel, IntentReading) {
  auto manual = json::read_text<TaskIntent>(R"({"data":{"argv":["-v"]},"type":"manual"})");
  EXPECT_EQ(manual, TaskIntent::manual({"-v"}));
  EXPECT_EQ(json::read_text<TaskIntent>(R"({"type":"form","data":null,"extra":1})"), TaskIntent::form(nullptr));
  EXPECT_EQ(json::read_text<TaskIntent>(R"(["manual",[["a","b"]]])"), TaskIntent::manual({"a", "b"}));
  auto form = json::read_text<TaskIntent>(R"({"type":"form","data":{"z":1,"a":[true]}})");
  EXPECT_EQ(json::to_json(form), R"({"type":"form","data":{"z":1,"a":[true]}})");

  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"type":"form"})", "missing field `data`"},
      {R"({"data":1})", "missing field `type`"},
      {R"({"type":"form","type":"form","data":1})", "duplicate field `type`"},
      {R"({"type":"form","data":1,"data":2})", "duplicate field `data`"},
      {R"({"type":"Form","data":1})", "unknown variant `Form`, expected `form` or `manual`"},
      {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum TaskIntent"},
      {R"({"type":"manual","data":"x"})", "invalid type: string \"x\", expected struct variant TaskIntent::Manual"},
      {R"({"type":"manual","data":{}})", "missing field `argv`"},
      {R"({"type":"manual","data":{"argv":[1]}})", "invalid type: integer `1`, expected a string"},
      {R"(["form"])", "invalid length 1, expected adjacently tagged enum TaskIntent"},
  };
  for (const auto& c : cases) {
    try {
      json::read_text<TaskIntent>(c.text);
      ADD_FAILURE() << c.text;
    } catch (const json::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
}

TEST(TaskModel, StatusOrderAndNames) {
  for (auto s : {TaskStatus::queued, TaskStatus::running, TaskStatus::canceling}) EXPECT_TRUE(is_active(s));
  for (auto s : {TaskStatus::success, TaskStatus::failed, TaskStatus::canceled, TaskStatus::interrupted})
    EXPECT_TRUE(is_finished(s));
  EXPECT_FALSE(json::enum_from_name<TaskStatus>("Running"));
  EXPECT_THROW(json::read_text<TaskStatus>("\"Running\""), json::ReadError);
}

}  // namespace
}  // namespace tessary::task
