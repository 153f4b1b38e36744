/*
 * Hides credentials that are recognisable by their form, replacing only the secret body with the
 * mask and keeping the prefix that shows their kind. A constant table gives each form its prefix,
 * allowed body characters and length bounds, and an index built from it on first use lists the
 * rows that can begin at a given byte. The scan moves left to right, takes candidate rows from the
 * index at word starts, and has a matcher return the range of bytes to hide. Private key blocks
 * are not in the table; they are found by their "-----BEGIN " line. After the index is built, it
 * is only read.
 */
#include "core/redaction/token_shapes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/util/text.hpp"
#include "core/redaction/redaction.hpp"

namespace tessary::redaction {
namespace {

using C = TokenChars;

// Without a head: {kind, prefix, body characters, shortest and longest body}. Bodies without a
// fixed length run up to kLong characters.
constexpr std::size_t kLong = 8192;

// Head, dot count and letter case stay at TokenShape's defaults. Passing the same bound twice
// fixes the length, as the AWS rows do with 16, 16.
constexpr TokenShape plain(std::string_view kind, std::string_view prefix, C body, std::size_t min_body,
                           std::size_t max_body = kLong) {
  return TokenShape{.kind = kind, .prefix = prefix, .body = body, .min_body = min_body, .max_body = max_body};
}

// An address whose path after the prefix is the credential; the host's case does not matter.
constexpr TokenShape hook(std::string_view kind, std::string_view prefix) {
  // C::url_path includes "/", so the segments after the prefix form one body and get one mask: in
  // "discord.com/api/webhooks/123456/abcdefghij" the body is 17 bytes, enough for the minimum of
  // 16. A "?" ends the body, so a query after it is left alone here.
  return TokenShape{
      .kind = kind, .prefix = prefix, .body = C::url_path, .min_body = 16, .max_body = kLong, .ignore_case = true};
}

// Order matters when two rows could match at the same position: the index keeps table order and
// the first match wins. A row without a head needs a prefix that starts with a letter, digit or
// "_", because the scan tries such rows only at the start of a word. Keep min_body above zero,
// since an empty body is read as no match.
constexpr std::array kShapes = {
    plain("GitHub token", "ghp_", C::word, 30),
    plain("GitHub OAuth token", "gho_", C::word, 30),
    plain("GitHub user-to-server token", "ghu_", C::word, 30),
    plain("GitHub server-to-server token", "ghs_", C::word, 30),
    plain("GitHub refresh token", "ghr_", C::word, 30),
    plain("GitHub fine-grained token", "github_pat_", C::word, 22),
    plain("GitLab personal token", "glpat-", C::word_dash, 20),
    plain("GitLab deploy token", "gldt-", C::word_dash, 20),
    plain("GitLab runner token", "glrt-", C::word_dash, 20),
    plain("GitLab pipeline trigger token", "glptt-", C::word_dash, 20),
    plain("GitLab feed token", "glft-", C::word_dash, 20),
    plain("GitLab CI job token", "glcbt-", C::word_dash, 20),
    plain("Slack bot token", "xoxb-", C::word_dash, 10),
    plain("Slack user token", "xoxp-", C::word_dash, 10),
    plain("Slack workspace token", "xoxa-", C::word_dash, 10),
    plain("Slack token", "xoxo-", C::word_dash, 10),
    plain("Slack refresh token", "xoxr-", C::word_dash, 10),
    plain("Slack session token", "xoxs-", C::word_dash, 10),
    plain("Slack configuration token", "xoxe-", C::word_dash, 10),
    plain("Slack app token", "xapp-", C::word_dash, 10),
    hook("Slack webhook", "hooks.slack.com/services/"),
    hook("Slack workflow webhook", "hooks.slack.com/workflows/"),
    hook("Discord webhook", "discord.com/api/webhooks/"),
    hook("Discord webhook", "discordapp.com/api/webhooks/"),
    plain("AWS access key", "AKIA", C::upper_alnum, 16, 16),
    plain("AWS temporary access key", "ASIA", C::upper_alnum, 16, 16),
    plain("AWS group id", "AGPA", C::upper_alnum, 16, 16),
    plain("AWS user id", "AIDA", C::upper_alnum, 16, 16),
    plain("AWS role id", "AROA", C::upper_alnum, 16, 16),
    plain("AWS instance profile id", "AIPA", C::upper_alnum, 16, 16),
    plain("AWS managed policy id", "ANPA", C::upper_alnum, 16, 16),
    plain("AWS managed policy version id", "ANVA", C::upper_alnum, 16, 16),
    plain("AWS bearer token", "ABIA", C::upper_alnum, 16, 16),
    plain("AWS context key", "ACCA", C::upper_alnum, 16, 16),
    plain("Google API key", "AIza", C::word_dash, 30, 64),
    plain("Google OAuth access token", "ya29.", C::word_dash_dot, 20),
    plain("Google OAuth client secret", "GOCSPX-", C::word_dash, 20),
    plain("Stripe secret key", "sk_live_", C::alnum, 16),
    plain("Stripe test key", "sk_test_", C::alnum, 16),
    plain("Stripe restricted key", "rk_live_", C::alnum, 16),
    plain("Stripe restricted test key", "rk_test_", C::alnum, 16),
    plain("Stripe webhook secret", "whsec_", C::alnum, 16),
    plain("npm token", "npm_", C::word, 30, 64),
    plain("OpenAI or Anthropic key", "sk-", C::word_dash, 32),
    plain("Hugging Face token", "hf_", C::alnum, 30, 64),
    plain("SendGrid key", "SG.", C::word_dash_dot, 40),
    plain("Shopify access token", "shpat_", C::alnum, 32, 64),
    plain("Shopify custom app token", "shpca_", C::alnum, 32, 64),
    plain("Shopify private app password", "shppa_", C::alnum, 32, 64),
    plain("Shopify shared secret", "shpss_", C::alnum, 32, 64),
    plain("Linear key", "lin_api_", C::word, 32, 128),
    plain("1Password service account token", "ops_ey", C::base64, 100),
    plain("PyPI token", "pypi-AgEIcHlwaS5vcmc", C::word_dash, 40),
    plain("Docker Hub token", "dckr_pat_", C::word_dash, 20),
    plain("DigitalOcean token", "dop_v1_", C::alnum, 64, 64),
    plain("Atlassian API token", "ATATT3", C::word_dash_dot, 100),
    plain("Twilio key", "SK", C::alnum, 32, 32),
    // header.payload.signature, each part base64url; the header always starts with {"
    TokenShape{.kind = "JSON Web Token",
               .prefix = "eyJ",
               .body = C::word_dash_dot,
               .min_body = 20,
               .max_body = kLong,
               .min_dots = 2},
    // <bot id>:<secret>, as in https://api.telegram.org/bot<bot id>:<secret>/sendMessage
    TokenShape{.kind = "Telegram bot token",
               .head = C::digits,
               .min_head = 6,
               .max_head = 12,
               .prefix = ":",
               .body = C::word_dash,
               .min_body = 30,
               .max_body = 64},
};

// For each byte, one bit per TokenChars value it belongs to.
constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> out{};
  // The eight classes set below fill the eight bits of the element type, so the TokenChars values
  // used here must stay below 8. The cast would silently drop a higher bit; a ninth class needs a
  // wider type.
  auto bit = [](C chars) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(chars)); };
  for (int c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9', upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    const bool alnum = digit || upper || lower;
    // Classes overlap, so one byte may set several bits: "_" belongs to word, word_dash,
    // word_dash_dot and url_path. Bytes from 0x80 up keep 0, so a non-ASCII character ends any
    // body or word.
    std::uint8_t v = 0;
    if (digit) v |= bit(C::digits);
    if (digit || upper) v |= bit(C::upper_alnum);
    if (alnum) v |= bit(C::alnum);
    if (alnum || c == '_') v |= bit(C::word);
    if (alnum || c == '_' || c == '-') v |= bit(C::word_dash);
    if (alnum || c == '_' || c == '-' || c == '.') v |= bit(C::word_dash_dot);
    if (alnum || c == '+' || c == '/' || c == '=') v |= bit(C::base64);
    if (alnum || c == '_' || c == '-' || c == '/') v |= bit(C::url_path);
    out[static_cast<std::size_t>(c)] = v;
  }
  return out;
}();

