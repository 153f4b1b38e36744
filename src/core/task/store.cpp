#include "core/task/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/util/fs.hpp"

namespace tessary::task {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS tasks ("
    "id TEXT PRIMARY KEY, "
    "feature TEXT NOT NULL, "
    "pool TEXT NOT NULL, "
    "title TEXT NOT NULL, "
    "status TEXT NOT NULL, "
    "created_at TEXT NOT NULL, "
    "started_at TEXT, "
    "finished_at TEXT, "
    "tool TEXT NOT NULL, "
    "tool_version TEXT, "
    "argv_redacted TEXT NOT NULL, "
    "working_dir TEXT, "
    "output_paths TEXT NOT NULL, "
    "exit_code INTEGER, "
    "log_path TEXT, "
    "intent TEXT NOT NULL, "
    "failure_reason TEXT"
    ");";

// Version 2 added the column failure_reason; a file of version 1 gets it on opening, its rows
// without a reason. A program of version 1 still reads such a file (it asks for columns by name).
constexpr std::int64_t kSchemaVersion = 2;

constexpr const char* kUpsert =
    "INSERT OR REPLACE INTO tasks (id, feature, pool, title, status, created_at, started_at, finished_at, tool, "
    "tool_version, argv_redacted, working_dir, output_paths, exit_code, log_path, intent, failure_reason) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";
constexpr const char* kUpsertWithoutReason =
    "INSERT OR REPLACE INTO tasks (id, feature, pool, title, status, created_at, started_at, finished_at, tool, "
    "tool_version, argv_redacted, working_dir, output_paths, exit_code, log_path, intent) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

// SQLite's text; for a file that cannot be read or written, with the system's reason after it
// ("disk I/O error: File too large (os error 27)").
std::string db_error(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
  const int primary = sqlite3_extended_errcode(db) & 0xFF;
  const int err = sqlite3_system_errno(db);
  if ((primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && err != 0) text += ": " + util::os_error_text(err);
  return text;
}

// Whether the last failure came from a disk without room.
bool disk_full(sqlite3* db) {
  const int primary = sqlite3_extended_errcode(db) & 0xFF;
  const int err = sqlite3_system_errno(db);
  return primary == SQLITE_FULL || err == ENOSPC || err == EDQUOT;
}

// One prepared statement, finalized on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() { return stmt_; }
  void bind_text(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void bind_opt(int i, const std::optional<std::string>& s) {
    if (s) bind_text(i, *s);
    else sqlite3_bind_null(stmt_, i);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  auto cont = [&](size_t k) { return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

struct DecodeError {
  std::string text;
};

// Reads the columns of the current row by name; the names are looked up once per statement.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* st) : st_(st) {
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) columns_[sqlite3_column_name(st, i)] = i;
  }

  std::optional<std::string> text(const char* name, bool required) const {
    auto v = text_view(name, required);
    if (!v) return std::nullopt;
    return std::string(*v);
  }

  // The same, viewing SQLite's copy (valid until the next step).
  std::optional<std::string_view> text_view(const char* name, bool required) const {
    int i = index(name);
    int type = sqlite3_column_type(st_, i);
    if (type == SQLITE_NULL) {
      if (required)
        throw DecodeError{std::string("Invalid column type Null at index: ") + std::to_string(i) + ", name: " + name};
      return std::nullopt;
    }
    if (type != SQLITE_TEXT)
      throw DecodeError{std::string("Invalid column type ") + type_name(type) + " at index: " + std::to_string(i) +
                        ", name: " + name};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    std::string_view s(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, i)));
    if (!valid_utf8(s)) throw DecodeError{std::string("invalid utf-8 sequence in column ") + name};
    return s;
  }

  bool has(const char* name) const { return columns_.count(name) > 0; }

  std::optional<std::int32_t> exit_code() const {
    int i = index("exit_code");
    int type = sqlite3_column_type(st_, i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_INTEGER)
      throw DecodeError{std::string("Invalid column type ") + type_name(type) + " at index: " + std::to_string(i) +
                        ", name: exit_code"};
    sqlite3_int64 v = sqlite3_column_int64(st_, i);
    if (v < INT32_MIN || v > INT32_MAX)
      throw DecodeError{"Integral value out of range at index " + std::to_string(i) + ": " + std::to_string(v)};
    return static_cast<std::int32_t>(v);
  }

 private:
  static const char* type_name(int t) {
    switch (t) {
      case SQLITE_INTEGER:
        return "Integer";
      case SQLITE_FLOAT:
        return "Real";
      case SQLITE_TEXT:
        return "Text";
      case SQLITE_BLOB:
        return "Blob";
      default:
        return "Null";
    }
  }
  int index(const char* name) const {
    for (const auto& [known, i] : found_)
      if (known == name) return i;
    auto it = columns_.find(name);
    if (it == columns_.end()) throw DecodeError{std::string("Invalid column name: ") + name};
    found_.emplace_back(name, it->second);
    return it->second;
  }
  sqlite3_stmt* st_;
  std::unordered_map<std::string, int> columns_;
  mutable std::vector<std::pair<const char*, int>> found_;  // by the address of the name asked for
};

template <class E>
E enum_column(std::string_view text) {
  if (auto e = json::enum_from_name<E>(text)) return *e;
  throw DecodeError{"unknown variant `" + std::string(text) + "`, expected " + json::enum_expectation<E>()};
}

Timestamp time_column(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return *t;
  throw DecodeError{"invalid date-time `" + std::string(text) + "`"};
}

std::vector<std::string> list_column(std::string_view text) {
  try {
    return json::read_text<std::vector<std::string>>(text);
  } catch (const json::ReadError& e) {
    throw DecodeError{e.what()};
  }
}

TaskRecord decode_task_row(const RowReader& r) {
  TaskRecord t;
  t.id = *r.text("id", true);
  t.feature = enum_column<Feature>(*r.text("feature", true));
  t.pool = enum_column<Pool>(*r.text("pool", true));
  t.title = *r.text("title", true);
  t.status = enum_column<TaskStatus>(*r.text("status", true));
  t.created_at = time_column(*r.text("created_at", true));
  if (auto s = r.text("started_at", false)) t.started_at = time_column(*s);
  if (auto s = r.text("finished_at", false)) t.finished_at = time_column(*s);
  t.tool = *r.text("tool", true);
  t.tool_version = r.text("tool_version", false);
  t.argv_redacted = list_column(*r.text("argv_redacted", true));
  t.working_dir = r.text("working_dir", false);
  t.output_paths = list_column(*r.text("output_paths", true));
  t.exit_code = r.exit_code();
  t.log_path = r.text("log_path", false);
  try {
    t.intent = json::read_text<TaskIntent>(*r.text("intent", true));
  } catch (const json::ReadError& e) {
    throw DecodeError{e.what()};
  }
  if (r.has("failure_reason")) t.failure_reason = r.text("failure_reason", false);
  return t;
}

// Runs the statement to its end, decoding every row.
StoreResult<std::vector<TaskRecord>> read_rows(sqlite3* db, Statement& st) {
  std::vector<TaskRecord> out;
  RowReader reader(st.get());
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return {std::move(out)};
    if (rc != SQLITE_ROW) return util::failure(db_error(db));
    try {
      out.push_back(decode_task_row(reader));
    } catch (const DecodeError& e) {
      return util::failure(e.text);
    }
  }
}

