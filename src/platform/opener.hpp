#pragma once
// Opening URLs and paths with the system's handlers, and showing a file in its folder.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/util/result.hpp"

namespace tessary::platform {

class Opener {
 public:
  // Success, or the failure with its text. May be called on any thread.
  using Done = std::function<void(util::Result<> opened)>;
  virtual ~Opener() = default;
  // Opens an address with the default handler of its scheme.
  virtual void open_url(const std::string& url, Done done) = 0;
  // Opens a file or folder with its default handler; never runs a program.
  virtual void open_path(const std::string& path, Done done) = 0;
  // Shows the items selected in their folders.
  virtual void reveal_items_in_dir(const std::vector<std::string>& paths, Done done) = 0;
};

// What open_path does with an existing item: open it, or show it in its folder because opening
// it could run it (an executable file, a desktop entry, a script or installer type).
enum class OpenPathAction { open, reveal };
OpenPathAction open_path_action(const std::filesystem::path& path, mode_t mode, std::string_view content_type);

}  // namespace tessary::platform
