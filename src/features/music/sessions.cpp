/*
 * Turns session ids into folders below one root and tracks the searches whose process may still
 * have to be stopped. An id passes through canonical_uuid before it becomes a path, so one UUID
 * written several ways leads to one folder. Prepared folders come back inside a guard that deletes
 * them unless into_path gives them up. The registry goes through register, an optional cancel and
 * finish; its map is touched only under the mutex, while the cancel flag is shared with whoever
 * registered the search.
 */
#include "features/music/sessions.hpp"

#include <cassert>
#include <system_error>

#include "core/i18n/messages.hpp"
#include "core/jobs/job_state.hpp"
#include "core/settings/settings.hpp"
#include "base/util/fs.hpp"
#include "platform/folders.hpp"

namespace tessary::music {

namespace fs = std::filesystem;

namespace {

// Gives 0 to 15, or -1 for anything that is not a hexadecimal digit, so callers test for a
// negative result; 'c' and 'C' both give 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 32 digits of a hyphenated form (groups 8-4-4-4-12), or nothing.
std::optional<std::string> hyphenated_digits(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  std::string digits;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // These are positions in the text with its hyphens, 8 + 1 + 4 = 13 for the second one. A
    // hyphen anywhere else fails the digit test below.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
      continue;
    }
    if (hex_value(s[i]) < 0) return std::nullopt;
    digits += s[i];
  }
  return digits;
}

// Needs at least 32 digits that have already been checked, since a -1 from hex_value would index
// outside the table. The hyphen positions count digits only, so they are 8, 12, 16 and 20 here,
// against 8, 13, 18 and 23 in the hyphenated text.
std::string canonical_from_digits(std::string_view digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += hex[hex_value(digits[i])];
  }
  return out;
}

}  // namespace

util::Result<fs::path> music_sessions_dir() {
  auto data = settings::app_data_dir();
  if (!data) return std::move(data).failure();
  fs::path root = *data / std::string(kSessionsFolder);
  if (auto made = util::create_dirs(root, 0700); !made) return std::move(made).failure();
  return root;
}

// The length alone picks the form to try: 32 bare digits, 36 with hyphens, 38 with braces around
// those 36, or 45 for the nine characters of "urn:uuid:" plus 36. The URN prefix must be in lower
// case, though the digits need not be.
std::optional<std::string> canonical_uuid(std::string_view text) {
  std::optional<std::string> digits;
  if (text.size() == 32) {
    for (char c : text)
      if (hex_value(c) < 0) return std::nullopt;
    digits = std::string(text);
  } else if (text.size() == 36) {
    digits = hyphenated_digits(text);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    digits = hyphenated_digits(text.substr(1, 36));
  } else if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
    digits = hyphenated_digits(text.substr(9));
  }
  if (!digits) return std::nullopt;
  return canonical_from_digits(*digits);
}

util::Result<std::string> parse_session_id(std::string_view text) {
  if (auto id = canonical_uuid(text)) return std::move(*id);
  return util::failure(i18n::translate_message("backend.music.invalidSession"), util::FailureKind::invalid);
}

util::Result<SessionFolderGuard> SessionFolderGuard::create(const fs::path& path) {
  if (auto made = util::create_dirs(path, 0700); !made) return std::move(made).failure();
  return SessionFolderGuard(path);
}

const fs::path& SessionFolderGuard::path() const {
  assert(path_ && "prepared session path is owned");
  if (!path_) throw std::logic_error("prepared session path is owned");
  return *path_.path();
}

// Callable only on an expiring guard. After the release a second call, or a call to path(),
// throws.
fs::path SessionFolderGuard::into_path() && {
  if (!path_) throw std::logic_error("prepared session path is owned");
  return *path_.release();
}

