#include "features/aria2/job.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "core/process/tool_process.hpp"
#include "core/redaction/redaction.hpp"
#include "core/settings/settings.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "features/aria2/adapter.hpp"
#include "features/aria2/redact.hpp"
#include "features/aria2/torrent.hpp"
#include "features/aria2/trackers.hpp"
#include "platform/process_output.hpp"

namespace tessary::aria2 {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::awaitable;

namespace {

std::string metadata_failed() { return i18n::translate_message("backend.aria2.commands.metadata_failed"); }

std::chrono::seconds metadata_limit(const runtime::AppHandle& app) {
  if (auto text = app->endpoints().get(std::string(kMetadataLimitEndpoint))) {
    char* end = nullptr;
    long v = std::strtol(text->c_str(), &end, 10);
    if (end && *end == '\0' && v > 0) return std::chrono::seconds(v);
  }
  return kMetadataTimeLimit;
}

awaitable<void> pump_lines(asio::posix::stream_descriptor& pipe, const Aria2LineSink& sink) {
  co_await platform::read_lines(
      pipe, [&sink](std::string_view line) { sink(util::decode_tool_output(platform::strip_line_end(line))); });
}

awaitable<void> pump_optional(std::optional<asio::posix::stream_descriptor>& pipe, const Aria2LineSink& sink) {
  if (pipe) co_await pump_lines(*pipe, sink);
}

awaitable<util::Result<int>> wait_exit(platform::ChildProcess& child) {
  try {
    auto status = co_await child.wait();
    co_return status.code;
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;
    co_return util::failure(util::os_error_text(e.code()), util::FailureKind::os);
  }
}

// Runs blocking work on the blocking pool and comes back to the runtime.
template <class Fn>
awaitable<std::invoke_result_t<Fn>> on_blocking_pool(const runtime::AppHandle& app, Fn fn) {
  auto runtime = co_await asio::this_coro::executor;
  co_await asio::post(app->blocking(), asio::use_awaitable);
  auto result = fn();
  co_await asio::post(runtime, asio::use_awaitable);
  co_return result;
}

}  // namespace

namespace {

// The source after "--" when it holds a secret and fits on one line of an input file: aria2c
// splits such a line at tabs and reads a line that begins with a blank as an option, so only
// those and control characters keep it on the command line.
std::optional<std::size_t> secret_source(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv[argv.size() - 2] != "--") return std::nullopt;
  const std::string& source = argv.back();
  if (redaction::redact_text(source) == source) return std::nullopt;
  if (source.empty() || source.front() == ' ' || source.back() == ' ') return std::nullopt;
  for (char c : source)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return std::nullopt;
  return argv.size() - 1;
}

// The options that can go into a configuration file: "name=value" lines and the indices of the
// arguments they replace. Those are the secret options and every other option of the form whose
// value's masked copy differs (a user agent holding a token).
std::pair<std::string, std::vector<std::size_t>> secret_option_lines(const std::vector<std::string>& argv) {
  std::string conf;
  std::vector<std::size_t> moved;
  const auto end = std::find(argv.begin(), argv.end(), "--");
  const std::vector<std::string> options(argv.begin(), end);
  const std::vector<std::string> masked = redact_aria2_args(options);
  const auto secrets = find_secret_aria2_args(options);
  auto is_secret = [&](std::size_t i) {
    return std::any_of(secrets.begin(), secrets.end(),
                       [&](const SecretArgument& s) { return s.option == i || (s.value && *s.value == i); });
  };
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& arg = options[i];
    if (!arg.starts_with("--") || is_secret(i)) continue;
    const std::size_t eq = arg.find('=');
    // Only full names: aria2c reads no abbreviation from a configuration file.
    const std::string_view name = std::string_view(arg).substr(0, eq);
    if (std::none_of(ARIA2_OPTION_TABLE.begin(), ARIA2_OPTION_TABLE.end(),
                     [&](const Aria2OptionRow& row) { return !row.option.empty() && row.option == name; }))
      continue;
    // "--name=value", or "--name" and the value after it.
    const bool joined = eq != std::string::npos;
    const std::size_t at = joined ? i : i + 1;
    if (at >= options.size() || masked[at] == options[at] || (!joined && options[at].starts_with("--"))) continue;
    const std::string value = joined ? arg.substr(eq + 1) : options[at];
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    conf += std::string(name.substr(2)) + "=" + value + "\n";
    moved.push_back(i);
    if (!joined) moved.push_back(i++ + 1);
  }
  for (const auto& found : secrets) {
    const std::string& arg = options[found.option];
    const std::size_t eq = arg.find('=');
    std::string_view value;
    if (eq != std::string::npos) value = std::string_view(arg).substr(eq + 1);
    else if (found.value) value = options[*found.value];
    else continue;
    if (value.find_first_of("\r\n") != std::string_view::npos) continue;
    conf += std::string(found.name.substr(2)) + "=" + std::string(value) + "\n";
    moved.push_back(found.option);
    if (found.value) moved.push_back(*found.value);
  }
  return {std::move(conf), std::move(moved)};
}

}  // namespace

