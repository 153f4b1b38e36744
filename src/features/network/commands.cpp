/*
 * Turns a web video intent into a yt-dlp run and serves it through three asynchronous commands: a
 * preview, a queued task and a probe that is answered directly. A handler first learns whether
 * yt-dlp takes "--js-runtimes" and stores that in its services, because the answer decides whether
 * Deno reaches the argument list that the planning function then builds. Before a task or probe
 * starts, arguments whose masked copy differs are moved into files in a private folder, and the
 * values they hide travel with the run so that its output can be masked. The planning functions
 * return failures as results; the handlers turn them into CommandFailure.
 */
#include "features/network/commands.hpp"

#include <algorithm>

#include <boost/asio/awaitable.hpp>

#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "core/process/tool_process.hpp"
#include "core/settings/output_folder.hpp"
#include "core/settings/settings.hpp"
#include "features/network/probe.hpp"
#include "features/network/progress.hpp"
#include "features/network/ytdlp_options.hpp"

#include "core/redaction/redaction.hpp"
#include "core/task/hub.hpp"
#include "features/common/submit.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"

namespace tessary::network {

namespace {

std::optional<std::string> helper_path(const NetworkServices& services, deps::ToolName tool) {
  auto path = services.resolve_tool(tool);
  if (!path) return std::nullopt;
  return util::utf8_lossy(path->native());
}

util::Failure ytdlp_not_found() {
  return util::failure(i18n::translate_message("backend.network.commands.ytdlp_not_found"), util::FailureKind::missing);
}

util::Failure adapter_failure(const NetworkFailure& failure) {
  return util::failure(network_adapter_error_message(failure), util::FailureKind::invalid);
}

// The probe's time limit; the test host may shorten it.
std::chrono::steady_clock::duration probe_limit_for(const runtime::AppHandle& app) {
  // An endpoint value of "1500" gives 1.5 seconds. A value that does not start with a number, or
  // overflows, makes stoll throw; the empty catch then lets the default limit stand.
  if (auto ms = app->endpoints().get("TESSARY_NETWORK_PROBE_TIMEOUT_MS")) {
    try {
      return std::chrono::milliseconds(std::stoll(*ms));
    } catch (...) {
    }
  }
  return probe_time_limit;
}

// Created on first use and kept in the app state, so that later probes share its permits. A new
// limiter per call would limit nothing.
std::shared_ptr<ProbeLimiter> probe_limiter(const runtime::AppHandle& app) {
  if (auto limiter = app->try_state<ProbeLimiter>()) return limiter;
  app->manage(std::make_shared<ProbeLimiter>(app->runtime().get_executor(), probe_permits));
  return app->try_state<ProbeLimiter>();
}

// Gives one reading for a line the progress parser recognises and an empty list for other output.
std::vector<task::TaskProgress> ytdlp_progress_readings(std::string_view line) {
  std::vector<task::TaskProgress> out;
  if (auto p = parse_ytdlp_progress(line)) out.push_back(task::TaskProgress{p->percent, std::move(p->detail)});
  return out;
}

}  // namespace

namespace {

// Whether the addresses after "--" hold a secret (their masked copy differs).
bool addresses_hold_secrets(const std::vector<std::string>& argv, const std::vector<std::string>& masked) {
  const auto end_of_options = std::find(argv.begin(), argv.end(), "--");
  if (end_of_options == argv.end()) return false;
  const auto at = static_cast<std::size_t>(end_of_options - argv.begin());
  return !std::equal(argv.begin() + static_cast<std::ptrdiff_t>(at), argv.end(),
                     masked.begin() + static_cast<std::ptrdiff_t>(at));
}

// Whether yt-dlp reads an address back unchanged from a line of a batch file: it strips the line,
// skips it when empty or begun with "#", ";" or "]", and cuts it at a blank followed by "#" (it
// strips an address given on the command line too).
bool fits_a_batch_line(std::string_view address) {
  // Tested on the address as given, before trimming: a line break at its end would otherwise be
  // trimmed away and go unnoticed, yet still split the batch file's line.
  if (address.find_first_of("\r\n") != std::string_view::npos) return false;
  const std::string trimmed = util::trim_unicode(address);
  if (trimmed.empty() || std::string_view("#;]").find(trimmed.front()) != std::string_view::npos) return false;
  for (std::size_t i = 1; i < trimmed.size(); ++i)
    if (trimmed[i] == '#' && (trimmed[i - 1] == ' ' || trimmed[i - 1] == '\t')) return false;
  return true;
}

// Whether an argument before "--" names a batch file of the user's own ("-a", "--batch-file",
// a beginning of it, or a group of one-letter switches that ends in "a").
bool names_a_batch_file(std::string_view arg) {
  if (arg.starts_with("--")) {
    // Cut at "=", so that "--batch-file=list.txt" is compared as "--batch-file"; without "=" the
    // whole argument is the name.
    const std::string_view name = arg.substr(0, arg.find('='));
    return name.size() >= 7 && std::string_view("--batch-file").starts_with(name);
  }
  if (arg.size() < 2 || arg[0] != '-') return false;
  // Walks the group only while it meets switches. "-ia" counts, since "i" is a switch and "a"
  // follows; "-oa" does not, since "o" takes a value and "a" is that value.
  for (std::size_t k = 1; k < arg.size(); ++k) {
    if (arg[k] == 'a') return true;
    if (YTDLP_SHORT_SWITCHES.find(arg[k]) == std::string_view::npos) return false;
  }
  return false;
}

}  // namespace

util::Result<> check_ytdlp_addresses(const std::vector<std::string>& argv) {
  // Secrets that sit only before "--" pass here: they can go into the configuration file, which
  // has no such limits.
  if (!addresses_hold_secrets(argv, redact_ytdlp_args(argv))) return {};
  const auto end_of_options = std::find(argv.begin(), argv.end(), "--");
  // Stepping past end_of_options is valid because addresses_hold_secrets is true only when the
  // list has a "--". The user's own batch file matters because the run would then name two.
  const bool fits = std::all_of(end_of_options + 1, argv.end(), fits_a_batch_line) &&
                    std::none_of(argv.begin(), end_of_options, names_a_batch_file);
  if (fits) return {};
  return util::failure(i18n::translate_message("backend.network.commands.secret_addresses_unbatchable"),
                       util::FailureKind::invalid);
}

std::optional<YtdlpConfigMove> move_ytdlp_args_to_config(const std::vector<std::string>& argv) {
  const std::vector<std::string> masked = redact_ytdlp_args(argv);
  if (masked == argv) return std::nullopt;
  // yt-dlp reads the file's arguments before its own, so an end of options stays on the command
  // line with what follows it; addresses there that hold a secret go into a batch file instead.
  const auto end_of_options = std::find(argv.begin(), argv.end(), "--");
  // Without "--" the iterator is the list's end, so the whole list moves into the file.
  const std::vector<std::string> moved(argv.begin(), end_of_options);
  // True only when a "--" exists, which the loop below relies on when it starts one past it.
  const bool batch = addresses_hold_secrets(argv, masked) && check_ytdlp_addresses(argv).ok();
  auto folder = util::make_private_temp_dir();
  if (!folder) return std::nullopt;
  const std::filesystem::path file = *folder / "yt-dlp.conf";
  const std::filesystem::path batch_file = *folder / "yt-dlp.batch";
  std::string addresses;
  if (batch)
    for (auto it = end_of_options + 1; it != argv.end(); ++it) addresses += *it + "\n";
  // If either file cannot be written, the folder is removed with whatever was already put in it,
  // so a configuration file holding secrets does not outlive a failed batch file.
  if (!util::replace_file_atomically(file, *folder / "yt-dlp.conf.tmp", ytdlp_config_text(moved), 0600) ||
      (batch && !util::replace_file_atomically(batch_file, *folder / "yt-dlp.batch.tmp", addresses, 0600))) {
    util::remove_path_quietly(*folder);
    return std::nullopt;
  }
  // The hidden values come from the whole list, so they cover the addresses as well as the options
  // before "--".
  YtdlpConfigMove out{
      {"--config-locations", util::utf8_lossy(file.native())}, *folder, redaction::hidden_values(argv, masked)};
  if (batch) {
    out.argv.emplace_back("--batch-file");
    out.argv.push_back(util::utf8_lossy(batch_file.native()));
  } else {
    out.argv.insert(out.argv.end(), end_of_options, argv.end());
  }
  return out;
}

// The flag's true is only a starting value: the command handlers overwrite it with the answer of
// ytdlp_takes_js_runtimes before they plan anything.
NetworkServices default_network_services() {
  return NetworkServices{
      [](deps::ToolName tool) -> std::optional<std::filesystem::path> {
        auto resolved = deps::resolve_tool(tool);
        if (!resolved) return std::nullopt;
        return resolved->path;
      },
      [] { return deps::child_tool_path(); },
      true,
      [] { return settings::user_output_dir(); },
  };
}

boost::asio::awaitable<bool> ytdlp_takes_js_runtimes(const NetworkServices& services) {
  // Without Deno, resolve_ytdlp_helpers yields no Deno path whichever way the flag stands, so a
  // run of yt-dlp would change nothing.
  if (!services.resolve_tool(deps::ToolName::deno)) co_return true;
  auto ytdlp = services.resolve_tool(deps::ToolName::yt_dlp);
  if (!ytdlp) co_return true;
  co_return co_await ytdlp_accepts_js_runtimes(std::move(*ytdlp), services.child_tool_path());
}

YtdlpHelperPaths resolve_ytdlp_helpers(const NetworkServices& services) {
  YtdlpHelperPaths tools;
  // Left unset when the flag is false, which the adapter reads as Deno not being available.
  if (services.ytdlp_accepts_js_runtimes) tools.deno = helper_path(services, deps::ToolName::deno);
  tools.ffmpeg = helper_path(services, deps::ToolName::ffmpeg);
  return tools;
}

namespace {
std::optional<std::string> default_dir_of(const NetworkServices& services) {
  // Calling an unset std::function throws, so it is tested first; none leaves the folder to
  // yt-dlp.
  return services.default_output_dir ? services.default_output_dir() : std::nullopt;
}
}  // namespace

// Needs no yt-dlp to be found and creates no folder. It applies the same form, folder and address
// checks as a submission, so those refusals already show in the preview.
util::Result<features::CommandPreview> network_preview(const NetworkTaskIntent& intent,
                                                       const NetworkServices& services) {
  auto out = prepare_network_command(intent, resolve_ytdlp_helpers(services), default_dir_of(services));
  if (!out) return adapter_failure(out.failure());
  if (auto folder = settings::check_output_folder(out->working_dir); !folder) return std::move(folder).failure();
  if (auto checked = check_ytdlp_addresses(out->argv); !checked) return std::move(checked).failure();
  return features::command_preview(*out);
}

util::Result<NetworkSubmitPlan> plan_network_submit(const NetworkTaskIntent& intent, const NetworkServices& services) {
  auto out = prepare_network_command(intent, resolve_ytdlp_helpers(services), default_dir_of(services));
  if (!out) return adapter_failure(out.failure());
  if (auto folder = settings::check_output_folder(out->working_dir); !folder) return std::move(folder).failure();
  auto ytdlp = services.resolve_tool(deps::ToolName::yt_dlp);
  if (!ytdlp) return ytdlp_not_found();
  // Only stored_intent is masked; the output keeps the real arguments, which the run needs. The
  // output is moved from here, so later steps read plan.output.
  NetworkSubmitPlan plan{std::move(out).value(), std::move(*ytdlp), std::nullopt, services.child_tool_path(),
                         redact_network_intent(intent)};
  if (!plan.output.working_dir.empty()) plan.working_dir = std::filesystem::path(plan.output.working_dir);
  return plan;
}

// Leaves the environment unset: network_probe fills in the proxy variables through the callback it
// gives to run_ytdlp_probe.
util::Result<platform::ProcessOptions> plan_network_probe(const NetworkTaskIntent& intent, ProbeKind kind,
                                                          const NetworkServices& services) {
  auto args = ytdlp_probe_args(intent, resolve_ytdlp_helpers(services), kind);
  if (!args) return adapter_failure(args.failure());
  auto ytdlp = services.resolve_tool(deps::ToolName::yt_dlp);
  if (!ytdlp) return ytdlp_not_found();
  platform::ProcessOptions process;
  process.program = ytdlp->string();
  process.args = std::move(args).value();
  process.path_env = services.child_tool_path();
  return process;
}

void register_network_commands(runtime::CommandTable& table) {
  // Asynchronous: whether yt-dlp accepts "--js-runtimes" may take a run of yt-dlp to learn.
  table.add_async("network_preview", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    auto intent = call.arg<task::TaskIntent>("intent");
    NetworkServices services = default_network_services();
    services.ytdlp_accepts_js_runtimes = co_await ytdlp_takes_js_runtimes(services);
    auto preview = network_preview(intent, services);
    if (!preview) throw runtime::CommandFailure(preview.error());
    co_return runtime::answer(*preview);
  });

