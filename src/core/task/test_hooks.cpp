#include "core/task/test_hooks.hpp"

#include <charconv>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/task/hub.hpp"

namespace tessary::task {

namespace asio = boost::asio;
using runtime::Invocation;
using runtime::Outcome;

namespace {

std::optional<double> number(std::string_view s) {
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

const json::Value* arg(const Invocation& inv, std::string_view key) { return inv.args ? inv.args->find(key) : nullptr; }

template <class T>
T arg_or(const Invocation& inv, std::string_view key, T fallback) {
  const json::Value* v = arg(inv, key);
  if (!v || v->is_null()) return fallback;
  return json::read<T>(*v);
}

asio::awaitable<PreparationResult> run_test_preparation(LineSink sink, std::vector<std::string> lines,
                                                        std::uint64_t wait_ms, std::optional<std::string> error,
                                                        std::vector<std::string> argv,
                                                        std::vector<std::string> redacted,
                                                        std::optional<std::string> temp_dir) {
  OwnedPath temp;
  if (temp_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*temp_dir, ec);
    temp = OwnedPath(std::filesystem::path(*temp_dir));
  }
  for (const auto& l : lines) sink(l);
  if (wait_ms > 0) {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(wait_ms));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return PreparationResult(util::failure("aborted"));
  }
  if (error) co_return PreparationResult(util::failure(*error));
  co_return PreparationResult(PreparedLaunch{std::move(argv), std::move(redacted), std::move(temp), {}});
}

// {"lines": [..], "waitMs": N, "error": text, "argv": [..], "argvRedacted": [..], "tempDir": path}
PreparationStep test_preparation(const json::Value& p) {
  auto get = [&](std::string_view key) -> const json::Value* {
    const json::Value* v = p.find(key);
    return v && !v->is_null() ? v : nullptr;
  };
  std::vector<std::string> lines =
      get("lines") ? json::read<std::vector<std::string>>(*get("lines")) : std::vector<std::string>{};
  std::uint64_t wait_ms = get("waitMs") ? json::read<std::uint64_t>(*get("waitMs")) : 0;
  std::optional<std::string> error =
      get("error") ? std::optional(json::read<std::string>(*get("error"))) : std::nullopt;
  std::vector<std::string> argv =
      get("argv") ? json::read<std::vector<std::string>>(*get("argv")) : std::vector<std::string>{};
  std::vector<std::string> redacted =
      get("argvRedacted") ? json::read<std::vector<std::string>>(*get("argvRedacted")) : argv;
  std::optional<std::string> temp_dir =
      get("tempDir") ? std::optional(json::read<std::string>(*get("tempDir"))) : std::nullopt;
  return [=](LineSink sink) { return run_test_preparation(sink, lines, wait_ms, error, argv, redacted, temp_dir); };
}

TaskSpec read_spec(const json::Value& s) {
  auto get = [&](std::string_view key) -> const json::Value* {
    const json::Value* v = s.find(key);
    return v && !v->is_null() ? v : nullptr;
  };
  auto text = [&](std::string_view key, std::string fallback = {}) {
    return get(key) ? json::read<std::string>(*get(key)) : fallback;
  };
  auto list = [&](std::string_view key) {
    return get(key) ? json::read<std::vector<std::string>>(*get(key)) : std::vector<std::string>{};
  };
  TaskSpec spec;
  spec.program = text("program");
  spec.tool = text("tool", spec.program.filename().string());
  spec.title = text("title", spec.tool);
  spec.argv = list("argv");
  spec.argv_redacted = get("argvRedacted") ? list("argvRedacted") : spec.argv;
  if (get("workingDir")) spec.working_dir = text("workingDir");
  if (get("envPath")) spec.env_path = text("envPath");
  spec.output_paths = list("outputPaths");
  if (get("outputFiles"))
    for (const auto& f : get("outputFiles")->as_array()) {
      const json::Value* refuse = f.find("refuseExisting");
      spec.output_files.push_back(
          {json::read<std::string>(*f.find("path")), refuse && refuse->is_bool() && refuse->as_bool()});
    }
  spec.intent = get("intent") ? json::read<TaskIntent>(*get("intent")) : TaskIntent::manual(spec.argv_redacted);
  if (get("cleanupPath")) spec.cleanup_path = text("cleanupPath");
  spec.pool = get("pool") ? json::read<Pool>(*get("pool")) : Pool::local;
  spec.feature = get("feature") ? json::read<Feature>(*get("feature")) : Feature::media;
  if (text("parser") == "test") spec.progress_parser = test_progress_parser;
  if (get("preparation")) spec.preparation = test_preparation(*get("preparation"));
  return spec;
}

// Runs a body that may throw; a failure answers its text.
template <class F>
void guarded(Invocation& inv, F&& body) {
  try {
    auto hub = inv.app ? inv.app->try_state<TaskHub>() : nullptr;
    if (!hub) return inv.respond(Outcome::failure_text("the task engine is not running"));
    body(*hub);
  } catch (const std::exception& e) {
    inv.respond(Outcome::failure_text(e.what()));
  }
}

}  // namespace

