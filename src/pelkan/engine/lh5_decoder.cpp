#include <algorithm>
#include <cstring>

#include "pelkan/engine/lh5.h"
#include "pelkan/exceptions.h"

namespace pelkan {

using namespace lh5;

namespace {

[[noreturn]] void BadTable() { throw ELZHBadDecodeTable("Bad decode table in archive!"); }

}  // namespace

void TPelkanThreadSafety::StartHuff5(THuff5Memory& Memory, const TDictionary& Dictionary,
                                     bool ForEncoding) {
  window = Memory.window.data();
  leftChild = Memory.leftChild.data();
  rightChild = Memory.rightChild.data();
  charLen = Memory.charLen.data();
  positionLen = Memory.positionLen.data();
  positionTable = Memory.positionTable.data();
  charTable = Memory.charTable.data();
  codeBuf = Memory.codeBuf.data();
  charFreq = Memory.charFreq.data();
  charCode = Memory.charCode.data();
  positionFreq = Memory.positionFreq.data();
  positionCode = Memory.positionCode.data();
  tFreq = Memory.tFreq.data();
  positionCodes = Dictionary.PositionCodes;
  positionCountBits = Dictionary.PositionCountBits;
  bitCount = ForEncoding ? 8 : 0;
  subBitBuf = 0;
  bitBuf = 0;
  blockSize = 0;
  treeDepth = 0;
}

void TPelkanThreadSafety::EndHuff5() noexcept {
  window = codeBuf = charLen = positionLen = nullptr;
  leftChild = rightChild = nullptr;
  charFreq = charTable = charCode = positionFreq = positionTable = positionCode = tFreq = nullptr;
}

// Shifts n new bits into bitBuf; past the end of the input GetChar adds zero bytes, as many
// as the look-ahead allows.
inline void TPelkanThreadSafety::fillbuf(uint8_t n) {
  uint32_t Buf = static_cast<uint32_t>(bitBuf) << n;
  while (n > bitCount) {
    n = static_cast<uint8_t>(n - bitCount);
    Buf |= static_cast<uint32_t>(subBitBuf >> (8 - bitCount)) << n;
    subBitBuf = GetChar();
    bitCount = 8;
  }
  Buf |= static_cast<uint32_t>(subBitBuf >> (8 - n));
  subBitBuf = static_cast<uint8_t>(subBitBuf << n);
  bitCount = static_cast<uint8_t>(bitCount - n);
  bitBuf = static_cast<uint16_t>(Buf);
}

inline uint16_t TPelkanThreadSafety::getbits(uint8_t n) {
  const auto Bits = static_cast<uint16_t>(n == 0 ? 0 : bitBuf >> (16 - n));
  fillbuf(n);
  return Bits;
}

void TPelkanThreadSafety::buildtable(int16_t nchar, const uint8_t* bitLen, int16_t tableBits,
                                     uint16_t* table) {
  uint32_t Count[17] = {};
  for (int32_t I = 0; I < nchar; ++I) {
    if (bitLen[I] > MaxCodeLength) BadTable();
    ++Count[bitLen[I]];
  }
  // The lengths must fill the code space exactly: an incomplete or overfull code (or one
  // with no symbol at all) cannot be decoded, and an overfull one would write past the table.
  uint32_t Start[18] = {};
  for (int32_t L = 1; L <= 16; ++L) Start[L + 1] = Start[L] + (Count[L] << (16 - L));
  if (Start[17] != 1u << 16) BadTable();

  const int32_t Jut = 16 - tableBits;
  uint32_t Weight[17] = {};
  for (int32_t L = 1; L <= tableBits; ++L) {
    Start[L] >>= Jut;
    Weight[L] = 1u << (tableBits - L);
  }
  for (int32_t L = tableBits + 1; L <= 16; ++L) Weight[L] = 1u << (16 - L);

  const uint32_t TableEnd = 1u << tableBits;
  const uint32_t LongStart = Start[tableBits + 1] >> Jut;
  if (LongStart != 0) std::fill(table + LongStart, table + TableEnd, 0);

  uint32_t Avail = static_cast<uint32_t>(nchar);
  const uint32_t Mask = 1u << (15 - tableBits);
  for (int32_t Ch = 0; Ch < nchar; ++Ch) {
    const uint8_t L = bitLen[Ch];
    if (L == 0) continue;
    const uint32_t NextCode = Start[L] + Weight[L];
    if (L <= tableBits) {
      std::fill(table + Start[L], table + NextCode, static_cast<uint16_t>(Ch));
    } else {
      uint32_t Code = Start[L];
      uint16_t* Slot = &table[Code >> Jut];
      for (int32_t I = L - tableBits; I > 0; --I) {
        if (*Slot == 0) {
          leftChild[Avail] = rightChild[Avail] = 0;
          *Slot = static_cast<uint16_t>(Avail++);
        }
        Slot = (Code & Mask) != 0 ? &rightChild[*Slot] : &leftChild[*Slot];
        Code <<= 1;
      }
      *Slot = static_cast<uint16_t>(Ch);
    }
    Start[L] = NextCode;
  }
}

void TPelkanThreadSafety::read_position_len(int16_t nn, int16_t nbit, int16_t special) {
  const uint16_t N = getbits(static_cast<uint8_t>(nbit));
  if (N == 0) {
    const uint16_t C = getbits(static_cast<uint8_t>(nbit));
    if (C >= nn) BadTable();
    std::fill(positionLen, positionLen + nn, 0);
    std::fill(positionTable, positionTable + (1 << PositionTableBits), C);
    return;
  }
  if (N > nn) BadTable();
  int32_t I = 0;
  while (I < N) {
    int32_t C = bitBuf >> 13;
    if (C == 7) {
      for (uint16_t Mask = 1u << 12; (bitBuf & Mask) != 0; Mask >>= 1) ++C;
      if (C > MaxCodeLength) BadTable();
    }
    fillbuf(static_cast<uint8_t>(C < 7 ? 3 : C - 3));
    positionLen[I++] = static_cast<uint8_t>(C);
    if (I == special) {
      for (int32_t Z = getbits(2); Z > 0; --Z) positionLen[I++] = 0;
    }
  }
  while (I < nn) positionLen[I++] = 0;
  buildtable(nn, positionLen, PositionTableBits, positionTable);
}

void TPelkanThreadSafety::read_charLen() {
  const uint16_t N = getbits(CharCountBits);
  if (N == 0) {
    const uint16_t C = getbits(CharCountBits);
    if (C >= CharCodes) BadTable();
    std::fill(charLen, charLen + CharCodes, 0);
    std::fill(charTable, charTable + (1 << CharTableBits), C);
    return;
  }
  if (N > CharCodes) BadTable();
  int32_t I = 0;
  while (I < N) {
    uint16_t T = positionTable[bitBuf >> 8];
    for (uint16_t Mask = 1u << 7; T >= TCodes; Mask >>= 1)
      T = (bitBuf & Mask) != 0 ? rightChild[T] : leftChild[T];
    fillbuf(positionLen[T]);
    int32_t Zeros = 0;
    if (T == 0) {
      Zeros = 1;
    } else if (T == 1) {
      Zeros = getbits(4) + 3;
    } else if (T == 2) {
      Zeros = getbits(CharCountBits) + 20;
    } else {
      charLen[static_cast<size_t>(I++)] = static_cast<uint8_t>(T - 2);
      continue;
    }
    if (I + Zeros > CharCodes) BadTable();
    std::fill(charLen + I, charLen + I + Zeros, 0);
    I += Zeros;
  }
  std::fill(charLen + I, charLen + CharCodes, 0);
  buildtable(CharCodes, charLen, CharTableBits, charTable);
}

inline uint16_t TPelkanThreadSafety::DecodeChar5() {
  if (blockSize == 0) {
    blockSize = getbits(16);
    read_position_len(TCodes, TCountBits, 3);
    read_charLen();
    read_position_len(positionCodes, positionCountBits, -1);
  }
  --blockSize;
  uint16_t J = charTable[bitBuf >> 4];
  if (J < CharCodes) {
    fillbuf(charLen[J]);
  } else {
    fillbuf(CharTableBits);
    for (uint16_t Mask = 1u << 15; J >= CharCodes; Mask >>= 1)
      J = (bitBuf & Mask) != 0 ? rightChild[J] : leftChild[J];
    fillbuf(static_cast<uint8_t>(charLen[J] - CharTableBits));
  }
  return J;
}

inline uint16_t TPelkanThreadSafety::DecodePosition5() {
  uint16_t J = positionTable[bitBuf >> 8];
  if (J < positionCodes) {
    fillbuf(positionLen[J]);
  } else {
    fillbuf(PositionTableBits);
    for (uint16_t Mask = 1u << 15; J >= positionCodes; Mask >>= 1)
      J = (bitBuf & Mask) != 0 ? rightChild[J] : leftChild[J];
    fillbuf(static_cast<uint8_t>(positionLen[J] - PositionTableBits));
  }
  if (J == 0) return 0;
  return static_cast<uint16_t>((1u << (J - 1)) + getbits(static_cast<uint8_t>(J - 1)));
}

void TPelkanThreadSafety::ExpandLZH5(int64_t Count) { ExpandLZH5(Count, Lh5); }

void TPelkanThreadSafety::ExpandLZH5(int64_t Count, const TDictionary& Dictionary) {
  if (Count == 0) return;
  // bitBuf keeps 16 bits ahead of the codes and subBitBuf fewer than 8 more: at the end of
  // a whole stream the reader has taken at most two bytes past it.
  PastEndAllowance = 2;
  const THuff5Run Run(*this, Dictionary, false);
  fillbuf(16);
  uint8_t* const Window = window;
  const auto Size = static_cast<uint32_t>(Dictionary.Size());
  std::memset(Window, ' ', Size);
  const uint32_t Mask = Size - 1;
  // The window doubles as the output buffer: bytes from Pending to Loc are decoded but not
  // yet put out, and go out a window at a time.
  uint32_t Loc = 0;
  uint32_t Pending = 0;
  const auto Advance = [&] {
    if (++Loc == Size) {
      PutBlock(Window + Pending, static_cast<int32_t>(Size - Pending));
      Loc = Pending = 0;
    }
  };
  int64_t Produced = 0;
  while (Produced < Count) {
    const uint16_t C = DecodeChar5();
    if (C < 256) {
      Window[Loc] = static_cast<uint8_t>(C);
      Advance();
      ++Produced;
    } else {
      const auto Length = static_cast<uint32_t>(C - (256 - MinMatch));
      uint32_t Src = (Loc - DecodePosition5() - 1) & Mask;
      Produced += Length;
      if (Loc + Length < Size && Src + Length <= Size &&
          (Src > Loc || Loc - Src >= Length)) {
        // Neither end wraps and the copy does not read its own output.
        std::memmove(Window + Loc, Window + Src, Length);
        Loc += Length;
        continue;
      }
      // Byte by byte: a match that overlaps its own output repeats the pattern.
      for (uint32_t I = 0; I < Length; ++I) {
        Window[Loc] = Window[Src];
        Src = (Src + 1) & Mask;
        Advance();
      }
    }
  }
  CheckLookAhead(16 + bitCount);
  PutBlock(Window + Pending, static_cast<int32_t>(Loc - Pending));
}

}  // namespace pelkan
