#include <algorithm>
#include <cstring>

#include "pelkan/engine/lh5.h"
#include "pelkan/exceptions.h"

namespace pelkan {

using namespace lh5;

namespace {

[[noreturn]] void BadTable() { throw ELZHBadDecodeTable("Bad decode table in archive!"); }

// A decode table entry holds a symbol and the length of its code, so that one lookup
// decodes it; an entry with a node number instead leads into the tree of the longer codes.
constexpr int32_t SymbolBits = 11;
constexpr uint16_t SymbolMask = (1u << SymbolBits) - 1;
static_assert(2 * CharCodes <= SymbolMask + 1);

constexpr uint16_t TableEntry(int32_t Symbol, int32_t Length) {
  return static_cast<uint16_t>(Symbol | Length << SymbolBits);
}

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
  codeBufLimit = static_cast<int32_t>(Memory.codeBuf.size()) - 24;
  charFreq = Memory.charFreq.data();
  charCode = Memory.charCode.data();
  positionFreq = Memory.positionFreq.data();
  positionCode = Memory.positionCode.data();
  tFreq = Memory.tFreq.data();
  positionCodes = Dictionary.PositionCodes;
  positionCountBits = Dictionary.PositionCountBits;
  bitCount = ForEncoding ? 8 : 0;
  subBitBuf = 0;
  bitWord = 0;
  bitsHeld = bitsPadded = 0;
  blockSize = 0;
  treeDepth = 0;
}

void TPelkanThreadSafety::EndHuff5() noexcept {
  window = codeBuf = charLen = positionLen = nullptr;
  leftChild = rightChild = nullptr;
  charFreq = charTable = charCode = positionFreq = positionTable = positionCode = tFreq = nullptr;
}

inline uint16_t TPelkanThreadSafety::getbits(uint8_t n) {
  NeedBits(MaxCodeLength);
  // Two shifts, so that n == 0 gives 0.
  const auto Bits = static_cast<uint16_t>((bitWord >> 1) >> (63 - n));
  SkipBits(n);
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
      std::fill(table + Start[L], table + NextCode, TableEntry(Ch, L));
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
    NeedBits(MaxCodeLength);
    const uint32_t Top = PeekBits(16);
    int32_t C = static_cast<int32_t>(Top >> 13);
    if (C == 7) {
      for (uint32_t Mask = 1u << 12; (Top & Mask) != 0; Mask >>= 1) ++C;
      if (C > MaxCodeLength) BadTable();
    }
    SkipBits(C < 7 ? 3 : C - 3);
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
    NeedBits(MaxCodeLength);
    uint16_t T = positionTable[PeekBits(PositionTableBits)] & SymbolMask;
    for (uint64_t Rest = bitWord << PositionTableBits; T >= TCodes; Rest <<= 1)
      T = (Rest >> 63) != 0 ? rightChild[T] : leftChild[T];
    SkipBits(positionLen[T]);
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
    NeedBits(MaxSymbolBits);
  }
  --blockSize;
  const uint16_t Entry = charTable[PeekBits(CharTableBits)];
  uint16_t J = Entry & SymbolMask;
  if (J < CharCodes) [[likely]] {
    SkipBits(Entry >> SymbolBits);
    return J;
  }
  for (uint64_t Rest = bitWord << CharTableBits; J >= CharCodes; Rest <<= 1)
    J = (Rest >> 63) != 0 ? rightChild[J] : leftChild[J];
  SkipBits(charLen[J]);
  return J;
}

inline uint32_t TPelkanThreadSafety::DecodePosition5() {
  const uint16_t Entry = positionTable[PeekBits(PositionTableBits)];
  uint32_t J = Entry & SymbolMask;
  if (J < static_cast<uint32_t>(positionCodes)) [[likely]] {
    SkipBits(Entry >> SymbolBits);
  } else {
    for (uint64_t Rest = bitWord << PositionTableBits; J >= static_cast<uint32_t>(positionCodes);
         Rest <<= 1)
      J = (Rest >> 63) != 0 ? rightChild[J] : leftChild[J];
    SkipBits(positionLen[J]);
  }
  if (J == 0) return 0;
  const uint32_t Extra = J - 1;
  const auto Bits = static_cast<uint32_t>((bitWord >> 1) >> (63 - Extra));
  SkipBits(static_cast<int32_t>(Extra));
  return (1u << Extra) + Bits;
}

void TPelkanThreadSafety::ExpandLZH5(int64_t Count) { ExpandLZH5(Count, Lh5); }

void TPelkanThreadSafety::ExpandLZH5(int64_t Count, const TDictionary& Dictionary) {
  if (Count == 0) return;
  // The bit reader holds at most eight bytes and fails the run as soon as a code takes a
  // bit past the end, so it never adds more zero bytes than that.
  PastEndAllowance = 8;
  const THuff5Run Run(*this, Dictionary, false);
  uint8_t* const Window = window;
  const auto Size = static_cast<uint32_t>(DecoderWindowOf(Dictionary));
  std::memset(Window, ' ', Size);
  const uint32_t Mask = Size - 1;
  // The window doubles as the output buffer: the bytes below Loc are decoded but not yet
  // put out, and go out a window at a time.
  uint32_t Loc = 0;
  int64_t Produced = 0;
  while (Produced < Count) {
    NeedBits(MaxSymbolBits);
    const uint16_t C = DecodeChar5();
    if (C < 256) {
      Window[Loc] = static_cast<uint8_t>(C);
      ++Produced;
      if (++Loc == Size) {
        PutBlock(Window, static_cast<int32_t>(Size));
        Loc = 0;
      }
      continue;
    }
    const auto Length = static_cast<uint32_t>(C - (256 - MinMatch));
    const uint32_t Distance = DecodePosition5() + 1;
    uint32_t Src = (Loc - Distance) & Mask;
    Produced += Length;
    // Wide steps may write up to 15 bytes past the match: the window is twice the
    // dictionary, so those bytes are history no distance reaches, and later output
    // overwrites them.
    constexpr uint32_t Slack = 16;
    if (Loc + Length + Slack <= Size && Src + Length + Slack <= Size) {
      uint8_t* const To = Window + Loc;
      const uint8_t* const From = Window + Src;
      Loc += Length;
      if (Distance >= 16) {
        for (uint32_t I = 0; I < Length; I += 16) std::memcpy(To + I, From + I, 16);
        continue;
      }
      if (Distance >= 8) {
        for (uint32_t I = 0; I < Length; I += 8) std::memcpy(To + I, From + I, 8);
        continue;
      }
      if (Distance == 1) {
        std::memset(To, *From, Length);
        continue;
      }
      // A short distance repeats the pattern, a byte at a time.
      for (uint32_t I = 0; I < Length; ++I) To[I] = From[I];
      continue;
    }
    // Near the end of the window, a byte at a time.
    for (uint32_t I = 0; I < Length; ++I) {
      Window[Loc] = Window[Src];
      Src = (Src + 1) & Mask;
      if (++Loc == Size) {
        PutBlock(Window, static_cast<int32_t>(Size));
        Loc = 0;
      }
    }
  }
  PutBlock(Window, static_cast<int32_t>(Loc));
}

}  // namespace pelkan
