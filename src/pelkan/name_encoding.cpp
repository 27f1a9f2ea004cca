#include "pelkan/name_encoding.h"

#include <cstdint>

namespace pelkan {

namespace {

bool ShiftJisLeadByte(uint8_t Byte) {
  return (Byte >= 0x81 && Byte <= 0x9F) || (Byte >= 0xE0 && Byte <= 0xEF);
}

bool ShiftJisTrailByte(uint8_t Byte) {
  return (Byte >= 0x40 && Byte <= 0x7E) || (Byte >= 0x80 && Byte <= 0xFC);
}

}  // namespace

bool EndsInShiftJisTrailByte(std::string_view Name) {
  size_t I = 0;
  while (I < Name.size()) {
    const bool Pair = I + 1 < Name.size() && ShiftJisLeadByte(static_cast<uint8_t>(Name[I])) &&
                      ShiftJisTrailByte(static_cast<uint8_t>(Name[I + 1]));
    if (Pair && I + 2 == Name.size()) return true;
    I += Pair ? 2 : 1;
  }
  return false;
}

}  // namespace pelkan
