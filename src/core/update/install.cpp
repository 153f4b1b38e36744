#include "core/update/install.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/i18n/messages.hpp"
#include "base/json/value.hpp"
#include "core/net/http.hpp"
#include "core/net/http_failure.hpp"
#include "core/net/url.hpp"
#include "core/settings/settings.hpp"
#include "core/update/client.hpp"
#include "core/update/manifest.hpp"
#include "core/update/minisign.hpp"
#include "core/update/semver.hpp"
#include "core/update/switch.hpp"
#include "base/util/fs.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "runtime/context.hpp"

namespace tessary::update {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string invalid_manifest_url() { return i18n::translate_message("backend.update.manifestInvalidUrl"); }

// One download of the release archive: the partial file, the verifier and the progress state.
// Runs on one blocking thread inside the transfer's callbacks.
class Download {
 public:
  Download(runtime::AppHandle app, std::shared_ptr<StreamVerifier> verifier, std::string name)
      : app_(std::move(app)), verifier_(std::move(verifier)), name_(std::move(name)) {}
  ~Download() { close_file(); }

  // Folder, leftovers and the new partial file, once the response head was accepted.
  bool prepare(std::optional<std::uint64_t> total) {
    prepared_ = true;
    total_ = total;
    auto dir = update_dir();
    if (!dir) return fail("could not resolve the local application-data folder");
    if (auto made = util::create_dirs(*dir); !made) return fail(made.error());
    archive_ = *dir / name_;
    partial_ = *dir / (name_ + ".part");
    if (auto removed = util::remove_path(partial_, false); !removed) return fail(removed.error());
    if (auto removed = util::remove_path(archive_, false); !removed) return fail(removed.error());
    fd_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      must_clean_ = true;
      return fail(util::os_error_text(errno));
    }
    must_clean_ = true;
    received_ = 0;
    last_event_ = std::chrono::steady_clock::now();
    return true;
  }

  bool chunk(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(util::os_error_text(errno));
      if (n == 0) return fail("failed to write whole buffer");
      done += static_cast<std::size_t>(n);
    }
    verifier_->update(reinterpret_cast<const unsigned char*>(data), size);
    received_ += size;
    auto now = std::chrono::steady_clock::now();
    if (now - last_event_ >= std::chrono::milliseconds(500)) {
      last_event_ = now;
      app_->emit(kProgressEvent, write_update_download_progress(received_, total_));
    }
    return true;
  }

  // Flush, sync, close, verify, rename, final event.
  bool finish() {
    if (::fsync(fd_) != 0) return fail(util::os_error_text(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(util::os_error_text(errno));
    if (auto verified = verifier_->finish(); !verified) return fail(verified.error());
    if (::rename(partial_.c_str(), archive_.c_str()) != 0) return fail(util::os_error_text(errno));
    app_->emit(kProgressEvent, write_update_download_progress(received_, total_.value_or(received_)));
    return true;
  }

  // Deletes both files after a failure from the partial file's creation on.
  void clean_up() {
    close_file();
    if (!must_clean_) return;
    // The download's own failure is the one to report; what stays is removed before the next
    // download starts (prepare) and at the next start (remove_update_leftovers).
    std::ignore = util::remove_path(partial_, false);
    std::ignore = util::remove_path(archive_, false);
  }

  bool fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
    return false;
  }

  bool prepared() const { return prepared_; }
  const std::optional<std::string>& failure() const { return failure_; }
  const fs::path& archive() const { return archive_; }

 private:
  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  runtime::AppHandle app_;
  std::shared_ptr<StreamVerifier> verifier_;
  std::string name_;
  bool prepared_ = false;
  bool must_clean_ = false;
  std::optional<std::string> failure_;
  fs::path archive_, partial_;
  int fd_ = -1;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point last_event_;
};