// The row's JSON text as json::to_json writes the record decode_task_row makes of it, failing
// where that fails. The lists and the intent are stored in the writer's own form, so their text
// is taken as it stands once checked (and decoded and written again when it is not).
void write_row_json(const RowReader& r, StoredTaskJson& row) {
  std::string& out = row.json;
  out.reserve(1024);  // most rows fit without growing
  auto text = [&](const char* key, const char* name) {
    out += key;
    if (auto v = r.text_view(name, false)) json::write_string(out, *v);
    else out += "null";
  };
  auto time = [&](const char* key, const char* name, bool required) -> std::optional<Timestamp> {
    out += key;
    auto v = r.text_view(name, required);
    if (!v) {
      out += "null";
      return std::nullopt;
    }
    Timestamp t = time_column(*v);
    if (is_formatted_rfc3339(*v)) {
      out += '"';
      out += *v;
      out += '"';
    } else {
      json::write_string(out, format_rfc3339(t));
    }
    return t;
  };
  auto list = [&](const char* key, const char* name) {
    out += key;
    auto v = *r.text_view(name, true);
    if (is_string_list_json(v)) out += v;
    else json::write(out, list_column(v));
  };
  auto enum_text = [&](const char* key, auto e) {
    out += key;
    out += '"';
    out += json::enum_name(e);
    out += '"';
  };

  auto id = *r.text_view("id", true);
  row.id = id;
  out += "{\"id\":";
  json::write_string(out, id);
  enum_text(",\"feature\":", enum_column<Feature>(*r.text_view("feature", true)));
  enum_text(",\"pool\":", enum_column<Pool>(*r.text_view("pool", true)));
  out += ",\"title\":";
  json::write_string(out, *r.text_view("title", true));
  row.status = enum_column<TaskStatus>(*r.text_view("status", true));
  enum_text(",\"status\":", row.status);
  row.created_at = *time(",\"createdAt\":", "created_at", true);
  time(",\"startedAt\":", "started_at", false);
  time(",\"finishedAt\":", "finished_at", false);
  out += ",\"tool\":";
  json::write_string(out, *r.text_view("tool", true));
  text(",\"toolVersion\":", "tool_version");
  list(",\"argvRedacted\":", "argv_redacted");
  text(",\"workingDir\":", "working_dir");
  list(",\"outputPaths\":", "output_paths");
  out += ",\"exitCode\":";
  if (auto code = r.exit_code()) out += std::to_string(*code);
  else out += "null";
  text(",\"logPath\":", "log_path");
  out += ",\"intent\":";
  auto intent = *r.text_view("intent", true);
  if (is_intent_json(intent)) {
    out += intent;
  } else {
    try {
      json::write(out, json::read_text<TaskIntent>(intent));
    } catch (const json::ReadError& e) {
      throw DecodeError{e.what()};
    }
  }
  if (r.has("failure_reason")) text(",\"failureReason\":", "failure_reason");
  else out += ",\"failureReason\":null";
  out += '}';
}

