#include "core/task/hub.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <future>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "core/process/tool_process.hpp"
#include "core/redaction/redaction.hpp"
#include "core/settings/output_folder.hpp"
#include "core/settings/settings.hpp"
#include "core/i18n/os_reason.hpp"
#include "core/task/failure_cause.hpp"
#include "core/task/logfile.hpp"
#include "core/task/preparation.hpp"
#include "core/task/stored_masking.hpp"
#include "core/task/task_process.hpp"
#include "base/util/fs.hpp"
#include "platform/system.hpp"

namespace tessary::task {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string new_task_id() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

fs::path task_log_path(const fs::path& logs_dir, const std::string& task_id) { return logs_dir / (task_id + ".log"); }

void sort_newest_first(std::vector<TaskRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const TaskRecord& a, const TaskRecord& b) { return b.created_at < a.created_at; });
}

std::vector<std::string> pick_startable(const std::vector<Candidate>& candidates, std::size_t download_capacity,
                                        std::size_t local_capacity, std::size_t download_active,
                                        std::size_t local_active) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    auto& active = c.pool == Pool::download ? download_active : local_active;
    auto cap = c.pool == Pool::download ? download_capacity : local_capacity;
    if (active < cap) {
      ++active;
      out.push_back(c.id);
    }
  }
  return out;
}

namespace {

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const fs::path& p) { return util::utf8_lossy(p.native()); }

// The task's hidden values and those of the proxy that its child gets, in every form a tool may
// echo them in.
HiddenValues task_hidden_values(const TaskLaunch& launch, const std::optional<std::string>& proxy) {
  std::vector<std::string> values = launch.hidden_values;
  if (proxy)
    for (auto& v : redaction::proxy_hidden_values(*proxy)) values.push_back(std::move(v));
  return std::make_shared<const std::vector<std::string>>(redaction::secret_forms(values));
}

// How long a row whose write failed waits before it is written again, when no other write
// succeeds first.
constexpr auto kRowRetryInterval = std::chrono::seconds(2);

// How long after the last task ended the memory its output left free goes back to the system.
constexpr auto kMemoryReleaseDelay = std::chrono::seconds(3);

// A stored row of a task the hub does not hold comes from an earlier run: still active, it was
// interrupted (its marking at start-up failed).
void mark_earlier_run(TaskRecord& r) {
  if (is_active(r.status)) r.status = TaskStatus::interrupted;
}

struct TaskRuntime {
  HiddenValues hidden;  // what the task's lines must never show, besides the general masking
  std::optional<process::JobHandle> job;
  std::optional<CancelSender> cancel;
  ProgressParser progress_parser;
  std::optional<TaskLogFile> log;
  OwnedPath cleanup_path;
  OutputWatch outputs;
  FailureWitness witness;  // why the task failed, should it fail
};

template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

}  // namespace

// The hub's state, touched only by handlers running on the hub's strand.
class HubState {
 public:
  HubState(std::shared_ptr<TaskDb> store, TaskEventSink events, fs::path logs_dir, runtime::AppHandle app,
           std::size_t download_capacity, std::size_t local_capacity)
      : store_(std::move(store)),
        events_(std::move(events)),
        logs_dir_(std::move(logs_dir)),
        app_(std::move(app)),
        download_capacity_(download_capacity),
        local_capacity_(local_capacity) {}

  void set_self(TaskHub self) { self_ = std::move(self); }
  void forget_self() { self_ = TaskHub(); }
  // Starts the timer that calls retry_unstored_rows() on the hub's strand.
  void set_row_retry(std::function<void()> arm) { arm_row_retry_ = std::move(arm); }
  // Starts (or pushes back) the timer that releases free memory once the tasks have gone quiet.
  void set_memory_release(std::function<void()> arm) { arm_memory_release_ = std::move(arm); }

  // The retry timer's turn.
  void retry_unstored_rows() {
    row_retry_armed_ = false;
    write_unstored_rows();
  }

  // The marking of the earlier run's active rows failed at start: it is tried again with the rows
  // whose writes failed.
  void earlier_rows_unmarked() {
    earlier_marked_ = false;
    arm_row_retry();
  }

