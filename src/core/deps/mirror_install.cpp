/*
 * Downloads tool packages from the mirror and puts each one in place of the installed managed
 * copy. The list command takes the single process-wide permit, fetches the manifest once, then
 * works through the tools in turn and records a tool's failure as its outcome, so that the rest
 * still run. One installation goes through staging folder, hashed download, digest comparison,
 * unpacking, a second in-use check and the swap, in that order. All new files are built in a
 * staging folder beside the tool folder, so the old copy stays untouched until the last renames.
 */
#include "core/deps/mirror_install.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <random>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/deps/package_zip.hpp"
#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "core/net/http_failure.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Limits only the reports made while data arrives; the one at the response and the one after the
// digest check are sent regardless.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);
// A package whose manifest gives no size (0) may not grow past this (the ZIP format's own limit
// without its 64-bit extension).
constexpr std::uint64_t kMaxUndeclaredPackageBytes = 4ull << 30;
constexpr std::string_view kBbdownData = "BBDown.data";

// hex() finalizes the context, so call it once, after the last update(). Copying is deleted
// because two objects would free the same context.
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  void update(const char* data, size_t n) { EVP_DigestUpdate(ctx, data, n); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    return hex_lower(out, len);
  }
};

// A failing event is dropped, so reporting cannot end an installation. When neither the response
// nor the manifest gives a size, `total` goes out as 0, not as an absent value.
void emit_progress(const runtime::AppHandle& app, ToolName tool, std::uint64_t received, std::uint64_t total) {
  try {
    app->emit(kDownloadProgressEvent, json::to_json(DependencyDownloadProgress{tool, received, total}));
  } catch (const std::exception&) {
  }
}

void emit_finished(const runtime::AppHandle& app, ToolName tool) {
  try {
    app->emit(kInstallFinishedEvent, json::to_json(tool));
  } catch (const std::exception&) {
  }
}

// `digest` is filled only when `error` is empty, so a caller must look at `error` first.
struct Download {
  std::optional<std::string> error;
  std::string digest;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

// write() may take fewer bytes than asked, so the loop moves on by what was taken; a call
// interrupted by a signal is repeated.
Result<> write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return util::failure(util::os_error_text(errno), util::FailureKind::os);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Streams the package into `file` while hashing it and reporting progress. Blocking.
Download download_package(const runtime::AppHandle& app, const net::HttpClient& client, const std::string& url,
                          const fs::path& file, ToolName tool, std::uint64_t manifest_size) {
  Download d;
  Sha256 sha;
  int fd = -1;
  // The callbacks can only answer true or false, so the reason for a local stop is kept here for
  // use after perform() returns.
  std::optional<std::string> local_error;
  Clock::time_point timer = Clock::now();

  net::Request request;
  request.url = url;
  // With a manifest size of 1000, exactly 1000 bytes pass and a chunk that would make 1001 stops
  // the download.
  const std::uint64_t limit = manifest_size > 0 ? manifest_size : kMaxUndeclaredPackageBytes;
  request.on_response = [&](long, std::optional<std::uint64_t> length) {
    d.total = length.value_or(manifest_size);
    emit_progress(app, tool, 0, d.total);
    // The file is opened only in this callback; a request that fails before it leaves `fd` at -1
    // and nothing to close.
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      local_error = util::os_error_text(errno);
      return false;
    }
    timer = Clock::now();
    return true;
  };
  request.on_data = [&](const char* data, size_t n) {
    // A body longer than the manifest says cannot be the published package: stop at once.
    if (d.received + n > limit) {
      local_error = i18n::translate_message("backend.deps.packageHashMismatch");
      return false;
    }
    // Bytes are hashed and counted only after they are written, so the digest and `received`
    // describe what is in the file.
    if (auto written = write_all(fd, data, n); !written) {
      local_error = written.error();
      return false;
    }
    sha.update(data, n);
    d.received += n;
    if (Clock::now() - timer >= kProgressInterval) {
      emit_progress(app, tool, d.received, d.total);
      timer = Clock::now();
    }
    return true;
  };
  auto result = client.perform(request);
  // close() can report a write error that came late, so its result counts too, but it does not
  // replace an earlier local error.
  if (fd >= 0 && ::close(fd) != 0 && !local_error) local_error = util::os_error_text(errno);
  // The local error goes first: a callback that returned false is the cause, and what perform()
  // reports would only be its consequence.
  if (local_error) d.error = std::move(local_error);
  else if (!result) d.error = net::describe_http_error(result.failure(), url);
  else d.digest = sha.hex();
  return d;
}

