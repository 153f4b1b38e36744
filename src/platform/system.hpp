#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/util/result.hpp"

namespace tessary::platform {

// The tool package mirror's platform key for a machine architecture as the kernel names it:
// "linux-x64" for x86_64, "linux-arm64" for aarch64, "linux-" and the name otherwise.
std::string package_platform(std::string_view machine);

// The process runs with the effective user id 0.
bool running_as_root();

// Holds an exclusive lock on a file for the life of the process: true when taken, false when
// another process holds it; the OS error text otherwise.
util::Result<bool> lock_instance(const std::filesystem::path& lock_file);
// Lets go of the lock that lock_instance took (nothing when none is held), so that another process
// can take it while this one still runs.
void release_instance_lock();

// The machine's architecture as the kernel names it ("x86_64", "aarch64").
std::string machine_architecture();

// A write past the file size limit fails (EFBIG) like one on a full disk, instead of ending the
// program with SIGXFSZ. Children start with the default again.
void fail_writes_past_the_file_size_limit();

// Fewer allocator arenas than threads, set before the threads start: the memory a burst of output
// frees is then not stranded across many arenas, and release_free_memory() can hand it back.
void keep_allocator_compact();

// Gives the system back the memory that freed blocks leave inside the allocator's arenas, as after
// a burst of output: the process's size follows what it holds again.
void release_free_memory();

}  // namespace tessary::platform
