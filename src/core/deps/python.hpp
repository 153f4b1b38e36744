#pragma once
// musicdl's Python interpreter, its import check, and the discovery of a usable Python 3.10+.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/util/result.hpp"

namespace tessary::deps {

// Passed after "-c" to each candidate interpreter.
inline constexpr std::string_view kPythonProbeScript =
    "import sys, json, venv; assert sys.version_info >= (3, 10); "
    "print(json.dumps(getattr(sys, '_base_executable', sys.executable)))";

// The names tried on the search path, in order.
inline constexpr std::string_view kPythonNames[] = {"python",     "python3",    "python3.13",
                                                    "python3.12", "python3.11", "python3.10"};

// The interpreter named by a script launcher (as pipx writes on this system): a first line
// "#!" and an absolute path whose last component is python, python3 or python3.N, optionally
// followed by arguments. None otherwise.
std::optional<std::string> script_launcher_interpreter(std::string_view bytes);

// The interpreter named by musicdl's launcher script; a read failure gives the system's text, an
// unrecognised launcher "backend.deps.musicdlPythonUnrecognized".
util::Result<std::filesystem::path> launcher_interpreter(const std::filesystem::path& launcher);
// The same, and it must be an existing regular file ("backend.deps.musicdlInterpreterMissing").
util::Result<std::filesystem::path> musicdl_interpreter(const std::filesystem::path& launcher);

// The folder of musicdl's pipx environment: the interpreter's parent's parent, inside a folder
// named "venvs", whose pipx_metadata.json names "musicdl" as its main package.
std::optional<std::filesystem::path> pipx_package_name(const std::filesystem::path& launcher);

// Imports musicdl with its interpreter, for at most 10 seconds; fails with the message.
boost::asio::awaitable<util::Result<>> musicdl_health_check(const std::filesystem::path& musicdl);

// The first usable Python 3.10 or newer: the preferred interpreter, then the Python names on the
// search path, each probed for at most 3 seconds. Gives the path the interpreter prints (its base
// executable).
boost::asio::awaitable<std::optional<std::filesystem::path>> find_python(
    std::optional<std::filesystem::path> preferred);

}  // namespace tessary::deps
