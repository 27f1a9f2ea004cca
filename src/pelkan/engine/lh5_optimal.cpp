#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "pelkan/engine/lh5.h"

namespace pelkan::lh5 {

namespace {

// How hard a level of the near-optimal parser looks: the tree nodes visited at each
// position, the match length taken at once without weighing the others, and how many times
// a segment is parsed, each time with the code lengths of the one before.
struct TOptimalLevel {
  int32_t Depth;
  int32_t Nice;
  int32_t Passes;
};

constexpr TOptimalLevel OptimalLevels[] = {{24, 64, 1}, {48, 128, 2}};

// Input is parsed in segments of this many bytes, the matches of a segment kept for its
// passes; a block may go on from one segment into the next.
constexpr int32_t SegmentSize = 1 << 16;
// The matches kept at one position, the longest: a shorter length is served by a longer
// match's distance at worst.
constexpr int32_t MatchesKept = 8;
constexpr int32_t Lookahead = MaxMatch + MinMatch + 1;
constexpr int32_t HashBits = 16;
constexpr size_t HeadCount = size_t{1} << HashBits;
// The most symbols of one block: its size field has 16 bits.
constexpr int32_t MostBlockSymbols = 0xFFFF;
// Blocks are made of runs of this many symbols, a run joining the block before it when one
// table for both costs less than two.
constexpr int32_t SplitUnit = 2048;
constexpr uint32_t Unreached = std::numeric_limits<uint32_t>::max();

int32_t PositionClass(uint16_t Distance) { return std::bit_width(Distance); }

// Symbol counts of some tokens: character codes and position classes.
struct THistogram {
  std::array<uint32_t, CharCodes> Chars{};
  std::array<uint32_t, MaxPositionCodes> Positions{};
  int32_t Symbols = 0;

  void Add(const TMatch& T) {
    ++Symbols;
    if (T.Length == 0) {
      ++Chars[T.Distance];
      return;
    }
    ++Chars[static_cast<size_t>(T.Length + 253)];
    ++Positions[static_cast<size_t>(PositionClass(T.Distance))];
  }
  void Add(const THistogram& Other) {
    for (size_t I = 0; I < Chars.size(); ++I) Chars[I] += Other.Chars[I];
    for (size_t I = 0; I < Positions.size(); ++I) Positions[I] += Other.Positions[I];
    Symbols += Other.Symbols;
  }
};

// The bits of each symbol as a block's Huffman codes would send them, position classes
// with their extra bits.
struct TCosts {
  std::array<uint32_t, CharCodes> Chars{};
  std::array<uint32_t, MaxPositionCodes> Positions{};
};

class TOptimalParser {
public:
  TOptimalParser(TPelkanThreadSafety& Engine, TOptimalMemory& Memory, const TOptimalLevel& Level,
                 int16_t PositionCodes)
      : E(Engine),
        M(Memory),
        level(Level),
        positionCodes(PositionCodes),
        dictionarySize(Memory.dictionarySize),
        mask(static_cast<uint32_t>(Memory.dictionarySize - 1)),
        window(Memory.window.get()),
        head(Memory.head.get()),
        son(Memory.son.get()) {
    std::fill(head, head + HeadCount, 0);
  }

  static int32_t WindowSizeOf(int32_t DictionarySize) {
    return 2 * DictionarySize + SegmentSize + Lookahead;
  }

  void Run() {
    fill();
    // The history is only matched against: its strings go into the trees and coding starts
    // after it. A window holds more than a dictionary, so it is all read.
    const int32_t History = std::min(E.HistoryBytes, filled);
    std::array<TMatch, 256> Found;
    for (int32_t At = 0; At < History; ++At) insert(At, Found.data());
    pos = History;
    if (filled == pos) return;
    StaticCosts();
    while (pos < filled) {
      if (filled - pos < SegmentSize + Lookahead) fill();
      const int32_t End = std::min(pos + SegmentSize, filled);
      findMatches(End);
      for (int32_t Pass = 0; Pass < level.Passes; ++Pass) {
        parse(End);
        if (Pass + 1 < level.Passes) CostsOf(M.tokens.size() - parsed);
      }
      CostsOf(M.tokens.size() - parsed);
      pos = End;
      sendBlocks(pos >= filled);
    }
  }

private:
  void fill() {
    const int32_t Shift = FillWindow(E, window, dictionarySize, WindowSizeOf(dictionarySize),
                                     pos, filled, ended);
    if (Shift == 0) return;
    LowerPositions(head, head + HeadCount, Shift);
    LowerPositions(son, son + 2 * static_cast<size_t>(dictionarySize), Shift);
  }

