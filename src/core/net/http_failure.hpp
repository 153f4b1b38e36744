#pragma once
// A failed request told in the user's language, naming the server.
#include <string>
#include <string_view>

#include "core/net/http.hpp"

namespace tessary::net {

// "Cannot find the server example.org; check the internet connection", "Cannot connect to
// example.org", "example.org answered with HTTP status 404", ...; another failure to reach the
// server keeps the client's own words after the server's name, and a failure of another kind
// (an address refused before sending, an answer too large) its own text.
std::string describe_http_error(const HttpError& error, std::string_view url);

}  // namespace tessary::net
