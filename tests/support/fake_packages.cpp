#include "support/fake_packages.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tessary::testing {

namespace fs = std::filesystem;

std::vector<FakeCall> read_fake_calls(const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul = all.find('\0'); nul != std::string::npos; nul = all.find('\0', start)) {
    fields.push_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  std::vector<FakeCall> calls;
  for (size_t i = 0; i < fields.size();) {
    size_t count = std::stoul(fields[i++]);
    if (count < 3 || i + count > fields.size()) throw std::runtime_error("torn fake record in " + log.string());
    FakeCall c{fields[i], fields[i + 1], fields[i + 2], {}};
    c.args.assign(fields.begin() + static_cast<long>(i) + 3, fields.begin() + static_cast<long>(i + count));
    calls.push_back(std::move(c));
    i += count;
  }
  return calls;
}

void link_fakes(const fs::path& fakes, const fs::path& folder, const std::vector<std::string>& names,
                const std::string& program) {
  fs::create_directories(folder);
  for (const auto& n : names) fs::create_symlink(fakes / "packages" / program, folder / n);
}

void link_system_tools(const fs::path& folder, const std::vector<std::string>& names) {
  fs::create_directories(folder);
  for (const auto& n : names) {
    for (const char* dir : {"/usr/bin", "/bin"}) {
      if (fs::exists(fs::path(dir) / n)) {
        fs::create_symlink(fs::path(dir) / n, folder / n);
        break;
      }
    }
  }
}

ShellRun run_sh(const std::string& script, const std::map<std::string, std::string>& env, const fs::path& cwd) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "sh", dash_c = "-c", body = script;
  char* argv[] = {sh.data(), dash_c.data(), body.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ShellRun run;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start /bin/sh");
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    run.output.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace tessary::testing
