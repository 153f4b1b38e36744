#pragma once
// Cuts a child's output into log lines at line feeds, and hands every carriage-return piece of an
// unfinished line to the progress side as soon as its carriage return arrives (a tool that redraws
// its read-out with carriage returns is followed live, while the log keeps whole lines).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::process {

class OutputCutter {
 public:
  // A line longer than this is handed out in parts (cut before an incomplete UTF-8 sequence), so a
  // tool that never writes a line feed cannot grow the buffer without end.
  static constexpr std::size_t default_max_line_bytes = std::size_t{1} << 20;

  explicit OutputCutter(std::size_t max_line_bytes = default_max_line_bytes) : max_(max_line_bytes) {}

  // on_piece(std::string_view piece): a non-empty piece of the current line ended by a carriage
  //   return (without it).
  // on_line(std::string_view line, std::optional<std::string_view> parser_input): a line without
  //   its trailing carriage returns and line feeds; parser_input is nothing when no piece of the
  //   line went to on_piece, else the rest of the line after the last such piece.
  template <class OnPiece, class OnLine>
  void feed(std::string_view chunk, OnPiece&& on_piece, OnLine&& on_line) {
    while (!chunk.empty()) {
      const std::size_t room = max_ - buf_.size();
      const std::size_t old = buf_.size();
      // The line feed itself does not count towards the bound.
      const std::size_t lf = chunk.substr(0, room + 1).find('\n');
      if (lf != std::string_view::npos) {
        buf_.append(chunk.data(), lf);
        chunk.remove_prefix(lf + 1);
        pieces_from(old, on_piece);
        emit(buf_.size(), on_line);
      } else if (chunk.size() <= room) {
        // A line of exactly the bound waits for its line feed in the next chunk.
        buf_.append(chunk.data(), chunk.size());
        chunk = {};
        pieces_from(old, on_piece);
      } else {
        buf_.append(chunk.data(), room);
        chunk.remove_prefix(room);
        pieces_from(old, on_piece);
        emit(overlong_cut(), on_line, true);
      }
    }
  }

  // End of the stream: bytes after the last line feed come out as a last line.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!buf_.empty()) emit(buf_.size(), on_line);
  }

  std::string_view pending() const { return buf_; }

  // Whether the line last handed out was cut at the bound (it goes on in the next one).
  bool last_line_continues() const { return continues_; }

 private:
  template <class OnPiece>
  void pieces_from(std::size_t from, OnPiece& on_piece) {
    for (std::size_t cr = buf_.find('\r', from); cr != std::string::npos; cr = buf_.find('\r', cr + 1)) {
      if (cr > parsed_) on_piece(std::string_view(buf_).substr(parsed_, cr - parsed_));
      parsed_ = cr + 1;
    }
  }

  template <class OnLine>
  void emit(std::size_t cut, OnLine& on_line, bool continues = false) {
    continues_ = continues;
    std::string_view line(buf_.data(), cut);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::optional<std::string_view> parser_input;
    if (parsed_ > 0) parser_input = parsed_ < line.size() ? line.substr(parsed_) : std::string_view();
    on_line(line, parser_input);
    buf_.erase(0, cut);
    parsed_ = 0;
  }

  // Where to cut a full buffer: before a UTF-8 sequence that is not complete yet.
  std::size_t overlong_cut() const {
    const std::size_t n = buf_.size();
    std::size_t i = n;
    while (i > 0 && n - i < 4) {
      const auto c = static_cast<unsigned char>(buf_[i - 1]);
      if ((c & 0xC0) == 0x80) {
        --i;
        continue;
      }
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > n - (i - 1) && i - 1 > 0) return i - 1;
      break;
    }
    return n;
  }

  std::size_t max_;
  std::string buf_;
  std::size_t parsed_ = 0;  // bytes of buf_ already handed out as pieces
  bool continues_ = false;
};

}  // namespace tessary::process
