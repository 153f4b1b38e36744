#pragma once
#include "core/util/result.hpp"

namespace tessary::update {
using util::Result;
}  // namespace tessary::update
