#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pelkan/progress.h"

namespace pelkan {

class TStream;
namespace lh5 {
struct TDictionary;
class THuff5Memory;
struct TChainMemory;
struct TOptimalMemory;
}  // namespace lh5

// Size of the engine's input and output buffers: one stream call moves at most this much.
inline constexpr int32_t EngineBufferSize = 8192;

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
// The CRC of a whole block; the same value as UpdateCRC byte by byte. Uses carry-less
// multiplication where the processor has it, else CRC16Sliced.
uint16_t CRC16(const void* Data, size_t Size, uint16_t Crc = 0);
// The portable way: eight bytes a step through sliced tables.
uint16_t CRC16Sliced(const void* Data, size_t Size, uint16_t Crc = 0);

// The scrambling key of a password: the product of its bytes (low 32 bits); 0 only for
// an empty password.
uint32_t PasswordKey(const std::string& Password);
// done as a percentage of total, truncated; 100 when total is 0. Sizes of one entry may pass
// 2 GiB, hence the wide arguments; within 32 bits the result is the same as ever.
int32_t Percentage(int64_t Done, int64_t Total);

// How one coder run treats its data. The defaults are a plain run: nothing scrambled, no
// bound on the output.
struct TEngineRunOptions {
  // The scrambling key (see PasswordKey), used by the two switches below.
  uint32_t Key = 0;
  bool EncryptOutput = false;
  bool DecryptInput = false;
  // Bytes the run may write; one more raises EUnableToCompress. A packer is given the size
  // of its input, so an entry that would not shrink is stored instead.
  int64_t OutputLimit = std::numeric_limits<int64_t>::max();
  // The sums the run keeps: each is a pass over its bytes, so a caller leaves out those it
  // does not read. A sum left out stays 0.
  bool SumInputCRC = true;
  bool SumOutputCRC = true;
  bool SumOutputBytes = true;
};

// The compression engine of one component: buffered byte input and output with CRC-16,
// byte sum, password scrambling, progress and cancellation, and the coders built on them.
// Coders read only through GetChar and write only through PutChar (or PutBlock, which is
// PutChar for each byte of a block). ReadCRC, WriteCRC and ByteSum are taken a buffer at a
// time, when a buffer is refilled or written: they are current after FlushOutput.
class TPelkanThreadSafety {
public:
  TPelkanThreadSafety();
  ~TPelkanThreadSafety();
  TPelkanThreadSafety(const TPelkanThreadSafety&) = delete;
  TPelkanThreadSafety& operator=(const TPelkanThreadSafety&) = delete;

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
  // Byte counts of one entry, which may pass 2 GiB.
  int64_t InRemaining = 0;
  int32_t ReadChunk = 0;
  int64_t InTotal = 0;
  int64_t OutCount = 0;
  bool DecryptInput = false;
  bool EncryptOutput = false;
  std::array<uint8_t, 4> Key{};
  int16_t KeyIndex = 0;
  int64_t OutLimit = 0;
  TPelkanShowProgressEvent ProgressHandler;
  const std::atomic<uint8_t>* AbortFlag = nullptr;  // the component's AbortRequested
  uint16_t ReadCRC = 0;
  uint16_t WriteCRC = 0;
  uint8_t* InChecked = nullptr;  // consumed input from here to InPos is not in ReadCRC yet
  bool SumInputCRC = true;
  bool SumOutputCRC = true;
  bool SumOutputBytes = true;
  // Zero bytes GetChar may hand out past the end of the input before the run fails with
  // EPelkanUnexpectedEnd: a decoder sets its bit reader's look-ahead; -1 (StartRun's
  // setting) is no limit, for the coders that stop at the end themselves.
  int32_t PastEndAllowance = -1;
  int32_t PastEndCount = 0;
  // The first HistoryBytes bytes of the run's input are a dictionary only: a packer finds
  // matches in them but sends no code for them. At most the dictionary size; StartRun sets 0.
  int32_t HistoryBytes = 0;
  // The run packs one piece of a longer stream (lh5_chunks.cpp): EndCodes leaves its last
  // 8 - bitCount bits at the top of subBitBuf, unwritten, for the piece that follows
  // instead of padding them to a byte. StartRun clears it.
  bool PartOfStream = false;

  // Sets every field for a new coder run, reading at most InSize bytes of Source, and
  // allocates the two buffers. AbortFlag and ProgressHandler are set by the caller beforehand.
  void StartRun(TStream& Source, TStream& Dest, int64_t InSize,
                const TEngineRunOptions& Options = {});
  // Writes the bytes waiting in OutBuffer and brings ReadCRC, WriteCRC and ByteSum up to
  // date.
  void FlushOutput();
  // Drops both buffers (and whatever OutBuffer still holds).
  void ReleaseBuffers() noexcept;

