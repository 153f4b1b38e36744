#include "core/process/tool_process.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/util/decode.hpp"
#include "core/process/output_cutter.hpp"
#include "base/util/text.hpp"

namespace tessary::process {

namespace asio = boost::asio;

std::vector<std::pair<std::string, std::string>> proxy_environment(const std::optional<std::string>& proxy) {
  std::vector<std::pair<std::string, std::string>> env;
  if (!proxy) return env;
  std::string p = util::trim_unicode(*proxy);
  if (p.empty()) return env;
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) env.emplace_back(name, p);
  return env;
}

SpawnedTool spawn_tool_process(const asio::any_io_executor& executor, const std::filesystem::path& program,
                               const std::vector<std::string>& args,
                               const std::optional<std::filesystem::path>& working_dir,
                               const std::optional<std::string>& env_path, const std::optional<std::string>& proxy) {
  platform::ProcessOptions options;
  options.program = program.string();
  options.args = args;
  options.working_dir = working_dir;
  options.path_env = env_path;
  options.env = proxy_environment(proxy);
  options.stdin_mode = platform::StdinMode::null_device;
  options.stdout_mode = platform::OutputMode::pipe;
  options.stderr_mode = platform::OutputMode::pipe;
  return SpawnedTool{platform::spawn_process(executor, options)};
}

asio::awaitable<void> pump_task_output(asio::posix::stream_descriptor pipe, LineCallback on_line,
                                       PieceCallback on_piece, std::function<void()> on_read_done) {
  std::array<char, 8192> buf;
  OutputCutter cutter;
  auto piece = [&](std::string_view bytes) {
    if (on_piece) on_piece(util::decode_tool_output(bytes));
  };
  auto line = [&](std::string_view bytes, std::optional<std::string_view> parser_input) {
    std::optional<std::string> input;
    if (parser_input) input = util::decode_tool_output(*parser_input);
    on_line(util::decode_tool_output(bytes), std::move(input), cutter.last_line_continues());
  };
  try {
    for (;;) {
      auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec || n == 0) break;
      cutter.feed(std::string_view(buf.data(), n), piece, line);
      if (on_read_done) on_read_done();
    }
    cutter.finish(line);
    if (on_read_done) on_read_done();
  } catch (...) {
  }
}

asio::awaitable<std::optional<std::int32_t>> wait_tool_process(SpawnedTool& tool) {
  try {
    platform::ExitStatus st = co_await tool.child.wait();
    co_return static_cast<std::int32_t>(st.code);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace tessary::process
