// The LArc coders "-lzs-" and "-lz5-": plain LZSS without Huffman codes. Matches name an
// absolute ring position, not a distance, so the ring's starting contents are part of the
// format.

#include <array>

#include "pelkan/engine/engine.h"

namespace pelkan {

namespace {

// "-lzs-": a bit stream, most significant bit first. A 1 bit precedes an 8-bit literal, a 0
// bit an 11-bit ring position and a 4-bit length of 2 to 17. The ring starts as spaces.
constexpr int32_t LzsRingSize = 2048;
constexpr int32_t LzsPositionBits = 11;
constexpr int32_t LzsLengthBits = 4;
constexpr int32_t LzsMinMatch = 2;
constexpr int32_t LzsFirstWrite = LzsRingSize - 17;

// "-lz5-": a flag byte, low bit first, for each group of eight items; a set bit is a literal
// byte, a clear one a match of two bytes: position low 8 bits, then position high 4 bits
// and length - 3 in the low nibble.
constexpr int32_t Lz5RingSize = 4096;
constexpr int32_t Lz5MinMatch = 3;
constexpr int32_t Lz5FirstWrite = Lz5RingSize - 18;

// The starting ring of "-lz5-", filled from position 0: every byte value 13 times in
// order, the values ascending, the values descending, 128 zeros, then spaces up to the first
// write position; the 18 positions from there on stay zero.
constexpr std::array<uint8_t, Lz5RingSize> MakeLz5History() {
  std::array<uint8_t, Lz5RingSize> Ring{};
  size_t P = 0;
  for (int V = 0; V < 256; ++V)
    for (int K = 0; K < 13; ++K) Ring[P++] = static_cast<uint8_t>(V);
  for (int V = 0; V < 256; ++V) Ring[P++] = static_cast<uint8_t>(V);
  for (int V = 255; V >= 0; --V) Ring[P++] = static_cast<uint8_t>(V);
  P += 128;
  while (P < static_cast<size_t>(Lz5FirstWrite)) Ring[P++] = ' ';
  return Ring;
}
constexpr std::array<uint8_t, Lz5RingSize> Lz5History = MakeLz5History();

// Decoded bytes go to the ring and out; a match may read bytes it has just written. The
// last match stops at Count, so that the output is exactly the entry.
template <int32_t RingSize>
class TRingOutput {
public:
  TRingOutput(TPelkanThreadSafety& Engine, int64_t Count, int32_t FirstWrite)
      : FEngine(Engine), FLeft(Count), FPos(FirstWrite) {}

  bool Done() const { return FLeft <= 0; }
  void Literal(uint8_t C) {
    FRing[static_cast<size_t>(FPos)] = C;
    FPos = (FPos + 1) & (RingSize - 1);
    FEngine.PutChar(C);
    --FLeft;
  }
  void Match(int32_t From, int32_t Length) {
    for (int32_t K = 0; K < Length && FLeft > 0; ++K)
      Literal(FRing[static_cast<size_t>((From + K) & (RingSize - 1))]);
  }
  std::array<uint8_t, RingSize>& Ring() { return FRing; }

private:
  TPelkanThreadSafety& FEngine;
  int64_t FLeft;
  int32_t FPos;
  std::array<uint8_t, RingSize> FRing{};
};

}  // namespace

void TPelkanThreadSafety::ExpandLZS(int64_t Count) {
  // Bytes are taken only when a code needs their bits: any read past the end is a cut.
  PastEndAllowance = 0;
  auto Out = std::make_unique<TRingOutput<LzsRingSize>>(*this, Count, LzsFirstWrite);
  Out->Ring().fill(' ');
  uint32_t Bits = 0;
  int32_t Held = 0;
  const auto Take = [&](int32_t N) {
    while (Held < N) {
      Bits = (Bits << 8) | GetChar();
      Held += 8;
    }
    Held -= N;
    return static_cast<int32_t>((Bits >> Held) & ((1u << N) - 1));
  };
  while (!Out->Done()) {
    if (Take(1) != 0) {
      Out->Literal(static_cast<uint8_t>(Take(8)));
    } else {
      const int32_t From = Take(LzsPositionBits);
      Out->Match(From, Take(LzsLengthBits) + LzsMinMatch);
    }
  }
}

void TPelkanThreadSafety::ExpandLZ5(int64_t Count) {
  PastEndAllowance = 0;
  auto Out = std::make_unique<TRingOutput<Lz5RingSize>>(*this, Count, Lz5FirstWrite);
  Out->Ring() = Lz5History;
  while (!Out->Done()) {
    const uint8_t Flags = GetChar();
    for (int Bit = 0; Bit < 8 && !Out->Done(); ++Bit) {
      if ((Flags >> Bit) & 1) {
        Out->Literal(GetChar());
      } else {
        const uint8_t Low = GetChar();
        const uint8_t High = GetChar();
        Out->Match(Low | (High & 0xF0) << 4, (High & 0x0F) + Lz5MinMatch);
      }
    }
  }
}

}  // namespace pelkan