// Steps on the blocking pool: the request, the file, the verification. The verified archive's
// path, or the failure text.
Result<fs::path> download_blocking(const runtime::AppHandle& app, const net::HttpClient& client, const std::string& url,
                                   std::shared_ptr<StreamVerifier> verifier, std::string name) {
  Download download(app, std::move(verifier), std::move(name));
  net::Request request;
  request.url = url;
  request.on_response = [&](long, std::optional<std::uint64_t> length) { return download.prepare(length); };
  request.on_data = [&](const char* data, std::size_t size) { return download.chunk(data, size); };
  // A declared length holds the body to it; without one the cap does.
  request.max_body = kMaxArchiveBytes;
  auto result = client.perform(request);

  auto failed = [&](std::string text) {
    download.clean_up();
    return Result<fs::path>::fail(std::move(text));
  };
  if (download.failure()) return failed(*download.failure());
  if (!result) return failed(net::describe_http_error(result.failure(), url));
  if (!download.prepared() && !download.prepare(std::nullopt)) return failed(*download.failure());
  if (!download.finish()) return failed(*download.failure());
  return Result<fs::path>(download.archive());
}

// Succeeds when the verified trusted comment names the manifest's version, else fails with the
// translated refusal.
Result<> check_signed_version(std::string_view trusted_comment, const std::string& version) {
  auto named = signed_release_version(trusted_comment);
  if (!named) return std::move(named).failure();
  std::string_view text = *named;
  while (text.starts_with('v')) text.remove_prefix(1);
  auto signed_as = parse_version(text);
  auto announced = parse_version(version);
  if (signed_as && announced && signed_as->to_string() == announced->to_string()) return {};
  return util::failure(
      i18n::translate_message("backend.update.signedVersionMismatch", {{"signed", *named}, {"version", version}}));
}

// The arguments this process was started with (without the program), for the new version.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  auto text = util::read_file("/proc/self/cmdline");
  if (!text) return args;
  std::string_view rest = *text;
  for (bool first = true; !rest.empty(); first = false) {
    const std::size_t end = rest.find('\0');
    if (!first) args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return args;
}

// Whether the sign of life in the update folder comes from process `pid`.
bool started_sign_from(const fs::path& sign, pid_t pid) {
  auto text = util::read_file(sign);
  return text && *text == std::to_string(pid) + "\n";
}

asio::awaitable<void> pause(asio::io_context& io, std::chrono::milliseconds d) {
  asio::steady_timer timer(io, d);
  co_await timer.async_wait(asio::use_awaitable);
}

std::string did_not_start(std::string_view version) {
  return i18n::translate_message("backend.update.newVersionFailed",
                                 {{"version", version}, {"current", runtime::kVersion}});
}

// Runs `f` (answering a Result<>) on the blocking pool and comes back to the runtime.
template <typename F>
asio::awaitable<Result<>> run_blocking(runtime::AppHandle app, F f) {
  Result<> result = util::failure(std::string(kWorkerFailed));
  co_await asio::post(app->blocking(), asio::use_awaitable);
  result = f();
  co_await asio::post(app->runtime(), asio::use_awaitable);
  co_return result;
}

// Lets the instance lock go, starts the new version and waits for its sign of life. Without one
// (it ended, could not start or took too long), it is ended, `current` goes back to the running
// version, the new folder is removed and the lock is taken again.
asio::awaitable<Result<>> hand_over(runtime::AppHandle app, Installation installation, std::string version) {
  auto dir = update_dir();
  if (!dir) co_return util::failure("could not resolve the local application-data folder");
  const fs::path sign = *dir / kStartedName;
  util::remove_path_quietly(sign);

  platform::ProcessOptions options;
  options.program = (installation.versions / version / "tessary").string();
  options.args = own_arguments();
  options.env = {{kHandOverVariable, std::to_string(::getpid())}};
  options.stdout_mode = platform::OutputMode::inherit;
  options.stderr_mode = platform::OutputMode::inherit;

  platform::release_instance_lock();
  std::shared_ptr<platform::DetachedProcess> child;
  std::optional<std::string> start_error;
  try {
    child =
        std::make_shared<platform::DetachedProcess>(platform::start_detached(app->runtime().get_executor(), options));
  } catch (const platform::SpawnError& e) {
    start_error = e.what();
  }
  bool started = false;
  if (child) {
    // Set on a thread of the runtime, read on another one maybe.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(
        app->runtime(),
        [child, ended]() -> asio::awaitable<void> {
          co_await child->wait();
          *ended = true;
        },
        asio::detached);
    const auto deadline = std::chrono::steady_clock::now() + kNewVersionStartLimit;
    while (!*ended && !started_sign_from(sign, child->pid()) && std::chrono::steady_clock::now() < deadline)
      co_await pause(app->runtime(), std::chrono::milliseconds(50));
    if (!*ended && !started_sign_from(sign, child->pid())) {
      ::kill(child->pid(), SIGKILL);
      while (!*ended) co_await pause(app->runtime(), std::chrono::milliseconds(20));
    }
    // Checked once it can no longer change: a version that gave its sign may already have removed
    // this one, and stays.
    started = started_sign_from(sign, child->pid());
  }
  if (started) co_return Result<>();

  Result<> restored = co_await run_blocking(app, [&] {
    auto back = point_current_at(installation.versions, installation.version);
    if (back) util::remove_path_quietly(installation.versions / version);
    return back;
  });
  if (auto data = settings::app_data_dir()) std::ignore = platform::lock_instance(*data / ".instance.lock");
  if (!restored) co_return restored;
  std::string text = did_not_start(version);
  if (start_error) text += ": " + *start_error;
  co_return util::failure(std::move(text));
}

}  // namespace

