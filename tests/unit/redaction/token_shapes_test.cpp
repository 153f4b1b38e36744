// Tokens of the well-known kinds are masked by their shape wherever they stand; look-alikes in
// ordinary text are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/redaction/redaction.hpp"
#include "core/redaction/token_shapes.hpp"

namespace {

using namespace tessary::redaction;

std::string repeat(std::string_view piece, std::size_t length) {
  std::string out;
  while (out.size() < length) out += piece;
  out.resize(length);
  return out;
}

struct Case {
  const char* kind;
  std::string token;  // what must not survive
  std::string line;   // where it stands
};

TEST(TokenShapes, MaskedWhereverTheyStand) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV";
  const std::string pem_body = "MIIEowIBAAKCAQEA" + repeat("q8Zr", 60);
  const std::vector<Case> cases = {
      {"GitHub", "ghp_" + repeat("aB3d", 36), "remote: https://github.com token ghp_" + repeat("aB3d", 36) + " ok"},
      {"GitHub fine-grained", repeat("Xy9_", 82), "--header=X-Custom: github_pat_" + repeat("Xy9_", 82)},
      {"GitLab", repeat("zQ8-", 20), "PRIVATE-TOKEN glpat-" + repeat("zQ8-", 20)},
      {"Slack", "1234567890-abcdefABCDEF", "curl -d token=xoxb-1234567890-abcdefABCDEF"},
      {"Slack webhook", "T0000/B0000/XXXXXXXXXXXXXXXXXXXX",
       "posting to https://hooks.slack.com/services/T0000/B0000/XXXXXXXXXXXXXXXXXXXX"},
      {"AWS", "AKIAIOSFODNN7EXAMPLE", "[aws] using AKIAIOSFODNN7EXAMPLE for s3"},
      {"Google API key", repeat("Gq7_", 35),
       "https://www.googleapis.com/youtube/v3/videos?id=x&api=AIza" + repeat("Gq7_", 35)},
      {"Google OAuth", repeat("a0-_", 60), "X-Goog: ya29." + repeat("a0-_", 60)},
      {"Stripe", repeat("4eC3", 24), "charge with sk_live_" + repeat("4eC3", 24)},
      {"npm", repeat("Np7x", 36), "//registry.npmjs.org/:_auth npm_" + repeat("Np7x", 36)},
      {"OpenAI", repeat("T3Bl", 48), "OPENAI sk-proj-" + repeat("T3Bl", 48)},
      {"JWT", jwt.substr(3), "GET /v?x=1 with " + jwt},
      {"Telegram", "AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "bot 110201543:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"},
      {"private key", pem_body,
       "-----BEGIN RSA PRIVATE KEY-----\n" + pem_body + "\n-----END RSA PRIVATE KEY-----\ntail"},
      {"private key cut off", pem_body, "key: -----BEGIN OPENSSH PRIVATE KEY-----" + pem_body},
  };
  for (const auto& c : cases) {
    const std::string masked = redact_text(c.line);
    EXPECT_EQ(masked.find(c.token), std::string::npos) << c.kind << ": " << masked;
    EXPECT_NE(masked.find("***"), std::string::npos) << c.kind;
    EXPECT_EQ(redact_text(masked), masked) << c.kind << " twice";
  }
  // The kind stays readable; the text around it too.
  EXPECT_EQ(mask_token_shapes("a ghp_" + repeat("aB3d", 36) + " b"), "a ghp_*** b");
  EXPECT_EQ(mask_token_shapes("-----BEGIN EC PRIVATE KEY-----\n" + pem_body + "\n-----END EC PRIVATE KEY-----"),
            "-----BEGIN EC PRIVATE KEY-----***-----END EC PRIVATE KEY-----");
}

TEST(TokenShapes, LookAlikesStay) {
  for (const std::string& line : std::vector<std::string>{
           std::string("ghp_short and gho_ alone"),
           "task-" + repeat("abcdef", 40),  // "sk-" inside a word
           std::string("AKIA1234 is too short; XAKIAIOSFODNN7EXAMPLE is inside a word"),
           std::string("eyJ without dots: eyJhbGciOiJIUzI1NiJ9eyJzdWIiOiIx"),
           std::string("ETA 12:34:56 frame=  240 fps= 60 [#2089b0 CN:1]"),
           std::string("-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8A\n-----END PUBLIC KEY-----"),
           std::string("SKU12345 npm_install hf_ok"),
           std::string("[youtube] dQw4w9WgXcQ: Downloading 1 format(s): 137+140"),
       })
    EXPECT_EQ(mask_token_shapes(line), line);
}

TEST(TokenShapes, EveryRowMasksAMadeUpTokenOfItsShape) {
  for (const auto& shape : token_shapes()) {
    std::string head(shape.min_head, '7');
    std::string body;
    const char* chars = shape.body == TokenChars::digits ? "7" : shape.body == TokenChars::upper_alnum ? "Q7" : "q7Z";
    while (body.size() < shape.min_body) body += chars;
    body.resize(shape.min_body);
    for (std::size_t dot = 0; dot < shape.min_dots; ++dot) body[2 + dot * 3] = '.';
    const std::string token = head + std::string(shape.prefix) + body;
    EXPECT_EQ(mask_token_shapes("x " + token + " y"), "x " + head + std::string(shape.prefix) + "*** y") << shape.kind;
  }
}

}  // namespace
