#include "core/update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <tuple>

#include <boost/asio/post.hpp>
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
#include "base/util/fs.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "runtime/context.hpp"

namespace tessary::update {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string invalid_manifest_url() { return i18n::translate_message("backend.update.manifestInvalidUrl"); }

// One download of the installer: the partial file, the verifier and the progress state. Runs on
// one blocking thread inside the transfer's callbacks.
class Download {
 public:
  Download(runtime::AppHandle app, std::shared_ptr<StreamVerifier> verifier)
      : app_(std::move(app)), verifier_(std::move(verifier)) {}
  ~Download() { close_file(); }

  // Folder, leftovers and the new partial file, once the response head was accepted.
  bool prepare(std::optional<std::uint64_t> total) {
    prepared_ = true;
    total_ = total;
    auto dir = update_dir();
    if (!dir) return fail("could not resolve the local application-data folder");
    if (auto made = util::create_dirs(*dir); !made) return fail(made.error());
    installer_ = *dir / kInstallerName;
    partial_ = *dir / kPartialName;
    if (auto removed = util::remove_path(partial_, false); !removed) return fail(removed.error());
    if (auto removed = util::remove_path(installer_, false); !removed) return fail(removed.error());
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
    if (::rename(partial_.c_str(), installer_.c_str()) != 0) return fail(util::os_error_text(errno));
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
    std::ignore = util::remove_path(installer_, false);
  }

  bool fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
    return false;
  }

  bool prepared() const { return prepared_; }
  const std::optional<std::string>& failure() const { return failure_; }
  const fs::path& installer() const { return installer_; }

 private:
  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  runtime::AppHandle app_;
  std::shared_ptr<StreamVerifier> verifier_;
  bool prepared_ = false;
  bool must_clean_ = false;
  std::optional<std::string> failure_;
  fs::path installer_, partial_;
  int fd_ = -1;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point last_event_;
};

// Steps on the blocking pool: the request, the file, the verification. The installer's path, or
// the failure text.
Result<fs::path> download_blocking(const runtime::AppHandle& app, const net::HttpClient& client, const std::string& url,
                                   std::shared_ptr<StreamVerifier> verifier) {
  Download download(app, std::move(verifier));
  net::Request request;
  request.url = url;
  request.on_response = [&](long, std::optional<std::uint64_t> length) { return download.prepare(length); };
  request.on_data = [&](const char* data, std::size_t size) { return download.chunk(data, size); };
  // A declared length holds the body to it; without one the cap does.
  request.max_body = kMaxInstallerBytes;
  auto result = client.perform(request);

  auto failed = [&](std::string text) {
    download.clean_up();
    return Result<fs::path>::fail(std::move(text));
  };
  if (download.failure()) return failed(*download.failure());
  if (!result) return failed(net::describe_http_error(result.failure(), url));
  if (!download.prepared() && !download.prepare(std::nullopt)) return failed(*download.failure());
  if (!download.finish()) return failed(*download.failure());
  return Result<fs::path>(download.installer());
}

// Succeeds when the verified trusted comment names the manifest's version, else fails with the
// translated refusal.
Result<> check_signed_version(std::string_view trusted_comment, const std::string& version) {
  auto named = signed_release_version(trusted_comment);
  if (!named) return util::failure(i18n::translate_message("backend.update.signedVersionMissing"));
  std::string_view text = *named;
  while (text.starts_with('v')) text.remove_prefix(1);
  auto signed_as = parse_version(text);
  auto announced = parse_version(version);
  if (signed_as && announced && signed_as->to_string() == announced->to_string()) return {};
  return util::failure(
      i18n::translate_message("backend.update.signedVersionMismatch", {{"signed", *named}, {"version", version}}));
}

// Marks the verified installer executable and starts it detached with "/P /R /UPDATE".
Result<> launch_installer(const runtime::AppHandle& app, const fs::path& installer) {
  if (::chmod(installer.c_str(), 0700) != 0) return util::failure(util::os_error_text(errno), util::FailureKind::os);
  platform::ProcessOptions options;
  options.program = installer.string();
  options.args = {"/P", "/R", "/UPDATE"};
  options.stdout_mode = platform::OutputMode::null_device;
  options.stderr_mode = platform::OutputMode::null_device;
  try {
    platform::start_detached(app->runtime().get_executor(), options);
  } catch (const platform::SpawnError& e) {
    return util::failure(e.what(), util::FailureKind::os);
  }
  return {};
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

std::optional<std::string> signed_release_version(std::string_view trusted_comment) {
  std::optional<std::string_view> file;
  for (std::string_view rest = trusted_comment; !rest.empty();) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    if (field.starts_with("version:")) return std::string(field.substr(8));
    if (field.starts_with("file:")) file = field.substr(5);
  }
  if (!file) return std::nullopt;
  std::string_view name = *file;
  if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
    name = name.substr(slash + 1);
  const std::size_t first = name.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = name.find('_', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view version = name.substr(first + 1, second - first - 1);
  if (!parse_version(version)) return std::nullopt;
  return std::string(version);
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
  // The manifest is not signed, the installer is: a release signed for another version (an older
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

  Result<fs::path> installer = Result<fs::path>::fail(std::string(kWorkerFailed));
  co_await asio::post(app->blocking(), asio::use_awaitable);
  installer = download_blocking(app, client, url, std::move(*verifier));
  co_await asio::post(app->runtime(), asio::use_awaitable);
  if (!installer) co_return std::move(installer).failure();

  if (auto launched = launch_installer(app, *installer); !launched) {
    // The launch failure is the one to report; a file that stays is removed at the next start.
    std::ignore = co_await remove_file_if_exists(app, fs::path(*installer).replace_filename(kPartialName));
    std::ignore = co_await remove_file_if_exists(app, *installer);
    co_return launched;
  }
  co_return Result<>();
}

void remove_update_leftovers(const runtime::AppHandle&) {
  auto dir = update_dir();
  if (!dir) return;
  // Left as they are, they only take room: the next download removes them first and fails if it
  // cannot.
  std::ignore = util::remove_path(*dir / kInstallerName, false);
  std::ignore = util::remove_path(*dir / kPartialName, false);
}

}  // namespace tessary::update
