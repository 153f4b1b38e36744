#pragma once
// The encoders of the resolved FFmpeg.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace tessary::deps {

// One name per line whose first word is six characters of ".VASDFTIXB" and that has a second
// word (the name), in line order.
std::vector<std::string> ffmpeg_encoder_names(const std::vector<std::string_view>& lines);

// The names of an encoder listing, sorted by bytes, each once. Only the rows after the " ------"
// separator are read (the legend above it is not a list of encoders); a listing without the
// separator is read whole.
std::vector<std::string> encoder_list_from_output(std::string_view stdout_bytes);

struct EncoderList {
  std::vector<std::string> names;
  std::optional<std::string> error;  // the failure text, already translated
};

// Runs the resolved FFmpeg with "-hide_banner -encoders" (no time limit; killed when the
// operation is dropped).
boost::asio::awaitable<EncoderList> ffmpeg_encoders();

}  // namespace tessary::deps
