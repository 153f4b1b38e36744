/*
 * These tests run the SQLite task store and the per-task log files on real files in a throwaway
 * folder. A typical test writes records with upsert_task, alters or spoils rows with raw SQL
 * through execute_for_test, then checks what the listings, the single-row read, the pruning or the
 * sweep make of them. Some tests also look at the database through a second connection, which
 * shows what the file holds and not what one store remembers. The folder object is declared before
 * the store inside it, so the store closes before the folder is deleted.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "core/task/logfile.hpp"
#include "core/task/store.hpp"
#include "base/util/fs.hpp"

namespace tessary::task {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test and deletes it with its contents on leaving scope. Locals are
// destroyed in reverse order, so declare a Temp before the store that lives in it.
struct Temp {
  Temp() {
    // mkdtemp writes over the X's in place, so this must be a writable array and not a pointer to
    // a literal. The pointer it returns aims at this local buffer, and the path takes a copy.
    char tmpl[] = "/tmp/tessary-store-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Temp() { fs::remove_all(path); }
  fs::path path;
};

// Leaves the optional fields unset, so a test adds just the ones it checks.
TaskRecord record(std::string id, TaskStatus status, Timestamp created) {
  TaskRecord r;
  r.id = std::move(id);
  r.feature = Feature::aria2;
  r.pool = Pool::download;
  r.title = "t";
  r.status = status;
  r.created_at = created;
  r.tool = "aria2c";
  // The keys are out of alphabetical order, which lets ColumnsHoldTextForms see that the stored
  // text keeps the order of insertion.
  r.intent = TaskIntent::form(json::object({{"b", 1}, {"a", 2}}));
  return r;
}

// Reads the schema version over a connection of its own, so the answer comes from the file.
// sqlite3_open creates a missing database, so a wrong path would read as 0 here and not as a
// failure.
std::int64_t user_version(const fs::path& db) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "PRAGMA user_version", -1, &st, nullptr);
  sqlite3_step(st);
  auto v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return v;
}

// A new file gets version 2 and keeps it when opened again. A file marked 7 opens as well and
// stays at 7: opening does not lower a version above its own.
TEST(TaskStore, CreatesVersionsAndReopens) {
  Temp t;
  auto path = t.path / "tasks.db";
  {
    auto db = open_task_store(path);
    ASSERT_TRUE(db.ok()) << db.error();
  }
  EXPECT_EQ(user_version(path), 2);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask leaves the permission bits: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(open_task_store(path).ok());
  EXPECT_EQ(user_version(path), 2);
  {
    auto db = open_task_store(path);
    ASSERT_TRUE(db.value()->execute_for_test("PRAGMA user_version = 7").ok());
  }
  ASSERT_TRUE(open_task_store(path).ok());
  EXPECT_EQ(user_version(path), 7);
}

// A file of the first version (no failure_reason column) gets the column on opening; its rows
// read without a reason, new ones keep theirs.
TEST(TaskStore, FirstVersionFileGainsTheReasonColumn) {
  Temp t;
  auto path = t.path / "tasks.db";
  // The old layout is made with plain sqlite3 calls, since the store would create the present one.
  // The INSERT names no columns, so its sixteen values must follow the order of the table, from id
  // to intent.
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h,
                         "CREATE TABLE tasks (id TEXT PRIMARY KEY, feature TEXT NOT NULL, pool TEXT NOT NULL, "
                         "title TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL, started_at TEXT, "
                         "finished_at TEXT, tool TEXT NOT NULL, tool_version TEXT, argv_redacted TEXT NOT NULL, "
                         "working_dir TEXT, output_paths TEXT NOT NULL, exit_code INTEGER, log_path TEXT, "
                         "intent TEXT NOT NULL); PRAGMA user_version = 1; "
                         "INSERT INTO tasks VALUES ('old', 'aria2', 'download', 't', 'failed', "
                         "'2023-11-14T22:13:20Z', NULL, NULL, 'aria2c', NULL, '[]', NULL, '[]', 1, NULL, "
                         "'{\"type\":\"form\",\"data\":{}}');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(h);

  auto db = open_task_store(path);
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(user_version(path), 2);
  TaskRecord fresh = record("new", TaskStatus::failed, {1700000001, 0});
  fresh.failure_reason = "Exception: Failed to establish connection, cause: Connection refused";
  ASSERT_TRUE(db.value()->upsert_task(fresh).ok());
  auto old = db.value()->get_task_row("old");
  ASSERT_TRUE(old.ok()) << old.error();
  ASSERT_TRUE(old.value());
  // A column added to an existing table is NULL in the rows already there, and that must read as
  // no reason, not as an empty one.
  EXPECT_FALSE(old.value()->failure_reason);
  EXPECT_EQ(db.value()->get_task_row("new").value()->failure_reason, fresh.failure_reason);
  auto texts = db.value()->list_task_rows_json();
  ASSERT_TRUE(texts.ok()) << texts.error();
  // Covers both kinds of row: "old", whose reason is NULL, and "new", whose reason is set.
  for (const auto& row : texts.value()) {
    const auto decoded = db.value()->get_task_row(row->id).value();
    EXPECT_EQ(row->json, json::to_json(*decoded));
  }
  // The right side runs before the assignment drops the first store, so this opening happens while
  // another connection to the file is still open.
  db = open_task_store(path);  // a second opening changes nothing
  ASSERT_TRUE(db.ok()) << db.error();
  EXPECT_EQ(db.value()->get_task_row("new").value()->failure_reason, fresh.failure_reason);
}

TEST(TaskStore, DamagedFileFailsWithTheDatabaseText) {
  Temp t;
  auto path = t.path / "tasks.db";
  // The stream is a temporary, so the bytes are flushed and the file closed by the end of the
  // statement. SQLite knows a database by its header, which a block of x's lacks.
  std::ofstream(path) << std::string(4096, 'x');
  auto db = open_task_store(path);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "file is not a database");
  auto in_the_way = open_task_store(t.path);  // a folder where the file should be
  EXPECT_FALSE(in_the_way.ok());
}

// The second write has the id of the first, so it must replace the row: one row changed, one
// record listed. Whole records are compared, so a field lost on the way in or out shows up.
TEST(TaskStore, RoundTripsAndReplaces) {
  Temp t;
  auto db = open_task_store(t.path / "tasks.db").value();
  // The fraction is .1234567 seconds, so cutting it to milliseconds or microseconds anywhere would
  // break the comparison below.
  TaskRecord r = record("a", TaskStatus::running, {1700000000, 123'456'700});
  r.progress = TaskProgress{5.0, "x"};
  ASSERT_TRUE(db->upsert_task(r).ok());
  r.status = TaskStatus::failed;
  r.exit_code = -1073741819;
  r.finished_at = Timestamp{1700000001, 0};
  r.log_path = "/x/a.log";
  r.tool_version = "1.2";
  r.output_paths = {"/o/1", "/o/2"};
  r.failure_reason = "ERROR: Unable to download webpage: HTTP Error 404";
  ASSERT_EQ(db->upsert_task(r).value(), 1);
  auto rows = db->list_task_rows();
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows.value().size(), 1u);
  r.progress.reset();  // never stored
  EXPECT_EQ(rows.value()[0], r);
  // An unknown id is no error: the read succeeds with an empty optional, and the delete succeeds
  // with a count of 0.
  EXPECT_FALSE(db->get_task_row("nope").value().has_value());
  EXPECT_EQ(db->delete_task_row("nope").value(), 0);
  EXPECT_EQ(db->delete_task_row("a").value(), 1);
}

TEST(TaskStore, ColumnsHoldTextForms) {
  Temp t;
  auto path = t.path / "tasks.db";
  auto db = open_task_store(path).value();
  ASSERT_TRUE(db->upsert_task(record("a", TaskStatus::queued, {1700000000, 0})).ok());
  sqlite3* h = nullptr;
  sqlite3_open(path.c_str(), &h);
  sqlite3_stmt* st = nullptr;
  // The nullable columns are asked for as IS NULL, because sqlite3_column_text gives a null
  // pointer for NULL and text() would build a std::string from it.
  sqlite3_prepare_v2(
      h, "SELECT status, created_at, argv_redacted, exit_code IS NULL, intent, started_at IS NULL FROM tasks", -1, &st,
      nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // Copies the text at once, since SQLite's pointer is valid just until the statement steps on or
  // is finalized.
  auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))); };
  EXPECT_EQ(text(0), "queued");
  // 1700000000 seconds after the epoch; with zero nanoseconds no fraction is written.
  EXPECT_EQ(text(1), "2023-11-14T22:13:20Z");
  EXPECT_EQ(text(2), "[]");
  EXPECT_EQ(sqlite3_column_int(st, 3), 1);
  EXPECT_EQ(text(4), R"({"type":"form","data":{"b":1,"a":2}})");
  EXPECT_EQ(sqlite3_column_int(st, 5), 1);
  sqlite3_finalize(st);
  sqlite3_close(h);
}

TEST(TaskStore, UndecodableRowFailsTheListing) {
  // Each statement leaves one column that SQLite accepts and the decoder must refuse: a status in
  // the wrong case, an argument that is a number, an exit code of 2^32, which is one past 32 bits,
  // or text that the INTEGER column keeps as text. Others are an intent without data, a byte that
  // is not UTF-8, a repeated key, a trailing comma, a lone surrogate and the hour 24. Several look
  // almost like the program's own output, so a listing that copies stored text without checking it
  // would let them through.
  const char* updates[] = {
      "UPDATE tasks SET status = 'Running'",
      "UPDATE tasks SET created_at = 'yesterday'",
      "UPDATE tasks SET argv_redacted = '[1]'",
      "UPDATE tasks SET exit_code = 4294967296",
      "UPDATE tasks SET exit_code = 'x'",
      "UPDATE tasks SET intent = '{\"type\":\"manual\"}'",
      "UPDATE tasks SET title = CAST(x'ff' AS TEXT)",
      // written as the program writes them, and still not a record
      "UPDATE tasks SET intent = '{\"type\":\"form\",\"data\":1,\"data\":2}'",
      "UPDATE tasks SET intent = '{\"type\":\"manual\",\"data\":{\"argv\":[1]}}'",
      "UPDATE tasks SET argv_redacted = '[\"a\",]'",
      "UPDATE tasks SET output_paths = '[\"\\ud800\"]'",
      "UPDATE tasks SET started_at = '2023-11-14T24:00:00Z'",
  };
  for (const char* sql : updates) {
    // A new database for each statement, so damage from one case cannot make the next one pass.
    Temp t;
    auto db = open_task_store(t.path / "tasks.db").value();
    ASSERT_TRUE(db->upsert_task(record("a", TaskStatus::queued, {1700000000, 0})).ok());
    ASSERT_TRUE(db->upsert_task(record("b", TaskStatus::queued, {1700000000, 0})).ok());
    ASSERT_TRUE(db->execute_for_test(std::string(sql) + " WHERE id = 'b'").ok()) << sql;
    // One bad row fails both listings as a whole; it is not skipped. Read singly, the untouched
    // row "a" still decodes.
    EXPECT_FALSE(db->list_task_rows().ok()) << sql;
    EXPECT_FALSE(db->list_task_rows_json().ok()) << sql;
    EXPECT_FALSE(db->get_task_row("b").ok()) << sql;
    EXPECT_TRUE(db->get_task_row("a").ok()) << sql;
  }
}

// The JSON listing copies what the program wrote and rewrites every other form the rows may hold:
// byte for byte what the decoded records write.
TEST(TaskStore, JsonListingMatchesTheDecodedRecords) {
  // Forms that still decode but that the program would write differently: spaces, swapped keys,
  // the array form of an intent, an unknown key, numbers such as 1.50, -0 and 2^64, needless
  // escapes, lower-case or offset times, a leap second, and fractions of up to twelve digits. The
  // listing must give the normal form of each, so it cannot copy a cell just because it is valid
  // JSON.
  const char* updates[] = {
      "",
      "UPDATE tasks SET intent = '{ \"type\": \"form\", \"data\": {\"a\": [1, 2]} }'",
      "UPDATE tasks SET intent = '{\"data\":{\"x\":1},\"type\":\"form\"}'",
      "UPDATE tasks SET intent = '[\"manual\",[[\"-i\",\"a b\"]]]'",
      "UPDATE tasks SET intent = '{\"type\":\"manual\",\"data\":{\"argv\":[\"x\"],\"more\":1}}'",
      "UPDATE tasks SET intent = '{\"type\":\"form\",\"data\":{\"rate\":1.50,\"n\":-0,\"big\":18446744073709551616}}'",
      "UPDATE tasks SET intent = '{\"type\":\"form\",\"data\":\"a\\/b \\u00e9 \\u001F \\ud83d\\ude00\"}'",
      "UPDATE tasks SET intent = '{\"type\":\"form\",\"data\":\"\\u0007\\t é\"}'",
      "UPDATE tasks SET argv_redacted = '[ \"a\" , \"b\" ]', output_paths = '[\"\\u002f\"]'",
      "UPDATE tasks SET created_at = '2023-11-14t22:13:20+08:00', started_at = '2023-11-14 22:13:20.5z'",
      "UPDATE tasks SET created_at = '2023-11-14T22:13:20.500000Z', finished_at = '2023-12-31T23:59:60Z'",
      "UPDATE tasks SET created_at = '2023-11-14T22:13:20.123456789123Z', started_at = '2023-11-14T22:13:20.000Z'",
      "UPDATE tasks SET title = 'quote \" back \\ tab \t ' || char(1) || ' 中文', working_dir = NULL, log_path = NULL",
      "UPDATE tasks SET tool_version = NULL, exit_code = -5, status = 'running'",
      "UPDATE tasks SET failure_reason = NULL",
  };
  for (const char* sql : updates) {
    Temp t;
    auto db = open_task_store(t.path / "tasks.db").value();
    TaskRecord r = record("a", TaskStatus::failed, {1700000000, 120'000'000});
    // The three times have fractions of different length: .12, .000456 and .000000007 seconds.
    r.started_at = Timestamp{1700000001, 456'000};
    r.finished_at = Timestamp{1700000002, 7};
    r.tool_version = "1.2 \"beta\"";
    // The explicit length 6 keeps the NUL and the two letters after it; built from the pointer
    // alone, the string would end at "nul". Quotes, backslashes, tabs and NUL all need escapes in
    // JSON.
    r.argv_redacted = {"-o", "C:\\out\\x.mp4", "tab\there", std::string("nul\0in", 6)};
    r.output_paths = {"/o/1"};
    r.working_dir = "/w";
    r.log_path = "/l/a.log";
    r.exit_code = 1;
    r.failure_reason = "cause \"quoted\" \\ 中文";
    r.intent = TaskIntent::form(
        json::object({{"url", "https://x/?a=1&b=\u00e9"}, {"n", -3}, {"list", json::Array{true, nullptr}}}));
    ASSERT_TRUE(db->upsert_task(r).ok());
    // The same record is stored again under a second id with the other kind of intent. The
    // statements change "b" alone, so "a" stays as written and both kinds of row meet in one
    // listing.
    r.id = "b";
    r.intent = TaskIntent::manual({"-i", "in \"x\".mkv"});
    ASSERT_TRUE(db->upsert_task(r).ok());
    // An empty entry runs no statement, which leaves both rows as the program wrote them; a bare
    // WHERE clause would not be valid SQL.
    if (*sql) {
      ASSERT_TRUE(db->execute_for_test(std::string(sql) + " WHERE id = 'b'").ok()) << sql;
    }
    auto rows = db->list_task_rows();
    auto texts = db->list_task_rows_json();
    ASSERT_TRUE(rows.ok()) << sql << ": " << rows.error();
    ASSERT_TRUE(texts.ok()) << sql << ": " << texts.error();
    ASSERT_EQ(texts.value().size(), rows.value().size());
    for (std::size_t i = 0; i < rows.value().size(); ++i) {
      // The id, status and time beside the text are checked too, since they must agree with the
      // record the text describes.
      const auto& row = *texts.value()[i];
      EXPECT_EQ(row.json, json::to_json(rows.value()[i])) << sql;
      EXPECT_EQ(row.id, rows.value()[i].id);
      EXPECT_EQ(row.status, rows.value()[i].status);
      EXPECT_EQ(row.created_at, rows.value()[i].created_at);
    }
  }
}

// The texts kept between listings follow every write, of this connection or of another one: after
// each step a listing answers what a fresh connection to the file answers (its order included).
TEST(TaskStore, KeptJsonListingFollowsEveryWrite) {
  Temp t;
  const auto path = t.path / "tasks.db";
  auto db = open_task_store(path).value();
  // Stays open through the steps, so its writes reach the file without passing through db, and db
  // has to notice them by itself.
  auto other = open_task_store(path).value();
  // A failed listing becomes one "error: ..." entry, so failures can be compared like rows: after
  // a row is spoiled, both stores must give the same error.
  auto texts = [](TaskDb& store) {
    auto listed = store.list_task_rows_json();
    if (!listed.ok()) return std::vector<std::string>{"error: " + listed.error()};
    std::vector<std::string> out;
    for (const auto& row : listed.value()) out.push_back(row->json);
    return out;
  };
  auto done = [](std::string id) {
    auto r = record(std::move(id), TaskStatus::success, {1700000000, 0});
    r.exit_code = 0;
    return r;
  };
  // The steps run in order on one database and build on each other, so moving or removing one
  // changes the rows and counts later steps expect. An ASSERT inside a step returns from that
  // lambda alone; the loop below still goes on to its comparison.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"first rows",
       [&] {
         for (const char* id : {"a", "b", "c"})
           ASSERT_TRUE(db->upsert_task(record(id, TaskStatus::queued, {1700000000, 0})).ok());
       }},
      {"a row rewritten", [&] { ASSERT_TRUE(db->upsert_task(done("b")).ok()); }},
      {"a row deleted", [&] { ASSERT_EQ(db->delete_task_row("a").value(), 1); }},
      {"the last row deleted and a new one in its place",  // the new row takes the old one's rowid
       [&] {
         // SQLite gives a new row the largest rowid plus one, so deleting the row with the largest
         // makes that number free again. Texts kept by rowid alone would then show "b" where "d"
         // now stands.
         ASSERT_EQ(db->delete_task_row("b").value(), 1);
         ASSERT_TRUE(db->upsert_task(done("d")).ok());
       }},
      {"rows deleted together",
       [&] {
         ASSERT_TRUE(db->upsert_task(done("e")).ok());
         ASSERT_EQ(db->delete_task_rows({"c", "d"}).value(), 2);
       }},
      {"another connection writes", [&] { ASSERT_TRUE(other->upsert_task(done("f")).ok()); }},
      {"another connection spoils a row",
       [&] { ASSERT_TRUE(other->execute_for_test("UPDATE tasks SET created_at = 'yesterday' WHERE id = 'e'").ok()); }},
      {"and mends it",
       [&] {
         // The listing has just failed on this row; it must recover once the row reads again, and
         // not hold on to the error.
         ASSERT_TRUE(
             other->execute_for_test("UPDATE tasks SET created_at = '2023-11-14T22:13:20Z' WHERE id = 'e'").ok());
       }},
      {"earlier rows marked interrupted",
       [&] {
         ASSERT_TRUE(db->upsert_task(record("g", TaskStatus::running, {1700000001, 0})).ok());
         // The count is 1 because "g" is the one active row left: "a" to "d" are deleted, and "e"
         // and "f" ended in success.
         ASSERT_EQ(db->mark_interrupted_tasks().value(), 1);
       }},
      {"a refused write",
       [&] {
         ASSERT_TRUE(
             other
                 ->execute_for_test("CREATE TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'no'); END")
                 .ok());
         // Listing here, after the trigger exists and before the refused writes, fills the kept
         // texts. A write that changes them before SQLite accepts it would then show as a
         // difference.
         EXPECT_EQ(texts(*db), texts(*open_task_store(path).value()));
         // "g" is a stored row and "h" a new one. Both must be refused, leaving "g" interrupted
         // and "h" absent from the listing.
         EXPECT_FALSE(db->upsert_task(done("g")).ok());
         EXPECT_FALSE(db->upsert_task(done("h")).ok());
       }},
      {"this connection's own statement",
       [&] { ASSERT_TRUE(db->execute_for_test("UPDATE tasks SET title = 'renamed' WHERE id = 'f'").ok()); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    auto kept = texts(*db);
    // The store opened here has no earlier listing to draw on, so its answer is read from the
    // file.
    EXPECT_EQ(kept, texts(*open_task_store(path).value())) << name;
    // Two empty listings would be equal and prove nothing.
    EXPECT_FALSE(kept.empty()) << name;
  }
}

TEST(TaskStore, MarkInterruptedChangesOnlyActiveStatuses) {
  Temp t;
  auto db = open_task_store(t.path / "tasks.db").value();
  const TaskStatus all[] = {TaskStatus::queued, TaskStatus::running,  TaskStatus::canceling,  TaskStatus::success,
                            TaskStatus::failed, TaskStatus::canceled, TaskStatus::interrupted};
  // The status name serves as the id, so the loop below can tell from the id what the row held
  // before the marking.
  for (auto s : all) ASSERT_TRUE(db->upsert_task(record(std::string(json::enum_name(s)), s, {1, 0})).ok());
  // Three of the seven are active: queued, running and canceling.
  EXPECT_EQ(db->mark_interrupted_tasks().value(), 3);
  auto rows = db->list_task_rows();
  for (const auto& r : rows.value()) {
    auto before = *json::enum_from_name<TaskStatus>(r.id);
    EXPECT_EQ(r.status, is_active(before) ? TaskStatus::interrupted : before) << r.id;
    // Marking does not make up an end time, as nobody knows when an interrupted task stopped.
    EXPECT_FALSE(r.finished_at.has_value());
  }
}

// Marking again after a failed start-up marking leaves this run's own tasks alone.
TEST(TaskStore, MarkInterruptedSparesTheLiveTasks) {
  Temp t;
  auto db = open_task_store(t.path / "tasks.db").value();
  for (const char* id : {"earlier", "live"}) ASSERT_TRUE(db->upsert_task(record(id, TaskStatus::running, {1, 0})).ok());
  // The ids given are left out of the marking. One that is not stored does no harm and does not
  // count, so just "earlier" changes.
  EXPECT_EQ(db->mark_interrupted_tasks({"live", "not-stored"}).value(), 1);
  EXPECT_EQ(db->get_task_row("earlier").value()->status, TaskStatus::interrupted);
  EXPECT_EQ(db->get_task_row("live").value()->status, TaskStatus::running);
}

// Log files go only with their rows: when the rows cannot be deleted, every log stays.
TEST(TaskStore, RetentionKeepsTheLogsOfRowsItCouldNotDelete) {
  Temp t;
  auto logs = t.path / "logs";
  fs::create_directories(logs);
  auto db = open_task_store(t.path / "tasks.db").value();
  auto r = record("old", TaskStatus::success, {1, 0});
  std::ofstream(logs / "old.log") << "x";
  r.log_path = (logs / "old.log").string();
  ASSERT_TRUE(db->upsert_task(r).ok());
  // The trigger makes SQLite refuse the deletion while reads still work, so pruning finds the old
  // row and then cannot remove it.
  ASSERT_TRUE(
      db->execute_for_test("CREATE TRIGGER refuse BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
  const Timestamp now{1700000000, 0};
  prune_old_tasks(*db, now, kRetentionSeconds, logs);
  EXPECT_TRUE(db->get_task_row("old").value().has_value());
  EXPECT_TRUE(fs::exists(logs / "old.log"));
  ASSERT_TRUE(db->execute_for_test("DROP TRIGGER refuse").ok());
  // With the trigger gone the same call removes both, which shows that the trigger was what held
  // the log back.
  prune_old_tasks(*db, now, kRetentionSeconds, logs);
  EXPECT_FALSE(db->get_task_row("old").value().has_value());
  EXPECT_FALSE(fs::exists(logs / "old.log"));
}

TEST(TaskStore, RetentionBoundaryAndLogFiles) {
  Temp t;
  auto logs = t.path / "logs";
  fs::create_directories(logs);
  auto db = open_task_store(t.path / "tasks.db").value();
  const Timestamp now{1700000000, 500};
  // A row goes when it is strictly older than this. The 500 nanoseconds let "older" sit one
  // nanosecond below, at 499, without borrowing from the seconds, so a comparison by whole seconds
  // would fail.
  const Timestamp cutoff{now.seconds - kRetentionSeconds, now.nanos};
  auto add = [&](std::string id, TaskStatus s, Timestamp created, std::optional<fs::path> log) {
    auto r = record(id, s, created);
    if (log) {
      std::ofstream(*log) << "x";
      r.log_path = log->string();
    }
    ASSERT_TRUE(db->upsert_task(r).ok());
  };
  add("exact", TaskStatus::success, cutoff, logs / "exact.log");
  add("older", TaskStatus::failed, {cutoff.seconds, cutoff.nanos - 1}, logs / "older.log");
  add("gone-log", TaskStatus::interrupted, {1, 0}, std::nullopt);
  // The path names a file that does not exist; the row must go all the same.
  ASSERT_TRUE(db->execute_for_test("UPDATE tasks SET log_path = '" + (logs / "missing.log").string() +
                                   "' WHERE id = 'gone-log'")
                  .ok());
  add("outside", TaskStatus::canceled, {1, 0}, t.path / "outside.log");
  add("sneaky", TaskStatus::canceled, {1, 0}, std::nullopt);
  std::ofstream(t.path / "victim") << "keep";
  // The path begins with the logs folder, yet ".." leads to the file beside it. A comparison of
  // leading text would count it as inside, so the path has to be resolved first.
  ASSERT_TRUE(db->execute_for_test("UPDATE tasks SET log_path = '" + (logs / ".." / "victim").string() +
                                   "' WHERE id = 'sneaky'")
                  .ok());
  // Old enough to go, but running: an active task keeps its row and log at any age.
  add("active-old", TaskStatus::running, {1, 0}, logs / "active.log");
  // creation times written with an offset: an hour before and after the cutoff
  auto with_offset = [&](std::string id, std::int64_t local_shift, const char* offset) {
    add(id, TaskStatus::success, cutoff, std::nullopt);
    auto text = format_rfc3339({cutoff.seconds + local_shift, cutoff.nanos});
    // Drops the final Z, so the offset can take its place.
    text.pop_back();
    ASSERT_TRUE(
        db->execute_for_test("UPDATE tasks SET created_at = '" + text + offset + "' WHERE id = '" + id + "'").ok());
  };
  with_offset("offset-older", 3600, "+02:00");
  with_offset("offset-newer", -3600, "-02:00");
  // a row that does not read is kept, and keeps no other row from going
  add("unreadable", TaskStatus::success, {1, 0}, std::nullopt);
  ASSERT_TRUE(db->execute_for_test("UPDATE tasks SET created_at = 'long ago' WHERE id = 'unreadable'").ok());
  add("bad-intent", TaskStatus::success, {1, 0}, std::nullopt);
  // Unlike the row above, this one must go: its time and status still read, and they are enough to
  // decide.
  ASSERT_TRUE(db->execute_for_test("UPDATE tasks SET intent = 'x' WHERE id = 'bad-intent'").ok());

  prune_old_tasks(*db, now, kRetentionSeconds, logs);

  std::set<std::string> left;
  {
    // Read with plain SQL, because the store's own listing fails as long as the unreadable row is
    // there.
    sqlite3* h = nullptr;
    sqlite3_open((t.path / "tasks.db").c_str(), &h);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT id FROM tasks", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) left.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(h);
  }
  EXPECT_EQ(left, (std::set<std::string>{"exact", "active-old", "offset-newer", "unreadable"}));
  EXPECT_TRUE(fs::exists(logs / "exact.log"));
  EXPECT_FALSE(fs::exists(logs / "older.log"));
  EXPECT_TRUE(fs::exists(logs / "active.log"));
  EXPECT_TRUE(fs::exists(t.path / "outside.log"));  // never deleted outside logs/
  EXPECT_TRUE(fs::exists(t.path / "victim"));
}

// A program killed between deleting a row and its log leaves a log that no row owns: the start-up
// sweep removes it, and only it.
TEST(TaskStore, SweepRemovesOnlyTheLogsNoRowOwns) {
  Temp t;
  auto logs = t.path / "logs";
  fs::create_directories(logs);
  auto db = open_task_store(t.path / "tasks.db").value();
  auto with_log = [&](std::string id, std::optional<std::string> log_name) {
    auto r = record(id, TaskStatus::success, {1700000000, 0});
    if (log_name) r.log_path = (logs / *log_name).string();
    ASSERT_TRUE(db->upsert_task(r).ok());
  };
  with_log("a", "a.log");
  with_log("b", std::nullopt);   // its log could not be stored: the file of its id stays
  // The row "c" owns this file through its log path, though the name does not match its id.
  with_log("c", "renamed.log");  // a log path of another name
  for (const char* name : {"a.log", "b.log", "renamed.log", "orphan.log", "notes.txt"})
    std::ofstream(logs / name) << "x";
  // A folder with a log's name is not a log file and must stay; notes.txt stays because it lacks
  // the .log ending.
  fs::create_directories(logs / "folder.log");

  sweep_orphan_logs(*db, logs);

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(logs)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"a.log", "b.log", "renamed.log", "notes.txt", "folder.log"}));

  // A store that cannot be read removes nothing.
  ASSERT_TRUE(db->execute_for_test("DROP TABLE tasks").ok());
  std::ofstream(logs / "orphan.log") << "x";
  // Taking the failed read for an empty list of owners would make all the logs look like orphans.
  sweep_orphan_logs(*db, logs);
  EXPECT_TRUE(fs::exists(logs / "orphan.log"));
}

TEST(TaskLog, EntriesModeAndReopen) {
  Temp t;
  // Neither folder exists yet; opening the log has to create both.
  auto logs = t.path / "a" / "logs";
  // Hours, minutes and seconds are padded to two digits. An empty line still gets its prefix and
  // the space after it.
  EXPECT_EQ(format_log_entry(9, 5, 7, LogStream::stderr_, "abc"), "[09:05:07][stderr] abc\n");
  EXPECT_EQ(format_log_entry(23, 0, 0, LogStream::system, ""), "[23:00:00][system] \n");
  {
    auto opened = open_task_log(logs, "id1");
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto& log = *opened;
    EXPECT_EQ(log.path(), logs / "id1.log");
    // A carriage return inside the line is kept and does not start a new entry.
    log.write_line(LogStream::stdout_, "one\rtwo");
    // Every entry is on disk at once.
    auto text = util::read_file(logs / "id1.log").value();
    // The time of writing is unknown, so the length is compared first and the text from position
    // 10 on, past the ten characters of "[00:00:00]".
    ASSERT_EQ(text.size(), std::string("[00:00:00][stdout] one\rtwo\n").size());
    EXPECT_EQ(text.substr(10), "[stdout] one\rtwo\n");
  }
  struct stat st {};
  ::stat((logs / "id1.log").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    auto again = open_task_log(logs, "id1");
    ASSERT_TRUE(again.ok()) << again.error();
  }
  // Opening a log for the same id again empties it; earlier entries are not appended to.
  EXPECT_EQ(util::read_file(logs / "id1.log").value(), "");
  // A plain file stands where a parent folder is needed, so the folder cannot be made and the call
  // must report that.
  std::ofstream(t.path / "file") << "x";
  auto blocked = open_task_log(t.path / "file" / "logs", "id");
  EXPECT_FALSE(blocked.ok());
}

}  // namespace
}  // namespace tessary::task