StoreResult<std::int64_t> run_changes(sqlite3* db, Statement& st) {
  int rc = sqlite3_step(st.get());
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return util::failure(db_error(db));
  return {static_cast<std::int64_t>(sqlite3_changes(db))};
}

// Changes with every commit of another connection to the file, never with this one's own.
StoreResult<std::int64_t> data_version(sqlite3* db) {
  Statement st(db, "PRAGMA data_version");
  if (!st.ok()) return util::failure(db_error(db));
  if (sqlite3_step(st.get()) != SQLITE_ROW) return util::failure(db_error(db));
  return {static_cast<std::int64_t>(sqlite3_column_int64(st.get(), 0))};
}

}  // namespace

// The rows' JSON texts as the last listing wrote them, by rowid (the order of a scan of the
// table). Each write of this connection names the rows it may have changed; a listing reads those
// again and keeps the rest.
struct TaskDb::RowTexts {
  bool loaded = false;
  std::int64_t data_version = 0;
  std::map<std::int64_t, std::shared_ptr<const StoredTaskJson>> by_rowid;
  std::unordered_map<std::string, std::int64_t> rowid_of;
  std::unordered_set<std::string> written;  // ids written since the last listing

  void touch(const std::string& id) {
    if (loaded) written.insert(id);
  }
};

TaskDb::TaskDb(sqlite3* db, fs::path reserve)
    : db_(db), reserve_(std::move(reserve)), row_texts_(std::make_unique<RowTexts>()) {}

TaskDb::~TaskDb() { sqlite3_close_v2(db_); }

void TaskDb::forget_rows_locked() noexcept {
  row_texts_->loaded = false;
  row_texts_->by_rowid.clear();
  row_texts_->rowid_of.clear();
  row_texts_->written.clear();
}

