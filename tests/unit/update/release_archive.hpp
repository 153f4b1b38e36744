#pragma once
// Release archives (gzip-compressed tar) made at test time by Python's tarfile module, which writes
// any entry asked for, also those a release must never hold (absolute names, "..", links, FIFOs).
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "unit/update/signing.hpp"

namespace tessary::testing {

struct ArchiveEntry {
  char kind = 'f';  // f: file, d: folder, s: symbolic link, h: hard link, p: FIFO
  std::string name;
  std::string data;  // a file's bytes, or a link's target
  int mode = 0644;
};

struct TarJob {
  std::filesystem::path out;
  std::vector<ArchiveEntry> entries;  // in order
  bool gzip = true;                   // false: a plain tar
};

// Writes every archive of `jobs` with one run of Python (whose start is slow).
inline void make_tars(const std::vector<TarJob>& jobs) {
  if (jobs.empty()) return;
  json::Array list;
  for (const auto& job : jobs) {
    json::Array entries;
    for (const auto& e : job.entries)
      entries.push_back(json::object({{"kind", std::string(1, e.kind)},
                                      {"name", e.name},
                                      {"data", base64_encode(e.data)},
                                      {"mode", static_cast<std::int64_t>(e.mode)}}));
    list.push_back(json::object({{"out", job.out.string()}, {"gzip", job.gzip}, {"entries", std::move(entries)}}));
  }
  const auto spec = jobs.front().out.string() + ".json";
  const auto script = jobs.front().out.string() + ".py";
  spit(spec, json::to_string(json::Value(std::move(list))));
  spit(script, R"(import base64, io, json, sys, tarfile
kinds = {"f": tarfile.REGTYPE, "d": tarfile.DIRTYPE, "s": tarfile.SYMTYPE, "h": tarfile.LNKTYPE, "p": tarfile.FIFOTYPE}
for job in json.load(open(sys.argv[1])):
    with tarfile.open(job["out"], "w:gz" if job["gzip"] else "w", format=tarfile.PAX_FORMAT) as tar:
        for e in job["entries"]:
            info = tarfile.TarInfo(e["name"])
            info.type = kinds[e["kind"]]
            info.mode = e["mode"]
            data = base64.b64decode(e["data"])
            if e["kind"] in "sh":
                info.linkname = data.decode()
                tar.addfile(info)
            elif e["kind"] == "f":
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
)");
  const std::string cmd = "python3 -I '" + script + "' '" + spec + "'";
  const int rc = std::system(cmd.c_str());
  std::filesystem::remove(spec);
  std::filesystem::remove(script);
  if (rc != 0) throw std::runtime_error("failed: " + cmd);
}

inline void make_tar(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries, bool gzip = true) {
  make_tars({{out, entries, gzip}});
}

}  // namespace tessary::testing
