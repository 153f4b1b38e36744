#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/result.hpp"
#include "core/deps/package_zip.hpp"
#include "base/util/fs.hpp"
#include "support/compress.hpp"

namespace tessary::deps {
namespace {

namespace fs = std::filesystem;

struct Temp {
  fs::path dir;
  Temp() {
    std::string t = (fs::temp_directory_path() / "tessary-zip-XXXXXX").string();
    dir = mkdtemp(t.data());
  }
  ~Temp() { fs::remove_all(dir); }
};

struct ZipEntry {
  std::string name;
  std::string content;
  bool link = false;
  std::uint32_t unix_mode = 0;  // when set, the entry's Unix mode (its type bits included)
};

void make_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(za);
  for (const auto& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    char* copy = static_cast<char*>(malloc(e.content.size() + 1));
    memcpy(copy, e.content.data(), e.content.size());
    zip_source_t* src = zip_source_buffer(za, copy, e.content.size(), 1);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
    ASSERT_GE(idx, 0) << e.name;
    if (e.link)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    if (e.unix_mode)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

TEST(PackageZip, EnclosedNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {{"bin/tool", true},   {"./bin/tool", true},   {"bin/../tool", true}, {"a/b/../../c", true},
                        {"../tool", false},   {"/etc/passwd", false}, {"C:evil", false},     {"C:/evil", false},
                        {"a\\b", false},      {"a/../../b", false},   {"..", false},         {"", false},
                        {"a/b:stream", false}};
  for (const auto& c : cases) EXPECT_EQ(enclosed_name_ok(c.name), c.ok) << c.name;
  EXPECT_FALSE(enclosed_name_ok(std::string_view("a\0b", 3)));
}

TEST(PackageZip, ExtractsAndRefusesUnsafeArchivesBeforeWriting) {
  Temp t;
  fs::path good = t.dir / "good.zip";
  make_zip(good,
           {{"bin/", ""}, {"bin/tool", "#!/bin/sh\necho hi\n"}, {"./doc/readme.txt", "r"}, {"x/../top.txt", "t"}});
  ASSERT_EQ(testing::failure_text(extract_package_zip(good, t.dir / "payload")), std::nullopt);
  EXPECT_EQ(util::read_file(t.dir / "payload/bin/tool").value_or("<unread>"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(util::read_file(t.dir / "payload/doc/readme.txt").value_or("<unread>"), "r");
  EXPECT_EQ(util::read_file(t.dir / "payload/top.txt").value_or("<unread>"), "t");
  EXPECT_FALSE(fs::exists(t.dir / "payload/x"));

  const std::string unsafe = "The ZIP contains a path or symbolic link outside its installation directory.";
  std::vector<std::vector<ZipEntry>> bad = {
      {{"ok.txt", "1"}, {"../escape", "x"}},       {{"/abs", "x"}}, {{"C:/evil", "x"}}, {{"dir\\evil", "x"}},
      {{"ok.txt", "1"}, {"link", "target", true}},
  };
  std::vector<ZipEntry> many;
  for (int i = 0; i < 1000; ++i) many.push_back({"f" + std::to_string(i), "x"});
  many.push_back({"a/../../b", "x"});
  bad.push_back(many);
  int n = 0;
  for (const auto& entries : bad) {
    fs::path zip = t.dir / ("bad" + std::to_string(n) + ".zip");
    make_zip(zip, entries);
    fs::path out = t.dir / ("out" + std::to_string(n++));
    EXPECT_EQ(testing::failure_text(extract_package_zip(zip, out)), unsafe) << entries.back().name;
    EXPECT_FALSE(fs::exists(out)) << entries.back().name;
  }

  // A name with an embedded NUL: patch "aXb" to "a\0b" in the raw archive.
  fs::path nul = t.dir / "nul.zip";
  make_zip(nul, {{"aXb", "x"}});
  std::string raw = *util::read_file(nul);
  for (size_t p; (p = raw.find("aXb")) != std::string::npos;) raw[p + 1] = '\0';
  { std::ofstream(nul, std::ios::binary) << raw; }
  EXPECT_EQ(testing::failure_text(extract_package_zip(nul, t.dir / "outnul")), unsafe);

  EXPECT_NE(testing::failure_text(extract_package_zip(t.dir / "missing.zip", t.dir / "o")), std::nullopt);
}

TEST(PackageZip, ExecutablesMustBeRegularFilesInside) {
  Temp t;
  fs::create_directories(t.dir / "payload/bin");
  { std::ofstream(t.dir / "payload/bin/tool") << "x"; }
  fs::create_symlink("/bin/sh", t.dir / "payload/bin/outside");
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {"bin/tool"})), std::nullopt);
  EXPECT_TRUE((fs::status(t.dir / "payload/bin/tool").permissions() & fs::perms::owner_exec) != fs::perms::none);
  const std::string invalid = "The mirror package is missing a required executable or has an invalid executable path.";
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {"bin"})), invalid);
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {"bin/outside"})), invalid);
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {"bin/missing"})),
            "No such file or directory (os error 2)");
  // Written with backslashes, split into components as resolution splits them.
  { std::ofstream(t.dir / "payload/bin/other") << "x"; }
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {"bin\\other"})), std::nullopt);
  EXPECT_TRUE((fs::status(t.dir / "payload/bin/other").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {".\\bin\\tool"})), std::nullopt);
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {"bin\\..\\bin\\tool"})), invalid);
  EXPECT_EQ(testing::failure_text(check_package_executables(t.dir / "payload", {"\\bin\\tool"})), invalid);
}

