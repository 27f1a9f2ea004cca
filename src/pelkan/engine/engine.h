#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelkan {

class TStream;

// Size of the engine's input and output buffers: one stream call moves at most this much.
inline constexpr int32_t EngineBufferSize = 8192;

using TPelkanShowProgressEvent = std::function<void(int32_t& PercentageDone)>;

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final inversion.
constexpr std::array<uint16_t, 256> MakeCRCTable() {
  std::array<uint16_t, 256> Table{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t Crc = I;
    for (int Bit = 0; Bit < 8; ++Bit) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xA001 : Crc >> 1;
    Table[I] = static_cast<uint16_t>(Crc);
  }
  return Table;
}
inline constexpr std::array<uint16_t, 256> CRCTable = MakeCRCTable();

constexpr uint16_t UpdateCRC(uint16_t Crc, uint8_t Byte) {
  return static_cast<uint16_t>(CRCTable[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8));
}
uint16_t CRC16(const void* Data, size_t Size, uint16_t Crc = 0);

// The scrambling key of a password: the product of its bytes (low 32 bits); 0 only for
// an empty password.
uint32_t PasswordKey(const std::string& Password);
// done as a percentage of total, in truncating 32-bit arithmetic; 100 when total is 0.
int32_t Percentage(int32_t Done, int32_t Total);

// The compression engine of one component: buffered byte input and output with CRC-16,
// byte sum, password scrambling, progress and cancellation, and the coders built on them.
// Coders read only through GetChar and write only through PutChar.
class TPelkanThreadSafety {
public:
  bool EndOfInput = false;
  std::unique_ptr<uint8_t[]> InBuffer;
  std::unique_ptr<uint8_t[]> OutBuffer;
  uint8_t* InEnd = nullptr;
  uint8_t* InPos = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t* OutPos = nullptr;
  TStream* InStream = nullptr;   // not owned
  TStream* OutStream = nullptr;  // not owned
  uint8_t RleLast = 0;
  int32_t RleCount = 0;
  uint32_t ByteSum = 0;
  int32_t InRemaining = 0;
  int32_t ReadChunk = 0;
  int32_t InTotal = 0;
  int32_t OutCount = 0;
  bool DecryptInput = false;
  bool EncryptOutput = false;
  std::array<uint8_t, 4> Key{};
  int16_t KeyIndex = 0;
  int32_t OutLimit = 0;
  TPelkanShowProgressEvent ProgressHandler;
  const std::atomic<uint8_t>* AbortFlag = nullptr;  // the component's AbortRequested
  uint16_t ReadCRC = 0;
  uint16_t WriteCRC = 0;

  // Sets every field for a new coder run and allocates the two buffers. AbortFlag and
  // ProgressHandler are set by the caller beforehand.
  void StartRun(TStream& Source, TStream& Dest, int32_t InSize, uint32_t PasswordKeyValue,
                bool Encrypt, bool Decrypt, int32_t Limit);
  // Writes the bytes waiting in OutBuffer.
  void FlushOutput();
  // Drops both buffers (and whatever OutBuffer still holds).
  void ReleaseBuffers() noexcept;

  uint8_t GetChar() {
    if (InPos == InEnd) [[unlikely]] {
      if (!Refill()) return 0;
    }
    uint8_t C = *InPos++;
    ReadCRC = UpdateCRC(ReadCRC, C);
    if (DecryptInput) C = Encrypt(C);
    return C;
  }

  void PutChar(uint8_t C) {
    if (OutLimit <= 0) [[unlikely]] RaiseUnableToCompress();
    --OutLimit;
    if (OutPos == OutEnd) [[unlikely]] WriteFullBuffer();
    if (EncryptOutput) C = Encrypt(C);
    *OutPos++ = C;
    WriteCRC = UpdateCRC(WriteCRC, C);
    ByteSum += C;
    ++OutCount;
  }

  // Scrambles and unscrambles alike: XOR with the next key byte.
  uint8_t Encrypt(uint8_t C) {
    C ^= Key[static_cast<size_t>(KeyIndex)];
    KeyIndex = static_cast<int16_t>((KeyIndex + 1) & 3);
    return C;
  }

  // "-lh0-" in both directions.
  void CopyWithCRC();
  // The "-rle-" decoder.
  void ExpandRLE();

  // ---- "-lh1-" coder (lh1.cpp) ----

  // ---- "-lh5-" coder (lh5_decoder.cpp, lh5_encoder.cpp) ----

private:
  // Reads the next block; false (with EndOfInput set) when the input is exhausted.
  bool Refill();
  void WriteFullBuffer();
  [[noreturn]] static void RaiseUnableToCompress();
};

// Keeps the engine's buffers for the life of one coder run, on every way out of it.
class TEngineRun {
public:
  explicit TEngineRun(TPelkanThreadSafety& Engine) : FEngine(Engine) {}
  ~TEngineRun() { FEngine.ReleaseBuffers(); }
  TEngineRun(const TEngineRun&) = delete;
  TEngineRun& operator=(const TEngineRun&) = delete;

private:
  TPelkanThreadSafety& FEngine;
};

}  // namespace pelkan