Result<std::string> rewrite_update_url(const runtime::AppHandle& app, std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed || parsed->has_opaque_path || parsed->path.empty() || parsed->path.back().empty())
    return Result<std::string>::fail(invalid_manifest_url());
  std::string rewritten = download_base(app) + std::string(kReleaseFolder) + parsed->path.back();
  auto again = net::parse_url(rewritten);
  if (!again) return Result<std::string>::fail(invalid_manifest_url());
  return Result<std::string>(again->serialize());
}

Result<std::string> updater_pubkey(const UpdaterConfig& config) {
  if (!config.pubkey) return Result<std::string>::fail(std::string(kPubkeyMissing));
  return Result<std::string>(*config.pubkey);
}

Result<std::string> signed_release_version(std::string_view trusted_comment) {
  using R = Result<std::string>;
  std::vector<std::string_view> versions, files;
  for (std::string_view rest = trusted_comment; !rest.empty();) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    if (field.starts_with("version:")) versions.push_back(field.substr(8));
    if (field.starts_with("file:")) files.push_back(field.substr(5));
  }
  if (versions.size() > 1 || files.size() > 1)
    return R::fail(i18n::translate_message("backend.update.signedCommentAmbiguous"));
  if (files.empty()) return R::fail(i18n::translate_message("backend.update.signedVersionMissing"));

  // "tessary-<version>-linux-<arch>.tar.gz", perhaps with the folder it was signed in.
  std::string_view name = files.front();
  if (const std::size_t slash = name.find_last_of('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  const std::string_view product = "tessary-", suffix = ".tar.gz", target = "-linux-";
  const std::size_t platform = name.rfind(target);
  if (!name.starts_with(product) || !name.ends_with(suffix) || platform == std::string_view::npos ||
      platform < product.size() || platform + target.size() + suffix.size() >= name.size())
    return R::fail(i18n::translate_message("backend.update.signedNameForeign", {{"file", files.front()}}));
  const std::string_view file_version = name.substr(product.size(), platform - product.size());
  if (!parse_version(file_version)) return R::fail(i18n::translate_message("backend.update.signedVersionMissing"));
  if (!versions.empty()) {
    std::string_view field = versions.front();
    while (field.starts_with('v')) field.remove_prefix(1);
    auto stated = parse_version(field);
    if (!stated || stated->to_string() != parse_version(file_version)->to_string())
      return R::fail(i18n::translate_message("backend.update.signedCommentAmbiguous"));
  }
  return R(std::string(file_version));
}

std::optional<std::string> not_replaceable_reason(InstallKind kind) {
  switch (kind) {
    case InstallKind::per_user:
      return std::nullopt;
    case InstallKind::package:
      return i18n::translate_message("backend.update.packageManaged");
    case InstallKind::other:
      return i18n::translate_message("backend.update.notFromRelease");
  }
  return std::nullopt;
}

std::string update_user_agent(std::string_view version) { return fmt::format("Tessary/{}", version); }

std::string write_update_download_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  json::Value v = json::object({{"received", received}, {"total", total ? json::Value(*total) : json::Value()}});
  return json::to_string(v);
}

std::optional<fs::path> update_dir() {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / runtime::kIdentifier / "update";
}

asio::awaitable<util::Result<>> remove_file_if_exists(runtime::AppHandle app, fs::path path) {
  util::Result<> result = util::failure(std::string(kWorkerFailed));
  co_await asio::post(app->blocking(), asio::use_awaitable);
  result = util::remove_path(path, false);
  co_await asio::post(app->runtime(), asio::use_awaitable);
  co_return result;
}