  void handle(HubCommand command) {
    std::visit(overloaded{
                   [&](msg::Enqueue& m) {
                     if (!insert_task(m.id, std::move(*m.spec), m.outcome)) return;
                     if (!shutting_down_) schedule_tasks();
                     else cancel_task(m.id);
                   },
                   [&](msg::Cancel& m) { cancel_task(m.task_id); },
                   [&](msg::CancelAll&) { cancel_all(); },
                   [&](msg::BeginShutdown&) { shutting_down_ = true; },
                   [&](msg::Promote& m) {
                     auto it = std::find(queue_.begin(), queue_.end(), m.task_id);
                     if (it == queue_.end()) return;
                     std::string id = std::move(*it);
                     queue_.erase(it);
                     queue_.push_front(std::move(id));
                   },
                   [&](msg::Snapshot& m) { m.reply.send(list_tasks()); },
                   [&](msg::SnapshotJson& m) { m.reply.send(list_tasks_json()); },
                   [&](msg::Delete& m) { m.reply.send(delete_tasks(m.ids)); },
                   [&](msg::Flush& m) {
                     write_unstored_rows();
                     m.reply.send(unstored_.empty() && earlier_marked_);
                   },
                   [&](msg::EndAll& m) {
                     const bool waited_already = shutting_down_;
                     shutting_down_ = true;
                     cancel_all();
                     if (waited_already && any_active()) m.settled.send(false);
                     else settle_waiters_.push_back(std::move(m.settled));
                   },
                   [&](msg::LogLine& m) {
                     handle_log_line(m.task_id, m.stream, m.line,
                                     m.parser_input ? std::optional<std::string_view>(*m.parser_input) : std::nullopt);
                   },
                   [&](msg::ProgressPiece& m) { handle_progress_piece(m.task_id, m.piece); },
                   [&](msg::Output& m) {
                     // The lines of one read reach the log file in one write, before their events.
                     std::vector<TaskEvent> events;
                     held_events_ = &events;
                     for (auto& item : m.items) {
                       if (item.piece) {
                         handle_progress_piece(m.task_id, item.text);
                       } else {
                         handle_log_line(
                             m.task_id, item.stream, item.text,
                             item.parser_input ? std::optional<std::string_view>(*item.parser_input) : std::nullopt,
                             std::move(item.redacted));
                       }
                     }
                     if (auto rt = runtime_.find(m.task_id); rt != runtime_.end() && rt->second.log) {
                       rt->second.log->flush();
                       report_log_failure(m.task_id, rt->second);
                     }
                     held_events_ = nullptr;
                     for (const auto& e : events) emit_task_event(events_, e);
                   },
                   [&](msg::Prepared& m) {
                     handle_prepared(m);
                     schedule_tasks();
                   },
                   [&](msg::Exited& m) {
                     finish_task(m.task_id, m.exit_code, std::move(m.note));
                     schedule_tasks();
                   },
               },
               command);
    if (!settle_waiters_.empty() && !any_active())
      for (auto& w : std::exchange(settle_waiters_, {})) w.send(true);
  }

 private:
  // Writes again the rows whose last write failed (and marks the earlier run's rows when that
  // failed at start); stops at the first that still fails.
  void write_unstored_rows() {
    if (!earlier_marked_) {
      std::vector<std::string> live;
      live.reserve(tasks_.size());
      for (const auto& [id, r] : tasks_) live.push_back(id);
      earlier_marked_ = store_->mark_interrupted_tasks(live).ok();
      if (!earlier_marked_) {
        arm_row_retry();
        return;
      }
    }
    for (auto it = unstored_.begin(); it != unstored_.end();) {
      auto rec = tasks_.find(*it);
      if (rec != tasks_.end() && !store_->upsert_task(rec->second, !is_active(rec->second.status)).ok()) {
        arm_row_retry();
        return;
      }
      if (rec != tasks_.end() && !is_active(rec->second.status)) forget_finished(rec);
      it = unstored_.erase(it);
    }
    if (!store_->holds_reserve()) store_->restore_reserve();  // the disk takes writes again
  }

  // The record in memory is the truth; its row follows it. A row whose write fails is written
  // again with the next write that succeeds, or by the retry timer. A finished record is kept only
  // until its row is written: from then on the row is the truth (a finished task never changes),
  // and listings read it from the store. The failure of the write.
  util::Result<> commit_task(TaskRecord record) {
    auto written = write_row(record);
    const bool keep = !written || is_active(record.status);
    std::string id = record.id;
    publish(std::move(record));
    if (!keep) forget_finished(tasks_.find(id));
    return written;
  }

  // Lets go of a finished record whose row is written.
  void forget_finished(std::unordered_map<std::string, TaskRecord>::iterator it) {
    if (it == tasks_.end()) return;
    finished_json_.erase(it->first);
    tasks_.erase(it);
  }

  // commit_task where the caller has nothing to add: a failed write is retried until it goes
  // through.
  void update_task(TaskRecord record) { std::ignore = commit_task(std::move(record)); }

  void publish(TaskRecord record) {
    emit_task_event(events_, TaskEvent::changed(record));
    finished_json_.erase(record.id);
    std::string id = record.id;
    tasks_.insert_or_assign(std::move(id), std::move(record));
  }

  // A finished task's status may take the store's reserve when the disk is full.
  util::Result<> write_row(const TaskRecord& record) {
    auto stored = store_->upsert_task(record, !is_active(record.status));
    if (!stored.ok()) {
      unstored_.insert(record.id);
      arm_row_retry();
      return std::move(stored).failure();
    }
    unstored_.erase(record.id);
    if (!unstored_.empty() || !earlier_marked_) write_unstored_rows();
    else if (!store_->holds_reserve()) store_->restore_reserve();  // spent on a full disk before
    return {};
  }

