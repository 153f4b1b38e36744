#include "features/music/search.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "core/deps/python.hpp"
#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "core/jobs/job_state.hpp"
#include "base/util/decode.hpp"
#include "core/process/tool_process.hpp"
#include "core/redaction/json.hpp"
#include "core/redaction/redaction.hpp"
#include "core/settings/output_folder.hpp"
#include "core/settings/settings.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "platform/process.hpp"
#include "platform/process_output.hpp"

namespace tessary::music {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using jobs::JobState;
using jobs::JobStateKind;

namespace {

std::string msg(std::string_view key) { return i18n::translate_message(key); }
std::string msg(std::string_view key, std::string_view name, std::string_view value) {
  return i18n::translate_message(key, {{name, value}});
}

util::Failure refused(std::string_view key) { return util::failure(msg(key), util::FailureKind::invalid); }

// The line without its line feed and one carriage return before it.
std::string_view strip_one_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Reads a pipe in 8 KiB pieces and hands on every line; ends at the end of the pipe or at the
// first read error.
template <class OnLine>
asio::awaitable<void> read_pipe_lines(asio::posix::stream_descriptor& pipe, OnLine on_line) {
  platform::LineSplitter splitter;
  std::array<char, platform::output_read_size> buffer;
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) splitter.feed(std::string_view(buffer.data(), n), [&](std::string_view line) { on_line(line); });
    if (ec) break;
  }
  splitter.finish([&](std::string_view line) { on_line(line); });
}

struct RunOutcome {
  JobStateKind state = JobStateKind::failed;
  std::optional<std::int32_t> exit_code;
  std::string message;
};

// Waits for the run against its time limit and classifies the end.
asio::awaitable<RunOutcome> wait_run(platform::ChildProcess& child, std::chrono::steady_clock::duration limit) {
  RunOutcome out;
  try {
    auto status = co_await child.wait_for(limit);
    if (status) {
      out.exit_code = status->code;
      if (status->success()) {
        out.state = JobStateKind::completed;
      } else {
        out.state = JobStateKind::failed;
        out.message = msg("backend.music.searchFailed");
      }
      co_return out;
    }
  } catch (const boost::system::system_error& e) {
    out.state = JobStateKind::failed;
    out.exit_code.reset();
    out.message = msg("backend.music.searchWaitFailed", "error", util::os_error_text(e.code()));
    co_return out;
  }
  // The time limit passed: the whole group ends, then the child is reaped.
  child.terminate(1);
  out.state = JobStateKind::failed;
  out.message = msg("backend.music.searchTimeout");
  try {
    auto status = co_await child.wait();
    out.exit_code = status.code;
  } catch (...) {
    out.exit_code.reset();
  }
  co_return out;
}

struct SearchJob {
  runtime::AppHandle app;
  std::shared_ptr<MusicSessionRegistry> registry;
  std::string job_id;
  platform::ChildProcess child;
  std::shared_ptr<std::atomic<bool>> cancel_requested;
  SessionFolderGuard session;
  std::chrono::steady_clock::duration limit;
  std::vector<std::string> hidden;  // the request's secrets, in the forms a tool may print them
};

asio::awaitable<void> run_search_job(std::shared_ptr<SearchJob> job) {
  using namespace asio::experimental::awaitable_operators;
  RunOutcome outcome;
  std::optional<std::vector<MusicdlSearchResult>> results;
  StderrTail tail;
  try {
    auto out = job->child.take_stdout();
    auto err = job->child.take_stderr();
    outcome = co_await (wait_run(job->child, job->limit) && read_search_stdout(*out, results) &&
                        read_search_stderr(*err, tail));
  } catch (const std::exception& e) {
    outcome = RunOutcome{JobStateKind::failed, std::nullopt, msg("backend.music.searchWaitFailed", "error", e.what())};
  }

  const bool canceled = job->registry->finish_search_job(job->job_id) || job->cancel_requested->load();
  std::optional<MusicdlSearchResponse> response;
  if (canceled) {
    outcome.state = JobStateKind::canceled;
    outcome.message = msg("backend.music.searchCanceled");
  } else if (outcome.state == JobStateKind::completed) {
    if (results) {
      outcome.message = msg("backend.music.searchCompletedWithCount", "count", fmt::to_string(results->size()));
      response = MusicdlSearchResponse{job->job_id, std::move(*results)};
    } else {
      outcome.state = JobStateKind::failed;
      outcome.message = msg("backend.music.searchResultParseFailed");
    }
  }
  if (outcome.state == JobStateKind::failed) {
    // The tool's last lines are masked like a task's log lines.
    std::string joined = redaction::redact_log_line(tail.joined(), job->hidden);
    if (!joined.empty()) outcome.message += "\n" + joined;
  }

  if (outcome.state == JobStateKind::completed) {
    std::move(job->session).into_path();
  } else {
    SessionFolderGuard dropped = std::move(job->session);
  }

  if (response) {
    // A page that cannot take the results still gets the job's end state below.
    try {
      job->app->emit("musicdl-search-result", json::to_json(*response));
    } catch (...) {
    }
  }
  jobs::emit_job_state(job->app, JobState{job->job_id, deps::ToolName::musicdl, outcome.state, outcome.exit_code,
                                          std::move(outcome.message)});
}

}  // namespace

void StderrTail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= 3) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string StderrTail::joined() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

asio::awaitable<void> read_search_stdout(asio::posix::stream_descriptor& pipe,
                                         std::optional<std::vector<MusicdlSearchResult>>& results) {
  co_await read_pipe_lines(pipe, [&](std::string_view raw) {
    std::string_view line = strip_one_cr(raw);
    if (!util::is_valid_utf8(line)) return;
    auto output = read_adapter_output(line);
    if (output && !results) results = std::move(output->results);
  });
}

