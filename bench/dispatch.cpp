// The command layer's costs: one synchronous call through the dispatcher, and the JSON writer.
#include <benchmark/benchmark.h>

#include "runtime/call.hpp"
#include "app/dispatcher.hpp"
#include "features/common/preview.hpp"
#include "base/json/codec.hpp"
#include "core/task/model.hpp"

namespace {

using namespace tessary;

runtime::AppHandle make_app() {
  runtime::FaceHooks hooks;
  hooks.post_main = [](std::function<void()> fn) { fn(); };
  hooks.deliver_frame = [](const std::string&) {};
  hooks.exit = [](int) {};
  auto app = std::make_shared<runtime::App>(std::move(hooks), runtime::Endpoints{});
  app->manage(std::make_shared<task::PoolCapacities>(task::PoolCapacities{3, 8}));
  return app;
}

void BM_DispatchPoolDefinitions(benchmark::State& state) {
  auto app = make_app();
  std::string answer;
  for (auto _ : state) {
    runtime::Invocation inv{"pool_definitions", json::Value(json::Object{}), app,
                            [&](runtime::Outcome o) { answer = std::move(o.json); }};
    app::dispatch_command(inv);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DispatchPoolDefinitions);

void BM_DispatchArgumentRead(benchmark::State& state) {
  auto app = make_app();
  json::Value args = json::parse(R"({"language":"fr"})");
  std::string answer;
  for (auto _ : state) {
    runtime::Invocation inv{"set_language", args, app, [&](runtime::Outcome o) { answer = std::move(o.json); }};
    app::dispatch_command(inv);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DispatchArgumentRead);

void BM_JsonWriterPreviews(benchmark::State& state) {
  features::CommandPreview p;
  p.argv = {"-hide_banner", "-i",  "/home/user/Videos/holiday \"2024\".mkv",  "-c:v", "libx264", "-crf", "23",
            "-c:a",         "aac", "/home/user/Downloads/Tessary/holiday.mp4"};
  p.argv_redacted = p.argv;
  p.display = "ffmpeg -hide_banner -i '/home/user/Videos/holiday \"2024\".mkv' -c:v libx264 -crf 23";
  std::vector<features::CommandPreview> list(100, p);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::to_json(list);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonWriterPreviews);

void BM_JsonParse(benchmark::State& state) {
  features::CommandPreview p;
  p.argv = {"-i", "in.mkv", "-c", "copy", "out.mp4"};
  p.argv_redacted = p.argv;
  p.display = "ffmpeg -i in.mkv -c copy out.mp4";
  std::string text = json::to_json(std::vector<features::CommandPreview>(100, p));
  size_t bytes = 0;
  for (auto _ : state) {
    auto v = json::parse(text);
    bytes += text.size();
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonParse);

}  // namespace

BENCHMARK_MAIN();
