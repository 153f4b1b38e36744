#pragma once
// Semantic Versioning 2.0.0 versions and their precedence: major, minor, patch, then pre-release;
// build metadata plays no part in it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/result.hpp"

namespace tessary::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // "1.2.3-rc.1+build.5"
  std::string to_string() const;
};

// Parses a version exactly (no "v", no blanks); the parser's text on failure.
Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`; versions that
// differ only in build metadata are equal.
int compare_versions(const Version& a, const Version& b);

}  // namespace tessary::update
