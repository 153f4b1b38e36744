#include "features/media/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "features/media/encoders.hpp"
#include "platform/process_probe.hpp"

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

boost::asio::awaitable<std::optional<std::vector<std::string>>> list_ffmpeg_encoders(FfmpegTool ffmpeg,
                                                                                     std::chrono::milliseconds limit) {
  platform::ProbeOptions options;
  options.process.program = ffmpeg.path;
  options.process.args = {"-hide_banner", "-encoders"};
  options.process.path_env = tool_search_path();
  options.process.stdin_mode = platform::StdinMode::null_device;
  options.time_limit = limit;
  platform::ProbeResult run = co_await platform::run_probe(std::move(options));
  if (run.outcome != platform::ProbeResult::Outcome::exited || !run.status.success()) co_return std::nullopt;
  co_return ffmpeg_encoder_names(run.out);
}

}  // namespace tessary::media
