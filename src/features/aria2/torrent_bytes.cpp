#include "features/aria2/bencode.hpp"
#include "features/aria2/torrent.hpp"

namespace tessary::aria2 {

TorrentVerdict check_torrent_bytes(std::string_view bytes) {
  try {
    BencodeReader r(bytes, 64);
    if (r.at_data_end()) return TorrentVerdict::invalid;
    if (r.peek() != BencodeKind::dict) return TorrentVerdict::invalid;
    r.begin_dict();
    std::optional<int> private_state;
    while (!r.at_container_end()) {
      std::string_view key = r.read_key();
      if (key != "info") {
        r.skip_value();
        continue;
      }
      if (r.peek() != BencodeKind::dict) return TorrentVerdict::invalid;
      r.begin_dict();
      private_state = 0;
      while (!r.at_container_end()) {
        std::string_view info_key = r.read_key();
        if (info_key != "private") {
          r.skip_value();
          continue;
        }
        if (r.peek() != BencodeKind::integer) return TorrentVerdict::invalid;
        std::string_view flag = r.read_integer();
        if (flag == "0") private_state = 0;
        else if (flag == "1") private_state = 1;
        else return TorrentVerdict::invalid;
      }
    }
    if (!r.at_data_end()) return TorrentVerdict::invalid;
    if (!private_state) return TorrentVerdict::invalid;
    return *private_state == 1 ? TorrentVerdict::private_torrent : TorrentVerdict::ok;
  } catch (const BencodeError&) {
    return TorrentVerdict::invalid;
  }
}

}  // namespace tessary::aria2
