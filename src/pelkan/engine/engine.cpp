#include "pelkan/engine/engine.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define PELKAN_CLMUL_CRC 1
#endif

#include "host/stream.h"
#include "host/system.h"
#include "pelkan/engine/lh5.h"
#include "pelkan/exceptions.h"

namespace pelkan {

namespace {

// Table K gives the effect of a byte followed by K zero bytes, so eight table lookups
// advance the CRC by eight bytes at once.
constexpr std::array<std::array<uint16_t, 256>, 8> MakeSlicedTables() {
  std::array<std::array<uint16_t, 256>, 8> Tables{};
  Tables[0] = CRCTable;
  for (size_t K = 1; K < 8; ++K)
    for (size_t I = 0; I < 256; ++I)
      Tables[K][I] = static_cast<uint16_t>((Tables[K - 1][I] >> 8) ^ CRCTable[Tables[K - 1][I] & 0xFF]);
  return Tables;
}
constexpr std::array<std::array<uint16_t, 256>, 8> SlicedTables = MakeSlicedTables();

// Eight bytes a step: the bytes at even and odd places are added in four 16-bit lanes, which
// cannot overflow within 128 steps (128 * 2 * 255 < 65536).
uint32_t ByteSumOf(const uint8_t* Data, size_t Size) {
  constexpr uint64_t EvenBytes = 0x00FF00FF00FF00FFull;
  uint32_t Sum = 0;
  while (Size >= 8) {
    const size_t Steps = std::min<size_t>(Size / 8, 128);
    uint64_t Lanes = 0;
    for (size_t I = 0; I < Steps; ++I, Data += 8) {
      uint64_t Word;
      std::memcpy(&Word, Data, sizeof Word);
      Lanes += (Word & EvenBytes) + ((Word >> 8) & EvenBytes);
    }
    for (; Lanes != 0; Lanes >>= 16) Sum += static_cast<uint32_t>(Lanes & 0xFFFF);
    Size -= 8 * Steps;
  }
  for (; Size > 0; --Size) Sum += *Data++;
  return Sum;
}

#ifdef PELKAN_CLMUL_CRC

// Carry-less folding: 16-byte blocks of the message are multiplied forward onto later ones by
// x^n mod P, which keeps the CRC and leaves 16 bytes for the tables. In the reflected order a
// register's bit k stands for x^(127-k), and a product of two 64-bit halves comes out one
// place short, hence the powers one less than the distance folded.
constexpr uint64_t FoldConstant(int Power) {
  uint32_t Rest = 1;
  for (int I = 0; I < Power; ++I) {
    Rest <<= 1;
    if (Rest & 0x10000) Rest ^= 0x18005;
  }
  uint64_t Reflected = 0;
  for (int Degree = 0; Degree < 16; ++Degree)
    if ((Rest >> Degree) & 1) Reflected |= uint64_t{1} << (63 - Degree);
  return Reflected;
}

// Constants for folding a block onto the one Distance bits later: the low half is the
// earlier part of the block.
__attribute__((target("pclmul,sse2"))) __m128i FoldConstants(int Distance) {
  return _mm_set_epi64x(static_cast<long long>(FoldConstant(Distance - 1)),
                        static_cast<long long>(FoldConstant(Distance + 63)));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i Block, __m128i Constants,
                                                           __m128i Later) {
  const __m128i Early = _mm_clmulepi64_si128(Block, Constants, 0x00);
  const __m128i Late = _mm_clmulepi64_si128(Block, Constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(Early, Late), Later);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* P) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
}

// Size is at least 64.
__attribute__((target("pclmul,sse2"))) uint16_t CRC16Folded(const uint8_t* P, size_t Size,
                                                            uint16_t Crc) {
  const __m128i ByFour = FoldConstants(4 * 128);
  const __m128i ByOne = FoldConstants(128);
  // A reflected CRC's start value is the same as XOR-ing it into the first two bytes.
  __m128i A0 = _mm_xor_si128(Load(P), _mm_cvtsi32_si128(Crc));
  __m128i A1 = Load(P + 16);
  __m128i A2 = Load(P + 32);
  __m128i A3 = Load(P + 48);
  for (P += 64, Size -= 64; Size >= 64; P += 64, Size -= 64) {
    A0 = Fold(A0, ByFour, Load(P));
    A1 = Fold(A1, ByFour, Load(P + 16));
    A2 = Fold(A2, ByFour, Load(P + 32));
    A3 = Fold(A3, ByFour, Load(P + 48));
  }
  A1 = Fold(A0, ByOne, A1);
  A2 = Fold(A1, ByOne, A2);
  A3 = Fold(A2, ByOne, A3);
  for (; Size >= 16; P += 16, Size -= 16) A3 = Fold(A3, ByOne, Load(P));
  std::array<uint8_t, 16> Last;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Last.data()), A3);
  return CRC16Sliced(P, Size, CRC16Sliced(Last.data(), Last.size(), 0));
}

