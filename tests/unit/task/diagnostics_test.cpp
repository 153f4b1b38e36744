#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/i18n/locale.hpp"
#include "core/task/diagnostics.hpp"
#include "base/util/fs.hpp"
#include "support/result.hpp"

namespace tessary::task {
namespace {

namespace fs = std::filesystem;
using testing::failure_text;

struct Locale {
  explicit Locale(std::string_view l) { i18n::set_message_locale(l); }
  ~Locale() { i18n::set_message_locale("en"); }
};

struct TempFolder {
  TempFolder() {
    char tmpl[] = "/tmp/tessary-diag-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempFolder() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path path;
};

platform::SystemFacts facts(std::optional<std::string> cpu) {
  return {"linux", "Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "x86_64", std::move(cpu), "32.0 GiB"};
}

// Queued, then canceled before it started: no start, no exit code, no log.
TaskRecord canceled_while_queued() {
  TaskRecord r;
  r.id = "0b7e4a52-8c1d-4f0e-9a51-3d2c1b0a9f88";
  r.feature = Feature::network;
  r.pool = Pool::download;
  r.title = "Clip password=hunter2 in /home/ann/Videos";
  r.status = TaskStatus::canceled;
  r.created_at = {1714558830, 500'000'000};  // 2024-05-01T10:20:30.5Z
  r.finished_at = Timestamp{1714558860, 0};
  r.tool = "yt-dlp";
  r.argv_redacted = {"--cookies", "/home/ann/c.txt", "https://u:pw@h.example/x?token=1"};
  return r;
}

TaskRecord finished_with_log() {
  TaskRecord r;
  r.id = "5f0c9d1e-2b3a-4c5d-8e6f-7a8b9c0d1e2f";
  r.feature = Feature::media;
  r.pool = Pool::local;
  r.title = "a.mkv";
  r.status = TaskStatus::success;
  r.created_at = {1714558830, 0};
  r.started_at = Timestamp{1714558831, 123'456'000};
  r.finished_at = Timestamp{1714558832, 1};
  r.tool = "ffmpeg";
  r.argv_redacted = {"-i", "/home/ann/in/a.mkv", "/home/ann/out/a.mp4"};
  r.working_dir = "/home/ann/in";
  r.output_paths = {"/home/ann/out/a.mp4", "/data/b.mp4"};
  r.exit_code = 0;
  r.log_path = "/unused";
  return r;
}

const ReportLog kLog{ReportLog::Kind::text,
                     "[10:20:31][system] $ ffmpeg -i /home/ann/in/a.mkv\r\n"
                     "[10:20:32][stderr] Cookie: SESSDATA=abc123; bili_jct=x\n"
                     "[10:20:33][stdout] \x1b[32mdone\x1b[0m /home/ann/out/a.mp4\n"};

TEST(DiagnosticsReport, CanceledWhileQueuedEnglish) {
  Locale en("en");
  auto report = build_report(canceled_while_queued(), facts(std::nullopt), "2024-05-02T08:00:00+08:00", "1.2.3",
                             "/home/ann", ReportLog{});
  EXPECT_EQ(report,
            "Tessary Task Diagnostics\n"
            "\n"
            "Created at: 2024-05-02T08:00:00+08:00\n"
            "App version: 1.2.3\n"
            "OS: linux Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64) / x86_64 · Unknown · 32.0 GiB\n"
            "CPU: Unknown\n"
            "Memory: 32.0 GiB\n"
            "\n"
            "Task ID: 0b7e4a52-8c1d-4f0e-9a51-3d2c1b0a9f88\n"
            "Title: Clip password=*** in $HOME/Videos\n"
            "Status: canceled\n"
            "Tool: yt-dlp \n"
            "Exit code: None\n"
            "Created: 2024-05-01T10:20:30.500+00:00\n"
            "Started: —\n"
            "Finished: 2024-05-01T10:21:00+00:00\n"
            "Working directory: —\n"
            "Command (redacted): --cookies $HOME/c.txt https://***@h.example/x?token=***\n"
            "Output files: —\n"
            "\n"
            "Note: This file was generated locally by Tessary and is never uploaded automatically. Credentials such "
            "as cookies, tokens and passwords are hidden at logging time; redaction is best-effort, so please review "
            "the content before submitting it to developers.\n"
            "\n"
            "===== Task Log =====\n"
            "(This task has no log file)\n");
}

TEST(DiagnosticsReport, CanceledWhileQueuedChinese) {
  Locale zh("zh-CN");
  auto report = build_report(canceled_while_queued(), facts(std::nullopt), "2024-05-02T08:00:00+08:00", "1.2.3",
                             "/home/ann", ReportLog{});
  EXPECT_EQ(report,
            "Tessary 任务诊断\n"
            "\n"
            "创建时间：2024-05-02T08:00:00+08:00\n"
            "应用版本：1.2.3\n"
            "系统：linux Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64) / x86_64 · 未知 · 32.0 GiB\n"
            "CPU：未知\n"
            "内存：32.0 GiB\n"
            "\n"
            "任务 ID：0b7e4a52-8c1d-4f0e-9a51-3d2c1b0a9f88\n"
            "标题：Clip password=*** in $HOME/Videos\n"
            "状态：canceled\n"
            "工具：yt-dlp \n"
            "退出码：无\n"
            "创建：2024-05-01T10:20:30.500+00:00\n"
            "开始：—\n"
            "结束：2024-05-01T10:21:00+00:00\n"
            "工作目录：—\n"
            "命令（脱敏）：--cookies $HOME/c.txt https://***@h.example/x?token=***\n"
            "输出文件：—\n"
            "\n"
            "说明：本文件由 Tessary 在本机生成，不会自动上传。Cookie、Token、密码等凭据在记录时\n"
            "即被隐藏；脱敏为尽力而为，提交给开发者前请自行检查内容。\n"
            "\n"
            "===== 任务日志 =====\n"
            "（该任务没有日志文件）\n");
}

TEST(DiagnosticsReport, FinishedWithLogEnglish) {
  Locale en("en");
  auto report = build_report(finished_with_log(), facts("Intel(R) Xeon(R) Processor"), "2024-05-01T12:00:00.250-03:30",
                             "0.1.0", "/home/ann", kLog);
  EXPECT_EQ(
      report,
      "Tessary Task Diagnostics\n"
      "\n"
      "Created at: 2024-05-01T12:00:00.250-03:30\n"
      "App version: 0.1.0\n"
      "OS: linux Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64) / x86_64 · Intel(R) Xeon(R) Processor · 32.0 GiB\n"
      "CPU: Intel(R) Xeon(R) Processor\n"
      "Memory: 32.0 GiB\n"
      "\n"
      "Task ID: 5f0c9d1e-2b3a-4c5d-8e6f-7a8b9c0d1e2f\n"
      "Title: a.mkv\n"
      "Status: success\n"
      "Tool: ffmpeg \n"
      "Exit code: 0\n"
      "Created: 2024-05-01T10:20:30+00:00\n"
      "Started: 2024-05-01T10:20:31.123456+00:00\n"
      "Finished: 2024-05-01T10:20:32.000000001+00:00\n"
      "Working directory: $HOME/in\n"
      "Command (redacted): -i $HOME/in/a.mkv $HOME/out/a.mp4\n"
      "Output files: $HOME/out/a.mp4; /data/b.mp4\n"
      "\n"
      "Note: This file was generated locally by Tessary and is never uploaded automatically. Credentials such "
      "as cookies, tokens and passwords are hidden at logging time; redaction is best-effort, so please review "
      "the content before submitting it to developers.\n"
      "\n"
      "===== Task Log =====\n"
      "[10:20:31][system] $ ffmpeg -i $HOME/in/a.mkv\n"
      "[10:20:32][stderr] Cookie: ***\n"
      "[10:20:33][stdout] done $HOME/out/a.mp4\n");
}

TEST(DiagnosticsReport, FinishedWithLogChinese) {
  Locale zh("zh-CN");
  auto report = build_report(finished_with_log(), facts("Intel(R) Xeon(R) Processor"), "2024-05-01T12:00:00.250-03:30",
                             "0.1.0", "/home/ann", kLog);
  EXPECT_EQ(
      report,
      "Tessary 任务诊断\n"
      "\n"
      "创建时间：2024-05-01T12:00:00.250-03:30\n"
      "应用版本：0.1.0\n"
      "系统：linux Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64) / x86_64 · Intel(R) Xeon(R) Processor · 32.0 GiB\n"
      "CPU：Intel(R) Xeon(R) Processor\n"
      "内存：32.0 GiB\n"
      "\n"
      "任务 ID：5f0c9d1e-2b3a-4c5d-8e6f-7a8b9c0d1e2f\n"
      "标题：a.mkv\n"
      "状态：success\n"
      "工具：ffmpeg \n"
      "退出码：0\n"
      "创建：2024-05-01T10:20:30+00:00\n"
      "开始：2024-05-01T10:20:31.123456+00:00\n"
      "结束：2024-05-01T10:20:32.000000001+00:00\n"
      "工作目录：$HOME/in\n"
      "命令（脱敏）：-i $HOME/in/a.mkv $HOME/out/a.mp4\n"
      "输出文件：$HOME/out/a.mp4; /data/b.mp4\n"
      "\n"
      "说明：本文件由 Tessary 在本机生成，不会自动上传。Cookie、Token、密码等凭据在记录时\n"
      "即被隐藏；脱敏为尽力而为，提交给开发者前请自行检查内容。\n"
      "\n"
      "===== 任务日志 =====\n"
      "[10:20:31][system] $ ffmpeg -i $HOME/in/a.mkv\n"
      "[10:20:32][stderr] Cookie: ***\n"
      "[10:20:33][stdout] done $HOME/out/a.mp4\n");
}

// The tail of a report after the separator line.
std::string log_section(const std::string& report) {
  const std::string sep = "===== Task Log =====\n";
  auto at = report.find(sep);
  return at == std::string::npos ? "<no separator>" : report.substr(at + sep.size());
}

TEST(DiagnosticsReport, LogSectionsAndFieldForms) {
  Locale en("en");
  struct Case {
    const char* name;
    ReportLog log;
    std::string section;
  };
  const std::vector<Case> cases = {
      {"empty log", {ReportLog::Kind::text, ""}, ""},
      {"no final line feed", {ReportLog::Kind::text, "a\nb"}, "a\nb\n"},
      {"blank lines kept, lone CR kept", {ReportLog::Kind::text, "a\n\n\rb\r\r\n"}, "a\n\n\rb\r\n"},
      {"read failure",
       {ReportLog::Kind::read_failed, "No such file or directory (os error 2)"},
       "(Failed to read the log file: No such file or directory (os error 2))\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(log_section(build_report(finished_with_log(), facts("x"), "t", "v", std::nullopt, c.log)), c.section)
        << c.name;

  // Without a home folder nothing is replaced for it; a negative exit code keeps its sign.
  TaskRecord r = finished_with_log();
  r.exit_code = -1;
  r.output_paths.clear();
  r.working_dir.reset();
  r.argv_redacted.clear();
  r.tool_version = "7.0";
  auto report = build_report(r, facts("x"), "t", "v", std::nullopt, ReportLog{});
  EXPECT_NE(report.find("\nExit code: -1\n"), std::string::npos);
  EXPECT_NE(report.find("\nTool: ffmpeg 7.0\n"), std::string::npos);
  EXPECT_NE(report.find("\nWorking directory: —\nCommand (redacted): \nOutput files: —\n"), std::string::npos);
  auto home_kept = build_report(finished_with_log(), facts("x"), "t", "v", std::nullopt, kLog);
  EXPECT_NE(home_kept.find("\nWorking directory: /home/ann/in\n"), std::string::npos);
}

TEST(DiagnosticsReport, ReadingTheLog) {
  TempFolder dir;
  std::ofstream(dir.path / "ok.log", std::ios::binary) << "line\n\xe4\xbd\xa0\n";
  std::ofstream(dir.path / "bad.log", std::ios::binary) << "fine\nbad \xff byte\n";
  EXPECT_EQ(read_report_log(std::nullopt).kind, ReportLog::Kind::none);
  auto ok = read_report_log((dir.path / "ok.log").string());
  EXPECT_EQ(ok.kind, ReportLog::Kind::text);
  EXPECT_EQ(ok.value, "line\n\xe4\xbd\xa0\n");
  auto bad = read_report_log((dir.path / "bad.log").string());
  EXPECT_EQ(bad.kind, ReportLog::Kind::read_failed);
  EXPECT_EQ(bad.value, "stream did not contain valid UTF-8");
  auto missing = read_report_log((dir.path / "gone.log").string());
  EXPECT_EQ(missing.kind, ReportLog::Kind::read_failed);
  EXPECT_EQ(missing.value, "No such file or directory (os error 2)");
  auto folder = read_report_log(dir.path.string());
  EXPECT_EQ(folder.kind, ReportLog::Kind::read_failed);
}

TEST(DiagnosticsReport, TimeForms) {
  const char* old = std::getenv("TZ");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    const char* tz;
    Timestamp t;
    std::string local;
  };
  const std::vector<Case> cases = {
      {"UTC0", {1714558830, 0}, "2024-05-01T10:20:30+00:00"},
      {"XYZ-05:30", {1714558830, 120'000'000}, "2024-05-01T15:50:30.120+05:30"},
      {"XYZ+03:30", {1714558830, 1'000}, "2024-05-01T06:50:30.000001-03:30"},
      {"XYZ+03:30", {1714558830, 7}, "2024-05-01T06:50:30.000000007-03:30"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(format_local_rfc3339(c.t), c.local) << c.tz;
  }
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(format_utc_offset({1714558830, 500'000'000}), "2024-05-01T10:20:30.500+00:00");
}

TEST(DiagnosticsWrite, ReplacesAnExistingReport) {
  Locale en("en");
  TempFolder dir;
  auto target = dir.path / "report.txt";
  std::ofstream(target) << "old report";
  EXPECT_EQ(failure_text(write_report_atomically(target, dir.path, "new report\n")), std::nullopt);
  EXPECT_EQ(util::read_file(target).value_or("<unread>"), "new report\n");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"report.txt"}));

  // A link to a file is replaced by the report; the file it named stays.
  std::ofstream(dir.path / "elsewhere") << "keep";
  fs::create_symlink(dir.path / "elsewhere", dir.path / "link.txt");
  EXPECT_EQ(failure_text(write_report_atomically(dir.path / "link.txt", dir.path, "r")), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(dir.path / "link.txt"));
  EXPECT_EQ(util::read_file(dir.path / "elsewhere").value_or("<unread>"), "keep");
}

TEST(DiagnosticsWrite, FailuresLeaveTheTargetAndNoTemporary) {
  Locale en("en");
  TempFolder dir;
  // A folder at the target, empty or not, is refused and stays as it was.
  fs::create_directories(dir.path / "empty");
  fs::create_directories(dir.path / "full");
  std::ofstream(dir.path / "full" / "x") << "x";
  for (const char* name : {"empty", "full"})
    EXPECT_EQ(failure_text(write_report_atomically(dir.path / name, dir.path, "r")),
              "Failed to overwrite diagnostics file: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir.path / "empty"));
  EXPECT_EQ(util::read_file(dir.path / "full" / "x").value_or("<unread>"), "x");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"empty", "full"}));

  // The temporary file cannot be created.
  std::ofstream(dir.path / "file") << "f";
  EXPECT_EQ(failure_text(write_report_atomically(dir.path / "file" / "r.txt", dir.path / "file", "r")),
            "Failed to write diagnostics file: Not a directory (os error 20)");
  {
    Locale zh("zh-CN");
    EXPECT_EQ(failure_text(write_report_atomically(dir.path / "gone" / "r.txt", dir.path / "gone", "r")),
              "无法写入诊断文件：No such file or directory (os error 2)");
  }
}

TEST(DiagnosticsWrite, AFailedWriteKeepsTheEarlierReportWhole) {
  Locale en("en");
  TempFolder dir;
  auto target = dir.path / "report.txt";
  const std::string earlier(3000, 'e');
  ASSERT_EQ(failure_text(write_report_atomically(target, dir.path, earlier)), std::nullopt);

  // Files may grow to 1 KiB only: the write of the temporary file fails half-way.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto error = failure_text(write_report_atomically(target, dir.path, std::string(5000, 'n')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, "Failed to write diagnostics file: File too large (os error 27)");
  EXPECT_EQ(util::read_file(target).value_or("<unread>"), earlier);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"report.txt"}));
}

}  // namespace
}  // namespace tessary::task