// The cast to unsigned char matters where char is signed: a byte such as 0xC3 would otherwise
// become a negative index.
bool in_class(TokenChars chars, char c) {
  return (kClasses[static_cast<unsigned char>(c)] >> static_cast<unsigned>(chars)) & 1u;
}

// The rows that may begin at a byte, by that byte.
using Index = std::array<std::vector<const TokenShape*>, 256>;

// Built once, on the first call; initialisation of a local static is thread-safe. The stored
// pointers stay valid because kShapes has static storage.
const Index& shape_index() {
  static const Index index = [] {
    Index out;
    for (const auto& shape : kShapes) {
      // A row with a head can begin with any character of the head's class, so it is listed under
      // each of them (for digits, "0" to "9") and not under its prefix.
      if (shape.min_head > 0) {
        for (int c = 0; c < 256; ++c)
          if (in_class(shape.head, static_cast<char>(c))) out[c].push_back(&shape);
        continue;
      }
      const char first = shape.prefix.front();
      out[static_cast<unsigned char>(first)].push_back(&shape);
      // The lookup uses the exact byte, so a row that ignores case must be listed under both cases
      // of its first letter, or "Discord.com/..." would never reach the matcher. Skipping `first`
      // avoids a duplicate entry.
      if (shape.ignore_case) {
        const char lower = util::ascii_lower(first);
        const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
        for (const char c : {lower, upper})
          if (c != first) out[static_cast<unsigned char>(c)].push_back(&shape);
      }
    }
    return out;
  }();
  return index;
}

