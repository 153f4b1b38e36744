#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/acl.hpp"
#include "runtime/assets.hpp"
#include "runtime/context.hpp"

namespace tessary::runtime {
namespace {

TEST(Assets, LookupFallsBackToThePage) {
  auto page = lookup_asset("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("<html"), std::string::npos);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  for (const char* path : {"/", "", "/tasks", "/settings/general", "/nope.js"}) {
    auto a = lookup_asset(path);
    ASSERT_TRUE(a) << path;
    EXPECT_EQ(a->path, "/index.html") << path;
    EXPECT_EQ(a->bytes, page->bytes);
  }
  for (const auto& asset : EMBEDDED_ASSETS) {
    auto a = lookup_asset(asset.path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, asset.path);
    EXPECT_FALSE(a->bytes.empty());
  }
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  b64.resize(static_cast<size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len))));
  return "'sha256-" + b64 + "'";
}

TEST(Assets, TrailingSlashAndLeadingSlashes) {
  for (const auto& asset : EMBEDDED_ASSETS) {
    if (asset.path == "/index.html") continue;
    std::string key(asset.path);
    for (const std::string& path : {key + "/", "/" + key, key + "?v=1", key + "/#top"}) {
      auto a = lookup_asset(path);
      ASSERT_TRUE(a) << path;
      EXPECT_EQ(a->path, key) << path;
    }
    // Only one slash is removed.
    EXPECT_EQ(lookup_asset(key + "//")->path, "/index.html");
  }
}

TEST(Assets, PolicyAddsSelfTheScriptFilesAndTheInlineScripts) {
  std::string csp = content_security_policy("/index.html");
  EXPECT_EQ(csp.rfind(std::string(kContentSecurityPolicy) + "; script-src 'self' ", 0), 0u) << csp;
  // One hash per script file, over the file's bytes as served.
  std::vector<std::string> expected;
  for (const auto& asset : EMBEDDED_ASSETS)
    if (asset.path.ends_with(".js")) expected.push_back(sha256_source(lookup_asset(asset.path)->bytes));
  ASSERT_EQ(GLOBAL_SCRIPT_HASHES.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(GLOBAL_SCRIPT_HASHES[i], expected[i]);
    EXPECT_EQ(GLOBAL_SCRIPT_HASHES[i].size(), 53u);
    EXPECT_NE(csp.find(expected[i]), std::string::npos);
  }
  // The shell's own injected script is no page script: its hash is not in the policy.
  EXPECT_EQ(csp.find(sha256_source(std::string(INIT_SCRIPT))), std::string::npos);
  // The built front end: 'self', its one script file and the page's one inline script.
  if (lookup_asset("/index.html")->bytes.find("type=\"module\"") != std::string::npos) {
    const std::string sources = csp.substr(csp.find("script-src ") + 11);
    EXPECT_EQ(std::count(sources.begin(), sources.end(), ' '), 2) << sources;
    EXPECT_EQ(expected.size(), 1u);
  }
  for (const auto& p : PAGE_SCRIPT_HASHES)
    for (auto h : p.sources) {
      EXPECT_EQ(h.size(), 53u);
      EXPECT_EQ(h.rfind("'sha256-", 0), 0u);
      EXPECT_NE(content_security_policy(p.page).find(h), std::string::npos);
    }
  EXPECT_EQ(kContentSecurityPolicy.size(), 120u);
}

TEST(Acl, ExactlyTheListedKeys) {
  EXPECT_EQ(allowed_command_keys().size(), 101u);
  for (const char* key : {"plugin:window|minimize", "plugin:window|destroy", "plugin:window|set_theme",
                          "plugin:event|listen", "plugin:opener|open_path", "plugin:dialog|save"})
    EXPECT_TRUE(command_allowed(key)) << key;
  for (const char* key : {"plugin:window|close", "plugin:window|maximize", "plugin:window|set_title",
                          "plugin:updater|check", "plugin:updater|download_and_install", "plugin:shell|execute",
                          "plugin:window|minimize ", "Plugin:window|minimize"})
    EXPECT_FALSE(command_allowed(key)) << key;
  EXPECT_TRUE(opener_url_in_scope("https://example.com"));
  EXPECT_TRUE(opener_url_in_scope("mailto:a@b"));
  EXPECT_FALSE(opener_url_in_scope("file:///etc/passwd"));
  EXPECT_FALSE(opener_url_in_scope("ftp://x"));
  EXPECT_FALSE(opener_url_in_scope("javascript:alert(1)"));
}

}  // namespace
}  // namespace tessary::runtime
