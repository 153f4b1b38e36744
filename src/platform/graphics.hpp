#pragma once
// What the machine offers for drawing windows.
#include <filesystem>

namespace tessary::platform {

// True when no hardware-accelerated GL is at hand: Mesa is told to render in software, or no GPU
// render node under `dri` (normally /dev/dri) can be opened.
bool software_gl_only(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tessary::platform
