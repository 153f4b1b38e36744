#pragma once

// Credentials that give themselves away by their shape (a service's token prefix, a JWT, a private
// key block), wherever they stand: in an address, a header, an argument or a line a tool printed.
// The shapes are data, one row each, in token_shapes.cpp.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tessary::redaction {

// The characters a part of a token is made of.
enum class TokenChars {
  digits,         // 0-9
  upper_alnum,    // A-Z 0-9
  alnum,          // A-Z a-z 0-9
  word,           // A-Z a-z 0-9 _
  word_dash,      // A-Z a-z 0-9 _ -
  word_dash_dot,  // A-Z a-z 0-9 _ - .
  base64,         // A-Z a-z 0-9 + / =
  url_path,       // A-Z a-z 0-9 _ - /
};

// One shape: an optional head (a run of `head` characters, as the bot id of a Telegram token),
// then the literal `prefix`, then a body of `body` characters whose length lies in
// [min_body, max_body]. The body is masked; the head and the prefix stay to say what was there.
// Neither the head's (or, without a head, the prefix's) first character may follow a word
// character, nor may the body be followed by one of its own characters beyond max_body.
struct TokenShape {
  std::string_view kind;
  TokenChars head = TokenChars::digits;
  std::size_t min_head = 0;  // 0: no head
  std::size_t max_head = 0;
  std::string_view prefix;
  TokenChars body = TokenChars::alnum;
  std::size_t min_body = 0;
  std::size_t max_body = 0;
  std::size_t min_dots = 0;  // dots the body must hold (a JWT's three parts)
  bool ignore_case = false;  // the prefix matches whatever the case of its ASCII letters
};

std::span<const TokenShape> token_shapes();

// The body of every token of a known shape, and the key material of every private key block
// ("-----BEGIN ... PRIVATE KEY-----" up to its "-----END" line or the end of the text), replaced
// by "***". Text without any of them comes back unchanged.
std::string mask_token_shapes(std::string_view text);

// The same into `out`; false (and `out` untouched) when the text holds none of them.
bool mask_token_shapes_into(std::string_view text, std::string& out);

}  // namespace tessary::redaction
