#pragma once
// The default video encoder: the first H.264 encoder (or "mpeg4") the resolved FFmpeg offers,
// cached per FFmpeg executable and modification time.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/async_mutex.hpp"
#include "features/media/tools.hpp"
#include "runtime/app.hpp"

namespace tessary::media {

inline constexpr std::array<std::string_view, 7> DEFAULT_VIDEO_ENCODERS = {
    "libx264", "libopenh264", "h264_videotoolbox", "h264_amf", "h264_nvenc", "h264_qsv", "mpeg4"};

// The encoder names in FFmpeg's "-encoders" listing, one per qualifying line, in line order:
// a line whose first word is six characters of ".VASDFTIXB" gives its second word.
std::vector<std::string> ffmpeg_encoder_names(std::string_view listing);
std::vector<std::string> ffmpeg_encoder_names(const std::vector<std::string>& lines);

// The first of DEFAULT_VIDEO_ENCODERS that `names` holds as a whole name.
std::optional<std::string> choose_default_video_encoder(const std::vector<std::string>& names);

class EncoderCache {
 public:
  struct Entry {
    FfmpegTool ffmpeg;
    std::filesystem::file_time_type modified;
    std::string encoder;
  };
  struct Hooks {
    std::function<std::optional<FfmpegTool>()> resolve;
    // The names FFmpeg offers; nothing when the listing failed or ran out of time.
    std::function<boost::asio::awaitable<std::optional<std::vector<std::string>>>()> list;
  };

  // The choice for the FFmpeg that `hooks.resolve` gives: cached when its path and modification
  // time are unchanged, else listed (one listing at a time; others wait and then find the entry).
  boost::asio::awaitable<std::optional<std::string>> pick(const Hooks& hooks);
  std::optional<Entry> entry() const;

 private:
  runtime::AsyncMutex lock_;
  mutable std::mutex entry_mutex_;  // guards entry_ for entry(); the async lock orders pickers
  std::optional<Entry> entry_;
};

// The process-wide cache with the tool manager's resolution and a bounded encoder listing.
boost::asio::awaitable<std::optional<std::string>> pick_default_video_encoder(runtime::AppHandle app);

}  // namespace tessary::media
