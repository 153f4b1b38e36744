#pragma once
// Reading yt-dlp's download read-out ("[download]  45.3% of ~ 10.00MiB at 1.00MiB/s ETA 00:05").
#include <optional>
#include <string>
#include <string_view>

namespace tessary::network {

struct YtdlpProgress {
  double percent = 0;                 // as printed, not limited to 0..100; always finite
  std::optional<std::string> detail;  // the rest of the read-out after "of "
  friend bool operator==(const YtdlpProgress&, const YtdlpProgress&) = default;
};

// One output line (it may hold several read-outs separated by carriage returns; only the first
// non-empty one is read). Nothing when that piece is not a download read-out with a finite
// percent. Pure; allocates only for the detail it returns.
std::optional<YtdlpProgress> parse_ytdlp_progress(std::string_view line);

// The text with leading and trailing Unicode white space removed (no copy).
std::string_view trim_white(std::string_view text);

}  // namespace tessary::network
