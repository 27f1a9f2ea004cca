#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pelkan/engine/lh5.h"

namespace pelkan::lh5 {

namespace {

// How hard one level looks: the candidates tried at each position, the length that ends the
// search at once, and below which length a match waits to see whether the next position
// has a longer one (0: never, the parse is greedy).
struct TChainLevel {
  int32_t Chain;
  int32_t Nice;
  int32_t LazyBelow;
};

constexpr std::array<TChainLevel, 7> ChainLevels = {{
    {4, 16, 0},
    {8, 32, 0},
    {24, 48, 0},
    {16, 32, 16},
    {48, 64, 64},
    {96, 128, 64},
    {160, 192, 128},
}};

// Past this distance a match of the shortest length costs more bits than its three literals.
constexpr int32_t FarthestShortMatch = 4096;
// The bytes that must lie ahead of a position before the window may slide: the longest match
// and the bytes hashed after it.
constexpr int32_t Lookahead = MaxMatch + MinMatch + 1;
constexpr int32_t HashBits = 15;
constexpr size_t HeadCount = size_t{1} << HashBits;
constexpr int32_t ShortHashBits = 12;
// Input is read in steps of at least this much, so that sliding stays rare for every
// dictionary.
constexpr int32_t ReadStep = 1 << 16;

// Finds matches through chains of earlier positions with the same hash of their next four
// bytes: Head holds the latest position of each hash, Prev each position's predecessor, by
// position modulo the dictionary size. Chains of four bytes pass over the many strings that
// share only three, so the same tries reach farther; a match of three, worth sending only
// near, is the latest position with those three bytes (shortHead). Positions are window
// offsets plus one, 0 ending a chain. The window keeps a dictionary's worth of bytes before
// the current position and up to a read step ahead of it.
class TChainParser {
public:
  TChainParser(TPelkanThreadSafety& Engine, TChainMemory& Memory, const TChainLevel& Level)
      : E(Engine),
        level(Level),
        dictionarySize(Memory.dictionarySize),
        windowSize(WindowSizeOf(Memory.dictionarySize)),
        window(Memory.window.get()),
        head(Memory.head.get()),
        prev(Memory.prev.get()) {
    std::fill(head, head + HeadCount, 0);
  }

  static int32_t WindowSizeOf(int32_t DictionarySize) {
    return DictionarySize + std::max(DictionarySize, ReadStep) + Lookahead;
  }

  void Run() {
    fill();
    // The history is only matched against: coding starts after it, and the first matchAt
    // puts it into the chains. A window holds more than a dictionary, so it is all read.
    pos = std::min(E.HistoryBytes, filled);
    if (filled == pos) return;
    int32_t Length = 0;
    int32_t Distance = 0;
    bool Found = false;  // Length and Distance hold the match at pos already
    while (pos < filled) {
      if (filled - pos < Lookahead) fill();
      if (!Found) Length = matchAt(pos, MinMatch - 1, Distance);
      Found = false;
      if (Length < MinMatch) {
        E.OutputCodes(window[pos++], 0);
        continue;
      }
      if (Length < level.LazyBelow && pos + 1 < filled) {
        int32_t Next = 0;
        const int32_t NextLength = matchAt(pos + 1, Length, Next);
        if (NextLength > Length) {
          E.OutputCodes(window[pos++], 0);
          Length = NextLength;
          Distance = Next;
          Found = true;
          continue;
        }
      }
      E.OutputMatch(Length, Distance);
      pos += Length;
      insertUpTo(pos);
    }
    E.EndCodes();
  }

private:
  void fill() {
    const int32_t Shift = FillWindow(E, window, dictionarySize, windowSize, pos, filled, ended);
    if (Shift == 0) return;
    inserted -= Shift;
    LowerPositions(head, head + HeadCount, Shift);
    LowerPositions(prev, prev + dictionarySize, Shift);
    LowerPositions(shortHead.data(), shortHead.data() + shortHead.size(), Shift);
  }

  uint32_t hashAt(int32_t At) const {
    uint32_t Key;
    std::memcpy(&Key, window + At, sizeof Key);
    return (Key * 0x9E3779B1u) >> (32 - HashBits);
  }
  uint32_t shortHashAt(int32_t At) const { return HashOfThree(window + At, ShortHashBits); }

  void insert(int32_t At) {
    if (filled - At >= 4) {
      const uint32_t Hash = hashAt(At);
      prev[static_cast<size_t>(At & (dictionarySize - 1))] = head[Hash];
      head[Hash] = static_cast<uint32_t>(At + 1);
    }
    shortHead[shortHashAt(At)] = static_cast<uint32_t>(At + 1);
  }

