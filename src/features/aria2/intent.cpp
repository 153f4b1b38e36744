#include "features/aria2/intent.hpp"

#include "features/common/form_reader.hpp"

namespace tessary::aria2 {

Aria2IntentRead read_aria2_intent(const json::Value& form) {
  auto read = features::try_read_form<Aria2Intent>(form);
  return Aria2IntentRead{std::move(read.value), std::move(read.error)};
}

}  // namespace tessary::aria2
