#pragma once

#include <cstdint>
#include <thread>

namespace pelkan {

// Milliseconds of a monotonic clock; the count wraps around at 2^32.
uint32_t GetTickCount();

// Gives up the rest of the time slice, as a zero-length sleep does.
inline void SleepZero() { std::this_thread::yield(); }

}  // namespace pelkan
