#include "features/media/encoders.hpp"

#include <system_error>

#include "core/process/decode.hpp"
#include "core/util/text.hpp"

namespace tessary::media {

namespace {

// The words of valid UTF-8 text: runs between Unicode white space.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < line.size()) {
    char32_t c = 0;
    const std::size_t n = util::decode_utf8_at(line, i, c);
    if (util::is_unicode_white_space(c)) {
      if (in_word) out.push_back(line.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      start = i;
      in_word = true;
    }
    i += n;
  }
  if (in_word) out.push_back(line.substr(start));
  return out;
}

bool flag_word(std::string_view w) {
  if (w.size() != 6) return false;
  for (char c : w)
    if (std::string_view(".VASDFTIXB").find(c) == std::string_view::npos) return false;
  return true;
}

void name_of_line(std::string_view line, std::vector<std::string>& out) {
  auto w = words(line);
  if (w.size() >= 2 && flag_word(w[0])) out.emplace_back(w[1]);
}

}  // namespace

std::vector<std::string> ffmpeg_encoder_names(std::string_view bytes) {
  const std::string text = process::utf8_lossy(bytes);
  const std::string_view listing = text;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    std::string_view line = listing.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    name_of_line(line, out);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::string> ffmpeg_encoder_names(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) name_of_line(process::utf8_lossy(line), out);
  return out;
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

boost::asio::awaitable<std::optional<std::string>> pick_default_video_encoder(shell::AppHandle app) {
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