bool aria2_args_hold_secrets(const std::vector<std::string>& argv) {
  return secret_source(argv) || !secret_option_lines(argv).second.empty();
}

std::vector<std::string> move_aria2_secrets_to_files(std::vector<std::string> argv, const fs::path& folder,
                                                     std::string_view stem) {
  auto [conf, moved] = secret_option_lines(argv);
  const auto source = secret_source(argv);
  const std::string base(stem);
  if (!moved.empty() &&
      !util::replace_file_atomically(folder / (base + ".conf"), folder / (base + ".conf.tmp"), conf, 0600))
    moved.clear();
  bool source_moved = false;
  if (source)
    source_moved = util::replace_file_atomically(folder / (base + ".uris"), folder / (base + ".uris.tmp"),
                                                 argv[*source] + "\n", 0600)
                       .ok();
  std::vector<std::string> out;
  out.reserve(argv.size() + 1);
  if (!moved.empty() && std::find(argv.begin(), argv.end(), "--no-conf=true") == argv.end())
    out.push_back("--conf-path=" + util::utf8_lossy((folder / (base + ".conf")).native()));
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (std::find(moved.begin(), moved.end(), i) != moved.end()) continue;
    if (source_moved && i == *source) continue;
    if (!moved.empty() && argv[i] == "--no-conf=true") {
      out.push_back("--conf-path=" + util::utf8_lossy((folder / (base + ".conf")).native()));
      continue;
    }
    if (source_moved && i + 2 == argv.size() && argv[i] == "--")
      out.push_back("--input-file=" + util::utf8_lossy((folder / (base + ".uris")).native()));
    out.push_back(argv[i]);
  }
  return out;
}

util::Result<fs::path> make_job_temp_dir() { return util::make_private_temp_folder(".tmp"); }

awaitable<util::Result<int>> join_aria2_process(platform::ChildProcess& child, const Aria2LineSink& sink) {
  using namespace asio::experimental::awaitable_operators;
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  try {
    co_return co_await (wait_exit(child) && (pump_optional(out, sink) && pump_optional(err, sink)));
  } catch (const asio::multiple_exceptions& e) {
    std::rethrow_exception(e.first_exception());
  }
}

