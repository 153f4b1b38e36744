#pragma once
#include "runtime/command_table.hpp"

namespace tessary::music {

// musicdl_search, musicdl_search_cancel, musicdl_session_release, musicdl_download,
// musicdl_playlist, musicdl_preview.
void register_music_commands(runtime::CommandTable& table);

}  // namespace tessary::music
