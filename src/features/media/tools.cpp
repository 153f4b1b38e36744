#include "features/media/tools.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/util/fs.hpp"
#include "features/media/encoders.hpp"

extern char** environ;

namespace tessary::media {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> find_on_path(const std::string& name, const std::string& path_env) {
  std::size_t start = 0;
  while (start <= path_env.size()) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string::npos) end = path_env.size();
    std::string dir = path_env.substr(start, end - start);
    if (!dir.empty()) {
      fs::path candidate = fs::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate.string();
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string process_path() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

}  // namespace

std::optional<FfmpegTool> resolve_ffmpeg(const shell::AppHandle&) {
  if (auto found = find_on_path("ffmpeg", process_path())) return FfmpegTool{*found, false};
  return std::nullopt;
}

std::string tool_search_path() { return process_path(); }

std::string child_tool_path(const shell::AppHandle& app) {
  std::string out;
  if (auto ffmpeg = resolve_ffmpeg(app)) out = fs::path(ffmpeg->path).parent_path().string();
  std::string search = tool_search_path();
  if (!search.empty()) out += (out.empty() ? "" : ":") + search;
  return out;
}

QueryRun run_query_blocking(const std::string& program, const std::vector<std::string>& args,
                            const std::string& path_env, std::chrono::milliseconds limit) {
  QueryRun run;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    run.error = util::os_error_text(errno);
    return run;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    run.error = util::os_error_text(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return run;
  }

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PATH=", 5) != 0) env_text.emplace_back(*e);
  env_text.push_back("PATH=" + path_env);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    run.error = util::os_error_text(rc);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  bool timed_out = false;
  char buf[8192];
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);

  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  pid_t waited;
  while (true) {
    if (!timed_out) {
      // Both outputs closed; the child may still linger: keep the same deadline.
      waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
          timed_out = true;
          ::kill(-pid, SIGKILL);
          continue;
        }
        ::usleep(2000);
        continue;
      }
    } else {
      waited = ::waitpid(pid, &status, 0);
    }
    if (waited < 0 && errno == EINTR) continue;
    break;
  }
  if (timed_out) {
    run.outcome = QueryRun::Outcome::timed_out;
    return run;
  }
  if (waited < 0) {
    run.error = util::os_error_text(errno);
    return run;
  }
  run.outcome = QueryRun::Outcome::exited;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

boost::asio::awaitable<std::optional<std::vector<std::string>>> list_ffmpeg_encoders(
    shell::AppHandle app, FfmpegTool ffmpeg, std::chrono::milliseconds limit) {
  auto run = co_await boost::asio::co_spawn(
      app->blocking().get_executor(),
      [&]() -> boost::asio::awaitable<QueryRun> {
        co_return run_query_blocking(ffmpeg.path, {"-hide_banner", "-encoders"}, tool_search_path(), limit);
      },
      boost::asio::use_awaitable);
  if (run.outcome != QueryRun::Outcome::exited || run.exit_code != 0) co_return std::nullopt;
  co_return ffmpeg_encoder_names(run.out);
}

}  // namespace tessary::media
