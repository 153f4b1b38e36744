#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "platform/system.hpp"
#include "platform/system_facts.hpp"

namespace tessary::platform {
namespace {

TEST(SystemFacts, OsReleaseName) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Fedora"},
      {"# comment\nPRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" name\"\n", "A \"quoted\" name"},
      {"PRETTY_NAME=\"\"\nNAME=Alpine\n", "Alpine"},
      {"ID=x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_name(c.text), c.name) << c.text;
}

TEST(SystemFacts, MirrorPlatformKeyFollowsTheMachine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x86_64", "linux-x64"}, {"aarch64", "linux-arm64"}, {"riscv64", "linux-riscv64"}};
  for (const auto& [machine, key] : cases) EXPECT_EQ(package_platform(machine), key) << machine;
}

TEST(SystemFacts, CpuModel) {
  EXPECT_EQ(cpuinfo_model("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) Processor\n"
                          "processor\t: 1\nmodel name\t: Other\n"),
            "Intel(R) Xeon(R) Processor");
  // ARM boards name the processor elsewhere.
  EXPECT_EQ(cpuinfo_model("processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\n"), "BCM2835");
  EXPECT_EQ(cpuinfo_model("model name\t:\nprocessor\t: 0\n"), std::nullopt);
  EXPECT_EQ(cpuinfo_model(""), std::nullopt);
}

TEST(SystemFacts, MemoryTotal) {
  EXPECT_EQ(meminfo_total_bytes("MemTotal:       33554432 kB\nMemFree: 1 kB\n"), 34359738368ull);
  EXPECT_EQ(meminfo_total_bytes("MemFree: 1 kB\nMemTotal: 1024\n"), 1024u);
  EXPECT_EQ(meminfo_total_bytes("MemTotal: lots kB\n"), std::nullopt);
  EXPECT_EQ(meminfo_total_bytes("MemTotal: 99999999999999999999 kB\n"), std::nullopt);
  EXPECT_EQ(meminfo_total_bytes(""), std::nullopt);
}

TEST(SystemFacts, DecimalAndGib) {
  EXPECT_EQ(parse_u64_decimal("+34359738368"), 34359738368ull);
  EXPECT_EQ(parse_u64_decimal("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "18446744073709551616", "1 2", " 1", "0x10"})
    EXPECT_EQ(parse_u64_decimal(bad), std::nullopt) << bad;
  EXPECT_EQ(format_gib(34359738368ull), "32.0 GiB");
  EXPECT_EQ(format_gib(0), "0.0 GiB");
  EXPECT_EQ(format_gib(25274486784ull), "23.5 GiB");  // 23.539 GiB
  EXPECT_EQ(format_gib(1610612736ull), "1.5 GiB");
  EXPECT_EQ(format_gib(1020054732ull), "0.9 GiB");  // just under 0.95 GiB
  EXPECT_EQ(format_gib(1020054733ull), "1.0 GiB");  // just over
}

TEST(SystemFacts, CollectedOnThisMachine) {
  SystemFacts f = collect_system_facts();
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(f.os, "linux");
  EXPECT_EQ(f.architecture, u.machine);
  EXPECT_EQ(f.os_build, u.release);
  EXPECT_FALSE(f.os_version.empty());
  ASSERT_TRUE(f.memory);
  EXPECT_TRUE(f.memory->ends_with(" GiB"));
}

}  // namespace
}  // namespace tessary::platform
