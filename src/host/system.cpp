/*
 * Converts steady-clock time to milliseconds and keeps the low 32 bits, hence the wrap.
 */
#include "host/system.h"

#include <chrono>

namespace pelkan {

uint32_t GetTickCount() {
  const auto Now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Now).count());
}

}  // namespace pelkan
