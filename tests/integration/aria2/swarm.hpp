#pragma once
// A BitTorrent swarm on loopback for the aria2 tests: an HTTP tracker (and file server) on
// 127.0.0.1, torrents made here, and aria2c seeders. DHT, peer exchange and local peer discovery
// stay off, so nothing leaves the machine.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace tessary::testing {

struct MadeTorrent {
  std::string bytes;
  std::string info_hash_hex;
};

// A single-file torrent of `payload` announcing to `announce`.
MadeTorrent make_torrent(const std::filesystem::path& payload, const std::string& announce, bool private_flag);

class Swarm {
 public:
  Swarm();
  ~Swarm();
  Swarm(const Swarm&) = delete;

  LoopbackServer& server() { return server_; }
  std::string announce() const { return server_.base() + "/announce"; }
  // Starts an aria2c seeding `torrent` from `dir` (which holds the payload); waits until it has
  // announced itself.
  void seed(const std::filesystem::path& torrent, const std::filesystem::path& dir);
  std::size_t announces() const;

 private:
  LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::set<int>> peers_;
  std::size_t announces_ = 0;
  std::vector<pid_t> seeders_;
};

// A free TCP port on 127.0.0.1 (free when asked).
int free_port();

// Whether any live process has `marker` in its command line.
bool process_with_argument(const std::string& marker);

}  // namespace tessary::testing
