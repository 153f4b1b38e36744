#pragma once
// Minisign public keys and signatures, and a verifier fed chunk by chunk: Ed25519 over the
// BLAKE2b-512 hash of the data (prehashed signatures only), then the global signature over the
// signature and its trusted comment.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/update/result.hpp"

namespace tessary::update {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kLegacyNotStreamed =
    "Streamed verification supports only non-legacy (prehashed) signatures";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Decodes Base64 (standard alphabet, canonical padding) and checks that the bytes are UTF-8;
// the decoder's description of the error otherwise.
Result<std::string> decode_base64_text(std::string_view text);

// Reads a public-key file (an untrusted-comment line, then the Base64 key line).
Result<MinisignPublicKey> read_public_key(std::string_view file_text);
// Reads a signature file (untrusted comment, signature line, trusted comment, global signature).
Result<MinisignSignature> read_signature(std::string_view file_text);

// Succeeds when the global signature over the signature and its trusted comment verifies with
// the key, else fails with the verifier's text. It needs none of the signed data, so the trusted
// comment can be trusted before the data is fetched.
Result<> verify_trusted_comment(const MinisignSignature& signature, const MinisignPublicKey& key);

class StreamVerifier {
 public:
  // Fails when the key ids differ or the signature is not prehashed.
  static Result<std::shared_ptr<StreamVerifier>> open(const MinisignSignature& signature, const MinisignPublicKey& key);
  ~StreamVerifier();
  void update(const unsigned char* data, std::size_t size);
  // Succeeds when the data and the trusted comment verify, else fails with the verifier's text.
  Result<> finish();

  struct State;

 private:
  StreamVerifier() = default;
  std::unique_ptr<State> state_;
  MinisignSignature signature_;
  MinisignPublicKey key_;
};

}  // namespace tessary::update
