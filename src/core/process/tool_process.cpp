#include "core/process/tool_process.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/process/decode.hpp"
#include "core/i18n/messages.hpp"
#include "core/process/output_cutter.hpp"
#include "core/redaction/redaction.hpp"
#include "core/task/hub.hpp"
#include "base/util/text.hpp"

namespace tessary::process {

namespace asio = boost::asio;

std::vector<std::pair<std::string, std::string>> proxy_environment(const std::optional<std::string>& proxy) {
  std::vector<std::pair<std::string, std::string>> env;
  if (!proxy) return env;
  std::string p = util::trim_unicode(*proxy);
  if (p.empty()) return env;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) env.emplace_back(name, p);
  return env;
}

SpawnedTool spawn_tool_process(const asio::any_io_executor& executor, const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::optional<std::filesystem::path>& working_dir,
                               const std::optional<std::string>& env_path, const std::optional<std::string>& proxy) {
  platform::ProcessOptions options;
  options.program = program.string();
  options.args = args;
  options.working_dir = working_dir;
  options.path_env = env_path;
  options.env = proxy_environment(proxy);
  options.stdin_mode = platform::StdinMode::null_device;
  options.stdout_mode = platform::OutputMode::pipe;
  options.stderr_mode = platform::OutputMode::pipe;
  return SpawnedTool{platform::spawn_process(executor, options)};
}

asio::awaitable<void> pump_task_output(asio::posix::stream_descriptor pipe, LineCallback on_line,
                                       PieceCallback on_piece, std::function<void()> on_read_done) {
  std::array<char, 8192> buf;
  OutputCutter cutter;
  auto piece = [&](std::string_view bytes) {
    if (on_piece) on_piece(decode_tool_output(bytes));
  };
  auto line = [&](std::string_view bytes, std::optional<std::string_view> parser_input) {
    std::optional<std::string> input;
    if (parser_input) input = decode_tool_output(*parser_input);
    on_line(decode_tool_output(bytes), std::move(input));
  };
  try {
    for (;;) {
      auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec || n == 0) break;
      cutter.feed(std::string_view(buf.data(), n), piece, line);
      if (on_read_done) on_read_done();
    }
    cutter.finish(line);
    if (on_read_done) on_read_done();
  } catch (...) {
  }
}

asio::awaitable<std::optional<std::int32_t>> wait_tool_process(SpawnedTool& tool) {
  try {
    platform::ExitStatus st = co_await tool.child.wait();
    co_return static_cast<std::int32_t>(st.code);
  } catch (...) {
    co_return std::nullopt;
  }
}

namespace {

asio::awaitable<void> pump_to_hub(std::optional<asio::posix::stream_descriptor> pipe, task::LogStream stream,
                                  std::string task_id, task::TaskHub hub, HiddenValues hidden) {
  if (!pipe) co_return;
  auto items = std::make_shared<std::vector<task::msg::OutputItem>>();
  if (!hidden) hidden = std::make_shared<const std::vector<std::string>>();
  LineCallback on_line = [items, stream, hidden](std::string line, std::optional<std::string> parser_input) {
    std::string masked = redaction::redact_log_line(line, *hidden);
    items->push_back({false, stream, std::move(line), std::move(parser_input), std::move(masked)});
  };
  PieceCallback on_piece = [items, stream](std::string piece) {
    items->push_back({true, stream, std::move(piece), std::nullopt, std::nullopt});
  };
  auto on_read_done = [items, hub, task_id] {
    if (items->empty()) return;
    const std::size_t count = items->size();
    hub.send(task::msg::Output{task_id, std::move(*items)});
    items->clear();
    items->reserve(count);  // the next read is likely alike
  };
  co_await pump_task_output(std::move(*pipe), std::move(on_line), std::move(on_piece), std::move(on_read_done));
}

// How long the output of a task whose guard failed may go on before it is cut off: the warden kills
// what the guard held, so its pipes close at once; this only bounds a wait that should not come.
constexpr auto kDrainAfterLostGuard = std::chrono::seconds(2);

struct WaitOutcome {
  bool done = false;
  std::optional<std::int32_t> code;
  std::optional<platform::GuardLost::Reason> lost;
};

// Waits for the child into `out`. Cancelling it loses nothing: the wait can be taken up again.
asio::awaitable<void> wait_into(platform::ChildProcess& child, WaitOutcome& out) {
  auto state = co_await asio::this_coro::cancellation_state;
  try {
    platform::ExitStatus st = co_await child.wait();
    out.code = static_cast<std::int32_t>(st.code);
  } catch (const platform::GuardLost& e) {
    out.lost = e.reason();
  } catch (...) {
    if (state.cancelled() != asio::cancellation_type::none) throw;
  }
  out.done = true;
}

// Beside the pumps: ends only when the guard failed (after a last moment for the output), so that
// a process left holding the output cannot keep the task running; otherwise waits until the pumps
// end and cancel it.
asio::awaitable<void> watch_guard(platform::ChildProcess& child, WaitOutcome& out) {
  co_await wait_into(child, out);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  if (out.lost) timer.expires_after(kDrainAfterLostGuard);
  else timer.expires_at(asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

std::string lost_guard_note(platform::GuardLost::Reason reason) {
  return i18n::translate_message(reason == platform::GuardLost::Reason::ended ? "backend.task.guardEnded"
                                                                              : "backend.task.guardStopped");
}

}  // namespace

namespace {

asio::awaitable<void> follow_task_process(SpawnedTool tool, std::string task_id, task::TaskHub hub,
                                          HiddenValues hidden) {
  using namespace asio::experimental::awaitable_operators;
  WaitOutcome outcome;
  try {
    co_await ((pump_to_hub(tool.child.take_stdout(), task::LogStream::stdout_, task_id, hub, hidden) &&
               pump_to_hub(tool.child.take_stderr(), task::LogStream::stderr_, task_id, hub, hidden)) ||
              watch_guard(tool.child, outcome));
  } catch (...) {
  }
  if (!outcome.done) co_await wait_into(tool.child, outcome);
  std::optional<std::string> note;
  if (outcome.lost) note = lost_guard_note(*outcome.lost);
  hub.send(task::msg::Exited{task_id, outcome.code, std::move(note)});
}

}  // namespace

asio::awaitable<void> run_task_process(SpawnedTool tool, std::string task_id, task::TaskHub hub, HiddenValues hidden) {
  // The output and the wait race each other, and awaitable operators are safe only on one strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand,
                          follow_task_process(std::move(tool), std::move(task_id), std::move(hub), std::move(hidden)),
                          asio::use_awaitable);
}

}  // namespace tessary::process