#endif

}  // namespace

uint16_t CRC16(const void* Data, size_t Size, uint16_t Crc) {
#ifdef PELKAN_CLMUL_CRC
  static const bool HasClmul = __builtin_cpu_supports("pclmul");
  if (Size >= 64 && HasClmul) return CRC16Folded(static_cast<const uint8_t*>(Data), Size, Crc);
#endif
  return CRC16Sliced(Data, Size, Crc);
}

uint16_t CRC16Sliced(const void* Data, size_t Size, uint16_t Crc) {
  const auto* P = static_cast<const uint8_t*>(Data);
  // Plain pointers into the tables: entries of several GiB pass through here, and an
  // unoptimised build would otherwise make a call of every index.
  const uint16_t* const T0 = SlicedTables[0].data();
  const uint16_t* const T1 = SlicedTables[1].data();
  const uint16_t* const T2 = SlicedTables[2].data();
  const uint16_t* const T3 = SlicedTables[3].data();
  const uint16_t* const T4 = SlicedTables[4].data();
  const uint16_t* const T5 = SlicedTables[5].data();
  const uint16_t* const T6 = SlicedTables[6].data();
  const uint16_t* const T7 = SlicedTables[7].data();
  for (; Size >= 8; Size -= 8, P += 8) {
    const uint32_t Low = Crc ^ (P[0] | P[1] << 8);
    Crc = static_cast<uint16_t>(T7[Low & 0xFF] ^ T6[Low >> 8] ^ T5[P[2]] ^ T4[P[3]] ^
                                T3[P[4]] ^ T2[P[5]] ^ T1[P[6]] ^ T0[P[7]]);
  }
  for (; Size > 0; --Size) Crc = UpdateCRC(Crc, *P++);
  return Crc;
}

uint32_t PasswordKey(const std::string& Password) {
  if (Password.empty()) return 0;
  uint32_t Key = static_cast<uint8_t>(Password[0]);
  for (size_t I = 1; I < Password.size(); ++I) Key *= static_cast<uint8_t>(Password[I]);
  // A product of zero would switch scrambling off; such passwords use a fixed key instead.
  return Key == 0 ? 0x3B1C62D5u : Key;
}

int32_t Percentage(int64_t Done, int64_t Total) {
  if (Total == 0) return 100;
  if (Total <= 100000) return static_cast<int32_t>(Done * 100 / Total);
  return static_cast<int32_t>(Done / (Total / 100));
}

// Out of line, where the tables it owns are complete types.
TPelkanThreadSafety::TPelkanThreadSafety() = default;
TPelkanThreadSafety::~TPelkanThreadSafety() = default;

