#pragma once
// Progress of music tasks: the adapter's "musicdl-progress: <done>/<total>" lines.
#include <optional>
#include <string>
#include <string_view>

#include "core/task/messages.hpp"

namespace tessary::music {

struct MusicdlProgress {
  double percent = 0;
  std::string detail;  // "3/10 songs" in the current locale
};

// The reading of one output line; nothing for any other line.
std::optional<MusicdlProgress> parse_musicdl_progress(std::string_view line);

// The progress parser of music tasks (shared, stateless).
task::ProgressParser musicdl_progress_parser();

}  // namespace tessary::music
