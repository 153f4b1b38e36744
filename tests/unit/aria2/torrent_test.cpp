/*
 * Checks the torrent reader on raw bytes, on real files and on random input. The byte check
 * demands strict bencode with an info dictionary and singles out private torrents; the file check
 * adds rules on file kind and size, and returns the bytes it read. Files are made in a temporary
 * folder that removes itself, and the random test ties decoding to encoding.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "core/i18n/locale.hpp"
#include "features/aria2/bencode.hpp"
#include "features/aria2/torrent.hpp"

namespace tessary::aria2 {
namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for the length of a test and deletes it with its contents, also when an
// assertion leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "aria2-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; path_ copies
    // the result before pattern goes away.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code does not throw, which matters because an exception leaving a
    // destructor would end the program.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& bytes) const {
    fs::path p = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when its path is returned. Binary mode keeps the bytes exact.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path path_;
};

// Builds a valid torrent whose key z holds lists inside each other. Depth 3 gives two lists,
// "llee", below the top dictionary. The depth must be at least 2, since with 1 the key would have
// no value.
std::string nested(int depth) {
  // The top-level dictionary counts as the first level.
  std::string inner;
  for (int i = 1; i < depth; ++i) inner += "l";
  for (int i = 1; i < depth; ++i) inner += "e";
  return "d4:infod6:lengthi1ee1:z" + inner + "e";
}

TEST(TorrentCheck, VerdictsOnBytes) {
  // Keys must rise strictly, so a repeated info, or announce after info, is invalid. Numbers allow
  // no leading zero and no -0 but may have any number of digits; string lengths must fit the data.
  // The private flag counts only inside info, where it must be the integer 0 or 1. Bytes behind
  // the dictionary are refused, and nesting ends at 64 levels.
  const std::pair<std::string, TorrentVerdict> cases[] = {
      {"", TorrentVerdict::invalid},
      {"le", TorrentVerdict::invalid},
      {"i5e", TorrentVerdict::invalid},
      {"4:spam", TorrentVerdict::invalid},
      {"de", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1eee", TorrentVerdict::ok},
      {"d4:infod6:lengthi1e7:privatei1eee", TorrentVerdict::private_torrent},
      {"d4:infod6:lengthi1e7:privatei0eee", TorrentVerdict::ok},
      {"d4:infod6:lengthi1e7:privatei2eee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1e7:privatei-1eee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1e7:privatei01eee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1e7:private1:1ee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee7:privatei1ee", TorrentVerdict::ok},
      {"d4:infod6:lengthi1ee7:private3:yese", TorrentVerdict::ok},
      {"d4:infod6:lengthi1eee\n", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee8:announce3:urle", TorrentVerdict::invalid},
      {"d8:announce3:url4:infod6:lengthi1eee", TorrentVerdict::ok},
      {"d4:infod6:lengthi1ee4:infod6:lengthi1eee", TorrentVerdict::invalid},
      {"d4:infoi1ee", TorrentVerdict::invalid},
      {"d8:announce3:urle", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:zi-0ee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:zi00ee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:zie", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:z02:abe", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:z0:e", TorrentVerdict::ok},
      {"d4:infod6:lengthi1ee1:zi-12ee", TorrentVerdict::ok},
      {"d4:infod6:lengthi1ee1:zli1ei2e", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:z9:abce", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:zdi1ei2eee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:zd1:bi1e1:ai2eee", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1ee1:zd1:ai1eee", TorrentVerdict::ok},
      {"e", TorrentVerdict::invalid},
      {"d4:infod6:lengthi1e7:privatei1eee", TorrentVerdict::private_torrent},
      {"d4:infod6:lengthi1e7:privatei1eeei1e", TorrentVerdict::invalid},
      {"d4:infod6:lengthi99999999999999999999999999eee", TorrentVerdict::ok},
      {"d4:infod6:length99999999999999999999999:ee", TorrentVerdict::invalid},
      {nested(64), TorrentVerdict::ok},
      {nested(65), TorrentVerdict::invalid},
  };
  for (const auto& [bytes, verdict] : cases) EXPECT_EQ(check_torrent_bytes(bytes), verdict) << bytes;
}

TEST(TorrentCheck, FilesAndTheirKinds) {
  i18n::set_message_locale("en");
  const std::string invalid = "Cannot read the torrent metadata. Select a valid .torrent file smaller than 64 MiB.";
  TempFolder dir;
  auto good = dir.write("a.torrent", "d4:infod6:lengthi1eee");
  auto result = check_torrent_file(good);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "d4:infod6:lengthi1eee");

  auto priv = dir.write("p.torrent", "d4:infod6:lengthi1e7:privatei1eee");
  EXPECT_EQ(check_torrent_file(priv).error(), "Private torrents (PT) are not supported");

  // The link points to a file that was just accepted, so it is refused for being a link and not
  // for its content.
  fs::create_symlink(good, dir.path() / "link.torrent");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.torrent").c_str(), 0600), 0);
  // Everything here but the missing path and the empty file is no regular file. The kind has to be
  // settled without waiting for data: opening a FIFO with no writer can block, and /dev/zero never
  // ends.
  for (const fs::path& p : {dir.path(), dir.path() / "missing.torrent", dir.path() / "link.torrent",
                            dir.path() / "fifo.torrent", fs::path("/dev/zero"), dir.write("e.torrent", "")})
    EXPECT_FALSE(check_torrent_file(p).ok()) << p;
  EXPECT_EQ(check_torrent_file(dir.path()).error(), invalid);
}

TEST(TorrentCheck, SizeLimitIsExactly64MiB) {
  TempFolder dir;
  const std::string head = "d4:infod6:lengthi1ee1:z";
  // The z string must fill what is left after the head and the closing "e", and its own length
  // digits take part of that room. With 64 MiB the payload is 67108840; taking off 8 digits and
  // the colon leaves 67108831 bytes.
  const std::size_t payload = kMaxTorrentBytes - head.size() - 1 /* e */;
  std::string prefix = std::to_string(payload);
  // Fit "<len>:<bytes>" into the room exactly.
  std::size_t bytes = payload - prefix.size() - 1;
  // The second pass recounts the digits, in case the shortened length has fewer of them than the
  // payload had.
  prefix = std::to_string(bytes);
  bytes = payload - prefix.size() - 1;
  std::string data = head + std::to_string(bytes) + ":" + std::string(bytes, 'x') + "e";
  ASSERT_EQ(data.size(), kMaxTorrentBytes);
  auto exact = dir.write("exact.torrent", data);
  auto result = check_torrent_file(exact);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->size(), kMaxTorrentBytes);
  EXPECT_EQ(*result, data);

  // One byte more, still a well-formed torrent: refused for its size alone.
  const std::string big = head + std::to_string(bytes + 1) + ":" + std::string(bytes + 1, 'x') + "e";
  // Holds because the longer length still has the same number of digits, so the file grows by just
  // the one x.
  ASSERT_EQ(big.size(), kMaxTorrentBytes + 1);
  EXPECT_EQ(check_torrent_bytes(big), TorrentVerdict::ok);
  EXPECT_FALSE(check_torrent_file(dir.write("big.torrent", big)).ok());
}

