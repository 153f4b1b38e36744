#pragma once
// The output files a task's tool writes, as the engine sees them when the process starts and
// when the task ends.
#include <filesystem>
#include <string>
#include <vector>

#include "base/util/result.hpp"

namespace tessary::task {

// One file a task's tool writes. `refuse_existing`: the tool would replace the file without
// asking, so the task must not start while it exists.
struct OutputFile {
  std::filesystem::path path;
  bool refuse_existing = false;
  friend bool operator==(const OutputFile&, const OutputFile&) = default;
};

// The output files that did not exist when the task's process started.
class OutputWatch {
 public:
  OutputWatch() = default;

  // Notes which files are missing now (a file whose state cannot be read counts as present).
  // Fails with the message of the first file that must not exist and does.
  static util::Result<OutputWatch> begin(const std::vector<OutputFile>& files);

  // Removes each noted file that is now an empty regular file: what a failed or canceled run left
  // behind. Files that existed before the task are never touched.
  void remove_empty_new_files() const;

  const std::vector<std::filesystem::path>& new_files() const { return new_files_; }

 private:
  std::vector<std::filesystem::path> new_files_;
};

}  // namespace tessary::task
