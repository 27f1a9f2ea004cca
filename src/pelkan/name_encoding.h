#pragma once

// What the bytes of a stored name mean where their encoding matters.

#include <string_view>

namespace pelkan {

// True when the last byte of Name is the second byte of a Shift_JIS double-byte character,
// Name read as Shift_JIS from its start: "表" (0x95 0x5C) ends in the byte of "\" without
// ending in a delimiter.
bool EndsInShiftJisTrailByte(std::string_view Name);

}  // namespace pelkan
