#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "core/deps/package_zip.hpp"
#include "core/util/fs.hpp"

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
    if (e.link) zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

TEST(PackageZip, EnclosedNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {{"bin/tool", true},   {"./bin/tool", true},    {"bin/../tool", true}, {"a/b/../../c", true},
                        {"../tool", false},   {"/etc/passwd", false},  {"C:evil", false},     {"C:/evil", false},
                        {"a\\b", false},      {"a/../../b", false},    {"..", false},         {"", false},
                        {"a/b:stream", false}};
  for (const auto& c : cases) EXPECT_EQ(enclosed_name_ok(c.name), c.ok) << c.name;
  EXPECT_FALSE(enclosed_name_ok(std::string_view("a\0b", 3)));
}

TEST(PackageZip, ExtractsAndRefusesUnsafeArchivesBeforeWriting) {
  Temp t;
  fs::path good = t.dir / "good.zip";
  make_zip(good, {{"bin/", ""}, {"bin/tool", "#!/bin/sh\necho hi\n"}, {"./doc/readme.txt", "r"}, {"x/../top.txt", "t"}});
  ASSERT_EQ(extract_package_zip(good, t.dir / "payload"), std::nullopt);
  EXPECT_EQ(util::read_file(t.dir / "payload/bin/tool"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(util::read_file(t.dir / "payload/doc/readme.txt"), "r");
  EXPECT_EQ(util::read_file(t.dir / "payload/top.txt"), "t");
  EXPECT_FALSE(fs::exists(t.dir / "payload/x"));

  const std::string unsafe = "The ZIP contains a path or symbolic link outside its installation directory.";
  std::vector<std::vector<ZipEntry>> bad = {
      {{"ok.txt", "1"}, {"../escape", "x"}},
      {{"/abs", "x"}},
      {{"C:/evil", "x"}},
      {{"dir\\evil", "x"}},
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
    EXPECT_EQ(extract_package_zip(zip, out), unsafe) << entries.back().name;
    EXPECT_FALSE(fs::exists(out)) << entries.back().name;
  }

  // A name with an embedded NUL: patch "aXb" to "a\0b" in the raw archive.
  fs::path nul = t.dir / "nul.zip";
  make_zip(nul, {{"aXb", "x"}});
  std::string raw = *util::read_file(nul);
  for (size_t p; (p = raw.find("aXb")) != std::string::npos;) raw[p + 1] = '\0';
  { std::ofstream(nul, std::ios::binary) << raw; }
  EXPECT_EQ(extract_package_zip(nul, t.dir / "outnul"), unsafe);

  EXPECT_NE(extract_package_zip(t.dir / "missing.zip", t.dir / "o"), std::nullopt);
}

TEST(PackageZip, ExecutablesMustBeRegularFilesInside) {
  Temp t;
  fs::create_directories(t.dir / "payload/bin");
  { std::ofstream(t.dir / "payload/bin/tool") << "x"; }
  fs::create_symlink("/bin/sh", t.dir / "payload/bin/outside");
  EXPECT_EQ(check_package_executables(t.dir / "payload", {"bin/tool"}), std::nullopt);
  EXPECT_TRUE((fs::status(t.dir / "payload/bin/tool").permissions() & fs::perms::owner_exec) != fs::perms::none);
  const std::string invalid = "The mirror package is missing a required executable or has an invalid executable path.";
  EXPECT_EQ(check_package_executables(t.dir / "payload", {"bin"}), invalid);
  EXPECT_EQ(check_package_executables(t.dir / "payload", {"bin/outside"}), invalid);
  EXPECT_EQ(check_package_executables(t.dir / "payload", {"bin/missing"}), "No such file or directory (os error 2)");
}

TEST(PackageZip, SwapKeepsOrRestoresTheOldCopy) {
  Temp t;
  fs::create_directories(t.dir / "stage/payload");
  { std::ofstream(t.dir / "stage/payload/new") << "n"; }
  // First install: moved in directly.
  ASSERT_EQ(swap_tool_folder(t.dir / "stage/payload", t.dir / "tool", t.dir / "stage/previous"), std::nullopt);
  EXPECT_TRUE(fs::exists(t.dir / "tool/new"));
  EXPECT_FALSE(fs::exists(t.dir / "stage/previous"));
  // Update: the old copy goes to previous.
  fs::create_directories(t.dir / "stage/payload");
  { std::ofstream(t.dir / "stage/payload/newer") << "n"; }
  ASSERT_EQ(swap_tool_folder(t.dir / "stage/payload", t.dir / "tool", t.dir / "stage/previous"), std::nullopt);
  EXPECT_TRUE(fs::exists(t.dir / "tool/newer"));
  EXPECT_TRUE(fs::exists(t.dir / "stage/previous/new"));
  // A payload that cannot be moved in: the old copy is put back.
  fs::remove_all(t.dir / "stage");
  fs::create_directories(t.dir / "stage");
  auto err = swap_tool_folder(t.dir / "stage/missing-payload", t.dir / "tool", t.dir / "stage/previous");
  EXPECT_EQ(err, "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(t.dir / "tool/newer"));
}

}  // namespace
}  // namespace tessary::deps
