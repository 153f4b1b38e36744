#include "core/task/outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/i18n/messages.hpp"
#include "base/util/decode.hpp"

namespace tessary::task {

util::Result<OutputWatch> OutputWatch::begin(const std::vector<OutputFile>& files) {
  OutputWatch watch;
  for (const auto& file : files) {
    struct stat st {};
    if (::lstat(file.path.c_str(), &st) == 0) {
      if (file.refuse_existing)
        return util::failure(
            i18n::translate_message("backend.task.outputExists", {{"path", util::utf8_lossy(file.path.native())}}),
            util::FailureKind::invalid);
      continue;
    }
    if (errno == ENOENT) watch.new_files_.push_back(file.path);
  }
  return watch;
}

void OutputWatch::remove_empty_new_files() const {
  for (const auto& path : new_files_) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
  }
}

}  // namespace tessary::task
