#pragma once
// The plain musicdl command line shown beside the music form, secrets masked.
#include <string>
#include <string_view>
#include <vector>

#include "features/music/requests.hpp"

namespace tessary::music {

// Appends the flag and the object's compact JSON when the object has members.
void push_json_option(std::vector<std::string>& args, std::string_view flag, const JsonObject& object);

// The arguments after "musicdl" (unmasked).
std::vector<std::string> musicdl_preview_args(const MusicdlPreviewRequest& request);

// "musicdl" and the shown form of every argument, joined by blanks.
std::string musicdl_display_line(const std::vector<std::string>& args);

std::string musicdl_preview(const MusicdlPreviewRequest& request);

}  // namespace tessary::music
