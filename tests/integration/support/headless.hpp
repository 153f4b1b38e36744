#pragma once
// Starts tessary-headless in a temporary home and talks to it over its HTTP transport.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace tessary::testing {

struct Reply {
  int status = 0;
  bool ok = false;
  json::Value value;  // the answer, or the failure value
  std::string raw;
  std::string error() const { return value.is_string() ? value.as_string() : raw; }
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct HeadlessOptions {
  std::map<std::string, std::string> env;     // added to (or replacing) the inherited environment
  std::vector<std::string> args;              // extra arguments
  std::optional<std::filesystem::path> home;  // else a new temporary home
  bool wait_ready = true;
  // The host's file size limit (RLIMIT_FSIZE) from its start (the host itself sees to it that a
  // write past it fails with EFBIG instead of ending it); set_file_size_limit() moves it later.
  std::optional<rlim_t> file_size_limit;
  // The program to start instead of the build's tessary-headless (a copy installed elsewhere).
  std::optional<std::filesystem::path> binary;
};

class Headless {
 public:
  explicit Headless(HeadlessOptions options = {});
  ~Headless();
  Headless(const Headless&) = delete;

  Reply invoke(const std::string& cmd, const json::Value& args = json::Value(json::Object{}));
  // Raw request body to /invoke; `headers` are extra request headers.
  Reply post_raw(const std::string& body, const std::map<std::string, std::string>& headers = {},
                 bool with_token = true);
  // Any HTTP request; answers status and body.
  std::pair<int, std::string> request(const std::string& method, const std::string& target,
                                      const std::map<std::string, std::string>& headers, const std::string& body = {});

  // Opens the event stream (before listening); frames are collected in the background.
  void open_events();
  std::uint64_t listen(const std::string& event);
  // Waits for a frame matching `pred` (given the parsed frame); nothing on time-out.
  std::optional<json::Value> wait_event(const std::function<bool(const json::Value&)>& pred,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<json::Value> events_so_far();
  // Waits for the "changed" task event that shows task `id` ended (success, failed or canceled).
  std::optional<json::Value> wait_task_end(const std::string& id, std::chrono::milliseconds timeout);

  // Waits for the process to end; its exit code, or nothing on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void kill_hard();  // SIGKILL
  // Moves the running host's file size limit (RLIM_INFINITY: none).
  void set_file_size_limit(rlim_t bytes);
  std::string stderr_text() const;
  // The first line of standard output after the ready line that begins with `prefix` and was not
  // returned before (a process this one started may write there too); nothing on time-out.
  std::optional<std::string> wait_stdout_line(const std::string& prefix, std::chrono::milliseconds timeout);
  // Talks from now on to another test host, not a child of this test, that printed `ready_line`
  // (one that replaced this one); ending this object ends that one.
  void attach(pid_t pid, const std::string& ready_line);

  pid_t pid() const { return pid_; }
  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / ".local/share/org.corvel.tessary"; }
  std::string ready_line() const { return ready_; }

 private:
  struct Events;
  struct Output;
  std::shared_ptr<Output> output_;
  bool adopted_ = false;
  std::optional<TempDir> temp_home_;
  std::filesystem::path home_;
  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  unsigned short port_ = 0;
  std::string token_;
  std::string ready_;
  std::unique_ptr<Events> events_;
};

// The headless binary under test.
std::filesystem::path headless_binary();
std::filesystem::path source_dir();

}  // namespace tessary::testing
