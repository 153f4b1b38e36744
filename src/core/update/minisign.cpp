/*
 * Reads minisign public keys and signatures from their text form and checks an Ed25519 signature
 * over data that arrives in pieces. read_public_key and read_signature decode the base64 lines
 * into fixed-size fields, and StreamVerifier::open pairs the two results and starts a hash. Each
 * update call must then pass the next bytes in stream order, and finish, called once at the end,
 * checks the signature over the digest and after it the one over the trusted comment. Until finish
 * succeeds, nothing about the data is proven.
 */
#include "core/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace tessary::update {

namespace {

// If the initialisation throws, call_once leaves the flag unset, so the next caller tries again.
// Functions here that call into libsodium for a check go through this first.
void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  });
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string describe_byte(unsigned char c) {
  return c >= 0x20 && c < 0x7F ? fmt::format("'{}'", static_cast<char>(c)) : fmt::format("0x{:02x}", c);
}

// Standard alphabet, padding required, unused bits zero. The error text otherwise.
Result<std::string> decode_base64(std::string_view text) {
  using R = Result<std::string>;
  // At most two '=' are taken as padding; a third stays in `body` and is reported as an invalid
  // symbol.
  size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  std::string_view body = text.substr(0, text.size() - pad);
  for (size_t i = 0; i < body.size(); ++i)
    if (b64_value(body[i]) < 0)
      return R::fail(
          fmt::format("Invalid symbol {}, offset {}.", describe_byte(static_cast<unsigned char>(body[i])), i));
  if (text.size() % 4 != 0) return R::fail("Invalid input length.");
  if (body.size() % 4 == 1 || (pad && (body.size() + pad) % 4 != 0)) return R::fail("Invalid padding.");
  std::string out;
  out.reserve(body.size() * 3 / 4);
  // `acc` gathers 6 bits per symbol and gives up a byte whenever 8 or more are waiting; older bits
  // fall off the top harmlessly. For "TWE=" the symbols 19, 22 and 4 make 18 bits: two bytes,
  // "Ma", go out and 2 bits remain.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : body) {
    acc = (acc << 6) | static_cast<std::uint32_t>(b64_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero so that each byte string has just one accepted spelling: "TWE="
  // decodes, but "TWF=" would leave the bits 01 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    size_t last = body.size() - 1;
    return R::fail(
        fmt::format("Invalid last symbol {}, offset {}.", describe_byte(static_cast<unsigned char>(body[last])), last));
  }
  return R(std::move(out));
}

// Whether `s` is UTF-8; the position of the first bad sequence when not.
Result<> check_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a lead byte
    // that UTF-8 does not have.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    if (ok && n > 1) {
      // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F,
      // which gives 2, then 0x82, then 0x20AC.
      std::uint32_t cp = c & (0x7F >> n);
      for (size_t k = 1; k < n && ok; ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        ok = (d & 0xC0) == 0x80;
        cp = (cp << 6) | (d & 0x3F);
      }
      // Smallest code point that needs each length, indexed by `n`. It refuses overlong forms: C0
      // AF decodes to 0x2F, which is below 0x80. Surrogates and values above 0x10FFFF are refused
      // in the same test.
      static const std::uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && cp >= min_cp[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) return util::failure(fmt::format("invalid utf-8 sequence from index {}", i), util::FailureKind::invalid);
    i += n;
  }
  return {};
}

// Accepts LF and CRLF endings. A final newline adds no empty line, but empty lines in between are
// kept, since the readers find their fields by line number. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The exact size is part of the check, so callers can copy from fixed offsets without further
// bounds tests.
std::optional<std::string> decode_line(std::string_view line, size_t size) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

struct StreamVerifier::State {
  crypto_generichash_state hash;
};

Result<std::string> decode_base64_text(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return bytes;
  if (auto utf8 = check_utf8(*bytes); !utf8) return std::move(utf8).failure();
  return bytes;
}