  uint32_t hashAt(int32_t At) const { return HashOfThree(window + At, HashBits); }

  // Puts the string at At into the binary tree of strings with the same hash, in order, At
  // its new root; on the way down every candidate longer than the ones before is a match,
  // the nearest of its length. Found gets them, shortest first; returns how many.
  int32_t insert(int32_t At, TMatch* Found) {
    const int32_t Longest = std::min(MaxMatch, filled - At);
    if (Longest < MinMatch) return 0;
    const uint32_t Hash = hashAt(At);
    uint32_t Candidate = head[Hash];
    head[Hash] = static_cast<uint32_t>(At + 1);
    uint32_t* Smaller = son + 2 * (static_cast<uint32_t>(At) & mask);
    uint32_t* Larger = Smaller + 1;
    int32_t SmallerLength = 0;
    int32_t LargerLength = 0;
    int32_t Best = MinMatch - 1;
    int32_t Count = 0;
    const uint8_t* const Here = window + At;
    const int32_t Nearest = At - (dictionarySize - 1);
    for (int32_t Depth = level.Depth;; --Depth) {
      const int32_t There = static_cast<int32_t>(Candidate) - 1;
      if (Candidate == 0 || There < Nearest || Depth == 0) {
        *Smaller = *Larger = 0;
        return Count;
      }
      uint32_t* const Pair = son + 2 * (static_cast<uint32_t>(There) & mask);
      const uint8_t* const Then = window + There;
      int32_t Length = std::min(SmallerLength, LargerLength);
      if (Then[Length] == Here[Length]) {
        Length += 1 + CommonLength(Then + Length + 1, Here + Length + 1, Longest - Length - 1);
        if (Length > Best) {
          Best = Length;
          Found[Count++] = {static_cast<uint16_t>(Length), static_cast<uint16_t>(At - There - 1)};
        }
        if (Length == Longest) {
          // The same string, nearer: At takes the candidate's place and its subtrees.
          *Smaller = Pair[0];
          *Larger = Pair[1];
          return Count;
        }
      }
      if (Then[Length] < Here[Length]) {
        *Smaller = Candidate;
        Smaller = Pair + 1;
        Candidate = *Smaller;
        SmallerLength = Length;
      } else {
        *Larger = Candidate;
        Larger = Pair;
        Candidate = *Larger;
        LargerLength = Length;
      }
    }
  }

  // Finds the matches at each position from pos to End. A match of the nice length or
  // longer is taken as it is: the positions it covers are put in the tree, no more.
  void findMatches(int32_t End) {
    const auto Count = static_cast<size_t>(End - pos);
    M.matchStart.resize(Count + 1);
    M.matches.clear();
    std::array<TMatch, 256> Found;
    for (int32_t At = pos; At < End;) {
      const int32_t N = insert(At, Found.data());
      const int32_t Kept = std::min(N, MatchesKept);
      M.matchStart[static_cast<size_t>(At - pos)] = static_cast<uint32_t>(M.matches.size());
      M.matches.insert(M.matches.end(), Found.begin() + (N - Kept), Found.begin() + N);
      ++At;
      if (N == 0 || Found[static_cast<size_t>(N - 1)].Length < level.Nice) continue;
      const int32_t Covered = std::min(At - 1 + Found[static_cast<size_t>(N - 1)].Length, End);
      for (; At < Covered; ++At) {
        M.matchStart[static_cast<size_t>(At - pos)] = static_cast<uint32_t>(M.matches.size());
        insert(At, Found.data());
      }
    }
    M.matchStart[Count] = static_cast<uint32_t>(M.matches.size());
  }

