#pragma once
// The task intent as the aria2 commands read and store it.
#include "core/task/model.hpp"

namespace tessary::aria2 {

using TaskIntent = task::TaskIntent;

}  // namespace tessary::aria2
