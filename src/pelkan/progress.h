#pragma once

#include <cstdint>
#include <functional>

namespace pelkan {

/// Reports how far the entry being coded has got. PercentageDone comes in as the share of
/// the entry done (0 to 100); a handler that sets it to -1 cancels the operation.
using TPelkanShowProgressEvent = std::function<void(int32_t& PercentageDone)>;

}  // namespace pelkan
