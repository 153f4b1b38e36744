#pragma once

// The part of the WHATWG URL Standard that redaction needs: the basic URL parser for absolute
// URLs (no base URL, no state override), the URL serializer, the username and password setters,
// and the application/x-www-form-urlencoded parser and serializer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::net {

struct Url {
  std::string scheme;
  std::string username;             // percent-encoded
  std::string password;             // percent-encoded
  std::optional<std::string> host;  // serialized host; empty for an empty host
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;  // used when has_opaque_path
  std::vector<std::string> path;
  std::optional<std::string> query;     // percent-encoded, without "?"
  std::optional<std::string> fragment;  // percent-encoded, without "#"

  bool is_special() const;
  // True when the URL's host is null or empty or its scheme is "file".
  bool cannot_have_credentials() const;
  // The URL serializer (the "href").
  std::string serialize() const;
};

// Parses input as an absolute URL; nullopt on failure.
std::optional<Url> parse_url(std::string_view input);

// The setters of the URL API; false when the URL cannot carry credentials (nothing changes).
bool set_url_username(Url& url, std::string_view username);
bool set_url_password(Url& url, std::string_view password);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "+" as blank, percent-decoding, lossy UTF-8.
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

}  // namespace tessary::net