// The body of `shape` when one begins at `pos`: [begin, end); begin == end when none does.
std::pair<std::size_t, std::size_t> match_at(std::string_view t, std::size_t pos, const TokenShape& shape) {
  constexpr std::pair<std::size_t, std::size_t> none{0, 0};
  // A token must not start in the middle of a longer run. Without a head, a preceding letter,
  // digit or "_" rules it out, which also covers a scan resuming inside a word just after a masked
  // body. With a head of digits only a preceding digit does, so "bot123456:" can still match at
  // "1".
  if (pos > 0 && in_class(shape.min_head > 0 ? shape.head : C::word, t[pos - 1])) return none;
  std::size_t i = pos;
  // Reads at most one character beyond max_head, so a run of 13 digits is refused for its length
  // and not matched on its first 12.
  if (shape.min_head > 0) {
    while (i < t.size() && i - pos <= shape.max_head && in_class(shape.head, t[i])) ++i;
    if (i - pos < shape.min_head || i - pos > shape.max_head) return none;
  }
  if (t.size() - i < shape.prefix.size()) return none;
  const std::string_view prefix = t.substr(i, shape.prefix.size());
  if (shape.ignore_case ? !util::iequals(prefix, shape.prefix) : prefix != shape.prefix) return none;
  const std::size_t begin = i + shape.prefix.size();
  // The loop may take one character more than max_body so that an overlong run is refused and not
  // cut: "AKIA" followed by 17 capitals gives length 17, above 16, and does not match.
  std::size_t end = begin;
  while (end < t.size() && end - begin <= shape.max_body && in_class(shape.body, t[end])) ++end;
  const std::size_t length = end - begin;
  if (length < shape.min_body || length > shape.max_body) return none;
  if (shape.min_dots > 0 &&
      static_cast<std::size_t>(std::count(t.begin() + begin, t.begin() + end, '.')) < shape.min_dots)
    return none;
  // Head and prefix lie outside the returned range, so they stay readable in the output, as in
  // "ghp_***".
  return {begin, end};
}

