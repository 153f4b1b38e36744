#pragma once
// Reading a child's piped output: whole, capped, or cut into lines at line feeds.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::platform {

// Size of every read from a pipe.
inline constexpr std::size_t output_read_size = 8192;

// Cuts a byte stream into lines at line feeds (0x0A). A line is handed on without its line feed;
// carriage returns stay. Bytes after the last line feed come out through finish().
class LineSplitter {
 public:
  template <typename OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      auto lf = bytes.find('\n');
      if (lf == std::string_view::npos) {
        pending_.append(bytes);
        return;
      }
      if (pending_.empty()) {
        on_line(bytes.substr(0, lf));
      } else {
        pending_.append(bytes.substr(0, lf));
        on_line(std::string_view(pending_));
        pending_.clear();
      }
      bytes.remove_prefix(lf + 1);
    }
  }

  template <typename OnLine>
  void finish(OnLine&& on_line) {
    if (pending_.empty()) return;
    on_line(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
};

// The line without every trailing carriage return and line feed.
std::string_view strip_line_end(std::string_view line) noexcept;

// Reads the pipe to its end and calls on_line once per line (see LineSplitter), the last
// unterminated piece included. A read error ends it like the end of the pipe; cancellation
// throws boost::system::system_error (operation_aborted).
boost::asio::awaitable<void> read_lines(boost::asio::posix::stream_descriptor& pipe,
                                        std::function<void(std::string_view)> on_line);

// Reads the pipe to its end, keeping at most `cap` bytes in `out` (the rest is read and dropped).
// Returns true when bytes were dropped. Error and cancellation as read_lines.
boost::asio::awaitable<bool> read_to_end(boost::asio::posix::stream_descriptor& pipe, std::string& out,
                                         std::size_t cap);

}  // namespace tessary::platform
