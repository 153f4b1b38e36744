/*
 * Prepares a batch of conversions up to the point where tasks can be queued. plan_pr_submit checks
 * the output folder, finds both tools, expands the inputs into a sorted list without repeats, then
 * probes and plans the files one by one. Output folders are made last, once every file has a plan
 * and the outputs have passed the check for distinct names, so an earlier failure leaves no folder
 * made by that step. pr_task_specs later turns the finished entries into task specs. Tool lookup,
 * search path, probe limit and path style come in through PrSubmitServices.
 */
#include "features/media/pr_submit.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/deps/resolution.hpp"
#include "core/deps/search_path.hpp"
#include "core/i18n/messages.hpp"
#include "core/settings/output_folder.hpp"
#include "base/util/decode.hpp"
#include "features/media/task_spec.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "features/media/scan.hpp"
#include "features/media/submit.hpp"

namespace tessary::media {

namespace {

std::optional<std::string> resolved(deps::ToolName tool) {
  if (auto found = deps::resolve_tool(tool)) return found->path.string();
  return std::nullopt;
}

// One path component: its rank (prefix, root, ".", "..", a name) and its bytes.
struct Component {
  // Compared before the text, so a root sorts ahead of ".", "." ahead of ".." and ".." ahead of a
  // name.
  int rank;
  std::string_view text;
  friend auto operator<=>(const Component&, const Component&) = default;
};

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Splits a path for comparison without touching the disk: ".." stays a component and links are not
// resolved. The components are views into `p`, which has to outlive them.
std::vector<Component> components(std::string_view p, PathStyle style) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (style == PathStyle::windows && p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    out.push_back({0, p.substr(0, 2)});
    i = 2;
  }
  // "C:/v" gives prefix, root and name, while "C:v" gives no root, so the two stay different
  // paths.
  if (i < p.size() && is_sep(p[i], style)) out.push_back({1, {}});  // either separator is the same root
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i], style)) ++i;
    std::size_t j = i;
    while (j < p.size() && !is_sep(p[j], style)) ++j;
    std::string_view part = p.substr(i, j - i);
    i = j;
    if (part.empty()) continue;
    if (part == ".") {
      // "/v/./a" equals "/v/a", but "./a" keeps its dot and differs from "a".
      if (out.empty()) out.push_back({2, part});  // only a leading "." of a relative path counts
    } else if (part == "..") {
      out.push_back({3, part});
    } else {
      out.push_back({4, part});
    }
  }
  return out;
}

}  // namespace

