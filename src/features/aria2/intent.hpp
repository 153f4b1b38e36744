#pragma once
// The aria2 form: one aria2c download as the aria2 page describes it, and the table that ties its
// keys to aria2c options and marks the secret ones.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"
#include "base/util/result.hpp"

namespace tessary::aria2 {

struct Aria2Intent {
  std::string uri;
  std::string torrent_file;
  std::string output_directory;
  std::string all_proxy;
  std::string max_overall_download_limit;
  std::string max_download_limit;
  std::string max_overall_upload_limit;
  std::string user_agent;
  std::string referer;
  std::string header;
  std::string cookies_file;
  std::uint32_t split = 16;
  std::uint32_t max_connection_per_server = 16;
  bool inject_trackers = true;
  bool dht = true;
  bool peer_exchange = true;
  bool lpd = false;
  std::uint32_t bt_max_peers = 200;
  bool seed_after_download = false;
  double seed_ratio = 1.0;
  std::uint32_t seed_time_minutes = 0;
};
TESSARY_JSON_RECORD(Aria2Intent, uri, torrent_file, output_directory, all_proxy, max_overall_download_limit,
                    max_download_limit, max_overall_upload_limit, user_agent, referer, header, cookies_file, split,
                    max_connection_per_server, inject_trackers, dht, peer_exchange, lpd, bt_max_peers,
                    seed_after_download, seed_ratio, seed_time_minutes)

struct Aria2OptionRow {
  std::string_view key;     // JSON key of the form
  std::string_view option;  // aria2c option, empty when the field has none of its own
  bool secret;
};

inline constexpr std::array<Aria2OptionRow, 21> ARIA2_OPTION_TABLE = {{
    {"uri", "", true},
    {"torrentFile", "", false},
    {"outputDirectory", "--dir", false},
    {"allProxy", "--all-proxy", true},
    {"maxOverallDownloadLimit", "--max-overall-download-limit", false},
    {"maxDownloadLimit", "--max-download-limit", false},
    {"maxOverallUploadLimit", "--max-overall-upload-limit", false},
    {"userAgent", "--user-agent", false},
    {"referer", "--referer", true},
    {"header", "--header", true},
    {"cookiesFile", "--load-cookies", false},
    {"split", "--split", false},
    {"maxConnectionPerServer", "--max-connection-per-server", false},
    {"injectTrackers", "--bt-tracker", false},
    {"dht", "--enable-dht", false},
    {"peerExchange", "--enable-peer-exchange", false},
    {"lpd", "--bt-enable-lpd", false},
    {"btMaxPeers", "--bt-max-peers", false},
    {"seedAfterDownload", "--seed-time", false},
    {"seedRatio", "--seed-ratio", false},
    {"seedTimeMinutes", "--seed-time", false},
}};

// Reads a form value: an object by key (in member order, other keys skipped), an array by
// position; absent fields keep their defaults. Never throws.
util::Result<Aria2Intent> read_aria2_intent(const json::Value& form);

}  // namespace tessary::aria2
