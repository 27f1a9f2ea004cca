#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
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
// The most bits one symbol of a block takes: a character code, a position code and the
// position's extra bits.
inline constexpr int32_t MaxSymbolBits = 2 * MaxCodeLength + MaxCodeLength - 1;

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

// The encoder's trie over a window of 2 * dictionary bytes: internal nodes below the
// dictionary size, then one root per first byte; leaves are numbered by window position
// from the dictionary size up; bucket heads of the child lists follow the leaves in
// the links, four buckets per leaf.
constexpr int32_t RootBaseOf(const TDictionary& D) { return D.Size(); }
constexpr int32_t HashBaseOf(const TDictionary& D) { return 2 * D.Size(); }
constexpr int32_t HashBitsOf(const TDictionary& D) { return D.Bits + 2; }
constexpr int32_t TrieNodesOf(const TDictionary& D) { return RootBaseOf(D) + 256; }
constexpr int32_t TrieLinksOf(const TDictionary& D) { return HashBaseOf(D) + (1 << HashBitsOf(D)); }
constexpr int32_t EncoderWindowOf(const TDictionary& D) { return 2 * D.Size() + MaxMatch; }
// The decoder's window is twice the dictionary, so that a match copied in wide steps may
// overrun its end into history no distance reaches, and at least 64 KB, so that output
// goes out in large blocks.
constexpr int32_t DecoderWindowOf(const TDictionary& D) { return std::max(2 * D.Size(), 1 << 16); }

// The encoder's code buffer holds one block's symbols: a flag byte per eight symbols, one
// byte per literal, three per match.
inline constexpr int32_t CodeBufSize = 16384;
// The buffer of a parser that chooses its blocks' ends itself: room for the most symbols a
// block's size field counts.
inline constexpr int32_t LargeCodeBufSize = 3 * 0x10000 + 0x10000 / 8 + 64;

// The working arrays of one run that do not depend on the trie's node numbers, sized for
// its dictionary. Every array starts zeroed, so that no malformed input can ever read
// indeterminate memory; the encoder's arrays are only made for encoding, the window and the
// character table only for decoding (the encoder's match finder keeps its own window).
class THuff5Memory {
public:
  THuff5Memory(const TDictionary& Dictionary, bool ForEncoding,
               int32_t CodeBufBytes = CodeBufSize)
      : leftChild(2 * CharCodes),
        rightChild(2 * CharCodes),
        charLen(CharCodes),
        positionLen(std::max(TCodes, MaxPositionCodes)),
        positionTable(1 << PositionTableBits) {
    if (!ForEncoding) {
      window.resize(static_cast<size_t>(DecoderWindowOf(Dictionary)));
      charTable.resize(1 << CharTableBits);
      return;
    }
    codeBuf.resize(static_cast<size_t>(CodeBufBytes));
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
  std::vector<uint8_t> codeBuf;
  std::vector<uint16_t> charFreq;
  std::vector<uint16_t> charCode;
  std::vector<uint16_t> positionFreq;
  std::vector<uint16_t> positionCode;
  std::vector<uint16_t> tFreq;
};

// The match finder's window and trie for one run, node numbers of type TNode (wide enough
// for TrieLinksOf the dictionary). A walk down a child list reads each node's parent and
// next link together, and a walk up an internal node's parent, level and position, so those
// sit in records; the previous links, read only to unlink, stay apart, which keeps the
// bucket heads (only a next link each) small. Zeroed like the rest (ZeroedArray).
// An array of Count zeroed records from calloc, which clears memory in bulk, or not at all
// where it hands out fresh pages, rather than record by record: a dictionary's tables are
// made for every entry, however small.
struct TFreeMemory {
  void operator()(void* Memory) const { std::free(Memory); }
};
template <class T>
using TZeroedArray = std::unique_ptr<T[], TFreeMemory>;
template <class T>
TZeroedArray<T> ZeroedArray(size_t Count) {
  static_assert(std::is_trivial_v<T>, "zero bytes are a valid record");
  void* Memory = std::calloc(Count, sizeof(T));
  if (Memory == nullptr) throw std::bad_alloc();
  return TZeroedArray<T>(static_cast<T*>(Memory));
}

template <class TNode>
struct TTrieMemory {
  struct TLinks {
    TNode parent;  // 0: not in the trie
    TNode next;
  };
  struct TNodeInfo {
    TNode position;
    // The exclusive or of the children's numbers: once one child is left, that child.
    TNode childSum;
    uint8_t level;
    uint8_t childCount;
  };

  explicit TTrieMemory(const TDictionary& Dictionary)
      : window(ZeroedArray<uint8_t>(static_cast<size_t>(EncoderWindowOf(Dictionary)))),
        links(ZeroedArray<TLinks>(static_cast<size_t>(TrieLinksOf(Dictionary)))),
        prevLink(ZeroedArray<TNode>(static_cast<size_t>(HashBaseOf(Dictionary)))),
        nodes(ZeroedArray<TNodeInfo>(static_cast<size_t>(TrieNodesOf(Dictionary)))) {}

  TZeroedArray<uint8_t> window;
  TZeroedArray<TLinks> links;
  TZeroedArray<TNode> prevLink;
  TZeroedArray<TNodeInfo> nodes;
};

// The hash-chain parser's window and chains for one dictionary. A run clears only the chain
// heads: it reads the window and the links to earlier positions only where it wrote them
// itself, so what an earlier run left there is never seen.
struct TChainMemory {
  TChainMemory(int32_t DictionarySize, int32_t WindowSize, size_t HeadCount)
      : dictionarySize(DictionarySize),
        window(ZeroedArray<uint8_t>(static_cast<size_t>(WindowSize))),
        head(ZeroedArray<uint32_t>(HeadCount)),
        prev(ZeroedArray<uint32_t>(static_cast<size_t>(DictionarySize))) {}

