#include "features/network/intent.hpp"

#include <fmt/format.h>

#include "features/common/form_reader.hpp"

namespace tessary::network {

NetworkIntentRead read_network_intent(const json::Value& form) {
  auto read = features::try_read_form<NetworkIntent>(form);
  return NetworkIntentRead{std::move(read.value), std::move(read.error)};
}

}  // namespace tessary::network
