#pragma once
// The package-manager fakes of tests/fakes/packages: a folder of programs linked to the recorder
// under the names a test wants, the records they leave, and /bin/sh run on a script.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tessary::testing {

// One start of a fake: its path as started, PIPX_HOME and PIPX_BIN_DIR as it saw them, its
// arguments.
struct FakeCall {
  std::string program;
  std::string pipx_home;
  std::string pipx_bin_dir;
  std::vector<std::string> args;
  std::string name() const { return std::filesystem::path(program).filename().string(); }
};

// The records in the log, in order; none when there is no log.
std::vector<FakeCall> read_fake_calls(const std::filesystem::path& log);

// Makes `folder` and links each name in it to the fake `program` of `fakes` ("record" or
// "python3").
void link_fakes(const std::filesystem::path& fakes, const std::filesystem::path& folder,
                const std::vector<std::string>& names, const std::string& program = "record");

// Links the system's `names` (found in /usr/bin or /bin) into `folder`: the few plain tools a
// script needs on a search path that holds nothing else of the system.
void link_system_tools(const std::filesystem::path& folder, const std::vector<std::string>& names);

struct ShellRun {
  int status = -1;     // the exit code, or -1 when it did not exit normally
  std::string output;  // standard output and standard error together
};
// Runs /bin/sh -c `script` with exactly the environment `env`, standard input from /dev/null, in
// `cwd` (the current folder when empty).
ShellRun run_sh(const std::string& script, const std::map<std::string, std::string>& env,
                const std::filesystem::path& cwd = {});

}  // namespace tessary::testing