StoreResult<std::shared_ptr<TaskDb>> open_task_store(const fs::path& path) {
  // The file is created here, owner-only, so SQLite's own creation mode never applies.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string err = db ? db_error(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return util::failure(err);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  std::shared_ptr<TaskDb> store(new TaskDb(db, fs::path(path.native() + "-reserve")));
  store->restore_reserve();
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return util::failure(db_error(db));
  std::int64_t version = 0;
  {
    Statement st(db, "PRAGMA user_version");
    if (!st.ok()) return util::failure(db_error(db));
    int r = sqlite3_step(st.get());
    if (r == SQLITE_ROW) version = sqlite3_column_int64(st.get(), 0);
    else if (r != SQLITE_DONE) return util::failure(db_error(db));
  }
  if (version < kSchemaVersion) {
    bool has_reason = false;
    {
      Statement st(db, "SELECT name FROM pragma_table_info('tasks')");
      if (!st.ok()) return util::failure(db_error(db));
      for (int r; (r = sqlite3_step(st.get())) != SQLITE_DONE;) {
        if (r != SQLITE_ROW) return util::failure(db_error(db));
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        if (name && std::string_view(name) == "failure_reason") has_reason = true;
      }
    }
    // A file that cannot take the column now (a full disk, a read-only one) is used as it is:
    // its tasks keep no reason until a later start adds the column.
    if (!has_reason)
      has_reason =
          sqlite3_exec(db, "ALTER TABLE tasks ADD COLUMN failure_reason TEXT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (has_reason) sqlite3_exec(db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr);
    store->keeps_reasons_ = has_reason;
  }
  return {std::move(store)};
}

StoreResult<std::int64_t> TaskDb::upsert_task(const TaskRecord& t, bool may_use_reserve) {
  std::lock_guard lock(mutex_);
  auto stored = upsert_locked(t);
  if (stored.ok() || !may_use_reserve || !reserve_held_ || !disk_full(db_)) return stored;
  reserve_held_ = false;
  if (::unlink(reserve_.c_str()) != 0) return stored;
  return upsert_locked(t);
}

StoreResult<std::int64_t> TaskDb::upsert_locked(const TaskRecord& t) {
  Statement st(db_, keeps_reasons_ ? kUpsert : kUpsertWithoutReason);
  if (!st.ok()) return util::failure(db_error(db_));
  auto time_text = [](const std::optional<Timestamp>& ts) -> std::optional<std::string> {
    if (!ts) return std::nullopt;
    return format_rfc3339(*ts);
  };
  st.bind_text(1, t.id);
  st.bind_text(2, std::string(json::enum_name(t.feature)));
  st.bind_text(3, std::string(json::enum_name(t.pool)));
  st.bind_text(4, t.title);
  st.bind_text(5, std::string(json::enum_name(t.status)));
  st.bind_text(6, format_rfc3339(t.created_at));
  st.bind_opt(7, time_text(t.started_at));
  st.bind_opt(8, time_text(t.finished_at));
  st.bind_text(9, t.tool);
  st.bind_opt(10, t.tool_version);
  st.bind_text(11, string_list_json(t.argv_redacted));
  st.bind_opt(12, t.working_dir);
  st.bind_text(13, string_list_json(t.output_paths));
  if (t.exit_code) sqlite3_bind_int64(st.get(), 14, *t.exit_code);
  else sqlite3_bind_null(st.get(), 14);
  st.bind_opt(15, t.log_path);
  st.bind_text(16, json::to_json(t.intent));
  if (keeps_reasons_) st.bind_opt(17, t.failure_reason);
  row_texts_->touch(t.id);
  return run_changes(db_, st);
}

StoreResult<std::vector<TaskRecord>> TaskDb::list_task_rows() {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT * FROM tasks");
  if (!st.ok()) return util::failure(db_error(db_));
  return read_rows(db_, st);
}

StoreResult<std::vector<std::shared_ptr<const StoredTaskJson>>> TaskDb::list_task_rows_json() {
  std::lock_guard lock(mutex_);
  RowTexts& kept = *row_texts_;
  auto version = data_version(db_);
  if (!version.ok()) return version.failure();
  if (kept.loaded && version.value() != kept.data_version) forget_rows_locked();
  auto read_row = [&](RowReader& reader, sqlite3_stmt* st) -> std::optional<std::string> {
    auto row = std::make_shared<StoredTaskJson>();
    try {
      write_row_json(reader, *row);
    } catch (const DecodeError& e) {
      return e.text;
    }
    const std::int64_t rowid = sqlite3_column_int64(st, 0);
    kept.rowid_of[row->id] = rowid;
    kept.by_rowid[rowid] = std::move(row);
    return std::nullopt;
  };
  if (!kept.loaded) {
    Statement st(db_, "SELECT rowid, * FROM tasks ORDER BY rowid");
    if (!st.ok()) return util::failure(db_error(db_));
    RowReader reader(st.get());
    for (;;) {
      int rc = sqlite3_step(st.get());
      if (rc == SQLITE_DONE) break;
      std::optional<std::string> error;
      if (rc != SQLITE_ROW) error = db_error(db_);
      else error = read_row(reader, st.get());
      if (error) {
        forget_rows_locked();
        return util::failure(std::move(*error));
      }
    }
    kept.loaded = true;
    kept.data_version = version.value();
  } else if (!kept.written.empty()) {
    // All the old texts go first: a row written again may take the rowid another one left.
    for (const auto& id : kept.written) {
      if (auto it = kept.rowid_of.find(id); it != kept.rowid_of.end()) {
        kept.by_rowid.erase(it->second);
        kept.rowid_of.erase(it);
      }
    }
    Statement st(db_, "SELECT rowid, * FROM tasks WHERE id = ?1");
    if (!st.ok()) return util::failure(db_error(db_));
    RowReader reader(st.get());
    for (auto it = kept.written.begin(); it != kept.written.end();) {
      sqlite3_reset(st.get());
      st.bind_text(1, *it);
      int rc = sqlite3_step(st.get());
      if (rc == SQLITE_ROW) {
        if (auto error = read_row(reader, st.get())) return util::failure(std::move(*error));
      } else if (rc != SQLITE_DONE) {
        return util::failure(db_error(db_));
      }
      it = kept.written.erase(it);
    }
  }
  std::vector<std::shared_ptr<const StoredTaskJson>> out;
  out.reserve(kept.by_rowid.size());
  for (const auto& [rowid, row] : kept.by_rowid) out.push_back(row);
  return {std::move(out)};
}

StoreResult<std::optional<TaskRecord>> TaskDb::get_task_row(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT * FROM tasks WHERE id = ?1");
  if (!st.ok()) return util::failure(db_error(db_));
  st.bind_text(1, id);
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_DONE) return {std::optional<TaskRecord>()};
  if (rc != SQLITE_ROW) return util::failure(db_error(db_));
  try {
    RowReader reader(st.get());
    return {std::optional<TaskRecord>(decode_task_row(reader))};
  } catch (const DecodeError& e) {
    return util::failure(e.text);
  }
}

