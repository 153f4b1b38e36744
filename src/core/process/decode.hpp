#pragma once

// Turning a child's raw output into text lines.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::process {

// Decodes the bytes of one output line (without its terminator) into UTF-8 text. Valid UTF-8 is
// returned unchanged; otherwise a byte-order mark picks UTF-8, UTF-16LE or UTF-16BE, and anything
// else is read as GBK. When the chosen decoding meets a malformed sequence, the result is the
// lossy UTF-8 reading of all the bytes instead. Never fails; the result is always valid UTF-8.
std::string decode_tool_output(std::string_view bytes);

// The pieces of decode_tool_output, usable on their own.
bool is_valid_utf8(std::string_view bytes);
// Every maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The WHATWG GBK (gb18030) decoder; nullopt when it meets a malformed sequence.
std::optional<std::string> decode_gbk(std::string_view bytes);
// UTF-16 without byte-order-mark handling; nullopt on an odd length or an unpaired surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian);

// Cuts a byte stream into lines at line feeds. Every carriage return and line feed at the end of
// a line is removed; carriage returns inside a line stay. A line longer than the bound is handed
// out in pieces of at most that many bytes (cut before an incomplete UTF-8 sequence where there
// is one), so a tool that never writes a line feed cannot grow the buffer without end.
class LineSplitter {
public:
    static constexpr std::size_t default_max_line_bytes = std::size_t{1} << 20;

    explicit LineSplitter(std::size_t max_line_bytes = default_max_line_bytes);

    // Calls on_line(std::string_view) for every line completed by this chunk.
    template <class OnLine>
    void feed(std::string_view chunk, OnLine&& on_line) {
        while (!chunk.empty()) {
            const std::size_t room = max_line_bytes_ - buffer_.size();
            // The line feed itself does not count towards the bound.
            const std::size_t lf = chunk.substr(0, room + 1).find('\n');
            if (lf != std::string_view::npos) {
                buffer_.append(chunk.data(), lf);
                chunk.remove_prefix(lf + 1);
                on_line(take_line());
            } else if (chunk.size() <= room) {
                buffer_.append(chunk.data(), chunk.size());
                chunk = {};
            } else {
                buffer_.append(chunk.data(), room);
                chunk.remove_prefix(room);
                on_line(take_overlong());
            }
        }
    }

    // End of the stream: bytes after the last line feed come out as a last line.
    template <class OnLine>
    void finish(OnLine&& on_line) {
        if (!buffer_.empty()) on_line(take_line());
        buffer_.clear();
    }

    // Bytes of the unfinished line so far.
    std::string_view pending() const { return buffer_; }

private:
    std::string_view take_line();
    std::string_view take_overlong();

    std::size_t max_line_bytes_;
    std::string buffer_;
    std::string line_;
};

}  // namespace tessary::process
