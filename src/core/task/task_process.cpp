#include "core/task/task_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/i18n/messages.hpp"
#include "core/redaction/redaction.hpp"
#include "core/task/hub.hpp"

namespace tessary::task {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> pump_to_hub(std::optional<asio::posix::stream_descriptor> pipe, LogStream stream,
                                  std::string task_id, TaskHub hub, HiddenValues hidden) {
  if (!pipe) co_return;
  auto items = std::make_shared<std::vector<msg::OutputItem>>();
  if (!hidden) hidden = std::make_shared<const std::vector<std::string>>();
  auto split = std::make_shared<redaction::SplitLineMasker>();
  process::LineCallback on_line = [items, stream, hidden, split](
                                      std::string line, std::optional<std::string> parser_input, bool continues) {
    std::string masked = split->mask(line, continues, *hidden);
    items->push_back({false, stream, std::move(line), std::move(parser_input), std::move(masked)});
  };
  process::PieceCallback on_piece = [items, stream](std::string piece) {
    items->push_back({true, stream, std::move(piece), std::nullopt, std::nullopt});
  };
  auto on_read_done = [items, hub, task_id] {
    if (items->empty()) return;
    const std::size_t count = items->size();
    hub.send(msg::Output{task_id, std::move(*items)});
    items->clear();
    items->reserve(count);  // the next read is likely alike
  };
  co_await process::pump_task_output(std::move(*pipe), std::move(on_line), std::move(on_piece),
                                     std::move(on_read_done));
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

asio::awaitable<void> follow_task_process(process::SpawnedTool tool, std::string task_id, TaskHub hub,
                                          HiddenValues hidden) {
  using namespace asio::experimental::awaitable_operators;
  WaitOutcome outcome;
  try {
    co_await ((pump_to_hub(tool.child.take_stdout(), LogStream::stdout_, task_id, hub, hidden) &&
               pump_to_hub(tool.child.take_stderr(), LogStream::stderr_, task_id, hub, hidden)) ||
              watch_guard(tool.child, outcome));
  } catch (...) {
  }
  if (!outcome.done) co_await wait_into(tool.child, outcome);
  std::optional<std::string> note;
  if (outcome.lost) note = lost_guard_note(*outcome.lost);
  hub.send(msg::Exited{task_id, outcome.code, std::move(note)});
}

}  // namespace

asio::awaitable<void> run_task_process(process::SpawnedTool tool, std::string task_id, TaskHub hub,
                                       HiddenValues hidden) {
  // The output and the wait race each other, and awaitable operators are safe only on one strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await asio::co_spawn(strand,
                          follow_task_process(std::move(tool), std::move(task_id), std::move(hub), std::move(hidden)),
                          asio::use_awaitable);
}

}  // namespace tessary::task
