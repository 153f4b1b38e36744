#include "features/media/encoders.hpp"

#include "core/deps/encoders.hpp"
#include "core/deps/text.hpp"

#include <system_error>

#include "base/util/decode.hpp"
#include "base/util/text.hpp"

namespace tessary::media {

std::vector<std::string> ffmpeg_encoder_names(std::string_view bytes) {
  const std::string text = util::utf8_lossy(bytes);
  return deps::ffmpeg_encoder_names(deps::split_lines(text));
}

std::vector<std::string> ffmpeg_encoder_names(const std::vector<std::string>& lines) {
  std::vector<std::string> valid;
  valid.reserve(lines.size());
  for (const auto& line : lines) valid.push_back(util::utf8_lossy(line));
  return deps::ffmpeg_encoder_names(std::vector<std::string_view>(valid.begin(), valid.end()));
}

std::optional<std::string> choose_default_video_encoder(const std::vector<std::string>& names) {
  for (auto candidate : DEFAULT_VIDEO_ENCODERS)
    for (const auto& n : names)
      if (n == candidate) return std::string(candidate);
  return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> EncoderCache::pick(const Hooks& hooks) {
  struct Key {
    FfmpegTool ffmpeg;
    std::filesystem::file_time_type modified;
  };
  std::optional<Key> key;
  if (auto ffmpeg = hooks.resolve()) {
    std::error_code ec;
    auto modified = std::filesystem::last_write_time(ffmpeg->path, ec);
    if (!ec) key = Key{*ffmpeg, modified};
  }

  auto guard = co_await lock_.lock();
  {
    std::lock_guard l(entry_mutex_);
    if (key && entry_ && entry_->ffmpeg.path == key->ffmpeg.path && entry_->modified == key->modified)
      co_return entry_->encoder;
  }
  std::optional<std::vector<std::string>> names = co_await hooks.list();
  std::optional<std::string> choice = choose_default_video_encoder(names.value_or(std::vector<std::string>{}));
  std::lock_guard l(entry_mutex_);
  if (choice && key) entry_ = Entry{key->ffmpeg, key->modified, *choice};
  else entry_.reset();
  co_return choice;
}

std::optional<EncoderCache::Entry> EncoderCache::entry() const {
  std::lock_guard l(entry_mutex_);
  return entry_;
}

boost::asio::awaitable<std::optional<std::string>> pick_default_video_encoder(runtime::AppHandle app) {
  static EncoderCache cache;
  EncoderCache::Hooks hooks;
  hooks.resolve = [app] { return resolve_ffmpeg(app); };
  hooks.list = [app]() -> boost::asio::awaitable<std::optional<std::vector<std::string>>> {
    // The listing resolves FFmpeg itself.
    auto ffmpeg = resolve_ffmpeg(app);
    if (!ffmpeg) co_return std::nullopt;
    co_return co_await list_ffmpeg_encoders(*ffmpeg, encoder_listing_limit);
  };
  co_return co_await cache.pick(hooks);
}

}  // namespace tessary::media