// Runs blocking work on the blocking pool and resumes on the runtime.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_blocking_pool(const runtime::AppHandle& app, F f) {
  // `f` may hold references to the caller's locals, because the caller stays suspended until this
  // coroutine finishes.
  co_await asio::post(app->blocking(), asio::use_awaitable);
  std::optional<std::invoke_result_t<F>> out;
  std::exception_ptr failure;
  try {
    out.emplace(f());
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the exception is stored, the switch back
    // is made, and only then is it thrown again.
    failure = std::current_exception();
  }
  co_await asio::post(app->runtime(), asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*out);
}

// A link counts as existing even when its target is gone, because the link itself still occupies
// the name.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Whether a folder's metadata can be read (links followed).
bool folder_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

}  // namespace

MirrorInstallLock& mirror_install_lock() {
  static MirrorInstallLock lock;
  return lock;
}

// mkdir() creates the folder or fails in one step, so two callers cannot get the same name. Only a
// taken name leads to another draw; other errors return at once, and 1000 taken names in a row
// give the "exists" error. Mode 0700 keeps other users out of the staging folder.
Result<fs::path> create_staging_folder(const fs::path& parent) {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937_64 rng(seed());
  std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name(kStagingPrefix);
    for (int i = 0; i < 6; ++i) name += kChars[pick(rng)];
    fs::path path = parent / name;
    if (::mkdir(path.c_str(), 0700) == 0) return Result<fs::path>(path);
    if (errno != EEXIST) return Result<fs::path>::fail(util::os_error_text(errno));
  }
  return Result<fs::path>::fail(util::os_error_text(EEXIST));
}

// The order matters: the record is written only after the executables pass, so a payload with bad
// executables gets no installation record.
Result<> unpack_mirror_package(const fs::path& zip, const fs::path& payload, const ManagedDependency& record) {
  if (auto e = extract_package_zip(zip, payload); !e) return e;
  std::vector<std::string> executables;
  for (const auto& [tool, path] : record.executables) executables.push_back(path);
  if (auto e = check_package_executables(payload, executables); !e) return e;
  if (auto e = write_installation_record(payload, record); !e) return e;
  // Everything unpacked reaches the disk before the copy is renamed into place.
  return util::sync_tree(payload);
}

// All work on the data file comes before the swap, so a failure here returns with the old copy
// still in `tool_dir`. The file is looked for beside each recorded executable, which need not lie
// at the top of its folder.
Result<> swap_managed_install(const fs::path& payload, const fs::path& tool_dir, const fs::path& previous) {
  auto old_exe = managed_executable(tool_dir, ToolName::bbdown);
  auto new_exe = managed_executable(payload, ToolName::bbdown);
  if (old_exe && new_exe) {
    fs::path old_data = old_exe->parent_path() / std::string(kBbdownData);
    std::error_code ec;
    if (fs::is_regular_file(old_data, ec)) {
      fs::path new_data = new_exe->parent_path() / std::string(kBbdownData);
      // copy_file() refuses an existing target by default, so whatever the package brought under
      // this name is removed first and the user's old file wins.
      if (exists_no_follow(new_data)) {
        fs::remove_all(new_data, ec);
        if (ec) return util::failure(util::os_error_text(ec), util::FailureKind::os);
      }
      fs::copy_file(old_data, new_data, ec);
      if (ec) return util::failure(util::os_error_text(ec), util::FailureKind::os);
      // The copied file arrived after unpack_mirror_package() had synced the payload, so the tree
      // is synced again.
      if (auto e = util::sync_tree(payload); !e) return e;
    }
  }
  return swap_tool_folder(payload, tool_dir, previous);
}