asio::awaitable<Result<>> download_and_install_update(runtime::AppHandle app, std::string url, std::string signature,
                                                      std::string version) {
  // Key, signature and verifier before anything touches the network or the disk.
  auto pubkey = updater_pubkey(updater_config(app));
  if (!pubkey) co_return std::move(pubkey).failure();
  auto key_text = decode_base64_text(*pubkey);
  if (!key_text) co_return std::move(key_text).failure();
  auto key = read_public_key(*key_text);
  if (!key) co_return std::move(key).failure();
  auto sig_text = decode_base64_text(signature);
  if (!sig_text) co_return std::move(sig_text).failure();
  auto sig = read_signature(*sig_text);
  if (!sig) co_return std::move(sig).failure();
  auto verifier = StreamVerifier::open(*sig, *key);
  if (!verifier) co_return std::move(verifier).failure();
  // The manifest is not signed, the archive is: a release signed for another version (an older
  // one, say) is refused before anything is fetched.
  if (auto verified = verify_trusted_comment(*sig, *key); !verified) co_return verified;
  if (auto named = check_signed_version(sig->trusted_comment, version); !named) co_return named;

  net::ClientConfig config;
  config.user_agent = update_user_agent(runtime::kVersion);
  config.timeout = std::chrono::seconds(3600);
  config.allow_loopback_http = app->endpoints().allow_loopback_http;
  if (auto proxy = settings::load_settings().proxy) {
    auto parsed = net::parse_url(*proxy);
    if (!parsed || !proxy_scheme_supported(*proxy))
      co_return util::failure(i18n::translate_message("backend.update.invalidProxy"));
    config.proxy = parsed->serialize();
  }
  net::HttpClient client(std::move(config));

  // Checked before anything is fetched; install_update has told the user already.
  const Installation installation = running_installation(app);
  if (auto reason = not_replaceable_reason(installation.kind)) co_return util::failure(*reason);
  const std::string arch = platform::machine_architecture();

  Result<fs::path> archive = Result<fs::path>::fail(std::string(kWorkerFailed));
  co_await asio::post(app->blocking(), asio::use_awaitable);
  archive = download_blocking(app, client, url, std::move(*verifier), archive_name(version, arch));
  co_await asio::post(app->runtime(), asio::use_awaitable);
  if (!archive) co_return std::move(archive).failure();

  SwitchPlan plan;
  plan.versions = installation.versions;
  plan.running = installation.version;
  plan.version = version;
  plan.archive = *archive;
  plan.folder = archive_folder_name(version, arch) + "/lib/tessary/" + version;
  plan.limits = {kMaxUnpackedBytes, kMaxUnpackedEntries};
  auto installed = co_await run_blocking(app, [&] {
    auto done = install_version(plan);
    // Unpacked or refused, the archive is of no more use.
    util::remove_path_quietly(plan.archive);
    return done;
  });
  if (!installed) co_return installed;
  co_return co_await hand_over(app, installation, version);
}

void remove_update_leftovers(const runtime::AppHandle& app) {
  // Left as they are, they only take room: the next download removes its own names first and
  // fails if it cannot.
  if (auto dir = update_dir()) {
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name == kStartedName ||
          (name.starts_with("tessary-") && (name.ends_with(".tar.gz") || name.ends_with(".tar.gz.part"))))
        leftovers.push_back(it->path());
    }
    for (const auto& path : leftovers) std::ignore = util::remove_path(path, false);
  }
  const Installation installation = running_installation(app);
  if (installation.kind == InstallKind::per_user) remove_switch_leftovers(installation.versions);
}

void confirm_started(const runtime::AppHandle& app) {
  const Installation installation = running_installation(app);
  // A version started by other means than `current` (by its own path) leaves the others alone.
  if (installation.kind != InstallKind::per_user || current_version(installation.versions) != installation.version)
    return;
  if (const char* by = std::getenv(kHandOverVariable); by && *by) {
    if (auto dir = update_dir()) {
      std::ignore = util::create_dirs(*dir);
      std::ignore =
          util::replace_file_atomically(*dir / kStartedName, *dir / ".started.tmp", std::to_string(::getpid()) + "\n");
    }
  }
  remove_other_versions(installation.versions);
}

}  // namespace tessary::update
