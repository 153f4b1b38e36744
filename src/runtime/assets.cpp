#include "runtime/assets.hpp"

#include <brotli/decode.h>

#include "runtime/context.hpp"

namespace tessary::runtime {

namespace {

const EmbeddedAsset* find(std::string_view path) {
  for (const auto& a : EMBEDDED_ASSETS)
    if (a.path == path) return &a;
  return nullptr;
}

std::string decompress(std::span<const unsigned char> data) {
  std::string out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t avail_in = data.size();
  const uint8_t* next_in = data.data();
  BrotliDecoderResult r;
  do {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  return out;
}

std::string content_type(std::string_view path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".avif")) return "image/avif";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace

std::optional<ServedAsset> lookup_asset(std::string_view request_path) {
  std::string_view p = request_path.substr(0, request_path.find_first_of("?#"));
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  std::string path = "/" + std::string(p.empty() ? "index.html" : p);
  const EmbeddedAsset* a = find(path);
  if (!a) a = find(path + ".html");
  if (!a) a = find(path + "/index.html");
  if (!a) a = find("/index.html");
  if (!a) return std::nullopt;
  return ServedAsset{std::string(a->path), decompress(a->data), content_type(a->path)};
}

std::string content_security_policy(std::string_view page) {
  std::string csp(kContentSecurityPolicy);
  csp += "; script-src 'self'";
  for (auto h : GLOBAL_SCRIPT_HASHES) {
    csp += ' ';
    csp += h;
  }
  for (const auto& p : PAGE_SCRIPT_HASHES)
    if (p.page == page)
      for (auto h : p.sources) {
        csp += ' ';
        csp += h;
      }
  return csp;
}

}  // namespace tessary::runtime
