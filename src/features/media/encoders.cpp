#include "features/media/encoders.hpp"

#include <system_error>

namespace tessary::media {

namespace {

// Length of the Unicode white-space character at `s[i]`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 < s.size()) {
    const unsigned char c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
      return 3;                                           // U+2000..200A, 2028, 2029, 202F
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < line.size()) {
    if (std::size_t w = white_space_at(line, i)) {
      if (in_word) out.push_back(line.substr(start, i - start));
      in_word = false;
      i += w;
    } else {
      if (!in_word) start = i;
      in_word = true;
      ++i;
    }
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

std::vector<std::string> ffmpeg_encoder_names(std::string_view listing) {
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
  for (const auto& line : lines) name_of_line(line, out);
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
    co_return co_await list_ffmpeg_encoders(app, *ffmpeg, encoder_listing_limit);
  };
  co_return co_await cache.pick(hooks);
}

}  // namespace tessary::media
