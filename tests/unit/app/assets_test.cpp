#include <gtest/gtest.h>

#include "shell/core/acl.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/context.hpp"

namespace tessary::shell {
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

TEST(Assets, PolicyAddsSelfAndTheHashes) {
  std::string csp = content_security_policy("/index.html");
  EXPECT_EQ(csp.rfind(std::string(kContentSecurityPolicy) + "; script-src 'self' ", 0), 0u) << csp;
  ASSERT_EQ(GLOBAL_SCRIPT_HASHES.size(), 1u);
  EXPECT_EQ(GLOBAL_SCRIPT_HASHES[0].size(), 53u);
  EXPECT_NE(csp.find(GLOBAL_SCRIPT_HASHES[0]), std::string::npos);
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
}  // namespace tessary::shell
