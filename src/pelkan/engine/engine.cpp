#include "pelkan/engine/engine.h"

#include "host/stream.h"
#include "host/system.h"
#include "pelkan/exceptions.h"

namespace pelkan {

uint16_t CRC16(const void* Data, size_t Size, uint16_t Crc) {
  const auto* Bytes = static_cast<const uint8_t*>(Data);
  for (size_t I = 0; I < Size; ++I) Crc = UpdateCRC(Crc, Bytes[I]);
  return Crc;
}

uint32_t PasswordKey(const std::string& Password) {
  if (Password.empty()) return 0;
  uint32_t Key = static_cast<uint8_t>(Password[0]);
  for (size_t I = 1; I < Password.size(); ++I) Key *= static_cast<uint8_t>(Password[I]);
  // A product of zero would switch scrambling off; such passwords use a fixed key instead.
  return Key == 0 ? 0x3B1C62D5u : Key;
}

int32_t Percentage(int32_t Done, int32_t Total) {
  if (Total == 0) return 100;
  // The product is taken wide so that odd inputs cannot overflow; in range it is exact.
  if (Total <= 100000) return static_cast<int32_t>(static_cast<int64_t>(Done) * 100 / Total);
  return Done / (Total / 100);
}

void TPelkanThreadSafety::StartRun(TStream& Source, TStream& Dest, int32_t InSize,
                                   uint32_t PasswordKeyValue, bool Encrypt, bool Decrypt,
                                   int32_t Limit) {
  ByteSum = 0;
  RleLast = 0;
  RleCount = 0;
  InStream = &Source;
  OutStream = &Dest;
  InBuffer = std::make_unique<uint8_t[]>(EngineBufferSize);
  InEnd = InPos = InBuffer.get();
  OutBuffer = std::make_unique<uint8_t[]>(EngineBufferSize);
  OutEnd = OutBuffer.get() + EngineBufferSize;
  OutPos = OutBuffer.get();
  EndOfInput = false;
  InRemaining = InSize;
  ReadChunk = EngineBufferSize;
  ReadCRC = WriteCRC = 0;
  InTotal = 0;
  EncryptOutput = Encrypt;
  DecryptInput = Decrypt;
  for (size_t I = 0; I < Key.size(); ++I) Key[I] = static_cast<uint8_t>(PasswordKeyValue >> (8 * I));
  KeyIndex = 0;
  OutLimit = Limit;
  OutCount = 0;
}

void TPelkanThreadSafety::FlushOutput() {
  const auto Count = static_cast<int32_t>(OutPos - OutBuffer.get());
  OutStream->WriteBuffer(OutBuffer.get(), Count);
  OutPos = OutBuffer.get();
}

void TPelkanThreadSafety::ReleaseBuffers() noexcept {
  InBuffer.reset();
  OutBuffer.reset();
  InEnd = InPos = OutEnd = OutPos = nullptr;
}

bool TPelkanThreadSafety::Refill() {
  EndOfInput = true;
  if (InRemaining <= 0) return false;
  if (InRemaining < ReadChunk) ReadChunk = InRemaining;
  const int32_t Count = InStream->Read(InBuffer.get(), ReadChunk);
  InRemaining -= Count;
  if (Count == 0) return false;
  InEnd = InBuffer.get() + Count;
  InPos = InBuffer.get();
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

void TPelkanThreadSafety::WriteFullBuffer() {
  SleepZero();
  OutStream->WriteBuffer(OutBuffer.get(), EngineBufferSize);
  OutPos = OutBuffer.get();
}

void TPelkanThreadSafety::RaiseUnableToCompress() {
  throw EUnableToCompress("Could not compress data, will store instead");
}

void TPelkanThreadSafety::CopyWithCRC() {
  for (;;) {
    const uint8_t C = GetChar();
    if (EndOfInput) return;
    PutChar(C);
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
