#pragma once
// Progress readings from aria2c's console output: the magnet metadata line, the seeding
// read-out and the download read-out "[#id done/total(pct%) ...]". Stateless, any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tessary::aria2 {

struct Aria2Reading {
  std::optional<double> percent;
  std::string detail;
  friend bool operator==(const Aria2Reading&, const Aria2Reading&) = default;
};

std::optional<Aria2Reading> parse_aria2_progress(std::string_view line);

}  // namespace tessary::aria2