// The Unix type of an entry: every type with both bits of the link type set is refused like a link;
// other types are unpacked as plain files.
TEST(PackageZip, EntryTypesWithTheLinkBitsAreRefused) {
  Temp t;
  const std::string unsafe = "The ZIP contains a path or symbolic link outside its installation directory.";
  struct Case {
    std::uint32_t mode;
    bool refused;
  };
  const Case cases[] = {{0100644, false}, {0100755, false}, {0140755, false}, {0010644, false}, {0120777, true},
                        {0160000, true},  {0160755, true},  {0170777, true},  {0130644, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    fs::path zip = t.dir / "types.zip";
    make_zip(zip, {{"ok.txt", "1"}, {"entry", "target", false, c.mode}});
    fs::path out = t.dir / "out";
    fs::remove_all(out);
    if (c.refused) {
      EXPECT_EQ(testing::failure_text(extract_package_zip(zip, out)), unsafe);
      EXPECT_FALSE(fs::exists(out));
    } else {
      ASSERT_EQ(testing::failure_text(extract_package_zip(zip, out)), std::nullopt);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out / "entry")));
      EXPECT_EQ(util::read_file(out / "entry").value_or("<unread>"), "target");
    }
  }
}

// One deflated entry of zero bytes whose directory declares `declared` bytes (its true size unless
// given), in a ZIP written by hand.
std::string zip_of_zeros(const std::string& name, std::uint64_t size, std::optional<std::uint32_t> declared = {}) {
  const testing::Deflated d = testing::deflate_zeros(size);
  const auto stated = declared.value_or(static_cast<std::uint32_t>(size));
  std::string out, central;
  auto u16 = [](std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  };
  auto header = [&](std::string& s, bool central_record) {
    u32(s, central_record ? 0x02014b50 : 0x04034b50);
    if (central_record) u16(s, 0x031E);
    u16(s, 20);
    u16(s, 0);
    u16(s, 8);  // deflated
    u16(s, 0);
    u16(s, 0x21);
    u32(s, d.crc);
    u32(s, static_cast<std::uint32_t>(d.data.size()));
    u32(s, stated);
    u16(s, static_cast<std::uint16_t>(name.size()));
    u16(s, 0);
    if (central_record) {
      u16(s, 0);
      u16(s, 0);
      u16(s, 0);
      u32(s, 0100644u << 16);
      u32(s, 0);
    }
    s += name;
  };
  header(out, false);
  out += d.data;
  header(central, true);
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, 1);
  u16(out, 1);
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, directory_at);
  u16(out, 0);
  return out;
}

