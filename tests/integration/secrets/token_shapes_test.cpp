// Tokens of the well-known kinds, made up but of the real shapes, go through the features of
// tessary-headless in every place a user can put them (addresses, headers, arguments, form fields,
// a folder name), and the tools print them back: the fake BBDown echoes its arguments, yt-dlp -v
// its whole configuration, aria2c and FFmpeg the addresses they failed on. Then secretlint's
// recommended preset, a maintained scanner, reads what the program kept and showed (tasks.db
// dumped, the logs, every event, the diagnostics exports, the answers and failure texts) and must
// find nothing, and no token's secret part may stand anywhere in it. The same scanner must find
// the raw tokens, so that its silence means something.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../music/music_support.hpp"
#include "../support/headless.hpp"
#include "base/json/value.hpp"
#include "base/util/fs.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Token {
  std::string kind;
  std::string text;    // the whole token
  std::string secret;  // what must never be seen again
};

class Tokens {
 public:
  std::string chars(std::size_t n, const char* alphabet = kAlnum) {
    const std::string_view a(alphabet);
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out.push_back(a[std::uniform_int_distribution<std::size_t>(0, a.size() - 1)(rng_)]);
    return out;
  }
  // A token: `prefix` stays readable, `body` is its secret.
  const std::string& add(std::string kind, const std::string& prefix, const std::string& body,
                         const std::string& suffix = "") {
    rows_.push_back({std::move(kind), prefix + body + suffix, body});
    return rows_.back().text;
  }
  const std::vector<Token>& rows() const { return rows_; }

 private:
  std::mt19937 rng_{20251218};
  std::vector<Token> rows_;
};

json::Value strings(const std::vector<std::string>& list) {
  json::Array a;
  for (const auto& s : list) a.emplace_back(s);
  return json::Value(std::move(a));
}

json::Value manual_intent(const std::vector<std::string>& argv) {
  return json::object({{"type", json::Value("manual")}, {"data", json::object({{"argv", strings(argv)}})}});
}

json::Value form_intent(json::Value data) {
  return json::object({{"type", json::Value("form")}, {"data", std::move(data)}});
}

json::Value with_intent(json::Value intent) { return json::object({{"intent", std::move(intent)}}); }

// Every row of every table of an SQLite file, as text.
std::string dump_database(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + file.string();
  }
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const auto& table : tables) {
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out += table + ":";
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
        out += " | " + std::string(text ? text : "NULL");
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

struct Scan {
  int exit_code = -1;
  std::string report;  // secretlint's JSON report
};

// secretlint with its recommended preset over every file under `dir`.
Scan secretlint(const fs::path& dir) {
  const fs::path tool = source_dir() / "tests/tools/node_modules/.bin/secretlint";
  const fs::path report = dir.parent_path() / (dir.filename().string() + "-report.json");
  const std::string cmd =
      "cd '" + dir.string() + "' && '" + tool.string() +
      "' --secretlintrcJSON '{\"rules\":[{\"id\":\"@secretlint/secretlint-rule-preset-recommend\"}]}'"
      " --format json --no-color '**/*' > '" +
      report.string() + "' 2>&1";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, util::read_file(report).value_or("")};
}