StoreResult<std::int64_t> TaskDb::delete_task_row(const std::string& id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "DELETE FROM tasks WHERE id = ?1");
  if (!st.ok()) return util::failure(db_error(db_));
  st.bind_text(1, id);
  row_texts_->touch(id);
  return run_changes(db_, st);
}

StoreResult<std::vector<std::pair<std::string, std::optional<std::string>>>> TaskDb::finished_rows_created_before(
    const Timestamp& cutoff) {
  std::lock_guard lock(mutex_);
  // SQL picks the candidates by the date their creation text starts with (two days' margin covers
  // any offset); each is then read and compared as an instant. A row that does not read is kept.
  Statement st(db_,
               "SELECT id, created_at, log_path FROM tasks WHERE status IN ('success', 'failed', 'canceled', "
               "'interrupted') AND substr(created_at, 1, 10) <= ?1");
  if (!st.ok()) return util::failure(db_error(db_));
  st.bind_text(1, format_rfc3339(Timestamp{cutoff.seconds + 2 * 86400, 0}).substr(0, 10));
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  RowReader reader(st.get());
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return {std::move(out)};
    if (rc != SQLITE_ROW) return util::failure(db_error(db_));
    try {
      auto id = *reader.text("id", true);
      if (!(time_column(*reader.text_view("created_at", true)) < cutoff)) continue;
      out.emplace_back(std::move(id), reader.text("log_path", false));
    } catch (const DecodeError&) {
    }
  }
}