// The first line is a comment and is not looked at. The second decodes to 42 bytes: 2 for the
// algorithm, 8 for the key id and 32 for the key.
Result<MinisignPublicKey> read_public_key(std::string_view file_text) {
  using R = Result<MinisignPublicKey>;
  auto lines = split_lines(file_text);
  if (lines.size() < 2) return R::fail(std::string(kInvalidEncoding));
  auto bin = decode_line(lines[1], 42);
  if (!bin) return R::fail(std::string(kInvalidEncoding));
  if (bin->compare(0, 2, "Ed") != 0) return R::fail(std::string(kUnsupportedAlgorithm));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bin->data() + 2, 8);
  std::memcpy(key.key.data(), bin->data() + 10, 32);
  return R(key);
}

// Needs four lines: an ignored comment, the signature (2 + 8 + 64 = 74 bytes), the trusted comment
// and the 64-byte global signature. It only parses; the trusted comment proves nothing until
// verify_trusted_comment has passed.
Result<MinisignSignature> read_signature(std::string_view file_text) {
  using R = Result<MinisignSignature>;
  constexpr std::string_view kTrusted = "trusted comment: ";
  auto lines = split_lines(file_text);
  if (lines.size() < 4) return R::fail(std::string(kInvalidEncoding));
  auto bin = decode_line(lines[1], 74);
  if (!bin) return R::fail(std::string(kInvalidEncoding));
  if (lines[2].substr(0, kTrusted.size()) != kTrusted) return R::fail(std::string(kInvalidEncoding));
  auto global = decode_line(lines[3], 64);
  if (!global) return R::fail(std::string(kInvalidEncoding));
  MinisignSignature sig;
  std::string_view alg(bin->data(), 2);
  // "ED" signs a hash of the data, "Ed" the data itself; the case of the second letter is the only
  // difference.
  if (alg == "ED") sig.prehashed = true;
  else if (alg == "Ed") sig.prehashed = false;
  else return R::fail(std::string(kUnsupportedAlgorithm));
  std::memcpy(sig.key_id.data(), bin->data() + 2, 8);
  std::memcpy(sig.signature.data(), bin->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return R(std::move(sig));
}

Result<std::shared_ptr<StreamVerifier>> StreamVerifier::open(const MinisignSignature& signature,
                                                             const MinisignPublicKey& key) {
  using R = Result<std::shared_ptr<StreamVerifier>>;
  sodium_once();
  // The key id merely tells which key was used, so a mismatch gets its own error; the proof comes
  // from the signature checks in finish.
  if (signature.key_id != key.key_id) return R::fail(std::string(kUnexpectedKeyId));
  // A signature over the data itself would need all of it in memory at once, which a running hash
  // cannot provide.
  if (!signature.prehashed) return R::fail(std::string(kLegacyNotStreamed));
  std::shared_ptr<StreamVerifier> v(new StreamVerifier());
  v->state_ = std::make_unique<State>();
  v->signature_ = signature;
  v->key_ = key;
  // The digest length must be the same here and in finish, because minisign signs the 64-byte
  // BLAKE2b digest.
  crypto_generichash_init(&v->state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return R(std::move(v));
}

StreamVerifier::~StreamVerifier() = default;

void StreamVerifier::update(const unsigned char* data, std::size_t size) {
  crypto_generichash_update(&state_->hash, data, size);
}

Result<> StreamVerifier::finish() {
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // Finalising uses up the hash state, so neither update nor finish may be called on this object
  // afterwards.
  crypto_generichash_final(&state_->hash, digest, sizeof digest);
  if (crypto_sign_verify_detached(signature_.signature.data(), digest, sizeof digest, key_.key.data()) != 0)
    return util::failure(std::string(kVerificationFailed), util::FailureKind::invalid);
  return verify_trusted_comment(signature_, key_);
}

Result<> verify_trusted_comment(const MinisignSignature& signature, const MinisignPublicKey& key) {
  sodium_once();
  if (signature.key_id != key.key_id) return util::failure(std::string(kUnexpectedKeyId), util::FailureKind::invalid);
  // The global signature covers the 64 signature bytes followed by the comment text. This ties the
  // comment to that one signature: a comment taken from another release's signature fails here.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0)
    return util::failure(std::string(kVerificationFailed), util::FailureKind::invalid);
  return {};
}

}  // namespace tessary::update
