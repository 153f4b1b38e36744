#include <gtest/gtest.h>

#include <string>

#include "base/json/value.hpp"
#include "base/util/fs.hpp"
#include "runtime/context.hpp"

namespace tessary {
namespace {

// The back end's version and the front end's package information agree, lock file included.
TEST(AppVersion, OneVersionEverywhere) {
  const std::string ui = std::string(TESSARY_SOURCE_DIR) + "/ui/";
  auto package = util::read_file(ui + "package.json");
  auto lock = util::read_file(ui + "package-lock.json");
  ASSERT_TRUE(package && lock);
  EXPECT_EQ(json::parse(*package).find("version")->as_string(), runtime::kVersion);
  const json::Value locked = json::parse(*lock);
  EXPECT_EQ(locked.find("version")->as_string(), runtime::kVersion);
  EXPECT_EQ(locked.find("packages")->find("")->find("version")->as_string(), runtime::kVersion);
}

}  // namespace
}  // namespace tessary
