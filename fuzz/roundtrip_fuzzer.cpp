/*
 * Passes each libFuzzer input to pelkan::fuzz::RoundTrip and always returns 0.
 */
#include "entry_points.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  pelkan::fuzz::RoundTrip(Data, Size);
  return 0;
}