  void arm_row_retry() {
    if (row_retry_armed_ || !arm_row_retry_) return;
    row_retry_armed_ = true;
    arm_row_retry_();
  }

  // A line of the engine's own in the task's log events (not in its log file).
  void emit_note(const std::string& id, std::string text) {
    std::uint64_t seq = ++log_seq_[id];
    emit(TaskEvent::log(id, LogStream::system, std::move(text), seq));
  }

  // Once, when the task's log file has stopped taking lines: why.
  void report_log_failure(const std::string& id, TaskRuntime& rt) {
    if (!rt.log) return;
    if (auto error = rt.log->take_failure())
      emit_note(id, i18n::translate_message("backend.task.logIncomplete", {{"error", *error}}));
  }

  // A task whose row cannot be stored is refused: the caller gets the reason, nothing of the task
  // stays and nothing runs. False then.
  bool insert_task(const std::string& id, TaskSpec spec, Reply<std::optional<std::string>>& outcome) {
    TaskRecord r;
    r.id = id;
    r.feature = spec.feature;
    r.pool = spec.pool;
    r.title = spec.title;
    r.status = TaskStatus::queued;
    r.created_at = Timestamp::now();
    r.tool = spec.tool;
    r.tool_version = spec.tool_version;
    r.argv_redacted = spec.argv_redacted;
    // Folder and file names can hold what the user typed as a secret (".../api_key=S"): masked
    // as the arguments are.
    r.output_paths = spec.output_paths;
    for (auto& path : r.output_paths) path = redaction::redact_text(path);
    r.intent = std::move(spec.intent);
    if (spec.working_dir) {
      r.working_dir = redaction::redact_text(path_text(*spec.working_dir));
    } else {
      std::error_code ec;
      auto cwd = fs::current_path(ec);
      if (!ec) r.working_dir = redaction::redact_text(path_text(cwd));
    }
    if (auto stored = store_->upsert_task(r); !stored.ok()) {
      if (spec.cleanup_path) remove_path_quietly(*spec.cleanup_path);
      outcome.send(i18n::translate_message("backend.task.recordFailed", {{"error", stored.error()}}));
      return false;
    }
    outcome.send(std::nullopt);
    if (!unstored_.empty()) write_unstored_rows();
    auto launch = std::make_unique<TaskLaunch>();
    launch->program = std::move(spec.program);
    launch->argv = std::move(spec.argv);
    launch->hidden_values = std::move(spec.hidden_values);
    launch->working_dir = std::move(spec.working_dir);
    launch->env_path = std::move(spec.env_path);
    launch->progress_parser = std::move(spec.progress_parser);
    launch->preparation = std::move(spec.preparation);
    launch->cleanup_path = OwnedPath(std::move(spec.cleanup_path));
    launch->output_files = std::move(spec.output_files);
    launches_.insert_or_assign(id, std::move(launch));
    queue_.push_back(id);
    publish(std::move(r));
    return true;
  }

  bool any_active() const {
    return std::any_of(tasks_.begin(), tasks_.end(), [](const auto& t) { return is_active(t.second.status); });
  }

  void cancel_all() {
    std::vector<std::string> ids;
    for (const auto& [id, r] : tasks_)
      if (is_active(r.status)) ids.push_back(id);
    for (const auto& id : ids) cancel_task(id);
  }

  void schedule_tasks() {
    std::vector<Candidate> candidates;
    for (const auto& id : queue_)
      if (auto it = tasks_.find(id); it != tasks_.end()) candidates.push_back({id, it->second.pool});
    std::size_t download_active = 0, local_active = 0;
    for (const auto& [id, r] : tasks_)
      if (r.status == TaskStatus::running || r.status == TaskStatus::canceling)
        ++(r.pool == Pool::download ? download_active : local_active);
    for (const auto& id :
         pick_startable(candidates, download_capacity_, local_capacity_, download_active, local_active))
      start_picked(id);
  }

