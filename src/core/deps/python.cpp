/*
 * Finds the Python interpreter behind a musicdl launcher, tests that it can import musicdl, and
 * picks a usable Python from the search path. The launcher route reads the script's first line;
 * the health check and the pipx lookup both start from the interpreter found there. The two
 * coroutines run their child processes one at a time through `platform::run_probe`, each with its
 * own time limit. Failures on the launcher route carry text for the user, while the pipx lookup
 * and the discovery just give none.
 */
#include "core/deps/python.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/deps/probe.hpp"
#include "core/deps/search_path.hpp"
#include "core/deps/text.hpp"
#include "core/i18n/messages.hpp"
#include "base/json/value.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"

namespace tessary::deps {

namespace fs = std::filesystem;

namespace {

constexpr auto kHealthTimeLimit = std::chrono::seconds(10);
constexpr auto kPythonTimeLimit = std::chrono::seconds(3);

// Needs at least one digit after the dot: "python3.12" passes, "python3." fails on its size of 8,
// and "python3.1.2" fails on the second dot.
bool is_python_name(std::string_view name) {
  if (name == "python" || name == "python3") return true;
  if (name.size() <= 8 || name.substr(0, 8) != "python3.") return false;
  auto minor = name.substr(8);
  return std::all_of(minor.begin(), minor.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::optional<std::string> script_launcher_interpreter(std::string_view bytes) {
  if (bytes.substr(0, 2) != "#!") return std::nullopt;
  // The "#!" check above puts any newline at index 2 or later, so the subtraction cannot wrap;
  // without a newline the whole rest is the line.
  std::string_view line =
      bytes.substr(2, bytes.find('\n') == std::string_view::npos ? std::string_view::npos : bytes.find('\n') - 2);
  size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  line.remove_prefix(begin);
  // A carriage return also ends the path, so a launcher with CRLF line ends does not yield a name
  // ending in "\r".
  std::string_view interpreter = line.substr(0, line.find_first_of(" \t\r"));
  if (interpreter.empty() || interpreter.front() != '/') return std::nullopt;
  size_t cut = interpreter.find_last_of('/');
  if (!is_python_name(interpreter.substr(cut + 1))) return std::nullopt;
  return std::string(interpreter);
}

util::Result<fs::path> launcher_interpreter(const fs::path& launcher) {
  auto bytes = util::read_file(launcher);
  if (!bytes) return std::move(bytes).failure();
  if (auto p = script_launcher_interpreter(*bytes)) return fs::path(*p);
  return util::failure(i18n::translate_message("backend.deps.musicdlPythonUnrecognized"), util::FailureKind::invalid);
}

util::Result<fs::path> musicdl_interpreter(const fs::path& launcher) {
  auto path = launcher_interpreter(launcher);
  if (path && !regular_file(*path))
    return util::failure(i18n::translate_message("backend.deps.musicdlInterpreterMissing"), util::FailureKind::missing);
  return path;
}

// Returns the environment folder, not a name: "/x/venvs/musicdl/bin/python" gives
// "/x/venvs/musicdl". Unreadable or malformed metadata counts as no pipx environment.
std::optional<fs::path> pipx_package_name(const fs::path& launcher) {
  auto interpreter = launcher_interpreter(launcher);
  if (!interpreter) return std::nullopt;
  fs::path bin = interpreter->parent_path();
  if (bin.empty() || bin == *interpreter) return std::nullopt;
  fs::path env = bin.parent_path();
  // The parent of "/" is "/" itself, so comparing with the child stops the climb at the root.
  if (env.empty() || env == bin) return std::nullopt;
  auto text = util::read_file(env / "pipx_metadata.json");
  if (!text) return std::nullopt;
  json::Value meta;
  try {
    meta = json::parse(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (env.parent_path().filename() != "venvs") return std::nullopt;
  const json::Value* main = meta.find("main_package");
  const json::Value* package = main ? main->find("package") : nullptr;
  if (!package || !package->is_string() || package->as_string() != "musicdl") return std::nullopt;
  return env;
}

boost::asio::awaitable<util::Result<>> musicdl_health_check(const fs::path& musicdl) {
  auto interpreter = musicdl_interpreter(musicdl);
  if (!interpreter) co_return std::move(interpreter).failure();
  ToolProbe probe{*interpreter,
                  {"-c", "from musicdl import musicdl"},
                  tool_search_path(),
                  {{"PYTHONIOENCODING", "utf-8"}},
                  kHealthTimeLimit};
  auto r = co_await platform::run_probe(probe_options(probe));
  switch (r.outcome) {
    case platform::ProbeResult::Outcome::launch_failed:
    case platform::ProbeResult::Outcome::wait_failed:
      co_return util::failure(r.error, util::FailureKind::os);
    case platform::ProbeResult::Outcome::timed_out:
      co_return util::failure(i18n::translate_message("backend.deps.healthTimeout"));
    case platform::ProbeResult::Outcome::exited:
      break;
  }
  if (r.status.success()) co_return util::Result<>();
  // A failed import normally leaves its traceback on stderr; the exit code stands in only when
  // that is blank after trimming.
  std::string err = util::trim_unicode(lossy_utf8(r.err));
  if (err.empty()) err = "exit code: " + exit_code_text(r.status.code);
  co_return util::failure(std::move(err));
}

boost::asio::awaitable<std::optional<fs::path>> find_python(std::optional<fs::path> preferred) {
  std::vector<fs::path> candidates;
  if (preferred) candidates.push_back(*preferred);
  // Folders are the outer loop, so "python" in an earlier folder is tried before "python3.13" in a
  // later one.
  for (const auto& entry : split_path_list(tool_search_path())) {
    if (entry.empty() || entry.front() != '/') continue;
    fs::path folder(entry);
    for (auto name : kPythonNames) {
      fs::path candidate = folder / std::string(name);
      if (!is_executable_file(candidate)) continue;
      bool known = std::any_of(candidates.begin(), candidates.end(),
                               [&](const fs::path& c) { return same_components(c, candidate); });
      if (!known) candidates.push_back(std::move(candidate));
    }
  }
  for (const auto& candidate : candidates) {
    ToolProbe probe{candidate,
                    {"-c", std::string(kPythonProbeScript)},
                    std::nullopt,
                    {{"PYTHONIOENCODING", "utf-8"}},
                    kPythonTimeLimit};
    auto r = co_await platform::run_probe(probe_options(probe));
    // An interpreter that is too old fails the script's assert and exits nonzero, so it is passed
    // over like one that timed out.
    if (r.outcome != platform::ProbeResult::Outcome::exited || !r.status.success()) continue;
    // Output that is not JSON throws and moves on to the next candidate instead of ending the
    // search.
    try {
      json::Value v = json::parse(r.out);
      if (!v.is_string()) continue;
      fs::path printed(v.as_string());
      if (regular_file(printed)) co_return printed;
    } catch (const std::exception&) {
    }
  }
  co_return std::nullopt;
}

}  // namespace tessary::deps