  // The cheapest way from pos to End under the current costs, appended to the tokens after
  // those already parsed (an earlier pass's are replaced).
  void parse(int32_t End) {
    const auto Count = static_cast<size_t>(End - pos);
    M.steps.assign(Count + 1, {Unreached, {0, 0}});
    TStep* const Steps = M.steps.data();
    const uint32_t* const Starts = M.matchStart.data();
    const TMatch* const Matches = M.matches.data();
    const uint8_t* const Bytes = window + pos;
    Steps[0].Cost = 0;
    for (size_t I = 0; I < Count; ++I) {
      const uint32_t Here = Steps[I].Cost;
      const uint32_t Literal = Here + costs.Chars[Bytes[I]];
      if (Literal < Steps[I + 1].Cost) Steps[I + 1] = {Literal, {0, 0}};
      const auto Reach = static_cast<int32_t>(std::min<size_t>(Count - I, MaxMatch));
      int32_t Length = MinMatch;
      for (uint32_t K = Starts[I]; K < Starts[I + 1] && Length <= Reach; ++K) {
        const TMatch Match = Matches[K];
        const uint32_t Base = Here + costs.Positions[static_cast<size_t>(PositionClass(Match.Distance))];
        const int32_t Last = std::min<int32_t>(Match.Length, Reach);
        TStep* const From = Steps + I;
        for (; Length <= Last; ++Length) {
          const uint32_t Cost = Base + costs.Chars[static_cast<size_t>(Length + 253)];
          if (Cost < From[Length].Cost) From[Length] = {Cost, {static_cast<uint16_t>(Length), Match.Distance}};
        }
      }
    }
    M.tokens.resize(parsed);
    for (size_t I = Count; I > 0;) {
      const TMatch Step = Steps[I].Step;
      if (Step.Length == 0) {
        M.tokens.push_back({0, Bytes[I - 1]});
        --I;
      } else {
        M.tokens.push_back(Step);
        I -= Step.Length;
      }
    }
    std::reverse(M.tokens.begin() + static_cast<std::ptrdiff_t>(parsed), M.tokens.end());
  }

  // Code lengths of Counts as one block's tree would give them, in Len; 0 for a symbol
  // that does not occur.
  void codeLengths(const uint32_t* Counts, int16_t N, uint8_t* Len) {
    uint64_t Total = 0;
    for (int32_t I = 0; I < N; ++I) Total += Counts[I];
    // The tree builder counts in 16 bits: larger counts are scaled down, none to zero.
    for (int32_t I = 0; I < N; ++I) {
      const uint64_t C = Counts[I];
      M.freq[static_cast<size_t>(I)] = static_cast<uint16_t>(
          C == 0 ? 0 : Total <= 0xFFFF ? C : std::max<uint64_t>(1, C * 0xFFF0 / Total / 2));
    }
    E.buildtree(N, M.freq.data(), Len, M.code.data());
  }

  // Costs from the symbols of the last Recent tokens; a symbol they do not hold costs a
  // bit more than their rarest one.
  void CostsOf(size_t Recent) {
    THistogram H;
    for (size_t I = M.tokens.size() - Recent; I < M.tokens.size(); ++I) H.Add(M.tokens[I]);
    std::array<uint8_t, CharCodes> Chars{};
    std::array<uint8_t, MaxPositionCodes> Positions{};
    codeLengths(H.Chars.data(), CharCodes, Chars.data());
    codeLengths(H.Positions.data(), positionCodes, Positions.data());
    // A lone symbol gets no bits in its block, but a code of one bit for the parse.
    const auto Rarest = [](const uint8_t* Len, size_t N) {
      const uint8_t Longest = *std::max_element(Len, Len + N);
      return static_cast<uint32_t>(std::min<uint8_t>(std::max<uint8_t>(Longest, 1) + 1, 16));
    };
    const uint32_t NewChar = Rarest(Chars.data(), Chars.size());
    const uint32_t NewPosition = Rarest(Positions.data(), static_cast<size_t>(positionCodes));
    for (size_t I = 0; I < CharCodes; ++I) costs.Chars[I] = Chars[I] != 0 ? Chars[I] : NewChar;
    for (int32_t K = 0; K < positionCodes; ++K)
      costs.Positions[static_cast<size_t>(K)] =
          (Positions[static_cast<size_t>(K)] != 0 ? Positions[static_cast<size_t>(K)] : NewPosition) +
          static_cast<uint32_t>(std::max(K - 1, 0));
  }

  // Before any token: literals by the bytes of the first segment, lengths and distances by
  // their size alone.
  void StaticCosts() {
    std::array<uint32_t, CharCodes> Bytes{};
    const int32_t End = std::min(filled, pos + SegmentSize);
    for (int32_t I = pos; I < End; ++I) ++Bytes[window[I]];
    for (uint32_t& Count : Bytes) Count = Count * 4 + 1;
    std::array<uint8_t, CharCodes> Len{};
    codeLengths(Bytes.data(), 256, Len.data());
    for (size_t I = 0; I < 256; ++I) costs.Chars[I] = Len[I];
    for (int32_t Length = MinMatch; Length <= MaxMatch; ++Length)
      costs.Chars[static_cast<size_t>(Length + 253)] =
          static_cast<uint32_t>(4 + std::bit_width(static_cast<uint32_t>(Length - MinMatch)));
    for (int32_t K = 0; K < positionCodes; ++K)
      costs.Positions[static_cast<size_t>(K)] = static_cast<uint32_t>(4 + std::max(K - 1, 0));
  }

