#include "features/music/results.hpp"

namespace tessary::music {

std::optional<MusicdlAdapterOutput> read_adapter_output(std::string_view line) {
  try {
    return json::read_text<MusicdlAdapterOutput>(line);
  } catch (const json::ReadError&) {
    return std::nullopt;
  } catch (const json::ParseError&) {
    return std::nullopt;
  }
}

}  // namespace tessary::music