  void start_picked(const std::string& id) {
    queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
    auto lit = launches_.find(id);
    if (lit == launches_.end()) return;
    std::unique_ptr<TaskLaunch> launch = std::move(lit->second);
    launches_.erase(lit);
    auto rit = tasks_.find(id);
    if (rit == tasks_.end() || rit->second.status != TaskStatus::queued) return;  // launch released

    TaskRecord r = rit->second;
    r.status = TaskStatus::running;
    r.started_at = Timestamp::now();
    std::optional<TaskLogFile> log;
    std::optional<std::string> log_error;
    auto opened = open_task_log(logs_dir_, id);
    if (opened) {
      r.log_path = path_text(opened->path());
      log.emplace(*std::move(opened));
    } else {
      log_error = opened.error();
    }
    PreparationStep step = std::move(launch->preparation);
    launch->preparation = nullptr;
    if (step) r.progress = TaskProgress{std::nullopt, i18n::translate_message("backend.task.preparing")};

    std::optional<CancelSender> cancel_sender;
    std::optional<CancelReceiver> cancel_receiver;
    if (step) {
      auto [s, rcv] = make_cancel_signal(app_->runtime().get_executor());
      cancel_sender.emplace(std::move(s));
      cancel_receiver.emplace(std::move(rcv));
    }
    TaskRuntime rt;
    rt.hidden = std::make_shared<const std::vector<std::string>>(redaction::secret_forms(launch->hidden_values));
    rt.cancel = std::move(cancel_sender);
    rt.progress_parser = launch->progress_parser;
    rt.log = std::move(log);
    runtime_.insert_or_assign(id, std::move(rt));
    update_task(std::move(r));
    if (log_error) emit_note(id, i18n::translate_message("backend.task.logOpenFailed", {{"error", *log_error}}));

    if (step) {
      asio::co_spawn(app_->runtime(),
                     run_task_preparation(std::move(step), forward_prepare_line(self_, id), std::move(*cancel_receiver),
                                          self_, id, std::move(launch)),
                     asio::detached);
    } else {
      start_task_process(id, std::move(launch));
    }
  }

