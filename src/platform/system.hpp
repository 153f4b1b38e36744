#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tessary::platform {

// Holds an exclusive lock on a file for the life of the process. Nothing when another process
// holds it; the error text otherwise.
struct InstanceLock {
  bool acquired = false;
  std::string error;
};
InstanceLock lock_instance(const std::filesystem::path& lock_file);

}  // namespace tessary::platform