constexpr std::string_view kBlockBegin = "-----BEGIN ";
constexpr std::string_view kBlockEnd = "-----END";

// The key material of the private key block whose "-----BEGIN " stands at `pos`: from after its
// header to its "-----END" (or the end of the text); begin == end when this is no private key.
std::pair<std::size_t, std::size_t> private_key_at(std::string_view t, std::size_t pos) {
  const std::size_t label = pos + kBlockBegin.size();
  const std::size_t close = t.find("-----", label);
  // The closing dashes must come within 64 bytes of the label's start, which keeps a stray
  // "-----BEGIN " from pairing with dashes far away. "RSA PRIVATE KEY" takes 15.
  if (close == std::string_view::npos || close - label > 64) return {0, 0};
  if (t.substr(label, close - label).find("PRIVATE KEY") == std::string_view::npos) return {0, 0};
  const std::size_t begin = close + 5;
  const std::size_t end = t.find(kBlockEnd, begin);
  // A block without an end line, as in truncated output, is hidden up to the end of the text. The
  // line breaks around the key material fall inside the range too, so header, mask and end line
  // come out joined.
  return {begin, end == std::string_view::npos ? t.size() : end};
}

}  // namespace

// The span refers to the static table, so it stays valid for the whole run.
std::span<const TokenShape> token_shapes() { return kShapes; }

// Returns false and leaves `out` untouched when nothing matched. The result is assembled in
// `masked` and moved to `out` only after the last read of `text`, so `text` may be a view of `out`
// itself.
bool mask_token_shapes_into(std::string_view text, std::string& out) {
  const Index& index = shape_index();
  std::string masked;
  std::size_t copied = 0;
  const std::size_t n = text.size();
  // The body of a token that begins at `pos`; only the rows with a head when `heads_only`.
  auto token_at = [&](std::size_t pos, bool heads_only) {
    for (const TokenShape* shape : index[static_cast<unsigned char>(text[pos])]) {
      if (heads_only && shape->min_head == 0) continue;
      if (const auto body = match_at(text, pos, *shape); body.first != body.second) return body;
    }
    return std::pair<std::size_t, std::size_t>{0, 0};
  };
  std::size_t i = 0;
  while (i < n) {
    std::pair<std::size_t, std::size_t> body{0, 0};
    if (!in_class(C::word, text[i])) {
      // "-" is not a word character, so key blocks have to be looked for here, among the bytes
      // between words.
      if (text[i] == '-' && text.substr(i, kBlockBegin.size()) == kBlockBegin) body = private_key_at(text, i);
      if (body.first == body.second) {
        ++i;
        continue;
      }
    } else {
      // A word: a token may begin where it begins, or (a head of digits) where digits follow a
      // letter inside it ("bot123:...").
      body = token_at(i, false);
      // Inside the word, only a digit after a non-digit is tried, and only for rows with a head.
      // In "bot123456:" plus 30 or more body characters, the try at "b" fails, the one at "1"
      // reads a six-digit head, and the result is "bot123456:***".
      std::size_t j = i + 1;
      for (; body.first == body.second && j < n && in_class(C::word, text[j]); ++j)
        if (in_class(C::digits, text[j]) && !in_class(C::digits, text[j - 1])) body = token_at(j, true);
      if (body.first == body.second) {
        // `j` now stands just past the word, so the rest of it is not tried again as a fresh
        // start.
        i = j;
        continue;
      }
    }
    masked.append(text.substr(copied, body.first - copied));
    masked.append(mask);
    // Continuing after the body keeps matches from overlapping and leaves `copied` at the first
    // byte not yet written out.
    copied = i = body.second;
  }
  // A match ends after at least a prefix and one body byte, so `copied` is still 0 only when
  // nothing was masked.
  if (copied == 0) return false;
  masked.append(text.substr(copied));
  out = std::move(masked);
  return true;
}

std::string mask_token_shapes(std::string_view text) {
  std::string out;
  return mask_token_shapes_into(text, out) ? out : std::string(text);
}

}  // namespace tessary::redaction