  // Reads up to Count bytes as GetChar does; fewer only where the input ends.
  int32_t GetBlock(uint8_t* Data, int32_t Count);

  uint8_t GetChar() {
    if (InPos == InEnd) [[unlikely]] {
      if (!Refill()) return 0;
    }
    uint8_t C = *InPos++;
    if (DecryptInput) C = Encrypt(C);
    return C;
  }

  void PutChar(uint8_t C) {
    if (OutLimit <= 0) [[unlikely]] RaiseUnableToCompress();
    --OutLimit;
    if (OutPos == OutEnd) [[unlikely]] WriteFullBuffer();
    if (EncryptOutput) C = Encrypt(C);
    *OutPos++ = C;
    ++OutCount;
  }

  // At the end of a decoder's run: raises EPelkanUnexpectedEnd when its codes took bits
  // past the end of the input, that is when more zero bits were added than the HeldBits
  // its reader still holds unused.
  void CheckLookAhead(int32_t HeldBits) const;

  // PutChar for each of Count bytes, a buffer at a time; whole buffers of plain output go
  // to the stream straight from Data.
  void PutBlock(const uint8_t* Data, int32_t Count);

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

  // Packs all input with "-lh1-".
  void CompressLZH();
  // Expands "-lh1-" data until at least count bytes are written: a final match is copied
  // whole.
  void ExpandLZH(int64_t count);

  // Working arrays of one run, null between runs.
  std::unique_ptr<uint8_t[]> ringBuf;
  std::unique_ptr<uint16_t[]> leftLink;
  std::unique_ptr<uint16_t[]> rightLink;
  std::unique_ptr<uint16_t[]> parentLink;
  std::unique_ptr<uint8_t[]> sameLen;
  std::unique_ptr<uint16_t[]> huffFreq;
  std::unique_ptr<uint16_t[]> huffParent;
  std::unique_ptr<uint16_t[]> huffSon;
  uint16_t putBuf = 0;
  uint8_t putLen = 0;
  uint16_t getBuf = 0;
  uint8_t getLen = 0;
  uint16_t matchPosition = 0;
  uint16_t matchLength = 0;

  void StartHuff();
  void EndHuff() noexcept;
  void reconst();
  void update(uint16_t c);
  void InitTree();
  void InsertNode(uint16_t r);
  void DeleteNode(uint16_t p);
  void link(uint16_t n, uint16_t p, uint16_t q);
  void linknode(uint16_t p, uint16_t q, uint16_t r);
  void Putcode(uint8_t l, uint16_t c);
  void EncodeChar(uint16_t c);
  void EncodePosition(uint16_t c);
  void EncodeEnd();
  uint16_t GetBit();
  uint16_t GetByte();
  uint16_t GetNBits(uint8_t n);
  uint16_t DecodeChar();
  uint16_t DecodePosition();

  // ---- "-lh5-" coder (lh5_decoder.cpp, lh5_encoder.cpp) ----

  // Expands "-lh5-" data until at least Count bytes are written.
  void ExpandLZH5(int64_t Count);
  // The same for the scheme with another dictionary: "-lh4-", "-lh6-", "-lh7-".
  void ExpandLZH5(int64_t Count, const lh5::TDictionary& Dictionary);
  // Packs all input with "-lh5-".
  void CompressLZH5();
  // The same with another dictionary: "-lh4-", "-lh6-", "-lh7-", at Level: 0 finds matches
  // with the trie, whose streams are recorded; 1 to 9 faster, from quickest to tightest:
  // hash chains (lh5_chains.cpp), from lh5::FirstOptimalLevel a near-optimal parse.
  void CompressLZH5(const lh5::TDictionary& Dictionary, int32_t Level = 0);
  // The hash-chain parser's tables, made by the first run that needs them and kept for the
  // next ones: an archive of many small files would otherwise make and clear them per file.
  std::unique_ptr<lh5::TChainMemory> chainMemory;
  // The same for the near-optimal parser of the top levels.
  std::unique_ptr<lh5::TOptimalMemory> optimalMemory;
  // The engines that pack chunks of a large entry (lh5_chunks.cpp), one for each thread,
  // kept like chainMemory.
  std::vector<std::unique_ptr<TPelkanThreadSafety>> chunkEngines;

