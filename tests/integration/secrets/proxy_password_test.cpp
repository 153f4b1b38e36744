// The settings proxy in the update check's failure text: its credentials are masked however the
// proxy is written (without a scheme, without a port, a password holding "#", "?" or "/"), and a
// proxy without credentials stays readable.
#include <gtest/gtest.h>

#include <string>

#include "../support/headless.hpp"
#include "base/json/value.hpp"

namespace tessary::testing {
namespace {

TEST(SettingsProxy, TheUpdateCheckFailureMasksItsCredentials) {
  Headless h(HeadlessOptions{.env = {{"TESSARY_UPDATE_BASE", "http://127.0.0.1:9"}, {"LANGUAGE", "en"}}});
  auto set_proxy = [&](const std::string& proxy) {
    Reply current = h.invoke("app_settings");
    ASSERT_TRUE(current.ok) << current.raw;
    json::Value settings = current.value;
    for (auto& member : settings.as_object())
      if (member.key == "proxy") member.value = json::Value(proxy);
    Reply saved = h.invoke("save_app_settings", json::object({{"settings", settings}}));
    ASSERT_TRUE(saved.ok) << saved.raw;
  };
  for (const std::string proxy :
       {"upu:S3cr1@127.0.0.1", "upu:S3cr2#x@127.0.0.1", "upu:S3cr3/x@proxy.example", "upu:S3cr4@127.0.0.1:3128",
        "socks9://upu:S3cr5#x@127.0.0.1:1080", "socks9://upu:S3cr6?@proxy.example"}) {
    set_proxy(proxy);
    for (const char* cmd : {"check_for_update", "install_update"}) {
      Reply r = h.invoke(cmd);
      EXPECT_FALSE(r.ok) << cmd << " with " << proxy;
      EXPECT_EQ(r.raw.find("S3cr"), std::string::npos) << cmd << " with " << proxy << ": " << r.raw;
    }
  }
  set_proxy("socks9://proxy.example:1080");
  EXPECT_NE(h.invoke("check_for_update").error().find("socks9://proxy.example:1080"), std::string::npos);
}

}  // namespace
}  // namespace tessary::testing
