#pragma once

// Turning a child's raw output into text lines.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::util {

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

}  // namespace tessary::util