// Differs from plain string order: "a/b" comes before "a-b" because the component "a" is a prefix
// of "a-b", although the byte "-" is lower than "/". A folder's files therefore stay together.
int compare_path_components(std::string_view a, std::string_view b, PathStyle style) {
  const auto ca = components(a, style), cb = components(b, style);
  const auto order = std::lexicographical_compare_three_way(ca.begin(), ca.end(), cb.begin(), cb.end());
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The tools are looked up when these functions are called, not when the services are built.
PrSubmitServices default_pr_submit_services() {
  PrSubmitServices s;
  s.resolve_ffmpeg = [] { return resolved(deps::ToolName::ffmpeg); };
  s.resolve_ffprobe = [] { return resolved(deps::ToolName::ffprobe); };
  s.search_path = [] { return deps::tool_search_path(); };
  return s;
}

// Asks for the very fields parse_stream_probe reads; a field added there has to be requested here
// too.
std::vector<std::string> stream_probe_arguments(const std::string& file) {
  return {"-v",  "error", "-show_entries",          "stream=codec_type,codec_name:stream_disposition=attached_pic",
          "-of", "json",  query_path_argument(file)};
}

// A missing folder is stored as null, while a blank one is stored as given, even though
// pr_output_path treats both alike.
json::Value pr_intent_form(const std::string& input, const std::optional<std::string>& output_directory) {
  return json::object({{"prCompatible", true},
                       {"input", util::utf8_lossy(input)},
                       {"outputDirectory", output_directory ? json::Value(*output_directory) : json::Value(nullptr)}});
}

util::Result<std::vector<std::string>> expand_pr_inputs(const std::vector<std::string>& inputs, PathStyle style) {
  std::vector<std::string> files;
  for (const auto& input : inputs) {
    struct stat st {};
    const bool exists = !util::has_nul(input) && ::stat(input.c_str(), &st) == 0;  // links followed
    if (exists && S_ISDIR(st.st_mode)) {
      auto scan = scan_media_folder(input);
      // Subtitle files found in the folder stay in the list, as no subtitle filter is applied
      // here.
      if (!scan) return std::move(scan).failure();
      for (auto& p : *scan) files.push_back(std::move(p));
    } else if (exists && S_ISREG(st.st_mode)) {
      // A file named directly is taken whatever its extension; the probe decides whether it can be
      // converted.
      files.push_back(input);
    } else {
      return util::failure(i18n::translate_message("backend.media.commands.inputMissing"), util::FailureKind::missing);
    }
  }
  // std::unique removes only neighbours, so the sort must come first and use the same comparison.
  // Being stable, it keeps equal paths in input order, and the first spelling survives: of
  // "/v//a.mkv" and "/v/a.mkv", given in that order, "/v//a.mkv" remains.
  std::stable_sort(files.begin(), files.end(), [style](const std::string& a, const std::string& b) {
    return compare_path_components(a, b, style) < 0;
  });
  auto last = std::unique(files.begin(), files.end(), [style](const std::string& a, const std::string& b) {
    return compare_path_components(a, b, style) == 0;
  });
  files.erase(last, files.end());
  return files;
}

// The arguments are references held by a coroutine, so the caller keeps them alive until the
// result has arrived.
boost::asio::awaitable<util::Result<StreamProbe>> probe_streams(const std::string& ffprobe, const std::string& file,
                                                                const PrSubmitServices& services) {
  const std::string path_text = util::utf8_lossy(file);
  MediaQueryRun run;
  run.program = ffprobe;
  run.args = stream_probe_arguments(file);
  run.path_env = services.search_path();
  run.operation = i18n::translate_message("backend.media.query.probeOperation", {{"path", path_text}});
  run.stdin_mode = platform::StdinMode::null_device;
  run.time_limit = services.time_limit;
  runtime::AsyncSemaphore& limit = services.limit ? *services.limit : media_query_limit();

  auto ran = co_await run_media_query(std::move(run), limit);
  if (!ran) co_return std::move(ran).failure();
  const MediaQueryOutput& output = *ran;
  // A tool that ran and failed still counts as a completed query, so its exit code is examined
  // here and its error output becomes the reason.
  if (output.exit_code != 0) {
    const std::string reason = util::trim_unicode(util::utf8_lossy(output.err));
    co_return util::failure(
        i18n::translate_message("backend.media.query.probeFailed", {{"path", path_text}, {"reason", reason}}));
  }
  // Parsing the text can throw; reading the parsed document skips what it does not know. Valid
  // JSON without streams thus gives an empty probe, which plan_pr_conversion refuses.
  try {
    co_return parse_stream_probe(json::parse(output.out));
  } catch (const json::ParseError& e) {
    co_return util::failure(i18n::translate_message("backend.media.query.probeParseFailed", {{"error", e.what()}}),
                            util::FailureKind::invalid);
  }
}

boost::asio::awaitable<util::Result<PrSubmitPlan>> plan_pr_submit(const std::vector<std::string>& inputs,
                                                                  const std::optional<std::string>& output_directory,
                                                                  const PrSubmitServices& services) {
  // A NUL would cut the folder short: refused before anything runs.
  if (output_directory && util::has_nul(*output_directory))
    co_return util::failure(settings::make_output_dir(*output_directory).error(), util::FailureKind::invalid);
  // Checked ahead of the tool lookup and the probes, so a refused folder costs no waiting.
  if (output_directory)
    if (auto checked = settings::check_output_folder(*output_directory); !checked)
      co_return std::move(checked).failure();

  const auto ffmpeg = services.resolve_ffmpeg();
  if (!ffmpeg)
    co_return util::failure(i18n::translate_message("backend.media.commands.ffmpegMissing"),
                            util::FailureKind::missing);
  const auto ffprobe = services.resolve_ffprobe();
  if (!ffprobe)
    co_return util::failure(i18n::translate_message("backend.media.commands.ffprobeMissing"),
                            util::FailureKind::missing);
  PrSubmitPlan result{*ffmpeg, {}};

  auto expanded = expand_pr_inputs(inputs, services.style);
  if (!expanded) co_return std::move(expanded).failure();
  const auto& files = *expanded;
  if (files.empty())
    co_return util::failure(i18n::translate_message("backend.media.commands.noMediaFiles"), util::FailureKind::missing);

  // Each probe is awaited before the next starts, so a batch holds at most one permit of the limit
  // at a time. One failure drops the entries planned so far.
  for (const auto& file : files) {
    auto probed = co_await probe_streams(*ffprobe, file, services);
    if (!probed) co_return std::move(probed).failure();
    auto planned = plan_pr_conversion(file, *probed, output_directory, services.style);
    if (!planned) co_return std::move(planned).failure();
    result.entries.push_back({std::move(planned).value(), pr_intent_form(file, output_directory)});
  }

  // Different inputs can plan one output: "/v/clip.mkv" and "/v/clip.mov", both h264, give
  // "/v/clip.pr.mp4". The loop above adds one entry per file or returns, so entries[i] belongs to
  // files[i].
  std::vector<OutputOfInput> outputs;
  for (std::size_t i = 0; i < result.entries.size(); ++i)
    outputs.push_back({result.entries[i].plan.output_path, util::utf8_lossy(files[i])});
  if (auto distinct = check_distinct_outputs(outputs); !distinct) co_return std::move(distinct).failure();

  // The parent is taken from the planned path, so this covers a chosen output folder as well as
  // the input's own. A bare file name has no folder to make.
  for (const auto& entry : result.entries) {
    if (auto parent = path_parent(entry.plan.output_path, services.style); parent && !parent->empty())
      if (auto made = settings::make_output_dir(*parent); !made) co_return std::move(made).failure();
  }
  co_return result;
}

// Takes the entries by value because each intent form is moved into its task.
std::vector<task::TaskSpec> pr_task_specs(std::vector<PrEntry> entries, const std::string& ffmpeg,
                                          const std::string& env_path) {
  std::vector<task::TaskSpec> specs;
  specs.reserve(entries.size());
  for (auto& entry : entries)
    specs.push_back(media::media_task_spec(entry.plan.output, ffmpeg,
                                           task::TaskIntent::form(std::move(entry.intent_form)), env_path));
  return specs;
}

}  // namespace tessary::media