  void start_task_process(const std::string& id, std::unique_ptr<TaskLaunch> launch) {
    auto rt = runtime_.find(id);
    auto rec = tasks_.find(id);
    const auto proxy = settings::load_settings().proxy;
    if (rt != runtime_.end()) rt->second.hidden = task_hidden_values(*launch, proxy);
    if (rt != runtime_.end() && rt->second.log && rec != tasks_.end()) {
      std::string line = "$ " + rec->second.tool + " ";
      for (size_t i = 0; i < rec->second.argv_redacted.size(); ++i) {
        if (i) line += ' ';
        line += rec->second.argv_redacted[i];
      }
      rt->second.log->write_line(LogStream::system, redaction::redact_log_line(line, *rt->second.hidden));
    }

    std::optional<std::string> error;
    std::optional<process::SpawnedTool> spawned;
    // (a path holding a NUL is refused: the system would create a folder cut short at the NUL)
    if (launch->working_dir)
      if (auto made = settings::make_output_dir(*launch->working_dir); !made) error = made.error();
    std::optional<OutputWatch> outputs;
    if (!error) {
      auto begun = OutputWatch::begin(launch->output_files);
      if (!begun) error = begun.error();
      else outputs.emplace(*std::move(begun));
    }
    if (!error) {
      try {
        spawned.emplace(process::spawn_tool_process(app_->runtime().get_executor(), launch->program, launch->argv,
                                                    launch->working_dir, launch->env_path, proxy));
      } catch (const platform::SpawnError& e) {
        // the system's words in the user's language; the spawner's own ("program not found") as they are
        const bool system_words = e.os_error() != 0 && platform::os_error_text(e.os_error()) == e.what();
        const std::string reason = system_words ? i18n::os_error_reason(e.os_error()) : std::string(e.what());
        error = i18n::translate_message("backend.task.runFailed",
                                        {{"program", path_text(launch->program)}, {"reason", reason}});
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    if (spawned) {
      process::JobHandle job = spawned->job();
      HiddenValues hidden = rt != runtime_.end() ? rt->second.hidden : task_hidden_values(*launch, proxy);
      asio::co_spawn(app_->runtime(), run_task_process(std::move(*spawned), id, self_, std::move(hidden)),
                     asio::detached);
      if (rt != runtime_.end()) {
        rt->second.job = std::move(job);
        rt->second.cancel.reset();
        if (launch->cleanup_path) rt->second.cleanup_path = std::move(launch->cleanup_path);
        rt->second.outputs = std::move(*outputs);
      }
      return;  // without runtime data the job handle and the cleanup path are released here
    }
    log_engine_failure(id, i18n::translate_message("backend.task.startFailed", {{"error", *error}}));
    self_.send(msg::Exited{id, std::nullopt});
    launch->cleanup_path.reset();
  }

  void apply_readings(const std::string& id, const ProgressParser& parser, std::string_view input) {
    std::vector<TaskProgress> readings;
    try {
      readings = parser(input);
    } catch (...) {
      return;
    }
    auto rec = tasks_.find(id);
    auto rt = runtime_.find(id);
    for (auto& reading : readings) {
      // A detail taken from the raw line is shown too: masked like the line.
      if (reading.detail && rt != runtime_.end() && rt->second.hidden)
        reading.detail = redaction::redact_log_line(*reading.detail, *rt->second.hidden);
      if (rec != tasks_.end()) rec->second.progress = reading;
      emit(TaskEvent::progress(id, std::move(reading)));
    }
  }

  // `masked`: the line already masked as this step would mask it (by the pump, off the hub).
  void handle_log_line(const std::string& id, LogStream stream, const std::string& line,
                       std::optional<std::string_view> parser_input, std::optional<std::string> masked = std::nullopt) {
    auto rt = runtime_.find(id);
    std::string redacted;
    if (masked) {
      redacted = std::move(*masked);
    } else {
      static const std::vector<std::string> none;
      redacted =
          redaction::redact_log_line(line, rt != runtime_.end() && rt->second.hidden ? *rt->second.hidden : none);
    }
    if (rt != runtime_.end()) {
      rt->second.witness.see(stream, redacted);
      if (rt->second.log && held_events_) {
        rt->second.log->add_line(stream, redacted);
      } else if (rt->second.log) {
        rt->second.log->write_line(stream, redacted);
        report_log_failure(id, rt->second);
      }
      if (rt->second.progress_parser) {
        apply_readings(id, rt->second.progress_parser, parser_input ? *parser_input : std::string_view(line));
      }
    }
    std::uint64_t seq = ++log_seq_[id];
    emit(TaskEvent::log(id, stream, std::move(redacted), seq));
  }

  // A failure of the engine's own: a system line of the log and the task's cause.
  void log_engine_failure(const std::string& id, const std::string& text) {
    if (auto rt = runtime_.find(id); rt != runtime_.end()) {
      static const std::vector<std::string> none;
      rt->second.witness.engine_reason(redaction::redact_log_line(text, rt->second.hidden ? *rt->second.hidden : none));
    }
    handle_log_line(id, LogStream::system, text, std::nullopt);
  }

  // An event now, or with the others of the output being handled.
  void emit(TaskEvent event) {
    if (held_events_) held_events_->push_back(std::move(event));
    else emit_task_event(events_, event);
  }

  void handle_progress_piece(const std::string& id, const std::string& piece) {
    auto rt = runtime_.find(id);
    if (rt == runtime_.end() || !rt->second.progress_parser) return;
    apply_readings(id, rt->second.progress_parser, piece);
  }

  void handle_prepared(msg::Prepared& m) {
    auto rec = tasks_.find(m.task_id);
    if (rec == tasks_.end() || rec->second.status != TaskStatus::running) {
      finish_task(m.task_id, std::nullopt);
      return;  // the result and the launch are released with the message
    }
    if (!m.result) {
      log_engine_failure(m.task_id, m.result.error());
      finish_task(m.task_id, std::nullopt);
      return;
    }
    auto& prepared = *m.result;
    std::vector<std::string> hidden;
    if (prepared.hidden_values.empty()) hidden = argument_hidden_values(prepared.argv, prepared.argv_redacted);
    for (auto& arg : prepared.argv_redacted) arg = redaction::redact_text(arg);
    TaskRecord r = rec->second;
    r.argv_redacted = prepared.argv_redacted;
    r.progress.reset();
    update_task(std::move(r));
    std::unique_ptr<TaskLaunch> launch = std::move(m.launch);
    if (!launch) launch = std::make_unique<TaskLaunch>();
    if (prepared.hidden_values.empty()) {
      for (auto& v : argument_hidden_values(prepared.argv, prepared.argv_redacted))
        if (std::find(hidden.begin(), hidden.end(), v) == hidden.end()) hidden.push_back(std::move(v));
      launch->hidden_values = std::move(hidden);
    } else {
      launch->hidden_values = std::move(prepared.hidden_values);
    }
    launch->argv = std::move(prepared.argv);
    if (prepared.temp_dir) launch->cleanup_path = OwnedPath(prepared.temp_dir.release());
    start_task_process(m.task_id, std::move(launch));
  }

  void cancel_task(const std::string& id) {
    auto rec = tasks_.find(id);
    if (rec == tasks_.end()) return;
    if (rec->second.status == TaskStatus::queued) {
      queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
      launches_.erase(id);
      TaskRecord r = rec->second;
      r.status = TaskStatus::canceled;
      r.finished_at = Timestamp::now();
      update_task(std::move(r));
    } else if (rec->second.status == TaskStatus::running) {
      if (auto rt = runtime_.find(id); rt != runtime_.end()) {
        if (rt->second.job) rt->second.job->terminate(1);
        if (rt->second.cancel) {
          rt->second.cancel->fire();
          rt->second.cancel.reset();
        }
      }
      TaskRecord r = rec->second;
      r.status = TaskStatus::canceling;
      update_task(std::move(r));
    }
  }

  // `note`: a line of the engine's own that says why the process did not end by itself.
  void finish_task(const std::string& id, std::optional<std::int32_t> exit_code,
                   std::optional<std::string> note = std::nullopt) {
    auto it = runtime_.find(id);
    if (it == runtime_.end()) return;
    TaskRuntime rt = std::move(it->second);
    runtime_.erase(it);
    auto rec = tasks_.find(id);
    if (rec == tasks_.end()) return;
    TaskStatus status;
    if (rec->second.status == TaskStatus::canceling) status = TaskStatus::canceled;
    else if (rec->second.status == TaskStatus::running)
      status = exit_code && *exit_code == 0 ? TaskStatus::success : TaskStatus::failed;
    else return;
    TaskRecord r = rec->second;
    r.status = status;
    r.exit_code = exit_code;
    r.finished_at = Timestamp::now();
    r.progress.reset();
    // A lost guard is why the task failed, whatever the tool printed last.
    if (note) rt.witness.engine_reason(*note);
    if (status == TaskStatus::failed) {
      // Cleaning the line for a cause may join what the log showed apart: masked once more.
      r.failure_reason = rt.witness.cause();
      if (r.failure_reason)
        r.failure_reason =
            redaction::redact_log_line(*r.failure_reason, rt.hidden ? *rt.hidden : std::vector<std::string>{});
    }
    if (status != TaskStatus::success) rt.outputs.remove_empty_new_files();
    if (note) {
      if (rt.log) rt.log->write_line(LogStream::system, *note);
      emit_note(id, std::move(*note));
    }
    if (rt.log && rt.job) {
      std::string code = exit_code ? std::to_string(*exit_code) : "None";
      rt.log->write_line(
          LogStream::system,
          i18n::translate_message("backend.task.processExited", {{"code", code}, {"status", json::enum_name(status)}}));
    }
    report_log_failure(id, rt);
    // The task's own files (option files that may hold secrets) are gone before anyone hears it ended.
    rt.cleanup_path.reset();
    if (auto written = commit_task(std::move(r)); !written) {
      // Not even the reserve let it through: the user learns it now, and the log keeps it.
      std::string note = i18n::translate_message("backend.task.statusNotSaved", {{"error", written.error()}});
      if (rt.log) rt.log->write_line(LogStream::system, note);
      emit_note(id, std::move(note));
    }
    log_seq_.erase(id);
    if (arm_memory_release_) arm_memory_release_();
  }

  // Every stored row, with the hub's record in place of the row of each task it holds, and the
  // records whose rows are missing (a failed write, or a store that cannot be read).
  std::vector<TaskRecord> list_tasks() {
    std::vector<TaskRecord> out;
    auto rows = store_->list_task_rows();
    if (rows.ok()) out = std::move(rows.value());
    std::size_t held = 0;
    for (auto& r : out) {
      if (auto it = tasks_.find(r.id); it != tasks_.end()) {
        r = it->second;
        ++held;
      } else {
        mark_earlier_run(r);
      }
    }
    if (held < tasks_.size()) {
      std::unordered_set<std::string_view> listed;
      for (const auto& r : out) listed.insert(r.id);
      std::vector<TaskRecord> missing;
      for (const auto& [id, r] : tasks_)
        if (!listed.count(id)) missing.push_back(r);
      for (auto& r : missing) out.push_back(std::move(r));
    }
    sort_newest_first(out);
    return out;
  }

  // list_tasks() as JSON text: the stored rows' texts as the store keeps them, the held records'
  // texts in their place.
  std::string list_tasks_json() {
    auto stored = store_->list_task_rows_json();
    if (!stored.ok()) return json::to_json(list_tasks());
    const auto& rows = stored.value();
    struct Entry {
      Timestamp created_at;
      std::string_view json;
    };
    std::vector<Entry> entries;
    entries.reserve(rows.size() + tasks_.size());
    std::deque<std::string> made;  // texts made for this listing only
    std::size_t held = 0;
    for (const auto& row : rows) {
      if (auto it = tasks_.find(row->id); it != tasks_.end()) {
        entries.push_back({it->second.created_at, held_json(it->second, made)});
        ++held;
      } else if (is_active(row->status)) {
        // rare: marking at start-up failed; written from the decoded row
        auto rec = store_->get_task_row(row->id);
        if (!rec.ok() || !rec.value()) return json::to_json(list_tasks());
        mark_earlier_run(*rec.value());
        entries.push_back({row->created_at, made.emplace_back(json::to_json(*rec.value()))});
      } else {
        entries.push_back({row->created_at, row->json});
      }
    }
    if (held < tasks_.size()) {
      std::unordered_set<std::string_view> listed;
      for (const auto& row : rows) listed.insert(row->id);
      for (const auto& [id, r] : tasks_)
        if (!listed.count(id)) entries.push_back({r.created_at, held_json(r, made)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return b.created_at < a.created_at; });
    std::size_t size = 2;
    for (const auto& e : entries) size += e.json.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) out += ',';
      out += entries[i].json;
    }
    out += ']';
    return out;
  }

  // A held record's text: kept for a finished one, which no longer changes (publish() drops it),
  // made anew into `made` for an active one.
  std::string_view held_json(const TaskRecord& r, std::deque<std::string>& made) {
    if (is_active(r.status)) return made.emplace_back(json::to_json(r));
    auto [it, fresh] = finished_json_.try_emplace(r.id);
    if (fresh) it->second = json::to_json(r);
    return it->second;
  }

  std::vector<std::string> delete_tasks(const std::vector<std::string>& ids) {
    std::vector<std::string> deleted;
    for (const auto& id : ids) {
      std::optional<TaskRecord> rec;
      if (auto it = tasks_.find(id); it != tasks_.end()) {
        rec = it->second;
      } else {
        auto row = store_->get_task_row(id);
        if (!row.ok() || !row.value()) continue;
        rec = std::move(row.value());
        mark_earlier_run(*rec);
      }
      if (is_active(rec->status)) continue;
      if (!store_->delete_task_row(id).ok()) continue;  // a row that stays keeps its log
      if (rec->log_path) delete_log_file(logs_dir_, *rec->log_path);
      log_seq_.erase(id);
      tasks_.erase(id);
      finished_json_.erase(id);
      unstored_.erase(id);
      deleted.push_back(id);
    }
    return deleted;
  }

  std::shared_ptr<TaskDb> store_;
  TaskEventSink events_;
  fs::path logs_dir_;
  runtime::AppHandle app_;
  std::deque<std::string> queue_;
  std::unordered_map<std::string, TaskRecord> tasks_;
  std::unordered_map<std::string, std::string> finished_json_;  // JSON of finished records in tasks_
  std::unordered_map<std::string, std::unique_ptr<TaskLaunch>> launches_;
  std::unordered_map<std::string, TaskRuntime> runtime_;
  std::unordered_map<std::string, std::uint64_t> log_seq_;
  std::unordered_set<std::string> unstored_;       // tasks whose last row write failed
  std::vector<TaskEvent>* held_events_ = nullptr;  // while an output is handled
  std::vector<Reply<bool>> settle_waiters_;        // to answer once no task is active
  std::function<void()> arm_row_retry_;
  std::function<void()> arm_memory_release_;
  bool row_retry_armed_ = false;
  bool earlier_marked_ = true;  // the earlier run's active rows are marked interrupted
  std::size_t download_capacity_;
  std::size_t local_capacity_;
  bool shutting_down_ = false;
  TaskHub self_;
};

namespace detail {
struct HubChannel {
  explicit HubChannel(asio::io_context& io) : strand(asio::make_strand(io)) {}
  asio::strand<asio::io_context::executor_type> strand;
  std::atomic<bool> closed{false};
  std::unique_ptr<HubState> state;  // released on the strand once closed
};
}  // namespace detail

namespace {
// Releases what an unhandled message owns; an Enqueue's cleanup path is removed.
void drop_unhandled(HubCommand& command) {
  if (auto* e = std::get_if<msg::Enqueue>(&command); e && e->spec && e->spec->cleanup_path)
    remove_path_quietly(*e->spec->cleanup_path);
}
}  // namespace

bool TaskHub::send(HubCommand command) const {
  if (!ch_ || ch_->closed.load()) {
    drop_unhandled(command);
    return false;
  }
  asio::post(ch_->strand, [ch = ch_, command = std::move(command)]() mutable {
    if (ch->closed.load() || !ch->state) {
      drop_unhandled(command);
      return;
    }
    ch->state->handle(std::move(command));
  });
  return true;
}

void TaskHub::close() const {
  if (!ch_ || ch_->closed.exchange(true)) return;
  asio::post(ch_->strand, [ch = ch_] {
    if (ch->state) ch->state->forget_self();
    ch->state.reset();
  });
}

bool TaskHub::is_open() const { return ch_ && !ch_->closed.load(); }

TaskHub start_task_hub(std::shared_ptr<TaskDb> store, TaskEventSink events, std::size_t download_capacity,
                       std::size_t local_capacity, fs::path logs_dir, runtime::AppHandle app) {
  const bool marked = store->mark_interrupted_tasks().ok();
  auto ch = std::make_shared<detail::HubChannel>(app->runtime());
  ch->state = std::make_unique<HubState>(std::move(store), std::move(events), std::move(logs_dir), app,
                                         download_capacity, local_capacity);
  TaskHub hub(ch);
  ch->state->set_self(hub);
  auto timer = std::make_shared<asio::steady_timer>(ch->strand);
  std::weak_ptr<detail::HubChannel> weak = ch;
  ch->state->set_row_retry([timer, weak] {
    timer->expires_after(kRowRetryInterval);
    timer->async_wait([timer, weak](const boost::system::error_code& ec) {
      auto ch = weak.lock();
      if (ec || !ch || ch->closed.load() || !ch->state) return;
      ch->state->retry_unstored_rows();
    });
  });
  // A task that printed much leaves the allocator's arenas full of freed blocks.
  auto release = std::make_shared<asio::steady_timer>(ch->strand);
  ch->state->set_memory_release([release] {
    release->expires_after(kMemoryReleaseDelay);
    release->async_wait([](const boost::system::error_code& ec) {
      if (!ec) platform::release_free_memory();
    });
  });
  if (!marked) ch->state->earlier_rows_unmarked();
  return hub;
}

bool flush_task_rows(const TaskHub& hub, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<bool>>();
  auto written = done->get_future();
  hub.send(msg::Flush{Reply<bool>([done](std::optional<bool> all) { done->set_value(all.value_or(false)); })});
  return written.wait_for(limit) == std::future_status::ready && written.get();
}

bool end_tasks_at_exit(const TaskHub& hub, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto settled = std::make_shared<std::promise<bool>>();
  auto answer = settled->get_future();
  hub.send(msg::EndAll{Reply<bool>([settled](std::optional<bool> v) { settled->set_value(v.value_or(false)); })});
  const bool all_ended = answer.wait_until(until) == std::future_status::ready && answer.get();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  const bool written = flush_task_rows(hub, std::max(left, std::chrono::milliseconds(500)));
  // Nothing more is written: a task still active keeps its row, which the next start marks
  // "interrupted".
  hub.close();
  return all_ended && written;
}

void enqueue_task(const TaskHub& hub, TaskSpec spec, std::function<void(EnqueueOutcome)> done) {
  mask_spec_for_storage(spec);
  std::string id = new_task_id();
  // A closed channel releases the message unhandled: the reply answers the id alone, and the
  // TaskSpec's cleanup path is removed.
  Reply<std::optional<std::string>> outcome(
      [id, done = std::move(done)](std::optional<std::optional<std::string>> refusal) {
        if (refusal && *refusal) return done(EnqueueOutcome(util::failure(std::move(**refusal))));
        done(EnqueueOutcome(id));
      });
  hub.send(msg::Enqueue{id, std::make_unique<TaskSpec>(std::move(spec)), std::move(outcome)});
}

void send_task_cancel(const TaskHub& hub, const std::string& task_id) { hub.send(msg::Cancel{task_id}); }
void task_promote(const TaskHub& hub, const std::string& task_id) { hub.send(msg::Promote{task_id}); }
void send_cancel_all(const TaskHub& hub) { hub.send(msg::CancelAll{}); }
void send_begin_shutdown(const TaskHub& hub) { hub.send(msg::BeginShutdown{}); }

void snapshot_tasks(const TaskHub& hub, std::function<void(std::vector<TaskRecord>)> done) {
  hub.send(
      msg::Snapshot{Reply<std::vector<TaskRecord>>([done = std::move(done)](std::optional<std::vector<TaskRecord>> v) {
        done(v ? std::move(*v) : std::vector<TaskRecord>{});
      })});
}

void snapshot_tasks_json(const TaskHub& hub, std::function<void(std::string)> done) {
  hub.send(msg::SnapshotJson{Reply<std::string>(
      [done = std::move(done)](std::optional<std::string> v) { done(v ? std::move(*v) : std::string("[]")); })});
}

void delete_tasks(const TaskHub& hub, std::vector<std::string> ids,
                  std::function<void(std::vector<std::string>)> done) {
  hub.send(msg::Delete{std::move(ids), Reply<std::vector<std::string>>(
                                           [done = std::move(done)](std::optional<std::vector<std::string>> v) {
                                             done(v ? std::move(*v) : std::vector<std::string>{});
                                           })});
}

namespace {
// Waits for a callback-style reply without a coroutine frame of its own (g++ 12 mishandles
// coroutine parameters that own callables). The completion is posted to the awaiting executor.
template <class T, class Start>
asio::awaitable<T> await_reply(Start start) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start([h](T v) {
          auto ex = asio::get_associated_executor(*h);
          asio::post(ex, [h, v = std::move(v)]() mutable { (*h)(std::move(v)); });
        });
      },
      asio::use_awaitable);
}
}  // namespace