  table.add_async("network_submit", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    auto hub = call.state<task::TaskHub>("hub");
    auto intent = call.arg<task::TaskIntent>("intent");
    NetworkServices services = default_network_services();
    services.ytdlp_accepts_js_runtimes = co_await ytdlp_takes_js_runtimes(services);
    auto planned = plan_network_submit(intent, services);
    if (!planned) throw runtime::CommandFailure(planned.error());
    auto& plan = *planned;
    // Comes before the folder is made, so that a refused list leaves no new directory behind.
    if (auto checked = check_ytdlp_addresses(plan.output.argv); !checked)
      throw runtime::CommandFailure(checked.error());
    if (plan.working_dir)
      if (auto made = settings::make_output_dir(*plan.working_dir); !made) throw runtime::CommandFailure(made.error());
    // Moves the plan's parts into the spec, so the plan must not be read after this.
    task::TaskSpec spec =
        features::feature_task_spec(std::move(plan.output), {.program = std::move(plan.program),
                                                             .intent = std::move(plan.stored_intent),
                                                             .feature = task::Feature::network,
                                                             .env_path = std::move(plan.env_path),
                                                             .working_dir = std::move(plan.working_dir),
                                                             .progress_parser = ytdlp_progress_readings});
    // When arguments were moved, the spec takes the short command line, the values to mask in the
    // task's output, and the folder. That folder must last until the run has ended, since yt-dlp
    // reads its files from there.
    if (auto moved = move_ytdlp_args_to_config(spec.argv)) {
      spec.hidden_values = std::move(moved->hidden);
      spec.argv = std::move(moved->argv);
      spec.cleanup_path = std::move(moved->folder);
    }
    std::string id = co_await features::queue_feature_task(*hub, std::move(spec));
    co_return runtime::answer(task::TaskIdResponse{std::move(id)});
  });

  table.add_async("network_probe", [](runtime::Call& call) -> boost::asio::awaitable<std::string> {
    const runtime::AppHandle app = call.app();
    auto intent = call.arg<task::TaskIntent>("intent");
    auto kind = call.arg<ProbeKind>("kind");
    NetworkServices services = default_network_services();
    services.ytdlp_accepts_js_runtimes = co_await ytdlp_takes_js_runtimes(services);
    auto planned = plan_network_probe(intent, kind, services);
    if (!planned) throw runtime::CommandFailure(planned.error());
    auto limiter = probe_limiter(app);
    auto process = std::move(planned).value();
    util::OwnedPath config_folder;
    // Must be taken before move_ytdlp_args_to_config replaces the arguments: afterwards the list
    // names files and no longer shows what they hide.
    std::vector<std::string> hidden = redaction::hidden_values(process.args, redact_ytdlp_args(process.args));
    const std::optional<std::string> proxy = settings::load_settings().proxy;
    // The proxy from the settings reaches yt-dlp through its environment, not its arguments, so
    // the comparison above cannot find it and its values are added here.
    if (proxy)
      for (auto& v : redaction::proxy_hidden_values(*proxy)) hidden.push_back(std::move(v));
    hidden = redaction::secret_forms(hidden);
    if (auto moved = move_ytdlp_args_to_config(process.args)) {
      process.args = std::move(moved->argv);
      // Declared outside this block so that it lives until the handler ends, past the probe that
      // reads the files.
      config_folder = util::OwnedPath(std::move(moved->folder));
    }
    auto answer = co_await run_ytdlp_probe(*limiter, std::move(process), probe_limit_for(app),
                                           [](platform::ProcessOptions& process) {
                                             process.env = process::proxy_environment(settings::load_settings().proxy);
                                           });
    // The output shows the address and headers yt-dlp used: masked line by line like a log.
    const std::string& text = answer ? *answer : answer.error();
    std::string shown;
    // "<=" lets an empty text, or the empty piece after a final line feed, pass once. For "a\nb"
    // the pieces are "a" and "b"; on the last one lf is npos, and substr clamps the oversized
    // length to the end. Line feeds are put back just where they stood.
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t lf = text.find('\n', start);
      shown += redaction::redact_log_line(std::string_view(text).substr(start, lf - start), hidden);
      if (lf == std::string::npos) break;
      shown += '\n';
      start = lf + 1;
    }
    // A failure text can quote yt-dlp's output too, so it is thrown in its masked form.
    if (!answer) throw runtime::CommandFailure(shown);
    co_return runtime::answer(shown);
  });
}

}  // namespace tessary::network