// The id is checked before the root is asked for, so a malformed id creates nothing on disk.
util::Result<SessionFolderGuard> prepare_search_session(std::string_view session_id) {
  auto id = parse_session_id(session_id);
  if (!id) return std::move(id).failure();
  auto root = music_sessions_dir();
  if (!root) return std::move(root).failure();
  return SessionFolderGuard::create(*root / *id);
}

util::Result<SessionFolderGuard> create_task_session() {
  auto root = music_sessions_dir();
  if (!root) return std::move(root).failure();
  return SessionFolderGuard::create(*root / ("task-" + jobs::new_uuid_v4()));
}

// Here the root comes first: it is created even when the id is then refused, and a failure to
// create it is the one reported if both go wrong.
util::Result<fs::path> session_path(std::string_view session_id) {
  auto root = music_sessions_dir();
  if (!root) return std::move(root).failure();
  auto id = parse_session_id(session_id);
  if (!id) return std::move(id).failure();
  return *root / *id;
}

util::Result<> remove_session(std::string_view session_id) {
  auto path = session_path(session_id);
  if (!path) return std::move(path).failure();
  return util::remove_path(*path);
}

bool is_session_entry_name(std::string_view name) {
  if (canonical_uuid(name)) return true;
  return name.size() > 5 && name.substr(0, 5) == "task-" && canonical_uuid(name.substr(5)).has_value();
}

util::Result<> sweep_music_sessions() {
  auto root = music_sessions_dir();
  if (!root) return std::move(root).failure();
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) return util::failure(util::os_error_text(ec), util::FailureKind::os);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return util::failure(util::os_error_text(ec), util::FailureKind::os);
    // Entries with other names stay untouched, so the sweep deletes only what matches the naming
    // scheme of this folder.
    if (!is_session_entry_name(it->path().filename().string())) continue;
    if (auto removed = util::remove_path(it->path()); !removed) return removed;
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop at once;
  // without this check a listing that broke off would count as a complete sweep.
  if (ec) return util::failure(util::os_error_text(ec), util::FailureKind::os);
  return {};
}

util::Result<fs::path> find_musicdl_adapter_in(const std::optional<fs::path>& resource_dir) {
  if (resource_dir) {
    fs::path candidate = *resource_dir / std::string(kAdapterScript);
    std::error_code ec;
    // With the error code overload a path that cannot be examined counts as not found instead of
    // throwing.
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return util::failure(i18n::translate_message("backend.music.adapterNotFound"), util::FailureKind::missing);
}

util::Result<fs::path> find_musicdl_adapter() { return find_musicdl_adapter_in(platform::resource_dir()); }

std::shared_ptr<std::atomic<bool>> MusicSessionRegistry::register_search_job(const std::string& id,
                                                                             platform::ProcessGroup job) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Declared outside the locked block so that an entry replaced under the same id is destroyed
  // after the mutex is released. The replaced search keeps its own flag, but the registry can no
  // longer reach it.
  RunningSearch old;
  {
    std::lock_guard lock(mutex_);
    auto& slot = map_[id];
    old = std::exchange(slot, RunningSearch{std::move(job), flag});
  }
  return flag;
}

bool MusicSessionRegistry::is_search_running(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return map_.count(id) != 0;
}

bool MusicSessionRegistry::cancel_search_job(const std::string& id) {
  platform::ProcessGroup job;
  {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return false;
    // The flag is set before the group is terminated, so code that sees the process end because of
    // this call can already read that a cancel was asked for. The group is copied because the
    // entry may be erased once the lock is gone.
    it->second.cancel_requested->store(true);
    job = it->second.job;
  }
  job.terminate(1);
  return true;
}

bool MusicSessionRegistry::finish_search_job(const std::string& id) {
  RunningSearch entry;
  {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it == map_.end()) return false;
    // Moving the entry out lets its process group be destroyed after the lock is released. A
    // cancel that comes later finds no entry and returns false.
    entry = std::move(it->second);
    map_.erase(it);
  }
  return entry.cancel_requested && entry.cancel_requested->load();
}

std::size_t MusicSessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace tessary::music