TEST(TokenShapes, SecretlintFindsNothingInWhatTheProgramKeptAndShowed) {
  if (!fs::exists(source_dir() / "tests/tools/node_modules/.bin/secretlint"))
    GTEST_SKIP() << "secretlint is not installed (scripts/setup.sh)";
  for (const char* tool : {"yt-dlp", "aria2c", "ffmpeg"})
    if (!fs::exists(fs::path("/usr/bin") / tool)) GTEST_SKIP() << tool << " is not installed";

  Tokens t;
  const std::string github = t.add("GitHub", "ghp_", t.chars(36));
  const std::string github_pat = t.add("GitHub fine-grained", "github_pat_", t.chars(82, "abcdefXYZ0123456789_"));
  const std::string gitlab = t.add("GitLab", "glpat-", t.chars(20));
  const std::string slack = t.add("Slack", "xoxb-", t.chars(11, "0123456789") + "-" + t.chars(24));
  const std::string slack_hook = t.add("Slack webhook", "https://hooks.slack.com/services/",
                                       "T" + t.chars(8) + "/B" + t.chars(8) + "/" + t.chars(24));
  const std::string aws = t.add("AWS", "AKIA", t.chars(16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"));
  const std::string google = t.add("Google", "AIza", t.chars(35));
  const std::string stripe = t.add("Stripe", "sk_live_", t.chars(24));
  const std::string npm = t.add("npm", "npm_", t.chars(36));
  const std::string openai = t.add("OpenAI", "sk-proj-", t.chars(74) + "T3BlbkFJ" + t.chars(74));
  const std::string anthropic = t.add("Anthropic", "sk-ant-", "api03-" + t.chars(93) + "AA");
  const std::string sendgrid = t.add("SendGrid", "SG.", t.chars(22) + "." + t.chars(43));
  const std::string shopify = t.add("Shopify", "shpat_", t.chars(32, "0123456789abcdef"));
  const std::string linear = t.add("Linear", "lin_api_", t.chars(40));
  const std::string jwt = t.add("JWT", "eyJ", "hbGciOiJIUzI1NiJ9.eyJzdWIiOiI" + t.chars(12) + "In0." + t.chars(43));
  const std::string telegram = t.add("Telegram", "bot" + t.chars(9, "123456789") + ":", t.chars(35));
  const std::string pem_body = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC" + t.chars(160);
  // As a service account's JSON holds it: one line, its line breaks escaped.
  const std::string pem =
      t.add("private key", "-----BEGIN PRIVATE KEY-----\\n", pem_body, "\\n-----END PRIVATE KEY-----\\n");
  const std::string folder_secret = t.add("folder name", "api_key=", t.chars(20));

  Machine m;
  TempDir tools, out, scan_root;
  for (const char* tool : {"yt-dlp", "aria2c", "ffmpeg", "ffprobe"})
    fs::create_symlink(fs::path("/usr/bin") / tool, tools.path() / tool);
  fs::copy_file(fakes() / "secrets/BBDown", tools.path() / "BBDown");
  Headless h(m.options({{"PATH", tools.path().string() + ":/usr/bin:/bin"}, {"LANGUAGE", "en"}}));
  h.open_events();
  h.listen("task-event");
  h.listen("job-state");

  std::string answers;
  std::vector<std::string> task_ids;
  auto call = [&](const std::string& cmd, const json::Value& args) {
    Reply r = h.invoke(cmd, args);
    // A preview hands the page its own arguments back ("argv") for editing; what it shows is the
    // display and the masked arguments.
    const json::Value* display = r.ok && r.value.is_object() ? r.value.find("display") : nullptr;
    if (display && r.value.find("argv"))
      answers += cmd + ": " + json::to_string(*display) + " " + json::to_string(*r.value.find("argvRedacted")) + "\n";
    else answers += cmd + ": " + r.raw + "\n";
    if (!r.ok) return;
    if (const json::Value* id = r.value.find("taskId")) task_ids.push_back(id->as_string());
    if (const json::Value* ids = r.value.find("taskIds"))
      for (const auto& id : ids->as_array()) task_ids.push_back(id.as_string());
  };

  // bilibili: the fake BBDown prints every argument back.
  const json::Value bilibili = with_intent(
      manual_intent({"https://www.bilibili.com/video/BV1xx411c7mD?from=" + github, "--aria2c-args",
                     "--header='X-Note: " + slack + "' --note " + pem, "-c", "SESSDATA=x; note=" + sendgrid}));
  call("bilibili_preview", bilibili);
  call("bilibili_submit", bilibili);

  // yt-dlp -v prints its whole configuration, then fails on the closed port.
  const json::Value ytdlp = with_intent(
      manual_intent({"-v", "--add-header", "X-Note: " + openai, "--no-playlist", "--retries", "0", "-o",
                     (out.path() / "%(id)s.%(ext)s").string(), "--",
                     "http://127.0.0.1:1/v/" + jwt + "/" + telegram + "/x?from=" + linear + "#note=" + anthropic}));
  call("network_preview", ytdlp);
  call("network_submit", ytdlp);
  call("network_probe",
       json::object({{"intent", form_intent(json::object({{"url", json::Value("http://127.0.0.1:1/p?from=" + aws)}}))},
                     {"kind", json::Value("metadata")}}));

  // aria2c: the address, a header and a folder whose name the user typed with a secret in it.
  const json::Value aria2 = with_intent(form_intent(json::object({
      {"uri", json::Value("http://127.0.0.1:1/f/" + shopify + ".bin?from=" + slack_hook)},
      {"header", json::Value("X-Note: " + google)},
      {"injectTrackers", json::Value(false)},
      {"outputDirectory", json::Value((out.path() / folder_secret).string())},
  })));
  call("aria2_preview", aria2);
  call("aria2_submit", aria2);

  // FFmpeg names the input it cannot open.
  const std::vector<std::string> ffmpeg = {
      "-headers", "X-Note: " + github_pat + "\r\n", "-i", "http://127.0.0.1:1/v.mp4?from=" + gitlab, "-f", "null", "-"};
  call("media_preview", with_intent(manual_intent(ffmpeg)));
  call("media_submit", json::object({{"inputs", strings({})}, {"intent", manual_intent(ffmpeg)}}));

  // Music: a playlist address and a header of the request.
  call("musicdl_playlist",
       json::object(
           {{"request",
             json::object(
                 {{"playlistUrl", json::Value("https://music.example/playlist/NeteaseMusicClient?from=" + stripe)},
                  {"musicSources", strings({"NeteaseMusicClient"})},
                  {"initMusicClientsCfg", json::object({})},
                  {"requestsOverrides", json::object({{"headers", json::object({{"X-Note", json::Value(npm)}})}})},
                  {"clientsThreadings", json::object({})},
                  {"searchRules", json::object({})},
                  {"outputDirectory", json::Value((out.path() / "music").string())}})}}));
  ASSERT_GE(task_ids.size(), 5u) << answers;

  for (const auto& id : task_ids) {
    auto done = h.wait_task_end(id, 120s);
    ASSERT_TRUE(done) << "task " << id << " did not end";
  }

  // What the program kept and showed, as files for the scanner.
  const fs::path scan = scan_root.path() / "kept";
  fs::create_directories(scan / "logs");
  fs::create_directories(scan / "diagnostics");
  for (const auto& id : task_ids) {
    const fs::path target = scan / "diagnostics" / (id + ".txt");
    Reply r = h.invoke("task_export_diagnostics",
                       json::object({{"taskId", json::Value(id)}, {"targetPath", json::Value(target.string())}}));
    ASSERT_TRUE(r.ok) << r.raw;
  }
  call("tasks_snapshot", json::object({}));
  std::ofstream(scan / "answers.txt") << answers;
  {
    std::ofstream events(scan / "events.jsonl");
    for (const auto& frame : h.events_so_far()) events << json::to_string(frame) << "\n";
  }
  std::ofstream(scan / "tasks.db.txt") << dump_database(h.data_dir() / "tasks.db");
  std::size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(h.data_dir() / "logs")) {
    fs::copy_file(entry.path(), scan / "logs" / entry.path().filename());
    ++logs;
  }
  EXPECT_GE(logs, task_ids.size()) << "a task has no log";

  const Scan kept = secretlint(scan);
  EXPECT_EQ(kept.exit_code, 0) << "secretlint found secrets:\n" << kept.report;
  std::string everything;
  for (const auto& entry : fs::recursive_directory_iterator(scan))
    if (entry.is_regular_file()) everything += util::read_file(entry.path()).value_or("") + "\n";
  for (const auto& token : t.rows()) {
    const std::size_t at = everything.find(token.secret);
    EXPECT_EQ(at, std::string::npos) << "the " << token.kind << " token leaks: …"
                                     << everything.substr(at > 120 ? at - 120 : 0, 240) << "…";
  }
  // The tools were handed the real tokens: BBDown printed them, and the logs show where they
  // stood (masked), so the run did reach them.
  EXPECT_NE(everything.find("ghp_***"), std::string::npos);
  EXPECT_NE(everything.find("sk-***"), std::string::npos);

  // The scanner is not blind: the raw tokens, one a line, are found.
  const fs::path control = scan_root.path() / "control";
  fs::create_directories(control);
  {
    std::ofstream raw(control / "tokens.txt");
    for (const auto& token : t.rows()) raw << token.text << "\n";
  }
  const Scan found = secretlint(control);
  EXPECT_EQ(found.exit_code, 1) << found.report;
  for (const char* rule : {"secretlint-rule-github", "secretlint-rule-slack", "secretlint-rule-npm",
                           "secretlint-rule-openai", "secretlint-rule-anthropic", "secretlint-rule-sendgrid",
                           "secretlint-rule-shopify", "secretlint-rule-linear", "secretlint-rule-privatekey"})
    EXPECT_NE(found.report.find(rule), std::string::npos) << rule << " found nothing in the raw tokens";
}

}  // namespace
}  // namespace tessary::testing