  // Puts the positions before End into the chains; the last two bytes of the input start
  // no string of three.
  void insertUpTo(int32_t End) {
    for (; inserted < End; ++inserted)
      if (filled - inserted >= MinMatch) insert(inserted);
  }

  // The longest match at At longer than Better, At's own string then put into the chains;
  // 0 when there is none. At is the next position to insert.
  int32_t matchAt(int32_t At, int32_t Better, int32_t& Distance) {
    insertUpTo(At);
    const int32_t Longest = std::min(MaxMatch, filled - At);
    if (Longest < MinMatch) return 0;
    const uint8_t* const Here = window + At;
    // Positions the distances reach: a dictionary's worth less the current one.
    const int32_t Nearest = At - (dictionarySize - 1);
    int32_t Best = Better;
    int32_t BestAt = 0;
    uint32_t Candidate = Longest >= 4 ? head[hashAt(At)] : 0;
    const uint32_t Short = shortHead[shortHashAt(At)];
    insertUpTo(At + 1);
    for (int32_t Tries = level.Chain; Tries > 0 && Best < Longest; --Tries) {
      const int32_t There = static_cast<int32_t>(Candidate) - 1;
      if (There < Nearest || There < 0) break;
      const uint8_t* const Then = window + There;
      if (Then[Best] == Here[Best] && Then[0] == Here[0] && Then[1] == Here[1]) {
        const int32_t Length = CommonLength(Then, Here, Longest);
        // One byte more is not worth a distance many times as far.
        const bool FarForOneByte =
            Length == Best + 1 && BestAt != 0 && At - There > 32 * (At - BestAt);
        if (Length > Best && !FarForOneByte) {
          Best = Length;
          BestAt = There;
          if (Length >= level.Nice) break;
        }
      }
      Candidate = prev[static_cast<size_t>(There & (dictionarySize - 1))];
    }
    const int32_t ShortAt = static_cast<int32_t>(Short) - 1;
    if (Best <= MinMatch && Short != 0 && ShortAt >= std::max(Nearest, At - FarthestShortMatch)) {
      const int32_t Length = CommonLength(window + ShortAt, Here, Longest);
      if (Length > Best) {
        Best = Length;
        BestAt = ShortAt;
      }
    }
    if (Best == Better) return 0;
    Distance = At - BestAt;
    if (Best == MinMatch && Distance > FarthestShortMatch) return 0;
    return Best;
  }

  TPelkanThreadSafety& E;
  const TChainLevel& level;
  const int32_t dictionarySize;
  const int32_t windowSize;
  // The engine's chainMemory, plain pointers as in the trie.
  uint8_t* const window;
  uint32_t* const head;
  uint32_t* const prev;
  // The latest position of each hash of three bytes, per run.
  std::array<uint32_t, size_t{1} << ShortHashBits> shortHead{};
  int32_t pos = 0;
  int32_t filled = 0;
  int32_t inserted = 0;  // the positions before it are in the chains
  bool ended = false;
};

}  // namespace

void LowerPositions(uint32_t* First, uint32_t* Last, int32_t Shift) {
  const auto By = static_cast<uint32_t>(Shift);
  for (; First != Last; ++First) *First = *First > By ? *First - By : 0;
}

int32_t FillWindow(TPelkanThreadSafety& E, uint8_t* Window, int32_t DictionarySize,
                   int32_t WindowSize, int32_t& Pos, int32_t& Filled, bool& Ended) {
  if (Ended) return 0;
  int32_t Shift = 0;
  if (Pos >= 2 * DictionarySize) {
    Shift = (Pos - DictionarySize) & ~(DictionarySize - 1);
    std::memmove(Window, Window + Shift, static_cast<size_t>(Filled - Shift));
    Pos -= Shift;
    Filled -= Shift;
  }
  const int32_t Wanted = WindowSize - Filled;
  const int32_t Read = E.GetBlock(Window + Filled, Wanted);
  Filled += Read;
  // The end of the input is for good: no byte follows it.
  if (Read < Wanted) Ended = true;
  return Shift;
}

void PackWithChains(TPelkanThreadSafety& E, const TDictionary& Dictionary, int32_t Level) {
  if (Level < 1 || Level > static_cast<int32_t>(ChainLevels.size()))
    throw std::invalid_argument("no packing level " + std::to_string(Level));
  if (!E.chainMemory || E.chainMemory->dictionarySize != Dictionary.Size())
    E.chainMemory = std::make_unique<TChainMemory>(
        Dictionary.Size(), TChainParser::WindowSizeOf(Dictionary.Size()), HeadCount);
  TChainParser(E, *E.chainMemory, ChainLevels[static_cast<size_t>(Level - 1)]).Run();
}

}  // namespace pelkan::lh5