TEST(PackageZip, UnpackedSizeIsCapped) {
  struct Case {
    std::uint64_t packed;
    std::uint64_t limit;
  };
  const Case limits[] = {{0, 64ull << 20},
                         {1 << 20, 100ull << 20},
                         {40ull << 20, 4000ull << 20},
                         {41ull << 20, 4ull << 30},
                         {3ull << 30, 4ull << 30}};
  for (const auto& c : limits) EXPECT_EQ(unpacked_limit(c.packed), c.limit) << c.packed;

  Temp t;
  const std::string too_large_prefix = "The ZIP would unpack to more than ";
  // A package of about 1 MiB that unpacks 1 GiB: refused before anything is written.
  fs::path bomb = t.dir / "bomb.zip";
  { std::ofstream(bomb, std::ios::binary) << zip_of_zeros("big.bin", 1ull << 30); }
  EXPECT_LT(fs::file_size(bomb), 2u << 20);
  auto refused = testing::failure_text(extract_package_zip(bomb, t.dir / "bomb-out"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->rfind(too_large_prefix, 0), 0u) << *refused;
  EXPECT_FALSE(fs::exists(t.dir / "bomb-out"));

  // An entry that inflates past what its directory declares is stopped there.
  fs::path liar = t.dir / "liar.zip";
  { std::ofstream(liar, std::ios::binary) << zip_of_zeros("small.bin", 8 << 20, 1000); }
  auto stopped = extract_package_zip(liar, t.dir / "liar-out");
  ASSERT_FALSE(stopped.ok());
  EXPECT_LE(fs::file_size(t.dir / "liar-out/small.bin"), 1000u);

  // Well below the floor, a high ratio is fine.
  fs::path dense = t.dir / "dense.zip";
  { std::ofstream(dense, std::ios::binary) << zip_of_zeros("dense.bin", 8 << 20); }
  ASSERT_EQ(testing::failure_text(extract_package_zip(dense, t.dir / "dense-out")), std::nullopt);
  EXPECT_EQ(fs::file_size(t.dir / "dense-out/dense.bin"), 8u << 20);
}

TEST(PackageZip, SwapKeepsOrRestoresTheOldCopy) {
  Temp t;
  fs::create_directories(t.dir / "stage/payload");
  { std::ofstream(t.dir / "stage/payload/new") << "n"; }
  // First install: moved in directly.
  ASSERT_EQ(testing::failure_text(swap_tool_folder(t.dir / "stage/payload", t.dir / "tool", t.dir / "stage/previous")),
            std::nullopt);
  EXPECT_TRUE(fs::exists(t.dir / "tool/new"));
  EXPECT_FALSE(fs::exists(t.dir / "stage/previous"));
  // Update: the old copy goes to previous.
  fs::create_directories(t.dir / "stage/payload");
  { std::ofstream(t.dir / "stage/payload/newer") << "n"; }
  ASSERT_EQ(testing::failure_text(swap_tool_folder(t.dir / "stage/payload", t.dir / "tool", t.dir / "stage/previous")),
            std::nullopt);
  EXPECT_TRUE(fs::exists(t.dir / "tool/newer"));
  EXPECT_TRUE(fs::exists(t.dir / "stage/previous/new"));
  // A payload that cannot be moved in: the old copy is put back.
  fs::remove_all(t.dir / "stage");
  fs::create_directories(t.dir / "stage");
  auto err = testing::failure_text(
      swap_tool_folder(t.dir / "stage/missing-payload", t.dir / "tool", t.dir / "stage/previous"));
  EXPECT_EQ(err, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(t.dir / "tool/newer"));
}

}  // namespace
}  // namespace tessary::deps
