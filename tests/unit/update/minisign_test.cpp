/*
 * Checks the strict decoding of Base64 text and the streamed verification of minisign signatures.
 * One helper carries a key file, a signature file and the data through parsing, opening, feeding
 * and finishing in that order, and hands back the first error as text, so a test compares a single
 * optional string with the expected constant. Valid input comes from key pairs generated while the
 * test runs, and bad input is made by altering those files or by building a line by hand.
 */
#include <gtest/gtest.h>

#include "core/update/minisign.hpp"
#include "unit/update/signing.hpp"

namespace tessary::update {
namespace {

using testing::base64_encode;
using testing::SigningKey;

// Feeds `data` in pieces of `piece` bytes; the verifier's result.
std::optional<std::string> verify(const std::string& key_file, const std::string& sig_file, const std::string& data,
                                  size_t piece = 7) {
  // The key is parsed before the signature and each failure returns at once, so with two bad files
  // the key's error is the one reported. No value means the data was verified.
  auto key = read_public_key(key_file);
  if (!key) return key.error();
  auto sig = read_signature(sig_file);
  if (!sig) return sig.error();
  auto verifier = StreamVerifier::open(*sig, *key);
  if (!verifier) return verifier.error();
  // The last piece may be shorter: 15 bytes in pieces of 7 go in as 7, 7 and 1. A `piece` of 0
  // would loop forever on data that isn't empty.
  for (size_t i = 0; i < data.size(); i += piece) {
    auto n = std::min(piece, data.size() - i);
    (*verifier)->update(reinterpret_cast<const unsigned char*>(data.data() + i), n);
  }
  auto verified = (*verifier)->finish();
  if (!verified) return verified.error();
  return std::nullopt;
}

TEST(Base64Text, DecodesCanonicalBase64OfUtf8Only) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: an error
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"5Lit5paH", "中文"},
      {"YQ", std::nullopt},     // padding missing
      {"YQ=", std::nullopt},    // length
      {"YR==", std::nullopt},   // unused bits set
      {"Y Q==", std::nullopt},  // blank
      {"YQ==\n", std::nullopt},
      {"Y-_=", std::nullopt},  // URL-safe alphabet
      {"/w==", std::nullopt},  // 0xFF is not UTF-8
      {"7aCA", std::nullopt},  // an encoded surrogate
      {"=YWJ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = decode_base64_text(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, *c.out);
    } else {
      EXPECT_FALSE(r) << c.in;
      EXPECT_FALSE(r.error().empty());
    }
  }
  // Offsets count from 0. 'R' is 17, binary 010001, and a single byte uses just its top two bits,
  // so the low 0001 must be refused. 'Q' is 010000 and passes.
  EXPECT_EQ(decode_base64_text("YR==").error(), "Invalid last symbol 'R', offset 1.");
  EXPECT_EQ(decode_base64_text("Y Q==").error(), "Invalid symbol ' ', offset 1.");
  EXPECT_EQ(decode_base64_text("/w==").error(), "invalid utf-8 sequence from index 0");
}

TEST(Minisign, VerifiesAPrehashedSignatureFedInChunks) {
  SigningKey key;
  std::string data(100000, '\0');
  // The bytes run 7, 38, 69 and so on modulo 256, so neighbours differ and a lost or shifted piece
  // changes the content.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  const std::string sig = key.signature_file(data);
  EXPECT_EQ(verify(key.public_key_file(), sig, data), std::nullopt);
  EXPECT_EQ(verify(key.public_key_file(), sig, data, 1 << 20), std::nullopt);
  // The settings' form: Base64 of the key file decodes back to it.
  EXPECT_EQ(decode_base64_text(key.pubkey()).value(), key.public_key_file());

  std::string altered = data;
  // One flipped bit deep inside the data must be enough to fail.
  altered[54321] ^= 1;
  EXPECT_EQ(verify(key.public_key_file(), sig, altered), std::string(kVerificationFailed));
  EXPECT_EQ(verify(key.public_key_file(), sig, data.substr(1)), std::string(kVerificationFailed));

  // The trusted comment is covered by the global signature.
  std::string other_comment = sig;
  // The 24 characters replaced are the 17 of the prefix plus "release". The new text is as long,
  // and the data stays untouched, so the comment alone causes the failure.
  other_comment.replace(other_comment.find("trusted comment: release"), 24, "trusted comment: relea5e");
  EXPECT_EQ(verify(key.public_key_file(), other_comment, data), std::string(kVerificationFailed));
}

TEST(Minisign, RefusesOtherKeysLegacySignaturesAndMalformedFiles) {
  SigningKey key, other;
  const std::string data = "installer bytes";
  EXPECT_EQ(verify(other.public_key_file(), key.signature_file(data), data), std::string(kUnexpectedKeyId));
  EXPECT_EQ(verify(key.public_key_file(), key.signature_file(data, true), data), std::string(kLegacyNotStreamed));

  const std::string sig = key.signature_file(data);
  EXPECT_EQ(verify("untrusted comment: x\n", sig, data), std::string(kInvalidEncoding));
  EXPECT_EQ(verify("untrusted comment: x\nnot base64!\n", sig, data), std::string(kInvalidEncoding));
  EXPECT_EQ(verify(key.public_key_file(), "untrusted comment: x\n", data), std::string(kInvalidEncoding));
  // A key whose algorithm marker is not Ed25519.
  std::string raw(42, 'k');
  // The 42 bytes are the right length for a minisign key: 2 of algorithm, 8 of key id and 32 of
  // key. This leaves the marker as the reason for the refusal.
  raw[0] = 'X';
  raw[1] = 'X';
  EXPECT_EQ(verify("untrusted comment: x\n" + base64_encode(raw) + "\n", sig, data),
            std::string(kUnsupportedAlgorithm));
  // A signature with an unknown marker.
  auto lines = sig;
  // `l1` is the start of the second line and `l2` its end, so the signature line is swapped while
  // the comments and the global signature stay.
  size_t l1 = lines.find('\n') + 1, l2 = lines.find('\n', l1);
  // 74 bytes is again the proper length: 2 of algorithm, 8 of key id and 64 of signature.
  std::string bin(74, 's');
  bin[0] = 'Z';
  bin[1] = 'Z';
  lines.replace(l1, l2 - l1, base64_encode(bin));
  EXPECT_EQ(verify(key.public_key_file(), lines, data), std::string(kUnsupportedAlgorithm));
  // A trusted-comment line without its prefix.
  std::string no_prefix = sig;
  // The leading newline matters: without it the search would first hit the tail of "untrusted
  // comment: " in line one. It also makes the match 18 characters long.
  no_prefix.replace(no_prefix.find("\ntrusted comment: "), 18, "\ntrusted: ");
  EXPECT_EQ(verify(key.public_key_file(), no_prefix, data), std::string(kInvalidEncoding));
}

}  // namespace
}  // namespace tessary::update
