#include "pelkan/engine/engine.h"

#include <algorithm>
#include <cstring>

#include "host/stream.h"
#include "host/system.h"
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

}  // namespace

uint16_t CRC16(const void* Data, size_t Size, uint16_t Crc) {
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
  OutCount = 0;
  PastEndAllowance = -1;
  PastEndCount = 0;
}

void TPelkanThreadSafety::FlushOutput() {
  WriteOut(OutBuffer.get(), static_cast<int32_t>(OutPos - OutBuffer.get()));
  OutPos = OutBuffer.get();
  CheckConsumedInput();
}

void TPelkanThreadSafety::WriteOut(const uint8_t* Data, int32_t Count) {
  WriteCRC = CRC16(Data, static_cast<size_t>(Count), WriteCRC);
  ByteSum += ByteSumOf(Data, static_cast<size_t>(Count));
  OutStream->WriteBuffer(Data, Count);
}

void TPelkanThreadSafety::CheckConsumedInput() {
  ReadCRC = CRC16(InChecked, static_cast<size_t>(InPos - InChecked), ReadCRC);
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
