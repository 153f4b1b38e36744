#include "features/media/inspect.hpp"

#include <sys/stat.h>

#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "features/media/scan.hpp"
#include "features/media/summary.hpp"

namespace tessary::media {

namespace {

std::optional<std::string> resolved(deps::ToolName tool) {
  if (auto found = deps::resolve_tool(tool)) return found->path.string();
  return std::nullopt;
}

bool only_white_space(std::string_view text) { return util::trim_unicode(text).empty(); }

}  // namespace

InspectServices default_inspect_services() {
  InspectServices s;
  s.resolve_mediainfo = [] { return resolved(deps::ToolName::mediainfo); };
  s.resolve_ffprobe = [] { return resolved(deps::ToolName::ffprobe); };
  s.child_path = [] { return deps::child_tool_path(); };
  return s;
}

std::vector<std::string> mediainfo_arguments(const std::string& file) {
  return {"--Output=JSON", query_path_argument(file)};
}

std::vector<std::string> ffprobe_inspect_arguments(const std::string& file) {
  return {"-hide_banner", "-of", "json", "-show_format", "-show_streams", query_path_argument(file)};
}

boost::asio::awaitable<util::Result<MediaInspection>> inspect_media(std::string path, InspectServices services) {
  struct stat st {};
  // A NUL would cut the path short (to a folder, say): such a path names nothing.
  const bool exists = !util::has_nul(path) && ::stat(path.c_str(), &st) == 0;  // links followed
  if (exists && S_ISDIR(st.st_mode)) {
    auto scan = scan_media_folder(path);
    if (!scan) co_return std::move(scan).failure();
    const std::string count = fmt::to_string(scan->size());
    co_return MediaInspection{path,
                              i18n::translate_message("backend.media.inspect.directorySummary", {{"count", count}})};
  }
  if (!exists || !S_ISREG(st.st_mode))
    co_return util::failure(i18n::translate_message("backend.media.query.fileNotFound"), util::FailureKind::missing);

  MediaQueryRun run;
  bool mediainfo = false;
  if (auto program = services.resolve_mediainfo()) {
    mediainfo = true;
    run.program = *program;
    run.args = mediainfo_arguments(path);
  } else if (auto probe = services.resolve_ffprobe()) {
    run.program = *probe;
    run.args = ffprobe_inspect_arguments(path);
  } else {
    co_return util::failure(i18n::translate_message("backend.media.query.toolMissing"), util::FailureKind::missing);
  }
  run.path_env = services.child_path();
  run.operation = i18n::translate_message("backend.media.query.readOperation");
  run.stdin_mode = platform::StdinMode::inherit;
  run.time_limit = services.time_limit;

  runtime::AsyncSemaphore& limit = services.limit ? *services.limit : media_query_limit();
  auto ran = co_await run_media_query(std::move(run), limit);
  if (!ran) co_return std::move(ran).failure();
  MediaQueryOutput& output = *ran;

  if (output.exit_code != 0) {
    const std::string reason = util::trim_unicode(util::utf8_lossy(output.err));
    co_return util::failure(i18n::translate_message("backend.media.query.readFailed", {{"reason", reason}}));
  }
  std::string out = util::utf8_lossy(output.out);
  if (only_white_space(out)) co_return MediaInspection{path, util::utf8_lossy(output.err)};
  if (!mediainfo) co_return MediaInspection{path, std::move(out)};

  json::Value document;
  try {
    document = json::parse(output.out);
  } catch (const json::ParseError& e) {
    co_return util::failure(i18n::translate_message("backend.media.query.parseMediaInfoFailed", {{"error", e.what()}}),
                            util::FailureKind::invalid);
  }
  auto summary = render_mediainfo_summary(document, path);
  if (!summary) co_return std::move(summary).failure();
  co_return MediaInspection{path, std::move(summary).value()};
}

}  // namespace tessary::media
