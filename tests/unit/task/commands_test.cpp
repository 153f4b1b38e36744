#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app/dispatcher.hpp"
#include "core/i18n/locale.hpp"
#include "core/task/hub.hpp"

namespace tessary::task {
namespace {

namespace fs = std::filesystem;

// The task commands against an in-process engine, answered through the dispatcher.
struct Host {
  Host() {
    char tmpl[] = "/tmp/tessary-cmds-XXXXXX";
    dir = ::mkdtemp(tmpl);
    runtime::FaceHooks hooks;
    hooks.post_main = [](std::function<void()> fn) { fn(); };
    hooks.deliver_frame = [](const std::string&) {};
    hooks.exit = [this](int code) { exit_code.set_value(code); };
    app = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
    auto sink = std::make_shared<const std::function<void(const TaskEvent&)>>([](const TaskEvent&) {});
    hub = start_task_hub(open_task_store(dir / "tasks.db").value(), sink, 3, 2, dir / "logs", app);
    app->manage(std::make_shared<TaskHub>(hub));
  }
  ~Host() {
    hub.close();
    app->stop_runtime();
    fs::remove_all(dir);
  }
  runtime::Outcome call(const std::string& name, json::Value args = json::Value(json::Object{})) {
    std::promise<runtime::Outcome> p;
    runtime::Invocation inv{name, std::move(args), app, [&](runtime::Outcome o) { p.set_value(std::move(o)); }};
    EXPECT_TRUE(app::dispatch_command(inv)) << name;
    return p.get_future().get();
  }
  fs::path dir;
  runtime::AppHandle app;
  TaskHub hub;
  std::promise<int> exit_code;
};

TEST(TaskCommands, AGoneHubGivesEmptyAnswers) {
  i18n::set_message_locale("en");
  Host h;
  h.hub.close();
  struct Case {
    std::string name;
    json::Value args;
    bool ok;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"tasks_snapshot", json::Value(json::Object{}), true, "[]"},
      {"task_delete", json::object({{"taskIds", json::Value(json::Array{json::Value("a"), json::Value("b")})}}), true,
       "[]"},
      {"task_cancel", json::object({{"taskId", "a"}}), true, "null"},
      {"task_promote", json::object({{"taskId", "a"}}), true, "null"},
      {"task_export_diagnostics", json::object({{"taskId", "a"}, {"targetPath", (h.dir / "no" / "r.txt").string()}}),
       false, "\"Export directory does not exist\""},
      {"task_export_diagnostics", json::object({{"taskId", "a"}, {"targetPath", (h.dir / "r.txt").string()}}), false,
       "\"Task not found or already cleaned up by the retention policy\""},
  };
  for (const auto& c : cases) {
    auto out = h.call(c.name, c.args);
    EXPECT_EQ(out.ok, c.ok) << c.name;
    EXPECT_EQ(out.json, c.json) << c.name;
  }
  EXPECT_FALSE(fs::exists(h.dir / "r.txt"));

  // The shutdown finds nothing and ends the application at once.
  auto exit_code = h.exit_code.get_future();
  runtime::Invocation inv{"shutdown_app", json::Value(json::Object{}), h.app, [](runtime::Outcome) {}};
  ASSERT_TRUE(app::dispatch_command(inv));
  ASSERT_EQ(exit_code.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(exit_code.get(), 0);
}

TEST(TaskCommands, ArgumentsAreReadBeforeAnythingIsSent) {
  Host h;
  auto out = h.call("task_cancel", json::object({{"taskId", 5}}));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.json,
            "\"invalid args `taskId` for command `task_cancel`: invalid type: integer `5`, expected a string\"");
  out = h.call("task_promote");
  EXPECT_EQ(out.json,
            "\"invalid args `taskId` for command `task_promote`: command task_promote missing required key taskId\"");
  out = h.call("task_delete", json::object({{"taskIds", "x"}}));
  EXPECT_FALSE(out.ok);
  out = h.call("task_export_diagnostics", json::object({{"taskId", "x"}}));
  EXPECT_EQ(out.json,
            "\"invalid args `targetPath` for command `task_export_diagnostics`: command "
            "task_export_diagnostics missing required key targetPath\"");
}

}  // namespace
}  // namespace tessary::task
