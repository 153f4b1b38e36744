#pragma once
// Installing managed copies from the package mirror: one package downloaded into a staging folder
// with its SHA-256 checked and progress reported, unpacked, and swapped in for the old copy; and
// the command that does this for a list of tools, one installation at a time in the process.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/deps/in_use.hpp"
#include "core/deps/manifest.hpp"
#include "core/net/http.hpp"

namespace tessary::deps {

inline constexpr const char* kDownloadProgressEvent = "dependency-download-progress";
inline constexpr const char* kInstallFinishedEvent = "dependency-install-finished";
inline constexpr std::string_view kStagingPrefix = ".install-";

struct DependencyDownloadProgress {
  ToolName tool = ToolName::bbdown;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
TESSARY_JSON_RECORD(DependencyDownloadProgress, tool, received, total)

enum class MirrorInstallStatus { installed, skipped, failed };
TESSARY_JSON_ENUM(MirrorInstallStatus, {MirrorInstallStatus::installed, "installed"},
                  {MirrorInstallStatus::skipped, "skipped"}, {MirrorInstallStatus::failed, "failed"})

struct MirrorInstallOutcome {
  ToolName tool = ToolName::bbdown;
  MirrorInstallStatus status = MirrorInstallStatus::installed;
  std::optional<std::string> reason;  // with "skipped" and "failed"
};
TESSARY_JSON_RECORD(MirrorInstallOutcome, tool, status, reason)
TESSARY_JSON_SKIP_NONE(MirrorInstallOutcome, "reason")

// A lock with one permit that is only ever tried, never waited for. The permit goes back when its
// holder is destroyed, also when a call's work is dropped before its end.
class MirrorInstallLock {
 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (lock_) lock_->held_.store(false);
    }

   private:
    friend class MirrorInstallLock;
    explicit Permit(MirrorInstallLock* lock) : lock_(lock) {}
    MirrorInstallLock* lock_;
  };

  std::optional<Permit> try_take() {
    bool expected = false;
    if (!held_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Permit(this);
  }
  bool held() const { return held_.load(); }

 private:
  std::atomic<bool> held_{false};
};

// The process-wide lock of the mirror installation command.
MirrorInstallLock& mirror_install_lock();

// Creates a folder ".install-" + 6 random letters or digits in `parent`, drawing again when the
// name exists. The folder, or the error text.
Result<std::filesystem::path> create_staging_folder(const std::filesystem::path& parent);

// Extracts the package into `payload`, checks that each recorded executable is a regular file
// inside it (and marks it executable), and writes the record as `installation.json` there.
Result<> unpack_mirror_package(const std::filesystem::path& zip, const std::filesystem::path& payload,
                               const ManagedDependency& record);

// Carries BBDown's "BBDown.data" from the old copy into the new one (when both have a recorded
// BBDown executable), then swaps `payload` in for `tool_dir`, the old copy going to `previous`
// and coming back when the new copy cannot be moved in.
Result<> swap_managed_install(const std::filesystem::path& payload, const std::filesystem::path& tool_dir,
                              const std::filesystem::path& previous);

// Installs one package as the tool's managed copy; fails with the failure text. Emits the
// download progress and, after the swap, "dependency-install-finished".
boost::asio::awaitable<Result<>> install_mirror_package(runtime::AppHandle app, TaskSnapshotSource tasks,
                                                        net::HttpClient client, ToolName tool, MirrorPackage package);

// The command's work for a list of tools: one outcome per entry in order, or the failure text
// (another installation running, the manifest, the client).
boost::asio::awaitable<Result<std::vector<MirrorInstallOutcome>>> dependency_install_mirror(
    runtime::AppHandle app, TaskSnapshotSource tasks, std::vector<ToolName> tools);

}  // namespace tessary::deps
