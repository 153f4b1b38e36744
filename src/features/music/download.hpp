#pragma once
// Music download and playlist tasks: everything a task needs, prepared before it is queued.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/util/result.hpp"
#include "features/music/requests.hpp"
#include "features/music/sessions.hpp"

namespace tessary::music {

inline constexpr std::size_t kMaxSelection = 1000;

// A music task ready to be queued. The task folder stays owned by the plan until it is handed
// to the task engine as the task's clean-up path.
struct MusicTaskPlan {
  std::string title;
  std::filesystem::path program;  // musicdl's Python interpreter
  std::vector<std::string> argv;  // the adapter script's path first
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::string> output_paths;
  json::Value intent;  // the form content of the stored intent
  SessionFolderGuard task_folder;
  std::vector<std::string> hidden_values;  // the secrets of the form and the request (TaskSpec::hidden_values)
};

// The form as stored: "cookies", "rawInit" and "rawRequests" emptied (appended when missing),
// "proxy" emptied when present, then masked at any depth (redaction::redact_json). Not an object:
// only those three.
json::Value sanitize_music_form(const std::optional<json::Value>& form);

// "[0,3]"
std::string indices_json(const std::vector<std::uint64_t>& indices);

// The member "outputDirectory" of a search's request.json when it is a text.
std::optional<std::string> read_output_directory(const std::filesystem::path& request_file);

util::Result<MusicTaskPlan> plan_music_download(const MusicSessionRegistry& registry, std::string_view session_id,
                                                const std::vector<std::uint64_t>& indices, bool downsample,
                                                const std::optional<json::Value>& form);

util::Result<MusicTaskPlan> plan_music_playlist(MusicdlPlaylistRequest request, const std::optional<json::Value>& form);

}  // namespace tessary::music