StoreResult<std::vector<std::string>> TaskDb::log_names() {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT id, log_path FROM tasks");
  if (!st.ok()) return util::failure(db_error(db_));
  std::vector<std::string> out;
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) return {std::move(out)};
    if (rc != SQLITE_ROW) return util::failure(db_error(db_));
    for (int column : {0, 1}) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), column));
      if (text == nullptr) continue;
      std::string name = column == 0 ? std::string(text) + ".log" : fs::path(text).filename().string();
      out.push_back(std::move(name));
    }
  }
}

StoreResult<std::int64_t> TaskDb::delete_task_rows(const std::vector<std::string>& ids) {
  if (ids.empty()) return {std::int64_t{0}};
  std::lock_guard lock(mutex_);
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return util::failure(db_error(db_));
  Statement st(db_, "DELETE FROM tasks WHERE id = ?1");
  std::int64_t deleted = 0;
  for (const auto& id : ids) {
    if (!st.ok()) break;
    sqlite3_reset(st.get());
    st.bind_text(1, id);
    row_texts_->touch(id);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
      std::string error = db_error(db_);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return util::failure(error);
    }
    deleted += sqlite3_changes(db_);
  }
  if (!st.ok() || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string error = db_error(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return util::failure(error);
  }
  return {deleted};
}

StoreResult<std::int64_t> TaskDb::mark_interrupted_tasks(const std::vector<std::string>& live) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "UPDATE tasks SET status = 'interrupted' WHERE status IN ('queued', 'running', 'canceling') "
               "AND id NOT IN (SELECT value FROM json_each(?1))");
  if (!st.ok()) return util::failure(db_error(db_));
  st.bind_text(1, string_list_json(live));
  auto changed = run_changes(db_, st);
  if (!changed.ok() || changed.value() > 0) forget_rows_locked();
  return changed;
}

void TaskDb::restore_reserve() {
  std::lock_guard lock(mutex_);
  if (reserve_held_) return;
  int fd = ::open(reserve_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const int allocated = ::posix_fallocate(fd, 0, kReserveBytes);
  ::close(fd);
  if (allocated == 0) reserve_held_ = true;
  else ::unlink(reserve_.c_str());  // no room for it now: none is better than a part
}

bool TaskDb::holds_reserve() {
  std::lock_guard lock(mutex_);
  return reserve_held_;
}

StoreResult<std::int64_t> TaskDb::execute_for_test(const std::string& sql) {
  std::lock_guard lock(mutex_);
  Statement st(db_, sql.c_str());
  if (!st.ok()) return util::failure(db_error(db_));
  forget_rows_locked();
  return run_changes(db_, st);
}

void delete_log_file(const fs::path& logs_dir, const std::string& log_path) {
  std::error_code ec;
  fs::path p(log_path);
  if (!p.is_absolute() || p.filename().empty() || p.filename() == "." || p.filename() == "..") return;
  fs::path parent = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return;
  fs::path logs = fs::weakly_canonical(logs_dir, ec);
  if (ec || parent != logs) return;
  fs::remove(p, ec);
}

void prune_old_tasks(TaskDb& db, const Timestamp& now, std::int64_t period_seconds, const fs::path& logs_dir) {
  Timestamp cutoff{now.seconds - period_seconds, now.nanos};
  auto rows = db.finished_rows_created_before(cutoff);
  if (!rows.ok()) return;
  std::vector<std::string> ids;
  for (const auto& row : rows.value()) ids.push_back(row.first);
  // The log files go only with their rows: a row that stays keeps its log.
  if (!db.delete_task_rows(ids).ok()) return;
  for (const auto& [id, log_path] : rows.value())
    if (log_path) delete_log_file(logs_dir, *log_path);
}

void sweep_orphan_logs(TaskDb& db, const fs::path& logs_dir) {
  auto names = db.log_names();
  if (!names.ok()) return;  // nothing is known to be an orphan
  const std::unordered_set<std::string> kept(names.value().begin(), names.value().end());
  std::error_code ec;
  for (fs::directory_iterator it(logs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".log" || kept.count(p.filename().string())) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) && !it->is_symlink(kind_ec)) continue;
    std::error_code removed;
    fs::remove(p, removed);
  }
}

}  // namespace tessary::task