std::vector<TaskProgress> test_progress_parser(std::string_view line) {
  std::vector<TaskProgress> out;
  if (line.rfind("progress:", 0) == 0) {
    auto rest = line.substr(9);
    auto bar = rest.find('|');
    TaskProgress p;
    p.percent = number(rest.substr(0, bar));
    if (bar != std::string_view::npos) p.detail = std::string(rest.substr(bar + 1));
    if (p.percent) out.push_back(std::move(p));
  } else if (line.rfind("detail:", 0) == 0) {
    out.push_back(TaskProgress{std::nullopt, std::string(line.substr(7))});
  } else if (line.rfind("two:", 0) == 0) {
    auto rest = line.substr(4);
    auto comma = rest.find(',');
    auto a = number(rest.substr(0, comma));
    auto b = comma == std::string_view::npos ? std::nullopt : number(rest.substr(comma + 1));
    if (a && b) {
      out.push_back(TaskProgress{a, std::nullopt});
      out.push_back(TaskProgress{b, std::nullopt});
    }
  }
  return out;
}

void add_task_test_hooks(runtime::Builtins& builtins) {
  builtins.add("test:enqueue", [](Invocation& inv) {
    guarded(inv, [&](TaskHub& hub) {
      const json::Value* spec = arg(inv, "spec");
      if (!spec || !spec->is_object()) return inv.respond(Outcome::failure_text("spec must be an object"));
      enqueue_task(hub, read_spec(*spec), [respond = inv.respond](EnqueueOutcome queued) {
        if (!queued) return respond(Outcome::failure_text(queued.error()));
        std::string out;
        json::write_string(out, *queued);
        respond(Outcome::success(out));
      });
    });
  });
  builtins.add("test:task_cancel", [](Invocation& inv) {
    guarded(inv, [&](TaskHub& hub) {
      send_task_cancel(hub, arg_or<std::string>(inv, "taskId", ""));
      inv.respond(Outcome::success("null"));
    });
  });
  builtins.add("test:task_promote", [](Invocation& inv) {
    guarded(inv, [&](TaskHub& hub) {
      task_promote(hub, arg_or<std::string>(inv, "taskId", ""));
      inv.respond(Outcome::success("null"));
    });
  });
  builtins.add("test:cancel_all", [](Invocation& inv) {
    guarded(inv, [&](TaskHub& hub) {
      send_cancel_all(hub);
      inv.respond(Outcome::success("null"));
    });
  });
  builtins.add("test:begin_shutdown", [](Invocation& inv) {
    guarded(inv, [&](TaskHub& hub) {
      send_begin_shutdown(hub);
      inv.respond(Outcome::success("null"));
    });
  });
  builtins.add("test:tasks_snapshot", [](Invocation& inv) {
    guarded(inv, [&](TaskHub& hub) {
      snapshot_tasks(hub, [respond = inv.respond](std::vector<TaskRecord> list) {
        respond(Outcome::success(json::to_json(list)));
      });
    });
  });
  builtins.add("test:task_delete", [](Invocation& inv) {
    guarded(inv, [&](TaskHub& hub) {
      auto ids = arg_or<std::vector<std::string>>(inv, "taskIds", {});
      delete_tasks(hub, std::move(ids), [respond = inv.respond](std::vector<std::string> deleted) {
        respond(Outcome::success(json::to_json(deleted)));
      });
    });
  });
}

}  // namespace tessary::task
