#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pelkan/engine/engine.h"

// Constants, dictionaries and working memory of the "-lh5-" scheme, shared by its decoder
// and encoder.
namespace pelkan::lh5 {

inline constexpr int32_t MaxMatch = 256;
inline constexpr int32_t MinMatch = 3;
inline constexpr int16_t CharCodes = 510;
inline constexpr int16_t TCodes = 19;
inline constexpr int16_t CharCountBits = 9;
inline constexpr int16_t TCountBits = 5;
inline constexpr int16_t CharTableBits = 12;
inline constexpr int16_t PositionTableBits = 8;
inline constexpr int32_t MaxCodeLength = 16;

// One dictionary size of the scheme. A position symbol stands for the bit length of a
// distance, so the position alphabet has one symbol more than the dictionary has bits, and
// its count field must be wide enough to send that many lengths.
struct TDictionary {
  int32_t Bits;
  int16_t PositionCodes;
  int16_t PositionCountBits;

  constexpr int32_t Size() const { return 1 << Bits; }
};

inline constexpr TDictionary Lh4{12, 13, 4};
inline constexpr TDictionary Lh5{13, 14, 4};
inline constexpr TDictionary Lh6{15, 16, 5};
inline constexpr TDictionary Lh7{16, 17, 5};
inline constexpr int16_t MaxPositionCodes = Lh7.PositionCodes;

// The encoder packs with the -lh5- dictionary.
inline constexpr int32_t WindowBits = Lh5.Bits;
inline constexpr int32_t WindowSize = Lh5.Size();
inline constexpr int16_t PositionCodes = Lh5.PositionCodes;
inline constexpr int16_t PositionCountBits = Lh5.PositionCountBits;

// The encoder's trie over a window of 2 * dictionary bytes: internal nodes below the
// dictionary size, then one root per first byte; leaves are numbered by window position
// from the dictionary size up; bucket heads of the child lists follow the leaves in
// nextLink. Its code buffer holds one block's symbols.
inline constexpr int32_t HashBits = 15;
inline constexpr int32_t CodeBufSize = 16384;
constexpr int32_t RootBaseOf(const TDictionary& D) { return D.Size(); }
constexpr int32_t HashBaseOf(const TDictionary& D) { return 2 * D.Size(); }
constexpr int32_t TrieNodesOf(const TDictionary& D) { return RootBaseOf(D) + 256; }
constexpr int32_t EncoderWindowOf(const TDictionary& D) { return 2 * D.Size() + MaxMatch; }

// The working arrays of one run, sized for its dictionary. Every array starts zeroed, so
// that no malformed input can ever read indeterminate memory; the encoder's arrays are
// only made for encoding, the character table only for decoding.
class THuff5Memory {
public:
  THuff5Memory(const TDictionary& Dictionary, bool ForEncoding)
      : window(static_cast<size_t>(ForEncoding ? EncoderWindowOf(Dictionary) : Dictionary.Size())),
        leftChild(2 * CharCodes),
        rightChild(2 * CharCodes),
        charLen(CharCodes),
        positionLen(std::max(TCodes, MaxPositionCodes)),
        positionTable(1 << PositionTableBits) {
    if (!ForEncoding) {
      charTable.resize(1 << CharTableBits);
      return;
    }
    const auto Nodes = static_cast<size_t>(TrieNodesOf(Dictionary));
    const auto Leaves = static_cast<size_t>(HashBaseOf(Dictionary));
    nodeLevel.resize(Nodes);
    childCount.resize(Nodes);
    nodePosition.resize(Nodes);
    nodeParent.resize(Leaves);
    prevLink.resize(Leaves);
    nextLink.resize(Leaves + (size_t{1} << HashBits));
    codeBuf.resize(CodeBufSize);
    charFreq.resize(2 * CharCodes);
    charCode.resize(CharCodes);
    positionFreq.resize(2 * MaxPositionCodes);
    positionCode.resize(positionLen.size());
    tFreq.resize(2 * TCodes);
  }

  std::vector<uint8_t> window;
  std::vector<uint16_t> leftChild;
  std::vector<uint16_t> rightChild;
  std::vector<uint8_t> charLen;
  std::vector<uint8_t> positionLen;
  std::vector<uint16_t> positionTable;
  std::vector<uint16_t> charTable;
  std::vector<uint8_t> nodeLevel;
  std::vector<uint8_t> childCount;
  std::vector<uint16_t> nodePosition;
  std::vector<uint16_t> nodeParent;
  std::vector<uint16_t> prevLink;
  std::vector<uint16_t> nextLink;
  std::vector<uint8_t> codeBuf;
  std::vector<uint16_t> charFreq;
  std::vector<uint16_t> charCode;
  std::vector<uint16_t> positionFreq;
  std::vector<uint16_t> positionCode;
  std::vector<uint16_t> tFreq;
};

// Owns the working memory of one run and lends it to the engine, which gives it back on
// every way out of the run.
class THuff5Run {
public:
  THuff5Run(TPelkanThreadSafety& Engine, const TDictionary& Dictionary, bool ForEncoding)
      : FEngine(Engine), FMemory(Dictionary, ForEncoding) {
    Engine.StartHuff5(FMemory, Dictionary, ForEncoding);
  }
  ~THuff5Run() { FEngine.EndHuff5(); }
  THuff5Run(const THuff5Run&) = delete;
  THuff5Run& operator=(const THuff5Run&) = delete;

private:
  TPelkanThreadSafety& FEngine;
  THuff5Memory FMemory;
};

}  // namespace pelkan::lh5
