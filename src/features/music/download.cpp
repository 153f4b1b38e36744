#include "features/music/download.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/deps/python.hpp"
#include "core/deps/resolution.hpp"
#include "core/i18n/messages.hpp"
#include "core/redaction/json.hpp"
#include "core/redaction/redaction.hpp"
#include "core/settings/output_folder.hpp"
#include "core/settings/settings.hpp"
#include "base/util/fs.hpp"
#include "base/util/text.hpp"
#include "features/music/search.hpp"

namespace tessary::music {

namespace fs = std::filesystem;

namespace {

std::string msg(std::string_view key) { return i18n::translate_message(key); }
std::string msg(std::string_view key, std::string_view name, std::string_view value) {
  return i18n::translate_message(key, {{name, value}});
}

util::Failure refused(std::string_view key) { return util::failure(msg(key), util::FailureKind::invalid); }

void set_member(json::Object& o, std::string_view key, json::Value value, bool append) {
  bool found = false;
  for (auto& m : o)
    if (m.key == key) {
      m.value = value;
      found = true;
    }
  if (!found && append) o.push_back(json::Member{std::string(key), std::move(value)});
}

struct Program {
  fs::path interpreter;
  fs::path adapter;
};

// musicdl's interpreter and the adapter script, or the failure text.
util::Result<Program> find_programs() {
  auto musicdl = deps::resolve_tool(deps::ToolName::musicdl);
  if (!musicdl) return util::failure(msg("backend.music.musicdlNotInstalledRedetect"), util::FailureKind::missing);
  auto interpreter = deps::musicdl_interpreter(musicdl->path);
  if (!interpreter) return std::move(interpreter).failure();
  auto adapter = find_musicdl_adapter();
  if (!adapter) return std::move(adapter).failure();
  return Program{*interpreter, *adapter};
}

}  // namespace

json::Value sanitize_music_form(const std::optional<json::Value>& form) {
  json::Value out = form && form->is_object() ? *form : json::Value(json::Object{});
  auto& o = out.as_object();
  set_member(o, "cookies", json::Value(""), true);
  set_member(o, "rawInit", json::Value(""), true);
  set_member(o, "rawRequests", json::Value(""), true);
  set_member(o, "proxy", json::Value(""), false);
  redaction::redact_json(out);
  return out;
}

namespace {

// The secrets of the page's form and of a request: what sanitize_music_form empties, and what
// redaction::redact_json masks.
std::vector<std::string> music_hidden_values(const std::optional<json::Value>& form, const json::Value& request) {
  std::vector<std::string> out = redaction::json_hidden_values(request);
  if (form && form->is_object()) {
    for (const auto& member : form->as_object())
      if (member.value.is_string() && (member.key == "cookies" || member.key == "rawInit" ||
                                       member.key == "rawRequests" || member.key == "proxy")) {
        const std::string& v = member.value.as_string();
        for (auto& part : redaction::hidden_values({v}, {std::string(redaction::mask)})) out.push_back(std::move(part));
        // A raw configuration is JSON: its own secrets too.
        try {
          for (auto& part : redaction::json_hidden_values(json::parse(v))) out.push_back(std::move(part));
        } catch (const std::exception&) {
        }
      }
    for (auto& part : redaction::json_hidden_values(*form)) out.push_back(std::move(part));
  }
  return out;
}

}  // namespace

std::string indices_json(const std::vector<std::uint64_t>& indices) {
  std::string out = "[";
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i) out += ',';
    out += fmt::to_string(indices[i]);
  }
  return out + "]";
}