asio::awaitable<std::vector<TaskRecord>> snapshot_tasks(const TaskHub& hub) {
  return await_reply<std::vector<TaskRecord>>(
      [h = hub](std::function<void(std::vector<TaskRecord>)> done) { snapshot_tasks(h, std::move(done)); });
}

asio::awaitable<std::string> snapshot_tasks_json(const TaskHub& hub) {
  return await_reply<std::string>(
      [h = hub](std::function<void(std::string)> done) { snapshot_tasks_json(h, std::move(done)); });
}

asio::awaitable<EnqueueOutcome> submit_task(const TaskHub& hub, TaskSpec spec) {
  return await_reply<EnqueueOutcome>(
      [h = hub, spec = std::make_shared<TaskSpec>(std::move(spec))](std::function<void(EnqueueOutcome)> done) {
        enqueue_task(h, std::move(*spec), std::move(done));
      });
}

asio::awaitable<std::vector<std::string>> delete_tasks(const TaskHub& hub, std::vector<std::string> ids) {
  return await_reply<std::vector<std::string>>(
      [h = hub, ids = std::move(ids)](std::function<void(std::vector<std::string>)> done) mutable {
        delete_tasks(h, std::move(ids), std::move(done));
      });
}

asio::awaitable<std::optional<TaskRecord>> find_task_record(const TaskHub& hub, std::string task_id) {
  auto list = co_await snapshot_tasks(hub);
  for (auto& r : list)
    if (r.id == task_id) co_return std::move(r);
  co_return std::nullopt;
}

}  // namespace tessary::task
