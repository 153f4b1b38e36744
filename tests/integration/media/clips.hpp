#pragma once
// Small media files made by the machine's FFmpeg at test time (lavfi sources; nothing committed).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/process_probe.hpp"

namespace tessary::testing::clips {

inline bool have_media_tools() {
  return std::filesystem::exists("/usr/bin/ffmpeg") && std::filesystem::exists("/usr/bin/ffprobe");
}

// Runs a tool to its end (two minutes at most).
inline platform::ProbeResult run_tool(const std::string& program, const std::vector<std::string>& args) {
  boost::asio::io_context io;
  platform::ProbeOptions o;
  o.process.program = program;
  o.process.args = args;
  o.time_limit = std::chrono::seconds(120);
  platform::ProbeResult out;
  boost::asio::co_spawn(io, platform::run_probe(std::move(o)), [&](std::exception_ptr e, platform::ProbeResult r) {
    if (e) std::rethrow_exception(e);
    out = std::move(r);
  });
  io.run();
  return out;
}

// ffmpeg -hide_banner -loglevel error <args> -y <out>; an empty string when it worked, else its errors.
inline std::string make(const std::filesystem::path& out, std::vector<std::string> args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("-y");
  all.push_back(out.string());
  auto r = run_tool("/usr/bin/ffmpeg", all);
  if (r.outcome == platform::ProbeResult::Outcome::exited && r.status.success()) return {};
  return "ffmpeg failed for " + out.string() + ": " + r.err;
}

inline std::vector<std::string> video(const std::string& size, int seconds = 1) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=10:duration=" + std::to_string(seconds)};
}
inline std::vector<std::string> tone(int frequency, int seconds = 1) {
  return {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(frequency) + ":duration=" + std::to_string(seconds)};
}
inline std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A SubRip file of two cues.
inline void write_srt(const std::filesystem::path& p) {
  std::ofstream(p) << "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n2\n00:00:00,500 --> 00:00:01,000\nWorld\n";
}

// A minimal PGS (Blu-ray bitmap subtitle) stream: two display sets of a composition and an end
// segment each, enough for FFmpeg to read it as hdmv_pgs_subtitle.
inline void write_pgs(const std::filesystem::path& p) {
  auto segment = [](unsigned type, const std::string& data, unsigned pts) {
    std::string s = "PG";
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((pts >> shift) & 0xff);
    s += std::string(4, '\0');  // decoding time stamp
    s += static_cast<char>(type);
    s += static_cast<char>((data.size() >> 8) & 0xff);
    s += static_cast<char>(data.size() & 0xff);
    return s + data;
  };
  // width 64, height 32, frame rate code, composition 0, epoch start, no palette update, palette 0, no objects
  const std::string pcs("\x00\x40\x00\x20\x10\x00\x00\x80\x00\x00\x00", 11);
  std::ofstream(p, std::ios::binary) << segment(0x16, pcs, 0) << segment(0x80, "", 0) << segment(0x16, pcs, 90000)
                                     << segment(0x80, "", 90000);
}

// "codec_type:codec_name" of every stream, as ffprobe reads them, joined by blanks.
inline std::string streams_of(const std::filesystem::path& file) {
  auto r = run_tool("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of",
                                         "csv=p=0:nk=1", file.string()});
  std::string out;
  std::string line;
  for (char c : r.out) {
    if (c == '\n') {
      if (!line.empty()) {
        const auto comma = line.find(',');
        std::string entry = comma == std::string::npos ? line : line.substr(comma + 1) + ":" + line.substr(0, comma);
        out += (out.empty() ? "" : " ") + entry;
      }
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  return out;
}

}  // namespace tessary::testing::clips
