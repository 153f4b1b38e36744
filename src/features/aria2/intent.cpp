#include "features/aria2/intent.hpp"

#include "features/common/form_reader.hpp"

namespace tessary::aria2 {

util::Result<Aria2Intent> read_aria2_intent(const json::Value& form) {
  return features::try_read_form<Aria2Intent>(form);
}

}  // namespace tessary::aria2
