#pragma once
// The folders of music searches and tasks under "musicdl-sessions", session ids, the owner of a
// prepared folder, the start-up sweep, the adapter script's location, and the registry of the
// searches whose adapter process still runs.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/util/fs.hpp"
#include "base/util/result.hpp"
#include "platform/process.hpp"

namespace tessary::music {

inline constexpr std::string_view kSessionsFolder = "musicdl-sessions";
inline constexpr std::string_view kAdapterScript = "musicdl-adapter.py";

// <app data>/musicdl-sessions, created when missing.
util::Result<std::filesystem::path> music_sessions_dir();

// The canonical (lower-case hyphenated) form of a UUID written simple, hyphenated, braced or as
// a URN, hexadecimal digits in either case; nothing for any other text (nothing is trimmed).
std::optional<std::string> canonical_uuid(std::string_view text);
// The canonical id, or the translated "Invalid musicdl search session".
util::Result<std::string> parse_session_id(std::string_view text);

// Owns one prepared folder and deletes it (errors ignored) when it ends still holding it.
class SessionFolderGuard {
 public:
  // Creates the folder (mode 0700, missing parents included); an existing folder is owned too.
  static util::Result<SessionFolderGuard> create(const std::filesystem::path& path);

  SessionFolderGuard(SessionFolderGuard&&) noexcept = default;
  SessionFolderGuard& operator=(SessionFolderGuard&&) noexcept = default;

  const std::filesystem::path& path() const;
  // Gives the folder up without deleting it.
  std::filesystem::path into_path() &&;

 private:
  explicit SessionFolderGuard(std::filesystem::path p) : path_(std::move(p)) {}
  util::OwnedPath path_;
};

// The search session folder named by the canonical id.
util::Result<SessionFolderGuard> prepare_search_session(std::string_view session_id);
// A task folder "task-<new uuid>".
util::Result<SessionFolderGuard> create_task_session();
// The session folder's path (the root is created; the session folder is not looked at).
util::Result<std::filesystem::path> session_path(std::string_view session_id);
// Deletes a session folder; one that is gone already is fine.
util::Result<> remove_session(std::string_view session_id);

// Whether a name in the root belongs to a session or task folder.
bool is_session_entry_name(std::string_view name);
// Removes the session and task folders left by an earlier run; stops at the first error.
util::Result<> sweep_music_sessions();

// The adapter script beside the executable; the translated "adapter not found" otherwise.
util::Result<std::filesystem::path> find_musicdl_adapter();
util::Result<std::filesystem::path> find_musicdl_adapter_in(const std::optional<std::filesystem::path>& resource_dir);

// One running search: its process group and its cancel flag.
struct RunningSearch {
  platform::ProcessGroup job;
  std::shared_ptr<std::atomic<bool>> cancel_requested;
};

// The searches whose adapter process has started and whose job has not finished (the shared
// state `registry`).
class MusicSessionRegistry {
 public:
  std::shared_ptr<std::atomic<bool>> register_search_job(const std::string& id, platform::ProcessGroup job);
  bool is_search_running(const std::string& id) const;
  // Sets the flag and kills the group (outside the lock); false when the id is not running.
  bool cancel_search_job(const std::string& id);
  // Removes the entry; its flag's value, false when there was none.
  bool finish_search_job(const std::string& id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, RunningSearch> map_;
};

}  // namespace tessary::music
