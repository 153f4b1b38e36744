#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/util/fs.hpp"
#include "platform/graphics.hpp"

namespace tessary::platform {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the scope, putting back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Graphics, SoftwareGlOnlyWhenNoRenderNodeOpensOrMesaIsToldSo) {
  struct Case {
    std::string what;
    std::vector<std::string> files;    // under the dri folder, openable
    std::vector<std::string> folders;  // under the dri folder: a node that cannot be opened
    const char* software;              // LIBGL_ALWAYS_SOFTWARE
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no dri folder entries", {}, {}, nullptr, true},
      {"a render node", {"renderD128"}, {}, nullptr, false},
      {"a display node only", {"card0"}, {}, nullptr, true},
      {"a render node that cannot be opened", {"card0"}, {"renderD128"}, nullptr, true},
      {"one of two render nodes opens", {"renderD129"}, {"renderD128"}, nullptr, false},
      {"Mesa told to render in software", {"renderD128"}, {}, "1", true},
      {"Mesa told not to", {"renderD128"}, {}, "0", false},
      {"an empty setting", {"renderD128"}, {}, "", false},
  };
  for (const auto& c : cases) {
    auto dri = util::make_private_temp_dir();
    ASSERT_TRUE(dri);
    for (const auto& f : c.files) std::ofstream(*dri / f).put('\0');
    for (const auto& f : c.folders) fs::create_directory(*dri / f);
    ScopedEnv env("LIBGL_ALWAYS_SOFTWARE", c.software);
    EXPECT_EQ(software_gl_only(*dri), c.expected) << c.what;
    util::remove_path_quietly(*dri);
  }
  ScopedEnv env("LIBGL_ALWAYS_SOFTWARE", nullptr);
  EXPECT_TRUE(software_gl_only("/nonexistent/dri"));
}

}  // namespace
}  // namespace tessary::platform