TEST(TorrentCheck, FindTorrentFile) {
  TempFolder dir;
  dir.write("a.TORRENT", "x");
  dir.write("c.torrent.part", "x");
  // The extension is matched by exact case and must be the last one, so neither a.TORRENT nor
  // c.torrent.part counts.
  EXPECT_FALSE(find_torrent_file(fs::directory_iterator(dir.path())));
  dir.write("b.torrent", "x");
  // A new iterator is made because a directory_iterator can be walked once, and the earlier search
  // used up the first.
  EXPECT_EQ(find_torrent_file(fs::directory_iterator(dir.path())), dir.path() / "b.torrent");
}

// Arbitrary bytes never crash the reader, and every buffer it accepts is canonical: decoding and
// encoding again gives the same bytes.
TEST(Bencode, RandomInputsRoundTrip) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(20261217);
  const std::string alphabet = "ilde0123456789:-abx";
  // Valid starting points, covering a private torrent, negative numbers and empty strings, nested
  // dictionaries, and the deepest nesting the byte check accepts.
  const std::vector<std::string> seeds = {"d4:infod6:lengthi1e7:privatei1eee", "li1ei-2e0:3:abce", "d1:ad1:bli0eeee",
                                          nested(64)};
  std::size_t accepted = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string input;
    // Even rounds make one to three small edits to a valid input and so stay close to the rules;
    // odd rounds use up to 23 random characters, mostly rejected early.
    if (round % 2 == 0) {
      input = seeds[rng() % seeds.size()];
      for (int edits = 1 + rng() % 3; edits > 0; --edits) {
        // The extra position lets an insertion land behind the last character. Erasing and
        // replacing have no character there and skip that edit.
        std::size_t at = input.empty() ? 0 : rng() % (input.size() + 1);
        switch (rng() % 3) {
          case 0:
            input.insert(at, 1, alphabet[rng() % alphabet.size()]);
            break;
          case 1:
            if (at < input.size()) input.erase(at, 1);
            break;
          default:
            if (at < input.size()) input[at] = alphabet[rng() % alphabet.size()];
            break;
        }
      }
    } else {
      input.resize(rng() % 24);
      for (char& c : input) c = alphabet[rng() % alphabet.size()];
    }
    (void)check_torrent_bytes(input);
    // Rejection by BencodeError is a normal outcome here. Any other exception is not caught and
    // fails the test.
    try {
      BencodeValue v = decode_bencode(input);
      ++accepted;
      ASSERT_EQ(encode_bencode(v), input);
    } catch (const BencodeError&) {
    }
  }
  // Guards against a reader that refuses nearly everything, for which the round trip check would
  // pass without testing much.
  EXPECT_GT(accepted, 1000u);
}

}  // namespace
}  // namespace tessary::aria2