  // The bits a block of these symbols takes, its tables guessed from how many lengths
  // they send.
  uint64_t blockBits(const THistogram& H) {
    std::array<uint8_t, CharCodes> Chars{};
    std::array<uint8_t, MaxPositionCodes> Positions{};
    codeLengths(H.Chars.data(), CharCodes, Chars.data());
    codeLengths(H.Positions.data(), positionCodes, Positions.data());
    uint64_t Bits = 16 + 3 * TCodes + 2 * TCountBits + CharCountBits;
    bool InZeros = false;
    for (size_t I = 0; I < CharCodes; ++I) {
      Bits += uint64_t{H.Chars[I]} * Chars[I];
      if (Chars[I] != 0) Bits += 5;
      else if (!InZeros) Bits += 8;
      InZeros = Chars[I] == 0;
    }
    for (int32_t K = 0; K < positionCodes; ++K)
      Bits += uint64_t{H.Positions[static_cast<size_t>(K)]} * Positions[static_cast<size_t>(K)] + 3;
    return Bits;
  }

  // Sends the parsed tokens as blocks, joining runs of them while one table costs less
  // than two; the last block stays open for the next segment unless the input is done.
  void sendBlocks(bool Last) {
    size_t Start = 0;
    THistogram Block;
    uint64_t BlockCost = 0;
    const size_t Count = M.tokens.size();
    for (size_t Run = 0; Run < Count; Run += SplitUnit) {
      THistogram Next;
      for (size_t I = Run; I < std::min(Count, Run + SplitUnit); ++I) Next.Add(M.tokens[I]);
      if (Block.Symbols == 0) {
        Block = Next;
        BlockCost = blockBits(Block);
        continue;
      }
      THistogram Joined = Block;
      Joined.Add(Next);
      const uint64_t JoinedCost = blockBits(Joined);
      if (Joined.Symbols <= MostBlockSymbols && JoinedCost <= BlockCost + blockBits(Next)) {
        Block = Joined;
        BlockCost = JoinedCost;
        continue;
      }
      sendTokens(Start, Run, false);
      Start = Run;
      Block = Next;
      BlockCost = blockBits(Block);
    }
    if (Last) {
      sendTokens(Start, Count, true);
      Start = Count;
    }
    M.tokens.erase(M.tokens.begin(), M.tokens.begin() + static_cast<std::ptrdiff_t>(Start));
    parsed = M.tokens.size();
  }

  void sendTokens(size_t Begin, size_t End, bool Final) {
    for (size_t I = Begin; I < End; ++I) {
      const TMatch T = M.tokens[I];
      if (T.Length == 0)
        E.OutputCodes(T.Distance, 0);
      else
        E.OutputCodes(static_cast<uint16_t>(T.Length + 253), T.Distance);
    }
    if (Final)
      E.EndCodes();
    else
      E.EndBlock();
  }

  TPelkanThreadSafety& E;
  TOptimalMemory& M;
  const TOptimalLevel& level;
  const int16_t positionCodes;
  const int32_t dictionarySize;
  const uint32_t mask;
  // The memory's arrays, plain pointers as in the other match finders.
  uint8_t* const window;
  uint32_t* const head;
  uint32_t* const son;
  TCosts costs;
  int32_t pos = 0;
  int32_t filled = 0;
  // The tokens before it are parsed for good, the open block's.
  size_t parsed = 0;
  bool ended = false;
};

}  // namespace

void PackOptimal(TPelkanThreadSafety& E, const TDictionary& Dictionary, int32_t Level) {
  const auto Index = static_cast<size_t>(Level - FirstOptimalLevel);
  if (Level < FirstOptimalLevel || Index >= std::size(OptimalLevels))
    throw std::invalid_argument("no near-optimal packing level " + std::to_string(Level));
  if (!E.optimalMemory || E.optimalMemory->dictionarySize != Dictionary.Size())
    E.optimalMemory = std::make_unique<TOptimalMemory>(
        Dictionary.Size(), TOptimalParser::WindowSizeOf(Dictionary.Size()), HeadCount);
  TOptimalParser(E, *E.optimalMemory, OptimalLevels[Index], Dictionary.PositionCodes).Run();
}

}  // namespace pelkan::lh5