  // Working arrays of one run, lent by its lh5::THuff5Memory from StartHuff5 to EndHuff5;
  // null between runs.
  uint8_t* window = nullptr;
  uint8_t* codeBuf = nullptr;
  uint8_t subBitBuf = 0;
  uint8_t bitCount = 0;
  uint16_t blockSize = 0;
  // The decoder's bit reader: the next bits of the input at the top of bitWord, bitsHeld of
  // them read from the input and bitsPadded zero bits after them once the input has ended.
  // Taking more bits than the input holds fails the run with EPelkanUnexpectedEnd.
  uint64_t bitWord = 0;
  int32_t bitsHeld = 0;
  int32_t bitsPadded = 0;
  uint16_t* leftChild = nullptr;
  uint16_t* rightChild = nullptr;
  uint8_t* charLen = nullptr;
  uint8_t* positionLen = nullptr;
  uint16_t* charFreq = nullptr;
  uint16_t* charTable = nullptr;
  uint16_t* charCode = nullptr;
  uint16_t* positionFreq = nullptr;
  uint16_t* positionTable = nullptr;
  uint16_t* positionCode = nullptr;
  uint16_t* tFreq = nullptr;
  uint8_t treeDepth = 0;
  int32_t codeBufPos = 0;
  // A block goes out once the code buffer is filled up to here.
  int32_t codeBufLimit = 0;
  uint16_t flagMask = 0;
  int32_t flagPos = 0;
  // The position alphabet of the run's dictionary and the width of its count field.
  int16_t positionCodes = 0;
  int16_t positionCountBits = 0;

  void StartHuff5(lh5::THuff5Memory& Memory, const lh5::TDictionary& Dictionary,
                  bool ForEncoding);
  void EndHuff5() noexcept;
  // Tops bitWord up to at least 57 bits: eight bytes at once where the buffer holds them.
  // Inline, as it runs every few codes.
  void FillBits() {
    if (InEnd - InPos >= 8 && !DecryptInput) [[likely]] {
      // Bits past the whole bytes taken are those of the next bytes, so loading them again
      // later changes nothing.
      uint64_t Word;
      std::memcpy(&Word, InPos, sizeof Word);
      if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap64(Word);
      const int32_t Held = bitsHeld + bitsPadded;
      bitWord |= Word >> Held;
      const int32_t Bytes = (63 - Held) >> 3;
      InPos += Bytes;
      bitsHeld += 8 * Bytes;
      return;
    }
    FillBitsByteByByte();
  }
  // FillBits through GetChar: near the end of the buffer, of the input, or scrambled.
  void FillBitsByteByByte();
  void NeedBits(int32_t n) {
    if (bitsHeld + bitsPadded < n) FillBits();
  }
  // The next n bits (1 to 32), which must be held.
  uint32_t PeekBits(int32_t n) const { return static_cast<uint32_t>(bitWord >> (64 - n)); }
  void SkipBits(int32_t n) {
    bitWord <<= n;
    bitsHeld -= n;
    if (bitsHeld < 0) [[unlikely]] RaiseUnexpectedEnd();
  }
  uint16_t getbits(uint8_t n);
  void buildtable(int16_t nchar, const uint8_t* bitLen, int16_t tableBits, uint16_t* table);
  void read_position_len(int16_t nn, int16_t nbit, int16_t special);
  void read_charLen();
  uint16_t DecodeChar5();
  uint32_t DecodePosition5();

  // The token stage that every match finder feeds: a literal c, or a match code c (a length
  // less MinMatch, plus 256) with p, its distance less 1. Blocks go out as the code buffer
  // fills; EndCodes sends the last one.
  void OutputCodes(uint16_t c, uint16_t p);
  void OutputMatch(int32_t Length, int32_t Distance) {
    OutputCodes(static_cast<uint16_t>(Length + 253), static_cast<uint16_t>(Distance - 1));
  }
  void EndCodes();
  // Sends the codes given since the last block as a block of their own: for a parser that
  // chooses where its blocks end.
  void EndBlock();
  void send_block();
  uint16_t buildtree(int16_t nchar, uint16_t* freq, uint8_t* len, uint16_t* code);
  void count_t_freq();
  void write_position_len(int16_t n, int16_t nbit, int16_t special);
  void write_charLen();
  void encode_char(uint16_t c);
  void encode_position(uint16_t p);
  void putcode5(uint8_t n, uint16_t x);
  void putbits(uint8_t n, uint16_t x);

  // ---- LArc coders (larc.cpp) ----

  // Expand "-lzs-" and "-lz5-" data to exactly Count bytes; running out of data first is
  // EPelkanUnexpectedEnd.
  void ExpandLZS(int64_t Count);
  void ExpandLZ5(int64_t Count);

private:
  // Reads the next block; false (with EndOfInput set) when the input is exhausted, and
  // counts that zero byte against PastEndAllowance.
  bool Refill();
  bool PastEnd();
  void WriteFullBuffer();
  // Hands Count bytes of output to the stream, taking them into WriteCRC and ByteSum.
  void WriteOut(const uint8_t* Data, int32_t Count);
  // Output can go on long after the input was read (a long match, a run), so a cancel is
  // honoured before each write as well.
  void CheckCancelBeforeWrite() const;
  // Takes the input consumed since the last check into ReadCRC.
  void CheckConsumedInput();
  [[noreturn]] static void RaiseUnableToCompress();
  [[noreturn]] static void RaiseUnexpectedEnd();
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
