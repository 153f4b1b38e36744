#pragma once

namespace tessary::platform {

// The number of logical processors this process may run on; 0 when it cannot be read.
unsigned logical_processor_count() noexcept;

}  // namespace tessary::platform
