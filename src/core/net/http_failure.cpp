#include "core/net/http_failure.hpp"

#include <curl/curl.h>

#include "core/i18n/messages.hpp"
#include "core/net/url.hpp"

namespace tessary::net {

namespace {

// The address's host (and port, when it names one); the address itself when it does not parse.
std::string host_of(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::string(url);
  std::string host = *parsed->host;
  if (parsed->port) host += ":" + std::to_string(*parsed->port);
  return host;
}

}  // namespace

std::string describe_http_error(const HttpError& error, std::string_view url) {
  const std::string host = host_of(url);
  using i18n::translate_message;
  if (error.kind == HttpError::Kind::status)
    return translate_message("backend.net.httpStatus", {{"host", host}, {"status", std::to_string(error.status)}});
  if (error.kind == HttpError::Kind::send) {
    switch (static_cast<CURLcode>(error.curl_code)) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return translate_message("backend.net.resolveFailed", {{"host", host}});
      case CURLE_COULDNT_RESOLVE_PROXY:
        return translate_message("backend.net.proxyFailed");
      case CURLE_COULDNT_CONNECT:
        return translate_message("backend.net.connectFailed", {{"host", host}});
      case CURLE_OPERATION_TIMEDOUT:
        return translate_message("backend.net.timedOut", {{"host", host}});
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
        return translate_message("backend.net.tlsFailed", {{"host", host}});
      default:
        break;
    }
  }
  if (error.kind != HttpError::Kind::send) return error.text;  // not a matter of reaching the server
  return translate_message("backend.net.requestFailed", {{"host", host}, {"error", error.text}});
}

}  // namespace tessary::net
