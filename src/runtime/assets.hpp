#pragma once
// The front end's files, compiled into the program Brotli-compressed, and the CSP hashes of its
// script files and of each page's inline scripts. The table is generated at build time by
// tools/embed_assets.cpp.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessary::runtime {

struct EmbeddedAsset {
  std::string_view path;                // as the web view asks for it, beginning with "/"
  std::span<const unsigned char> data;  // one Brotli stream
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> sources;
};

extern const std::span<const EmbeddedAsset> EMBEDDED_ASSETS;
// One hash per script file, over the file's bytes; they hold for every page.
extern const std::span<const std::string_view> GLOBAL_SCRIPT_HASHES;
// Per page, one hash per inline script, over the text between its tags.
extern const std::span<const PageScriptHashes> PAGE_SCRIPT_HASHES;
// The script the shell injects into its own pages as a user script (outside the page's policy).
extern const std::string_view INIT_SCRIPT;

struct ServedAsset {
  std::string path;   // the entry that answered
  std::string bytes;  // decompressed
  std::string content_type;
};

// Finds a file: one trailing "/" is removed, an empty path means "/index.html", and the key has
// exactly one leading "/"; a path without an entry is tried as path + ".html", path +
// "/index.html", then "/index.html". Decompresses on every call.
std::optional<ServedAsset> lookup_asset(std::string_view request_path);

// The policy for a served HTML page: the fixed policy with script-src extended by the hashes.
std::string content_security_policy(std::string_view page);

}  // namespace tessary::runtime
