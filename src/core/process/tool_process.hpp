#pragma once
// Starting a tool as a task's child process and following its output: the child runs in a
// process group of its own (the job), standard input on the null device, both outputs piped.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/process.hpp"

namespace tessary::process {

// The shared handle of a task's job: any holder may terminate it; the last release kills every
// process still in it.
using JobHandle = platform::ProcessGroup;

struct SpawnedTool {
  platform::ChildProcess child;
  const JobHandle& job() const { return child.group(); }
};

// HTTP_PROXY, HTTPS_PROXY and ALL_PROXY set to the proxy setting trimmed of white space; nothing
// for an absent or blank setting.
std::vector<std::pair<std::string, std::string>> proxy_environment(const std::optional<std::string>& proxy);

// Throws platform::SpawnError (what(): "program not found" or "<system text> (os error N)").
SpawnedTool spawn_tool_process(const boost::asio::any_io_executor& executor, const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::optional<std::filesystem::path>& working_dir,
                               const std::optional<std::string>& env_path, const std::optional<std::string>& proxy);

// Reads one output pipe to its end in 8 KiB reads. Every line (cut at line feeds, trailing
// carriage returns and line feeds removed, decoded) goes to on_line together with what the
// progress parser should get (nothing: the line itself) and whether it was cut at the bound and
// goes on in the next one; every carriage-return piece of an
// unfinished line goes, decoded, to on_piece as it arrives. Never throws.
// on_read_done runs after the lines and pieces of each read (and at the end).
using PieceCallback = std::function<void(std::string piece)>;
using LineCallback = std::function<void(std::string line, std::optional<std::string> parser_input, bool continues)>;
boost::asio::awaitable<void> pump_task_output(boost::asio::posix::stream_descriptor pipe, LineCallback on_line,
                                              PieceCallback on_piece = {}, std::function<void()> on_read_done = {});

// The exit code of the child, or nothing when the wait failed.
boost::asio::awaitable<std::optional<std::int32_t>> wait_tool_process(SpawnedTool& tool);

}  // namespace tessary::process
