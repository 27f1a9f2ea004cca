#pragma once

#include <array>
#include <cstdint>

// Constants and static position tables of the "-lh1-" coder (lh1.cpp).
namespace pelkan::lh1 {

inline constexpr int RingSize = 4096;  // positions wrap modulo this
inline constexpr int LookAhead = 60;   // longest match, and the bytes compared per string
inline constexpr int Threshold = 2;    // matches this short are sent as literals
inline constexpr int NumChars = 256 - Threshold + LookAhead;  // bytes, then lengths 3 to 60
inline constexpr int TableSize = 2 * NumChars - 1;             // nodes of the adaptive tree
inline constexpr int RootIndex = TableSize - 1;
inline constexpr uint16_t MaxFreq = 0x8000;  // root count at which all counts are halved
inline constexpr int NilNode = RingSize;     // a missing node of the search trees

// The code length of each value of the upper 6 bits of a position.
constexpr std::array<uint8_t, 64> MakeUpperLen() {
  std::array<uint8_t, 64> Len{};
  for (int U = 0; U < 64; ++U)
    Len[U] = U < 1 ? 3 : U < 4 ? 4 : U < 12 ? 5 : U < 24 ? 6 : U < 48 ? 7 : 8;
  return Len;
}
inline constexpr std::array<uint8_t, 64> upperLen = MakeUpperLen();

// Canonical codes in increasing value, left-aligned in 8 bits.
constexpr std::array<uint8_t, 64> MakeUpperCode() {
  std::array<uint8_t, 64> Code{};
  for (int U = 1; U < 64; ++U) Code[U] = static_cast<uint8_t>(Code[U - 1] + (1 << (8 - upperLen[U - 1])));
  return Code;
}
inline constexpr std::array<uint8_t, 64> upperCode = MakeUpperCode();

// For every value of the next 8 stream bits: the upper value whose code they begin with,
// and that code's length.
constexpr std::array<uint8_t, 256> MakeDecodeTable(bool Lengths) {
  std::array<uint8_t, 256> Table{};
  for (int U = 0; U < 64; ++U)
    for (int B = upperCode[U]; B < upperCode[U] + (1 << (8 - upperLen[U])); ++B)
      Table[B] = Lengths ? upperLen[U] : static_cast<uint8_t>(U);
  return Table;
}
inline constexpr std::array<uint8_t, 256> upperFromByte = MakeDecodeTable(false);
inline constexpr std::array<uint8_t, 256> lenFromByte = MakeDecodeTable(true);

}  // namespace pelkan::lh1