std::optional<std::string> read_output_directory(const fs::path& request_file) {
  auto text = util::read_file(request_file);
  if (!text) return std::nullopt;
  try {
    json::Value v = json::parse(*text);
    if (!v.is_object()) return std::nullopt;
    const json::Value* dir = v.find("outputDirectory");
    if (dir && dir->is_string()) return dir->as_string();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

util::Result<MusicTaskPlan> plan_music_download(const MusicSessionRegistry& registry, std::string_view session_id,
                                                const std::vector<std::uint64_t>& indices, bool downsample,
                                                const std::optional<json::Value>& form) {
  auto id = parse_session_id(session_id);
  if (!id) return std::move(id).failure();
  if (registry.is_search_running(*id)) return refused("backend.music.searchStillRunningWait");
  if (indices.empty()) return refused("backend.music.selectionRequired");
  if (indices.size() > kMaxSelection) return refused("backend.music.selectionLimitExceeded");
  auto programs = find_programs();
  if (!programs) return std::move(programs).failure();
  const Program& program = *programs;

  auto session = session_path(*id);
  if (!session) return std::move(session).failure();
  const fs::path session_dir = *session;
  const fs::path results = session_dir / "results.pickle";
  std::error_code ec;
  auto st = fs::status(results, ec);
  if (ec || !fs::is_regular_file(st))
    return util::failure(msg("backend.music.searchResultExpired"), util::FailureKind::missing);

  const std::string selection = indices_json(indices);
  std::optional<std::string> output = read_output_directory(session_dir / "request.json");

  auto created = create_task_session();
  if (!created) return std::move(created).failure();
  SessionFolderGuard task = std::move(created).value();
  const fs::path copy = task.path() / "results.pickle";
  fs::copy_file(results, copy, fs::copy_options::overwrite_existing, ec);
  if (ec)
    return util::failure(msg("backend.music.downloadSessionFailed", "error", util::os_error_text(ec)),
                         util::FailureKind::os);
  // The task folder is the user's own (0700): a copy left with wider bits is still unreadable to
  // others, so a failure here changes nothing.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, ec);

  MusicTaskPlan plan{.title = msg("backend.music.downloadTaskTitle", "count", fmt::to_string(indices.size())),
                     .program = program.interpreter,
                     .argv = {program.adapter.string(), "download", copy.string(), selection},
                     .working_dir = {},
                     .output_paths = {},
                     .intent = json::Value(json::Object{}),
                     .task_folder = std::move(task)};
  if (downsample) plan.argv.emplace_back("downsample");
  if (output) {
    plan.working_dir = fs::path(*output);
    plan.output_paths = {*output};
  }
  json::Array chosen;
  for (auto i : indices) chosen.emplace_back(i);
  plan.intent = json::Value(json::Object{
      json::Member{"musicdl", json::Value("download")},
      json::Member{"sessionId", json::Value(*id)},
      json::Member{"indices", json::Value(std::move(chosen))},
      json::Member{"form", sanitize_music_form(form)},
      json::Member{"denoise", json::Value(downsample)},
  });
  json::Value request;
  if (auto text = util::read_file(session_dir / "request.json")) {
    try {
      request = json::parse(*text);
    } catch (const std::exception&) {
    }
  }
  plan.hidden_values = music_hidden_values(form, request);
  return plan;
}

util::Result<MusicTaskPlan> plan_music_playlist(MusicdlPlaylistRequest request,
                                                const std::optional<json::Value>& form) {
  request.playlist_url = util::trim_unicode(request.playlist_url);
  request.music_sources = clean_string_list(std::move(request.music_sources));
  if (request.playlist_url.empty()) return refused("backend.music.playlistUrlRequired");
  if (request.music_sources.empty() || request.music_sources.size() > kMaxMusicSources)
    return refused("backend.music.playlistSourceRange");
  if (auto label = first_non_object_option(request))
    return util::failure(must_be_object_message(*label), util::FailureKind::invalid);

  std::optional<std::string> folder;
  if (request.output_directory) {
    std::string trimmed = util::trim_unicode(*request.output_directory);
    if (auto checked = settings::check_output_folder(trimmed); !checked) return std::move(checked).failure();
    if (!trimmed.empty()) folder = std::move(trimmed);
  }
  if (!folder) folder = settings::user_output_dir();  // the settings' folder, else Downloads/Tessary
  if (!folder) return util::failure(msg("backend.music.exportDirUnresolved"), util::FailureKind::missing);
  request.output_directory = folder;
  if (auto made = util::create_dirs(*folder, 0755); !made)
    return util::failure(msg("backend.music.exportDirFailed", "error", made.error()), util::FailureKind::os);

  auto programs = find_programs();
  if (!programs) return std::move(programs).failure();
  const Program& program = *programs;
  auto created = create_task_session();
  if (!created) return std::move(created).failure();
  SessionFolderGuard task = std::move(created).value();

  const fs::path request_file = task.path() / "playlist-request.json";
  std::string text;
  try {
    text = write_playlist_request(request);
  } catch (const std::exception& e) {
    return util::failure(e.what());
  }
  if (auto written = util::replace_file_atomically(request_file, task.path() / "playlist-request.json.tmp", text, 0600);
      !written)
    return std::move(written).failure();

  const std::string shown_url = redaction::redact_text(request.playlist_url);
  MusicTaskPlan plan{.title = msg("backend.music.playlistTaskTitle", "url", shown_url),
                     .program = program.interpreter,
                     .argv = {program.adapter.string(), "playlist", request_file.string()},
                     .working_dir = fs::path(*folder),
                     .output_paths = {*folder},
                     .intent = json::Value(json::Object{}),
                     .task_folder = std::move(task)};
  plan.intent = json::Value(json::Object{
      json::Member{"musicdl", json::Value("playlist")},
      json::Member{"playlistUrl", json::Value(shown_url)},
      json::Member{"form", sanitize_music_form(form)},
      json::Member{"denoise", json::Value(request.downsample)},
  });
  plan.hidden_values = music_hidden_values(form, json::to_value(request));
  return plan;
}

}  // namespace tessary::music