void TPelkanThreadSafety::StartRun(TStream& Source, TStream& Dest, int64_t InSize,
                                   const TEngineRunOptions& Options) {
  ByteSum = 0;
  RleLast = 0;
  RleCount = 0;
  InStream = &Source;
  OutStream = &Dest;
  InBuffer = std::make_unique<uint8_t[]>(EngineBufferSize);
  InEnd = InPos = InChecked = InBuffer.get();
  OutBuffer = std::make_unique<uint8_t[]>(EngineBufferSize);
  OutEnd = OutBuffer.get() + EngineBufferSize;
  OutPos = OutBuffer.get();
  EndOfInput = false;
  InRemaining = InSize;
  ReadChunk = EngineBufferSize;
  ReadCRC = WriteCRC = 0;
  InTotal = 0;
  EncryptOutput = Options.EncryptOutput;
  DecryptInput = Options.DecryptInput;
  for (size_t I = 0; I < Key.size(); ++I) Key[I] = static_cast<uint8_t>(Options.Key >> (8 * I));
  KeyIndex = 0;
  OutLimit = Options.OutputLimit;
  SumInputCRC = Options.SumInputCRC;
  SumOutputCRC = Options.SumOutputCRC;
  SumOutputBytes = Options.SumOutputBytes;
  OutCount = 0;
  PastEndAllowance = -1;
  PastEndCount = 0;
  HistoryBytes = 0;
  PartOfStream = false;
}

int32_t TPelkanThreadSafety::GetBlock(uint8_t* Data, int32_t Count) {
  int32_t Done = 0;
  while (Done < Count) {
    if (InPos == InEnd && !Refill()) break;
    const auto N = static_cast<int32_t>(std::min<int64_t>(Count - Done, InEnd - InPos));
    if (DecryptInput) {
      for (int32_t I = 0; I < N; ++I) Data[Done + I] = Encrypt(InPos[I]);
    } else {
      std::memcpy(Data + Done, InPos, static_cast<size_t>(N));
    }
    InPos += N;
    Done += N;
  }
  return Done;
}

void TPelkanThreadSafety::FlushOutput() {
  WriteOut(OutBuffer.get(), static_cast<int32_t>(OutPos - OutBuffer.get()));
  OutPos = OutBuffer.get();
  CheckConsumedInput();
}

void TPelkanThreadSafety::WriteOut(const uint8_t* Data, int32_t Count) {
  if (SumOutputCRC) WriteCRC = CRC16(Data, static_cast<size_t>(Count), WriteCRC);
  if (SumOutputBytes) ByteSum += ByteSumOf(Data, static_cast<size_t>(Count));
  OutStream->WriteBuffer(Data, Count);
}

void TPelkanThreadSafety::CheckConsumedInput() {
  if (SumInputCRC) ReadCRC = CRC16(InChecked, static_cast<size_t>(InPos - InChecked), ReadCRC);
  InChecked = InPos;
}

void TPelkanThreadSafety::ReleaseBuffers() noexcept {
  InBuffer.reset();
  OutBuffer.reset();
  InEnd = InPos = InChecked = OutEnd = OutPos = nullptr;
}

void TPelkanThreadSafety::PutBlock(const uint8_t* Data, int32_t Count) {
  while (Count > 0) {
    if (OutLimit <= 0) RaiseUnableToCompress();
    if (OutPos == OutEnd) WriteFullBuffer();
    if (OutPos == OutBuffer.get() && !EncryptOutput && Count >= EngineBufferSize &&
        Count <= OutLimit) {
      // The rest goes to the stream as it is: copying it through the buffer gains nothing.
      CheckCancelBeforeWrite();
      WriteOut(Data, Count);
      OutLimit -= Count;
      OutCount += Count;
      return;
    }
    const auto N = static_cast<int32_t>(
        std::min({static_cast<int64_t>(Count), OutLimit, static_cast<int64_t>(OutEnd - OutPos)}));
    if (EncryptOutput) {
      for (int32_t I = 0; I < N; ++I) OutPos[I] = Encrypt(Data[I]);
    } else {
      std::memcpy(OutPos, Data, static_cast<size_t>(N));
    }
    OutPos += N;
    Data += N;
    OutLimit -= N;
    OutCount += N;
    Count -= N;
  }
}

