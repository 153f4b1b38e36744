#include "features/network/intent.hpp"

#include <fmt/format.h>

#include "features/common/form_reader.hpp"

namespace tessary::network {

util::Result<NetworkIntent> read_network_intent(const json::Value& form) {
  return features::try_read_form<NetworkIntent>(form);
}

}  // namespace tessary::network