asio::awaitable<void> read_search_stderr(asio::posix::stream_descriptor& pipe, StderrTail& tail) {
  co_await read_pipe_lines(pipe, [&](std::string_view raw) {
    std::string_view line = strip_one_cr(raw);
    tail.push(util::is_valid_utf8(line) ? std::string(line) : util::decode_tool_output(line));
  });
}

std::chrono::steady_clock::duration search_time_limit(const runtime::App& app) {
  if (auto text = app.endpoints().get(kSearchTimeLimitEndpoint)) {
    char* end = nullptr;
    long long seconds = std::strtoll(text->c_str(), &end, 10);
    if (end && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return kSearchTimeLimit;
}

util::Result<> normalize_search_request(MusicdlSearchRequest& request) {
  request.keyword = util::trim_unicode(request.keyword);
  request.music_sources = clean_string_list(std::move(request.music_sources));
  if (request.keyword.empty()) return refused("backend.music.keywordRequired");
  if (request.music_sources.empty()) return refused("backend.music.sourceRequired");
  if (request.music_sources.size() > kMaxMusicSources) return refused("backend.music.sourceLimitExceeded");
  if (request.search_size_per_source == 0) request.search_size_per_source = 1;
  if (request.search_size_per_source > 100) request.search_size_per_source = 100;
  if (auto label = first_non_object_option(request))
    return util::failure(must_be_object_message(*label), util::FailureKind::invalid);

  std::optional<std::string> folder;
  if (request.output_directory) {
    std::string trimmed = util::trim_unicode(*request.output_directory);
    if (auto checked = settings::check_output_folder(trimmed); !checked) return std::move(checked).failure();
    if (!trimmed.empty()) folder = std::move(trimmed);
  }
  if (!folder) folder = settings::user_output_dir();  // the settings' folder, else Downloads/Tessary
  request.output_directory = folder;
  if (folder) {
    if (auto made = util::create_dirs(*folder, 0755); !made)
      return util::failure(msg("backend.music.downloadDirFailed", "error", made.error()), util::FailureKind::os);
  }
  return {};
}

util::Result<std::string> musicdl_search(const runtime::AppHandle& app,
                                         const std::shared_ptr<MusicSessionRegistry>& registry,
                                         MusicdlSearchRequest request) {
  if (auto normalized = normalize_search_request(request); !normalized) return std::move(normalized).failure();

  auto musicdl = deps::resolve_tool(deps::ToolName::musicdl);
  if (!musicdl) return util::failure(msg("backend.music.musicdlNotInstalledHint"), util::FailureKind::missing);
  auto interpreter = deps::musicdl_interpreter(musicdl->path);
  if (!interpreter) return std::move(interpreter).failure();
  auto adapter = find_musicdl_adapter();
  if (!adapter) return std::move(adapter).failure();

  std::string job_id = jobs::new_uuid_v4();
  auto prepared = prepare_search_session(job_id);
  if (!prepared) return std::move(prepared).failure();
  SessionFolderGuard session = std::move(prepared).value();

  const fs::path request_file = session.path() / "request.json";
  const fs::path results_file = session.path() / "results.pickle";
  std::string text;
  try {
    text = write_search_request(request);
  } catch (const std::exception& e) {
    return util::failure(e.what());
  }
  if (auto written = util::replace_file_atomically(request_file, session.path() / "request.json.tmp", text, 0600);
      !written)
    return std::move(written).failure();

  const std::optional<std::string> proxy = settings::load_settings().proxy;
  std::vector<std::string> hidden = redaction::json_hidden_values(json::to_value(request));
  if (proxy)
    for (auto& v : redaction::proxy_hidden_values(*proxy)) hidden.push_back(std::move(v));
  std::optional<platform::ChildProcess> child;
  try {
    auto spawned =
        process::spawn_tool_process(app->runtime().get_executor(), *interpreter,
                                    {adapter->string(), "search", request_file.string(), results_file.string()},
                                    std::nullopt, deps::child_tool_path(), proxy);
    child.emplace(std::move(spawned.child));
  } catch (const std::exception& e) {
    return util::failure(msg("backend.music.searchSpawnFailed", "error", e.what()), util::FailureKind::os);
  }

  auto flag = registry->register_search_job(job_id, child->group());
  jobs::emit_job_state(
      app, JobState{job_id, deps::ToolName::musicdl, JobStateKind::running, std::nullopt,
                    msg("backend.music.searchingSources", "count", fmt::to_string(request.music_sources.size()))});

  auto job = std::make_shared<SearchJob>(SearchJob{app, registry, job_id, std::move(*child), std::move(flag),
                                                   std::move(session), search_time_limit(*app),
                                                   redaction::secret_forms(hidden)});
  asio::co_spawn(app->runtime(), run_search_job(std::move(job)), asio::detached);
  return job_id;
}

util::Result<> musicdl_search_cancel(MusicSessionRegistry& registry, std::string_view job_id) {
  auto id = parse_session_id(job_id);
  if (!id) return std::move(id).failure();
  if (!registry.cancel_search_job(*id))
    return util::failure(msg("backend.music.searchNotFoundOrFinished"), util::FailureKind::missing);
  return {};
}

util::Result<> musicdl_session_release(MusicSessionRegistry& registry, std::string_view session_id) {
  auto id = parse_session_id(session_id);
  if (!id) return std::move(id).failure();
  if (registry.is_search_running(*id)) return refused("backend.music.searchStillRunningStopFirst");
  return remove_session(*id);
}

}  // namespace tessary::music