  const int32_t dictionarySize;
  TZeroedArray<uint8_t> window;
  TZeroedArray<uint32_t> head;
  TZeroedArray<uint32_t> prev;
};

// What the match finders of the levels share (lh5_chains.cpp). Their windows hold positions
// as window offsets plus one, 0 for none.

// The length of the common start of A and B, at most Longest; eight bytes a step.
inline int32_t CommonLength(const uint8_t* A, const uint8_t* B, int32_t Longest) {
  int32_t Length = 0;
  for (; Length + 8 <= Longest; Length += 8) {
    uint64_t X;
    uint64_t Y;
    std::memcpy(&X, A + Length, sizeof X);
    std::memcpy(&Y, B + Length, sizeof Y);
    if (X != Y) {
      const uint64_t Differ = X ^ Y;
      const int Bit = std::endian::native == std::endian::little ? std::countr_zero(Differ)
                                                                 : std::countl_zero(Differ);
      return Length + Bit / 8;
    }
  }
  while (Length < Longest && A[Length] == B[Length]) ++Length;
  return Length;
}
// A hash of the three bytes at P in Bits bits.
inline uint32_t HashOfThree(const uint8_t* P, int32_t Bits) {
  const uint32_t Key = static_cast<uint32_t>(P[0]) << 16 | static_cast<uint32_t>(P[1]) << 8 | P[2];
  return (Key * 0x9E3779B1u) >> (32 - Bits);
}
// Positions from First to Last lowered by Shift, those below it to none.
void LowerPositions(uint32_t* First, uint32_t* Last, int32_t Shift);
// Reads a run's input into Window up to WindowSize bytes, first sliding the window down by
// whole dictionaries where Pos is far enough in, which keeps places modulo the dictionary
// as they are; Pos and Filled follow the slide, Ended is set at the end of the input for
// good. Returns the shift, by which the caller lowers its own positions.
int32_t FillWindow(TPelkanThreadSafety& E, uint8_t* Window, int32_t DictionarySize,
                   int32_t WindowSize, int32_t& Pos, int32_t& Filled, bool& Ended);

// Packs all input of Engine's run at Level (1 to 7) with the hash-chain match finder into
// its token stage (lh5_chains.cpp).
void PackWithChains(TPelkanThreadSafety& Engine, const TDictionary& Dictionary, int32_t Level);

// A match or a step of a parse: a length and a distance less one, as sent. In a token a
// length of 0 is a literal, the byte in Distance.
struct TMatch {
  uint16_t Length;
  uint16_t Distance;
};

// The cheapest way found to a position: its cost in bits and the last step to it.
struct TStep {
  uint32_t Cost;
  TMatch Step;
};

// The near-optimal parser's window, binary trees and the working arrays of one segment,
// kept from one run to the next like TChainMemory. A run clears only the tree heads: it
// reads the window and the trees only where it wrote them itself.
struct TOptimalMemory {
  TOptimalMemory(int32_t DictionarySize, int32_t WindowSize, size_t HeadCount)
      : dictionarySize(DictionarySize),
        window(ZeroedArray<uint8_t>(static_cast<size_t>(WindowSize))),
        head(ZeroedArray<uint32_t>(HeadCount)),
        son(ZeroedArray<uint32_t>(2 * static_cast<size_t>(DictionarySize))),
        freq(2 * CharCodes),
        code(CharCodes) {}

  const int32_t dictionarySize;
  TZeroedArray<uint8_t> window;
  TZeroedArray<uint32_t> head;
  // The two subtrees of the string at each position, by position modulo the dictionary.
  TZeroedArray<uint32_t> son;
  std::vector<uint32_t> matchStart;
  std::vector<TMatch> matches;
  std::vector<TStep> steps;
  std::vector<TMatch> tokens;
  std::vector<uint16_t> freq;
  std::vector<uint16_t> code;
};

// Levels from here up use the near-optimal parser (lh5_optimal.cpp): matches from binary
// trees, each segment parsed for the fewest bits under the code lengths of the parse
// before it, blocks ended where one table more costs less than it saves.
inline constexpr int32_t FirstOptimalLevel = 8;
void PackOptimal(TPelkanThreadSafety& Engine, const TDictionary& Dictionary, int32_t Level);

// Input larger than this is packed at levels 1 to 9 in chunks of this size, each on a thread
// of its own. Fixed, so that the stream never depends on the number of threads. A chunk this
// large costs well under 0.1% in size for its extra block and re-read history, and 8 threads,
// each with its parser's tables and a chunk or two in flight, stay under 32 MB even with the
// near-optimal parser's larger tables.
inline constexpr int32_t ChunkSize = 1 << 19;
// Packs all input of Engine's run at Level (1 to 9) in chunks of ChunkBytes, joined into one
// stream, on Threads threads (0: one for each core; at most 8, 4 from FirstOptimalLevel),
// the calling thread reading, writing and reporting through Engine. The same stream for any
// number of threads; with one the chunks are packed on the calling thread (lh5_chunks.cpp).
void PackInChunks(TPelkanThreadSafety& Engine, const TDictionary& Dictionary, int32_t Level,
                  uint32_t Threads, int32_t ChunkBytes = ChunkSize);

// Owns the working memory of one run and lends it to the engine, which gives it back on
// every way out of the run.
class THuff5Run {
public:
  THuff5Run(TPelkanThreadSafety& Engine, const TDictionary& Dictionary, bool ForEncoding,
            int32_t CodeBufBytes = CodeBufSize)
      : FEngine(Engine), FMemory(Dictionary, ForEncoding, CodeBufBytes) {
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
