// Seeded random arguments for the commands that take paths or reach remote services, sent to
// tessary-headless. Paths hold NUL bytes, climb, run long or are plain noise; the mirror, the
// release manifest and the tracker list answer from 127.0.0.1 with bodies that never end, inflate
// far beyond their size, declare absurd lengths or carry huge headers. Every call must answer one
// well-formed reply, a path with a NUL must never be taken, an oversized answer must fail, and
// the program must stay up with its descriptors in check. TESSARY_FUZZ_SEED and
// TESSARY_FUZZ_CALLS choose another seed and length.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "integration/deps/mirror_support.hpp"
#include "integration/support/headless.hpp"
#include "support/hostile_server.hpp"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using Kind = HostileAnswer::Kind;

unsigned env_number(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

class Fuzz {
 public:
  explicit Fuzz(unsigned seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 0; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  // Text of random characters: NUL, separators, dots, control and non-ASCII characters among them.
  std::string noise() {
    static const std::vector<char32_t> specials = {0,   '/',  '\\', '.',  '.',    ':',    '-',
                                                   ' ', '\n', 0x7F, 0xE9, 0x4F60, 0xFFFD, 0x1F600};
    std::string out;
    const std::size_t n = below(24);
    for (std::size_t i = 0; i < n; ++i) {
      char32_t c = coin() ? pick(specials) : static_cast<char32_t>('a' + below(26));
      append_utf8(out, c);
    }
    return out;
  }

  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

 private:
  std::mt19937_64 rng_;
};

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::size_t open_descriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    ++n;
  return n;
}

TEST(CommandArgsFuzz, PathsWithNulAndHugeAnswers) {
  const unsigned seed = env_number("TESSARY_FUZZ_SEED", 19);
  const unsigned calls = env_number("TESSARY_FUZZ_CALLS", 160);
  SCOPED_TRACE("TESSARY_FUZZ_SEED=" + std::to_string(seed));
  Fuzz fuzz(seed);

  TempDir dir;
  const fs::path media = dir.path() / "media";
  fs::create_directories(media / "sub");
  std::ofstream(media / "a.mp4") << "not a video";
  std::ofstream(media / "sub/b.mkv") << "not a video";
  std::ofstream(dir.path() / "notes.txt") << "x";
  fs::create_directories(dir.path() / "out");
  const std::string nul(1, '\0');

  // Absolute paths inside the temporary folder (the only ones a command may create or write).
  const std::vector<std::function<std::string()>> owned = {
      [&] { return media.string(); },
      [&] { return (media / "a.mp4").string(); },
      [&] { return (dir.path() / "out").string(); },
      [&] { return (dir.path() / "out" / "new").string(); },
      [&] { return media.string() + "/" + nul; },
      [&] { return (media / "a.mp4").string() + nul + ".txt"; },
      [&] { return (dir.path() / "out").string() + nul + "/../../x"; },
      [&] { return media.string() + "/sub/../sub/" + nul + "/.."; },
      [&] { return (dir.path() / "out").string() + "/" + std::string(300, 'n') + "/" + std::string(300, 'm'); },
      [&] { return dir.path().string() + "/" + fuzz.noise(); },
  };
  // Any text as a path that is only read.
  const std::vector<std::function<std::string()>> anything = {
      [&] { return fuzz.pick(owned)(); },
      [&] { return fuzz.noise(); },
      [&] { return nul; },
      [&] { return std::string(); },
      [&] { return std::string("../../../../../etc"); },
      [&] { return std::string("-rf"); },
      [&] { return "/" + std::string(5000, 'p'); },
  };
  auto read_path = [&] { return fuzz.pick(anything)(); };
  auto write_path = [&] { return fuzz.pick(owned)(); };
  auto path_list = [&] {
    json::Array a;
    for (std::size_t i = 0, n = fuzz.below(4); i < n; ++i) a.emplace_back(read_path());
    return json::Value(std::move(a));
  };

  // A valid mirror manifest whose packages are served in hostile ways.
  HostileServer server;
  const std::string folder = "/zorn/tsy_dependencies/";
  std::string tools;
  std::vector<std::string> package_paths;
  for (const char* tool : {"bbdown", "yt-dlp", "aria2", "ffmpeg", "mediainfo", "deno"}) {
    Package p = tool_package(tool, "9.0");
    tools += (tools.empty() ? "" : ",") + ("\"" + std::string(tool) + "\":" + p.entry());
    package_paths.push_back(folder + p.file_name);
  }
  const std::string manifest = R"({"schemaVersion":1,"platforms":{"windows-x64":{},"linux-x64":{)" + tools + "}}}";
  const std::vector<Kind> huge = {Kind::gzip_bomb, Kind::endless, Kind::huge_length, Kind::huge_headers};

  // A per-user install (a stand-in program, never started), so that install_update reaches the
  // manifest.
  const fs::path versions = dir.path() / "install/lib/tessary";
  fs::create_directories(versions / "3.2.0");
  std::ofstream(versions / "3.2.0/tessary") << "#!/bin/sh\n";
  fs::create_symlink("3.2.0", versions / "current");

  HeadlessOptions options;
  options.env = {{"TESSARY_MIRROR_BASE_URL", server.base() + folder},
                 {"TESSARY_UPDATE_BASE", server.base()},
                 {"TESSARY_UPDATE_INSTALL_ROOT", (dir.path() / "install").string()},
                 {"TESSARY_TRACKER_LIST_URL", server.base() + "/trackers.txt"}};
  Headless h(options);

  const std::vector<std::string> operations = {"remux",     "transcode", "audio",           "frames",
                                               "thumbnail", "gif",       "subtitle-extract"};
  const std::vector<std::string> mirror_tools = {"yt-dlp", "ffmpeg", "ffprobe", "deno", "aria2", "bbdown", "mediainfo"};

  for (unsigned i = 0; i < calls; ++i) {
    std::string command;
    json::Value args = json::object({});
    bool nul_path = false;   // a path argument the command must refuse
    bool oversized = false;  // a remote answer the command must refuse
    std::string oversized_path;
    switch (fuzz.below(12)) {
      case 0: {
        command = "media_scan_inputs";
        json::Value inputs = path_list();
        for (const auto& p : inputs.as_array()) nul_path = nul_path || has_nul(p.as_string());
        args = json::object({{"inputs", inputs}});
        if (fuzz.coin()) args.set("includeSubtitles", fuzz.coin() ? json::Value(fuzz.coin()) : json::Value(nullptr));
        break;
      }
      case 1: {
        command = "inspect_media";
        std::string p = read_path();
        nul_path = has_nul(p);
        args = json::object({{"path", p}});
        break;
      }
      case 2: {
        command = "media_pr_submit";
        json::Value inputs = path_list();
        for (const auto& p : inputs.as_array()) nul_path = nul_path || has_nul(p.as_string());
        args = json::object({{"inputs", inputs}});
        if (fuzz.coin()) {
          std::string out = write_path();
          nul_path = nul_path || has_nul(out);
          args.set("outputDirectory", out);
        }
        break;
      }
      case 3: {
        command = "media_submit";
        json::Value inputs = path_list();
        for (const auto& p : inputs.as_array()) nul_path = nul_path || has_nul(p.as_string());
        json::Value form = json::object({{"operation", fuzz.pick(operations)}});
        if (fuzz.coin()) {
          std::string out = write_path();
          nul_path = nul_path || has_nul(out);
          form.set("outputDirectory", out);
        }
        args = json::object({{"inputs", inputs}, {"intent", json::object({{"type", "form"}, {"data", form}})}});
        break;
      }
      case 4: {
        command = "task_export_diagnostics";
        std::string target = write_path();
        nul_path = has_nul(target);
        args = json::object({{"taskId", fuzz.noise()}, {"targetPath", target}});
        break;
      }
      case 5: {
        command = "save_app_settings";
        std::string out = write_path();
        nul_path = has_nul(out);
        args = json::object({{"settings", json::object({{"defaultOutputDirectory", out},
                                                        {"proxy", nullptr},
                                                        {"cookieFiles", json::Value(json::Array{})}})}});
        break;
      }
      case 6: {
        command = "media_preview";
        json::Value form = json::object({{"operation", fuzz.pick(operations)}, {"input", read_path()}});
        if (fuzz.coin()) form.set("outputDirectory", read_path());
        args = json::object({{"intent", json::object({{"type", "form"}, {"data", form}})}});
        break;
      }
      case 7:
        command = "dependency_mirror_status";
        oversized_path = folder + "version.json";
        break;
      case 8: {
        command = "dependency_install_mirror";
        json::Array tools_arg;
        for (std::size_t k = 0, n = 1 + fuzz.below(2); k < n; ++k) tools_arg.emplace_back(fuzz.pick(mirror_tools));
        args = json::object({{"tools", json::Value(std::move(tools_arg))}});
        // The manifest is fine; every package answer is oversized.
        server.put(folder + "version.json", {Kind::plain, 200, manifest});
        const std::vector<Kind> oversized_packages = {Kind::gzip_bomb, Kind::endless, Kind::huge_length};
        for (const auto& p : package_paths) server.put(p, {fuzz.pick(oversized_packages)});
        break;
      }
      case 9:
        command = "check_for_update";
        oversized_path = "/zorn/tsy/latest.json";
        break;
      case 10:
        command = "install_update";
        oversized_path = "/zorn/tsy/latest.json";
        break;
      default:
        command = "aria2_tracker_list";
        args = json::object({{"refresh", true}});
        oversized_path = "/trackers.txt";
        break;
    }
    if (!oversized_path.empty()) {
      server.put(oversized_path, {fuzz.pick(huge), 200, "x"});
      oversized = true;
    }

    SCOPED_TRACE("call " + std::to_string(i) + ": " + command + " " + json::to_string(args));
    Reply r = h.invoke(command, args);
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_TRUE(r.ok || r.value.is_string()) << r.raw;
    if (nul_path) {
      EXPECT_FALSE(r.ok) << r.raw;
    }
    if (oversized) {
      EXPECT_FALSE(r.ok) << r.raw;
      const std::string e = r.error();
      EXPECT_TRUE(e.find("exceeds") != std::string::npos || e.find("larger than") != std::string::npos ||
                  e.find("Too large response headers") != std::string::npos)
          << e;
    }
    if (command == "dependency_install_mirror" && r.ok) {
      for (const auto& outcome : r.value.as_array())
        EXPECT_EQ(outcome.find("status")->as_string(), "failed") << json::to_string(outcome);
    }
    ASSERT_FALSE(h.wait_exit(std::chrono::milliseconds(0))) << "the program ended: " << h.stderr_text();
  }

  // Still answering, with no descriptor left behind by the calls.
  EXPECT_TRUE(h.invoke("app_settings").ok);
  EXPECT_LT(open_descriptors(h.pid()), 256u);
  EXPECT_FALSE(fs::exists(h.data_dir() / "dependencies" / "yt-dlp"));
}

}  // namespace
}  // namespace tessary::testing