// The arguments are taken by value because the coroutine's frame must keep them alive across its
// suspensions.
asio::awaitable<Result<>> install_mirror_package(runtime::AppHandle app, TaskSnapshotSource tasks,
                                                 net::HttpClient client, ToolName tool, MirrorPackage package) {
  auto tool_dir = managed_tool_dir(tool);
  if (!tool_dir) co_return util::failure(i18n::translate_message("backend.deps.mirrorUnsupported"));
  // Staging in the tool folder's own parent keeps payload, tool folder and `previous` together;
  // rename() does not work across file systems.
  fs::path parent = tool_dir->parent_path();
  if (auto e = util::create_dirs(parent, 0700); !e) co_return e;
  auto created = create_staging_folder(parent);
  if (!created) co_return std::move(created).failure();
  // `staging` owns the folder from here on; the failed swap below is the only case that gives up
  // this ownership.
  util::OwnedPath staging(*created);

  auto url = mirror_package_url(mirror_base_url(app), package.file_name);
  if (!url) co_return std::move(url).failure();

  fs::path zip = *staging.path() / "download.zip";
  std::uint64_t size = package.size;
  Download d = co_await on_blocking_pool(app, [&] { return download_package(app, client, *url, zip, tool, size); });
  if (d.error) co_return util::failure(std::move(*d.error));
  // The archive is not opened before its digest matches the manifest's; letter case does not
  // matter.
  if (!util::iequals(d.digest, package.sha256))
    co_return util::failure(i18n::translate_message("backend.deps.packageHashMismatch"));
  // The time limit may have swallowed the last chunks' report, so the final count is sent here,
  // once the digest has matched.
  emit_progress(app, tool, d.received, d.total);

  fs::path payload = *staging.path() / "payload";
  ManagedDependency record = package.record();
  Result<> unpacked;
  try {
    // An exception from unpacking, passed on by on_blocking_pool(), becomes an ordinary failure
    // text.
    unpacked = co_await on_blocking_pool(app, [&] { return unpack_mirror_package(zip, payload, record); });
  } catch (const std::exception& e) {
    co_return util::failure(std::string(e.what()));
  }
  if (!unpacked) co_return unpacked;

  bool in_use = false;
  // The download may take long and a task may have started the tool meanwhile, so use is checked
  // again right before the swap. Without a tool folder there is no managed copy to be in use.
  if (folder_exists(*tool_dir)) in_use = co_await dependency_in_use(tasks, tool);
  if (in_use) co_return util::failure(i18n::translate_message("backend.deps.mirrorInUse"));

  fs::path previous = *staging.path() / "previous";
  if (auto e = swap_managed_install(payload, *tool_dir, previous); !e) {
    // `previous` still exists only when the old copy was moved out and could not be moved back. It
    // is then the last copy of the tool, so the staging folder that holds it must stay.
    if (exists_no_follow(previous)) staging.release();
    co_return e;
  }
  emit_finished(app, tool);
  co_return util::Result<>();
}

asio::awaitable<Result<std::vector<MirrorInstallOutcome>>> dependency_install_mirror(runtime::AppHandle app,
                                                                                     TaskSnapshotSource tasks,
                                                                                     std::vector<ToolName> tools) {
  using R = Result<std::vector<MirrorInstallOutcome>>;
  // The permit lives in the coroutine's frame, so each return below gives it back.
  auto permit = mirror_install_lock().try_take();
  if (!permit) co_return R::fail(i18n::translate_message("backend.deps.mirrorInstalling"));

  auto manifest = co_await fetch_mirror_manifest(app);
  if (!manifest) co_return R::fail(manifest.error());
  auto client = net::http_client(app, 3600);
  if (!client) co_return R::fail(client.error());

  std::vector<MirrorInstallOutcome> outcomes;
  for (ToolName tool : tools) {
    const MirrorPackage* package = nullptr;
    // The search goes by the executables a package holds, not by its key, so a tool carried in
    // another tool's package is found too; the first match in tool order wins. `package` points
    // into `*manifest`, which must outlive its use.
    for (const auto& [owner, p] : *manifest)
      if (p.executables.count(tool)) {
        package = &p;
        break;
      }
    if (!package) {
      outcomes.push_back(
          {tool, MirrorInstallStatus::failed,
           i18n::translate_message("backend.deps.manifestPackageMissing", {{"tool", tool_label(tool)}})});
      continue;
    }
    bool in_use = false;
    // Checking before the download spares a useless transfer and yields `skipped`; the same
    // finding after the download comes back as `failed`.
    if (auto dir = managed_tool_dir(tool); dir && folder_exists(*dir)) in_use = co_await dependency_in_use(tasks, tool);
    if (in_use) {
      outcomes.push_back({tool, MirrorInstallStatus::skipped, i18n::translate_message("backend.deps.mirrorInUse")});
      continue;
    }
    auto installed = co_await install_mirror_package(app, tasks, *client, tool, *package);
    if (!installed) outcomes.push_back({tool, MirrorInstallStatus::failed, installed.error()});
    else outcomes.push_back({tool, MirrorInstallStatus::installed, std::nullopt});
  }
  co_return R(std::move(outcomes));
}

}  // namespace tessary::deps