awaitable<Aria2JobResult> run_aria2_job(Aria2JobInputs inputs, Aria2LineSink sink) {
  using namespace asio::experimental::awaitable_operators;
  const runtime::AppHandle& app = inputs.app;

  const std::string torrent_file = util::trim_unicode(inputs.form.torrent_file);
  const std::string uri = util::trim_unicode(inputs.form.uri);
  const bool is_torrent = !torrent_file.empty();
  const bool is_magnet = !is_torrent && util::istarts_with(uri, "magnet:");

  // Only BitTorrent downloads take trackers: the list is fetched for them alone.
  Aria2Context context;
  if (inputs.form.inject_trackers && (is_torrent || is_magnet)) {
    // Without a list the download still runs; its log says why no trackers were added.
    auto obtained = co_await obtain_trackers(app);
    if (obtained) context.trackers = *std::move(obtained);
    else sink(obtained.error());
  }

  auto command = aria2_args(inputs.form, context);
  if (!command) co_return util::failure(aria2_adapter_error_message(command.failure()), util::FailureKind::invalid);
  features::AdapterOutput out = *std::move(command);

  const std::optional<std::string> proxy = settings::load_settings().proxy;

  std::vector<std::string> hidden = redaction::hidden_values(out.argv, out.argv_redacted);
  if (!is_torrent && !is_magnet) {
    if (!aria2_args_hold_secrets(out.argv))
      co_return Aria2Launch{std::move(out.argv), std::move(out.argv_redacted), std::nullopt, std::move(hidden)};
    auto made = make_job_temp_dir();
    if (!made) co_return std::move(made).failure();
    util::OwnedPath temp(*made);
    std::vector<std::string> argv = move_aria2_secrets_to_files(std::move(out.argv), *temp.path(), "aria2c");
    co_return Aria2Launch{std::move(argv), std::move(out.argv_redacted), temp.release(), std::move(hidden)};
  }

  if (out.argv.size() < 2 || out.argv[out.argv.size() - 2] != "--")
    co_return util::failure("aria2 argv must end with `-- <source>`");
  const size_t source_index = out.argv.size() - 1;

  auto made = make_job_temp_dir();
  if (!made) co_return std::move(made).failure();
  util::OwnedPath temp(*made);

  fs::path to_check;
  if (is_magnet) {
    platform::ProcessOptions options;
    options.program = inputs.program.string();
    options.args.assign(out.argv.begin(), out.argv.end() - 2);
    for (const char* extra : {"--bt-metadata-only=true", "--bt-save-metadata=true", "--dir"})
      options.args.emplace_back(extra);
    options.args.push_back(temp.path()->string());
    options.args.emplace_back("--");
    options.args.push_back(out.argv[source_index]);  // the trimmed link, its scheme in lower case
    options.args = move_aria2_secrets_to_files(std::move(options.args), *temp.path(), "metadata");
    options.working_dir = *temp.path();
    options.env = process::proxy_environment(proxy);
    auto executor = co_await asio::this_coro::executor;
    std::optional<platform::ChildProcess> child;
    try {
      child.emplace(platform::spawn_process(executor, options));
    } catch (const platform::SpawnError& e) {
      co_return util::failure(e.what(), util::FailureKind::os);
    }
    struct Joined {
      util::Result<int> result;
    };
    auto join = [&]() -> awaitable<Joined> { co_return Joined{co_await join_aria2_process(*child, sink)}; };
    asio::steady_timer timer(executor, metadata_limit(app));
    auto first = co_await (join() || timer.async_wait(asio::use_awaitable));
    if (first.index() == 1) {
      child->terminate(1);
      try {
        // Only reaps the child: the exit of a run cut short says nothing more.
        (void)co_await child->wait();
      } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
      }
      co_return util::failure(metadata_failed(), util::FailureKind::network);
    }
    auto joined = std::get<0>(std::move(first)).result;
    if (!joined) co_return std::move(joined).failure();
    if (*joined != 0) co_return util::failure(metadata_failed(), util::FailureKind::network);

    std::error_code ec;
    fs::directory_iterator listing(*temp.path(), ec);
    if (ec) co_return util::failure(util::os_error_text(ec), util::FailureKind::os);
    auto found = find_torrent_file(std::move(listing));
    if (!found) co_return util::failure(metadata_failed(), util::FailureKind::network);
    to_check = *found;
  } else {
    to_check = fs::path(torrent_file);
  }

  const fs::path validated = *temp.path() / "validated.torrent";
  auto written = co_await on_blocking_pool(app, [&]() -> util::Result<> {
    auto checked = check_torrent_file(to_check);
    if (!checked) return std::move(checked).failure();
    if (auto written = util::replace_file_atomically(validated, *temp.path() / "validated.torrent.tmp", *checked, 0600);
        !written)
      return std::move(written).failure();
    return {};
  });
  if (!written) co_return std::move(written).failure();

  out.argv[source_index] = util::utf8_lossy(validated.native());
  std::vector<std::string> argv = move_aria2_secrets_to_files(std::move(out.argv), *temp.path(), "aria2c");
  co_return Aria2Launch{std::move(argv), std::move(out.argv_redacted), temp.release(), std::move(hidden)};
}

}  // namespace tessary::aria2
