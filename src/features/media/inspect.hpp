#pragma once
// The inspection report of one path: a count of the media files of a folder, or the MediaInfo
// (else ffprobe) report of a file.
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json/codec.hpp"
#include "base/util/result.hpp"
#include "features/media/query.hpp"

namespace tessary::media {

struct MediaInspection {
  std::string path;
  std::string summary;
};
TESSARY_JSON_RECORD(MediaInspection, path, summary)

struct InspectServices {
  std::function<std::optional<std::string>()> resolve_mediainfo;  // the executable, or nothing
  std::function<std::optional<std::string>()> resolve_ffprobe;
  std::function<std::string()> child_path;   // PATH of the query child
  runtime::AsyncSemaphore* limit = nullptr;  // the process-wide limit when null
  std::chrono::steady_clock::duration time_limit = media_query_timeout;
};

// The services of the running program: the tool manager and the shared limit.
InspectServices default_inspect_services();

// The report, or the translated failure message.
boost::asio::awaitable<util::Result<MediaInspection>> inspect_media(std::string path, InspectServices services);

// The tools' command lines for a file.
std::vector<std::string> mediainfo_arguments(const std::string& file);
std::vector<std::string> ffprobe_inspect_arguments(const std::string& file);

}  // namespace tessary::media
