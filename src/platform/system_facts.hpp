#pragma once
// Facts about the machine for the diagnostics report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform {

struct SystemFacts {
  std::string os;                     // "linux"
  std::string os_version;             // PRETTY_NAME of /etc/os-release, else "Linux"
  std::string os_build;               // the kernel release, else "unknown"
  std::string architecture;           // the machine's architecture as the kernel names it ("x86_64")
  std::optional<std::string> cpu;     // the processor's model name
  std::optional<std::string> memory;  // total physical memory, "15.6 GiB"
};

// Reads /etc/os-release, uname, /proc/cpuinfo and /proc/meminfo afresh on every call.
SystemFacts collect_system_facts();

// The pieces, usable on their own.
// PRETTY_NAME (else NAME) of an os-release file, quotes and escapes removed.
std::optional<std::string> os_release_name(std::string_view text);
// The first value of `key` in an os-release file, quotes and escapes removed.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);
// The first "model name" (else "Processor", "cpu model", "Hardware") value of /proc/cpuinfo.
std::optional<std::string> cpuinfo_model(std::string_view text);
// MemTotal of /proc/meminfo in bytes.
std::optional<std::uint64_t> meminfo_total_bytes(std::string_view text);
// An unsigned 64-bit decimal number: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);
// Bytes as GiB rounded to the nearest tenth with one decimal: "32.0 GiB".
std::string format_gib(std::uint64_t bytes);

}  // namespace tessary::platform