bool TPelkanThreadSafety::Refill() {
  CheckConsumedInput();
  EndOfInput = true;
  if (InRemaining <= 0) return PastEnd();
  if (InRemaining < ReadChunk) ReadChunk = static_cast<int32_t>(InRemaining);
  const int32_t Count = InStream->Read(InBuffer.get(), ReadChunk);
  // A stream shorter than promised ends the input for good: it is not asked again.
  InRemaining = Count == 0 ? 0 : InRemaining - Count;
  if (Count == 0) return PastEnd();
  InEnd = InBuffer.get() + Count;
  InPos = InChecked = InBuffer.get();
  int32_t Progress = 0;
  if (ProgressHandler) {
    InTotal += Count;
    Progress = Percentage(InTotal, InTotal + InRemaining);
    ProgressHandler(Progress);
  }
  if ((AbortFlag != nullptr && AbortFlag->load(std::memory_order_relaxed) != 0) || Progress == -1)
    throw EPelkanOperationAborted("Operation cancelled");
  SleepZero();
  EndOfInput = false;
  return true;
}

bool TPelkanThreadSafety::PastEnd() {
  // A decoder that needs more than its look-ahead past the end would make up the rest of
  // the entry from zero bits.
  if (PastEndAllowance >= 0 && ++PastEndCount > PastEndAllowance)
    RaiseUnexpectedEnd();
  return false;
}

void TPelkanThreadSafety::CheckLookAhead(int32_t HeldBits) const {
  if (8 * PastEndCount > HeldBits) RaiseUnexpectedEnd();
}

void TPelkanThreadSafety::CheckCancelBeforeWrite() const {
  if (AbortFlag != nullptr && AbortFlag->load(std::memory_order_relaxed) != 0)
    throw EPelkanOperationAborted("Operation cancelled");
  SleepZero();
}

void TPelkanThreadSafety::WriteFullBuffer() {
  CheckCancelBeforeWrite();
  WriteOut(OutBuffer.get(), EngineBufferSize);
  OutPos = OutBuffer.get();
}

void TPelkanThreadSafety::FillBitsByteByByte() {
  const int32_t Held = bitsHeld + bitsPadded;
  for (int32_t Free = 64 - Held; Free >= 8; Free -= 8) {
    bitWord |= static_cast<uint64_t>(GetChar()) << (Free - 8);
    (EndOfInput ? bitsPadded : bitsHeld) += 8;
  }
}

void TPelkanThreadSafety::RaiseUnexpectedEnd() {
  throw EPelkanUnexpectedEnd("Unexpected end of packed data");
}

void TPelkanThreadSafety::RaiseUnableToCompress() {
  throw EUnableToCompress("Could not compress data, will store instead");
}

void TPelkanThreadSafety::CopyWithCRC() {
  for (;;) {
    const uint8_t C = GetChar();
    if (EndOfInput) return;
    PutChar(C);
    // Plain input can go on a buffer at a time: the same bytes, far fewer steps.
    if (!DecryptInput) {
      const auto Rest = static_cast<int32_t>(InEnd - InPos);
      PutBlock(InPos, Rest);
      InPos = InEnd;
    }
  }
}

void TPelkanThreadSafety::ExpandRLE() {
  constexpr uint8_t Escape = 0x94;
  for (;;) {
    const uint8_t C = GetChar();
    if (EndOfInput) return;
    if (C != Escape) {
      PutChar(C);
    } else {
      RleCount = GetChar();
      if (RleCount == 0) {
        PutChar(Escape);
      } else {
        for (--RleCount; RleCount > 0; --RleCount) PutChar(RleLast);
      }
    }
    RleLast = C;
  }
}

}  // namespace pelkan
