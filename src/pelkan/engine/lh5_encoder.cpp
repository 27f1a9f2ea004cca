#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "pelkan/engine/lh5.h"

namespace pelkan {

using namespace lh5;

namespace {

int32_t SignificantBits(uint16_t Value) { return std::bit_width(Value); }

// The character lengths that are sent: all but the trailing zeros.
int32_t SentCharLengths(const uint8_t* Len) {
  int32_t N = CharCodes;
  while (N > 0 && Len[N - 1] == 0) --N;
  return N;
}

// Walks the sent character lengths as code-length symbols: a length k as symbol k + 2, and
// a run of r zeros as r symbols 0 (r up to 2), symbol 1 with r - 3 in 4 bits (up to 18),
// symbols 0 and 1 with 15 (19), or symbol 2 with r - 20 in 9 bits. Emit gets each symbol
// with the width and value of the bits that follow it.
template <class TEmit>
void EachCodeLengthSymbol(const uint8_t* Len, TEmit Emit) {
  const int32_t N = SentCharLengths(Len);
  for (int32_t I = 0; I < N;) {
    const uint8_t K = Len[I++];
    if (K != 0) {
      Emit(static_cast<uint16_t>(K + 2), 0, 0);
      continue;
    }
    int32_t Run = 1;
    while (I < N && Len[I] == 0) {
      ++I;
      ++Run;
    }
    if (Run <= 2) {
      for (; Run > 0; --Run) Emit(0, 0, 0);
    } else if (Run <= 18) {
      Emit(1, 4, static_cast<uint16_t>(Run - 3));
    } else if (Run == 19) {
      Emit(0, 0, 0);
      Emit(1, 4, 15);
    } else {
      Emit(2, static_cast<uint8_t>(CharCountBits), static_cast<uint16_t>(Run - 20));
    }
  }
}

// Builds one Huffman code whose lengths never exceed 16; the heap and the length counts are
// local to one build, the tree nodes live in the engine's child arrays.
class TTreeBuilder {
public:
  TTreeBuilder(TPelkanThreadSafety& Engine, int16_t NChar, uint16_t* Freq, uint8_t* Len,
               uint16_t* Code)
      : E(Engine), nchar(NChar), freq(Freq), len(Len), code(Code) {}

  uint16_t Build() {
    int32_t Avail = nchar;
    heap[1] = 0;
    for (int32_t I = 0; I < nchar; ++I) {
      len[I] = 0;
      if (freq[I] != 0) heap[static_cast<size_t>(++heapSize)] = static_cast<uint16_t>(I);
    }
    if (heapSize < 2) {
      code[heap[1]] = 0;
      return heap[1];
    }
    for (int32_t I = heapSize / 2; I >= 1; --I) siftDown(I);
    // The code array doubles as the list of leaves, least frequent first.
    uint16_t* Leaf = code;
    uint16_t K = 0;
    do {
      const uint16_t I = heap[1];
      if (I < nchar) *Leaf++ = I;
      heap[1] = heap[static_cast<size_t>(heapSize--)];
      siftDown(1);
      const uint16_t J = heap[1];
      if (J < nchar) *Leaf++ = J;
      K = static_cast<uint16_t>(Avail++);
      freq[K] = static_cast<uint16_t>(freq[I] + freq[J]);
      heap[1] = K;
      siftDown(1);
      E.leftChild[K] = I;
      E.rightChild[K] = J;
    } while (heapSize > 1);
    assignLengths(K);
    assignCodes();
    return K;
  }

private:
  void siftDown(int32_t I) {
    const uint16_t Key = heap[static_cast<size_t>(I)];
    while (2 * I <= heapSize) {
      int32_t J = 2 * I;
      if (J < heapSize && freq[heap[static_cast<size_t>(J)]] > freq[heap[static_cast<size_t>(J + 1)]]) ++J;
      if (freq[Key] <= freq[heap[static_cast<size_t>(J)]]) break;
      heap[static_cast<size_t>(I)] = heap[static_cast<size_t>(J)];
      I = J;
    }
    heap[static_cast<size_t>(I)] = Key;
  }

  void countDepths(uint16_t I) {
    if (I < nchar) {
      ++lenCount[std::min<size_t>(E.treeDepth, 16)];
      return;
    }
    ++E.treeDepth;
    countDepths(E.leftChild[I]);
    countDepths(E.rightChild[I]);
    --E.treeDepth;
  }

  void assignLengths(uint16_t Root) {
    lenCount.fill(0);
    countDepths(Root);
    // Leaves deeper than 16 were counted at 16; the excess over a full code space is
    // taken back by moving leaves down from the shorter lengths.
    uint16_t Cum = 0;
    for (int32_t I = 16; I > 0; --I)
      Cum = static_cast<uint16_t>(Cum + (lenCount[static_cast<size_t>(I)] << (16 - I)));
    if (Cum != 0) {
      lenCount[16] = static_cast<uint16_t>(lenCount[16] - Cum);
      for (; Cum != 0; --Cum) {
        for (int32_t I = 15; I > 0; --I) {
          if (lenCount[static_cast<size_t>(I)] != 0) {
            --lenCount[static_cast<size_t>(I)];
            lenCount[static_cast<size_t>(I + 1)] = static_cast<uint16_t>(lenCount[static_cast<size_t>(I + 1)] + 2);
            break;
          }
        }
      }
    }
    const uint16_t* Leaf = code;
    for (int32_t I = 16; I > 0; --I)
      for (int32_t K = lenCount[static_cast<size_t>(I)]; K > 0; --K) len[*Leaf++] = static_cast<uint8_t>(I);
  }

  void assignCodes() {
    std::array<uint16_t, 18> Start{};
    for (int32_t I = 1; I <= 16; ++I)
      Start[static_cast<size_t>(I + 1)] = static_cast<uint16_t>(
          Start[static_cast<size_t>(I)] + (lenCount[static_cast<size_t>(I)] << (16 - I)));
    for (int32_t I = 0; I < nchar; ++I) {
      const uint8_t L = len[I];
      if (L == 0) continue;
      code[I] = Start[L];
      Start[L] = static_cast<uint16_t>(Start[L] + (1u << (16 - L)));
    }
  }

  TPelkanThreadSafety& E;
  int16_t nchar;
  uint16_t* freq;
  uint8_t* len;
  uint16_t* code;
  std::array<uint16_t, CharCodes + 1> heap{};
  int32_t heapSize = 0;
  std::array<uint16_t, 17> lenCount{};
};

}  // namespace

namespace {

// Node numbers of the trie: 16 bits while the dictionary's fit in them, which keeps the
// arrays of the smaller dictionaries compact; 32 bits otherwise.
template <TDictionary D>
using TNodeOf = std::conditional_t<(TrieLinksOf(D) <= 0x10000), uint16_t, uint32_t>;

// Finds, at each position of the input, the longest match within the dictionary, at a
// recent position of it. The trie holds the strings at the last dictionary's worth of
// positions; an internal node remembers a recent position below it, and PendingFlag there
// marks that the positions of its ancestors are still to be refreshed.
template <TDictionary D>
class TMatchFinder {
  using TNode = TNodeOf<D>;

  TPelkanThreadSafety& E;
  TTrieMemory<TNode> memory;

public:
  explicit TMatchFinder(TPelkanThreadSafety& Engine)
      : E(Engine),
        memory(D),
        window(memory.window.get()),
        link(memory.links.get()),
        prevLink(memory.prevLink.get()),
        node(memory.nodes.get()) {
    initSlide();
  }

  // Reads the first dictionary's worth of input and finds the match at its first byte;
  // false when there is no input at all.
  bool Start() {
    curPos = FirstPosition;
    remaining = 0;
    while (remaining < WindowSize) {
      const uint8_t C = E.GetChar();
      // The end of the input is for good: no byte follows it.
      if (E.EndOfInput) break;
      window[FirstPosition + remaining++] = C;
    }
    // A small input leaves the rest of the window to spaces, set at once rather than asked
    // of the input a byte at a time.
    std::memset(window + FirstPosition + remaining, ' ',
                static_cast<size_t>(WindowSize - remaining));
    if (remaining == 0) return false;
    matchPos = 0;
    matchLen = 0;
    insert_node();
    return true;
  }

  // Moves on one byte, reading another dictionary's worth of input when the window is used
  // up, and finds the match there.
  void get_next_match() {
    --remaining;
    if (++curPos == WindowEnd) {
      std::memmove(window, window + WindowSize, FirstPosition);
      int32_t Read = 0;
      for (; Read < WindowSize; ++Read) {
        const uint8_t C = E.GetChar();
        window[FirstPosition + Read] = E.EndOfInput ? 0 : C;
        if (E.EndOfInput) break;
      }
      remaining += Read;
      curPos = WindowSize;
    }
    delete_node();
    insert_node();
  }

  // Plain pointers into memory: debug builds pack megabytes in the tests.
  uint8_t* const window;
  TNode curPos = 0;
  TNode matchPos = 0;
  int32_t matchLen = 0;
  // Input bytes in the window from curPos on.
  int32_t remaining = 0;

private:
  static constexpr int32_t WindowSize = D.Size();
  static constexpr int32_t RootBase = RootBaseOf(D);  // + c: the root of strings starting with c
  static constexpr int32_t HashBase = HashBaseOf(D);
  static constexpr int32_t HashBits = HashBitsOf(D);
  static constexpr int32_t FirstPosition = WindowSize + MaxMatch;  // where input first enters
  static constexpr int32_t WindowEnd = 2 * WindowSize;             // curPos wraps back here
  static constexpr TNode PendingFlag = TNode{1} << (8 * sizeof(TNode) - 1);
  static_assert(WindowEnd <= PendingFlag, "the flag of a node's position lies above every position");

  // The child lists are found by a multiplicative hash of (parent, byte) over the buckets,
  // which keeps them about one node long; which list a child sits in never changes which
  // child is found, so the packed stream is the same as with any other bucket rule.
  static TNode Bucket(TNode Parent, uint8_t Byte) {
    const uint32_t Key = Parent | static_cast<uint32_t>(Byte) << (D.Bits + 1);
    return static_cast<TNode>(HashBase + ((Key * 0x9E3779B1u) >> (32 - HashBits)));
  }

  // The roots, and every internal node on the free list; the rest of the trie starts zeroed.
  void initSlide() {
    for (int32_t I = RootBase; I < RootBase + 256; ++I) {
      node[I].level = 1;
      node[I].position = 0;
    }
    freeNode = 1;
    for (int32_t I = 1; I < WindowSize - 1; ++I) link[I].next = static_cast<TNode>(I + 1);
    link[WindowSize - 1].next = 0;
  }

  TNode child(TNode q, uint8_t c) {
    TNode R = link[Bucket(q, c)].next;
    link[0].parent = q;  // sentinel: the walk stops at the list's end
    while (link[R].parent != q) R = link[R].next;
    return R;
  }

  void makechild(TNode q, uint8_t c, TNode r) {
    const TNode H = Bucket(q, c);
    const TNode T = link[H].next;
    link[H].next = r;
    link[r].next = T;
    prevLink[T] = r;
    prevLink[r] = H;
    link[r].parent = q;
    ++node[q].childCount;
    node[q].childSum ^= r;
  }

  // New, which is in no list, takes Old's place in its list of siblings.
  void takePlace(TNode Old, TNode New) {
    const TNode Prev = prevLink[Old];
    const TNode Next = link[Old].next;
    prevLink[New] = Prev;
    link[Prev].next = New;
    link[New].next = Next;
    prevLink[Next] = New;
  }

  void split(TNode old) {
    const TNode New = freeNode;
    freeNode = link[New].next;
    node[New].childCount = 0;
    node[New].childSum = 0;
    takePlace(old, New);
    link[New].parent = link[old].parent;
    node[link[New].parent].childSum ^= old ^ New;
    node[New].level = static_cast<uint8_t>(matchLen);
    node[New].position = curPos;
    makechild(New, window[matchPos + matchLen], old);
    makechild(New, window[curPos + matchLen], curPos);
  }

  void insert_node() {
    TNode Q = 0;
    TNode R = 0;
    if (matchLen >= 4) {
      // This string shares at least matchLen - 1 bytes with the one after the last match:
      // start the search from that string's leaf instead of from the root.
      --matchLen;
      R = static_cast<TNode>((matchPos + 1) | WindowSize);
      while ((Q = link[R].parent) == 0) R = link[R].next;
      while (node[Q].level >= matchLen) {
        R = Q;
        Q = link[Q].parent;
      }
      TNode T = Q;
      while ((node[T].position & PendingFlag) != 0) {
        node[T].position = curPos;
        T = link[T].parent;
      }
      if (T < RootBase) node[T].position = static_cast<TNode>(curPos | PendingFlag);
    } else {
      Q = static_cast<TNode>(window[curPos] + RootBase);
      const uint8_t C = window[curPos + 1];
      R = child(Q, C);
      if (R == 0) {
        makechild(Q, C, curPos);
        matchLen = 1;
        return;
      }
      matchLen = 2;
    }
    for (;;) {
      int32_t J = 0;
      if (R >= WindowSize) {
        J = MaxMatch;
        matchPos = R;
      } else {
        J = node[R].level;
        matchPos = static_cast<TNode>(node[R].position & ~PendingFlag);
      }
      if (matchPos >= curPos) matchPos = static_cast<TNode>(matchPos - WindowSize);
      const uint8_t* Here = &window[curPos];
      const uint8_t* There = &window[matchPos];
      while (matchLen < J) {
        if (Here[matchLen] != There[matchLen]) {
          split(R);
          return;
        }
        ++matchLen;
      }
      if (matchLen == MaxMatch) break;
      node[R].position = curPos;
      Q = R;
      R = child(Q, Here[matchLen]);
      if (R == 0) {
        makechild(Q, Here[matchLen], curPos);
        return;
      }
      ++matchLen;
    }
    // A full match: the new leaf takes the old one's place, which remembers its successor.
    takePlace(R, curPos);
    link[curPos].parent = Q;
    node[Q].childSum ^= R ^ curPos;
    link[R].parent = 0;
    link[R].next = curPos;
  }

  void delete_node() {
    if (link[curPos].parent == 0) return;
    TNode R = prevLink[curPos];
    TNode S = link[curPos].next;
    link[R].next = S;
    prevLink[S] = R;
    R = link[curPos].parent;
    link[curPos].parent = 0;
    --node[R].childCount;
    node[R].childSum ^= curPos;
    if (R >= RootBase || node[R].childCount > 1) return;

    // Window positions at or past curPos stand for the same leaves a window lower.
    const auto Lowered = [this](int32_t Position) {
      return Position >= static_cast<int32_t>(curPos) ? Position - WindowSize : Position;
    };
    const int32_t T = Lowered(static_cast<int32_t>(node[R].position & ~PendingFlag));
    int32_t Best = T;
    TNode Q = link[R].parent;
    TNode U = 0;
    while (((U = node[Q].position) & PendingFlag) != 0) {
      Best = std::max(Best, Lowered(static_cast<int32_t>(U & ~PendingFlag)));
      node[Q].position = static_cast<TNode>(Best | WindowSize);
      Q = link[Q].parent;
    }
    if (Q < RootBase) {
      Best = std::max(Best, Lowered(static_cast<int32_t>(U)));
      node[Q].position = static_cast<TNode>(Best | WindowSize | PendingFlag);
    }
    // The node's one remaining child takes its place.
    S = node[R].childSum;
    node[link[R].parent].childSum ^= R ^ S;
    const TNode Prev = prevLink[S];
    const TNode Next = link[S].next;
    link[Prev].next = Next;
    prevLink[Next] = Prev;
    takePlace(R, S);
    link[S].parent = link[R].parent;
    link[R].parent = 0;
    link[R].next = freeNode;
    freeNode = R;
  }

  typename TTrieMemory<TNode>::TLinks* const link;
  TNode* const prevLink;
  typename TTrieMemory<TNode>::TNodeInfo* const node;
  TNode freeNode = 0;
};

}  // namespace

void TPelkanThreadSafety::OutputCodes(uint16_t c, uint16_t p) {
  flagMask >>= 1;
  if (flagMask == 0) {
    flagMask = 0x80;
    if (codeBufPos >= codeBufLimit) {
      send_block();
      codeBufPos = 0;
    }
    flagPos = codeBufPos;
    codeBuf[codeBufPos++] = 0;
  }
  codeBuf[codeBufPos++] = static_cast<uint8_t>(c);
  ++charFreq[c];
  if (c >= 256) {
    codeBuf[flagPos] = static_cast<uint8_t>(codeBuf[flagPos] | flagMask);
    codeBuf[codeBufPos++] = static_cast<uint8_t>(p >> 8);
    codeBuf[codeBufPos++] = static_cast<uint8_t>(p);
    ++positionFreq[static_cast<size_t>(SignificantBits(p))];
  }
}

uint16_t TPelkanThreadSafety::buildtree(int16_t nchar, uint16_t* freq, uint8_t* len,
                                        uint16_t* code) {
  return TTreeBuilder(*this, nchar, freq, len, code).Build();
}

void TPelkanThreadSafety::count_t_freq() {
  std::fill(tFreq, tFreq + TCodes, 0);
  EachCodeLengthSymbol(charLen,
                       [this](uint16_t Symbol, uint8_t, uint16_t) { ++tFreq[Symbol]; });
}

void TPelkanThreadSafety::write_position_len(int16_t n, int16_t nbit, int16_t special) {
  while (n > 0 && positionLen[static_cast<size_t>(n - 1)] == 0) --n;
  putbits(static_cast<uint8_t>(nbit), static_cast<uint16_t>(n));
  int32_t I = 0;
  while (I < n) {
    const uint8_t K = positionLen[static_cast<size_t>(I++)];
    if (K <= 6)
      putbits(3, K);
    else
      putbits(static_cast<uint8_t>(K - 3), 0xFFFE);
    if (I == special) {
      while (I < 6 && positionLen[static_cast<size_t>(I)] == 0) ++I;
      putbits(2, static_cast<uint16_t>(I - 3));
    }
  }
}

void TPelkanThreadSafety::write_charLen() {
  putbits(CharCountBits, static_cast<uint16_t>(SentCharLengths(charLen)));
  EachCodeLengthSymbol(charLen, [this](uint16_t Symbol, uint8_t Width, uint16_t Extra) {
    putcode5(positionLen[Symbol], positionCode[Symbol]);
    if (Width != 0) putbits(Width, Extra);
  });
}

inline void TPelkanThreadSafety::putcode5(uint8_t n, uint16_t x) {
  uint32_t X = x;
  while (n >= bitCount) {
    n = static_cast<uint8_t>(n - bitCount);
    subBitBuf = static_cast<uint8_t>(subBitBuf + (X >> (16 - bitCount)));
    X = (X << bitCount) & 0xFFFF;
    PutChar(subBitBuf);
    subBitBuf = 0;
    bitCount = 8;
  }
  subBitBuf = static_cast<uint8_t>(subBitBuf + (X >> (16 - bitCount)));
  bitCount = static_cast<uint8_t>(bitCount - n);
}

inline void TPelkanThreadSafety::putbits(uint8_t n, uint16_t x) {
  putcode5(n, static_cast<uint16_t>(x << (16 - n)));
}

inline void TPelkanThreadSafety::encode_char(uint16_t c) { putcode5(charLen[c], charCode[c]); }

inline void TPelkanThreadSafety::encode_position(uint16_t p) {
  const int32_t K = SignificantBits(p);
  putcode5(positionLen[static_cast<size_t>(K)], positionCode[static_cast<size_t>(K)]);
  if (K > 1) putbits(static_cast<uint8_t>(K - 1), p);
}

void TPelkanThreadSafety::send_block() {
  uint16_t Root = buildtree(CharCodes, charFreq, charLen, charCode);
  const uint16_t Size = charFreq[Root];
  putbits(16, Size);
  if (Root >= CharCodes) {
    count_t_freq();
    Root = buildtree(TCodes, tFreq, positionLen, positionCode);
    if (Root >= TCodes) {
      write_position_len(TCodes, TCountBits, 3);
    } else {
      putbits(TCountBits, 0);
      putbits(TCountBits, Root);
    }
    write_charLen();
  } else {
    putbits(TCountBits, 0);
    putbits(TCountBits, 0);
    putbits(CharCountBits, 0);
    putbits(CharCountBits, Root);
  }
  Root = buildtree(positionCodes, positionFreq, positionLen, positionCode);
  if (Root >= positionCodes) {
    write_position_len(positionCodes, positionCountBits, -1);
  } else {
    putbits(static_cast<uint8_t>(positionCountBits), 0);
    putbits(static_cast<uint8_t>(positionCountBits), Root);
  }

  uint32_t Pos = 0;
  uint8_t Flags = 0;
  for (uint32_t I = 0; I < Size; ++I) {
    if (I % 8 == 0)
      Flags = codeBuf[Pos++];
    else
      Flags = static_cast<uint8_t>(Flags << 1);
    if ((Flags & 0x80) != 0) {
      encode_char(static_cast<uint16_t>(codeBuf[Pos++] + 256));
      const auto P = static_cast<uint16_t>(codeBuf[Pos] << 8 | codeBuf[Pos + 1]);
      Pos += 2;
      encode_position(P);
    } else {
      encode_char(codeBuf[Pos++]);
    }
  }
  std::fill(charFreq, charFreq + CharCodes, 0);
  std::fill(positionFreq, positionFreq + positionCodes, 0);
}

namespace {

// Packs the input with the matches of dictionary D. Of two overlapping matches the later
// wins when it is longer: a match is sent only when the next position's is no longer.
template <TDictionary D>
void PackWith(TPelkanThreadSafety& E) {
  TMatchFinder<D> M(E);
  if (!M.Start()) return;
  while (M.remaining > 0) {
    const int32_t LastLen = M.matchLen;
    const int32_t LastPos = M.matchPos;
    M.get_next_match();
    if (M.matchLen > M.remaining) M.matchLen = M.remaining;
    if (M.matchLen > LastLen || LastLen < MinMatch) {
      E.OutputCodes(M.window[M.curPos - 1], 0);
    } else {
      E.OutputCodes(static_cast<uint16_t>(LastLen + (256 - MinMatch)),
                    static_cast<uint16_t>((M.curPos - LastPos - 2) & (D.Size() - 1)));
      for (int32_t I = LastLen - 1; I > 0; --I) M.get_next_match();
      if (M.matchLen > M.remaining) M.matchLen = M.remaining;
    }
  }
  E.EndCodes();
}

}  // namespace

void TPelkanThreadSafety::EndCodes() {
  send_block();
  if (!PartOfStream) putbits(7, 0);
}

void TPelkanThreadSafety::EndBlock() {
  send_block();
  codeBufPos = flagPos = 0;
  flagMask = 0;
}

void TPelkanThreadSafety::CompressLZH5() { CompressLZH5(Lh5); }

void TPelkanThreadSafety::CompressLZH5(const TDictionary& Dictionary, int32_t Level) {
  // Only the parsers of the levels take a history, at most a dictionary's worth.
  if (HistoryBytes < 0 || HistoryBytes > Dictionary.Size() || (HistoryBytes != 0 && Level == 0))
    throw std::invalid_argument("a history of " + std::to_string(HistoryBytes) + " bytes");
  const bool Optimal = Level >= FirstOptimalLevel;
  const THuff5Run Run(*this, Dictionary, true, Optimal ? LargeCodeBufSize : CodeBufSize);
  std::fill(charFreq, charFreq + CharCodes, 0);
  std::fill(positionFreq, positionFreq + positionCodes, 0);
  codeBuf[0] = 0;
  codeBufPos = flagPos = 0;
  flagMask = 0;
  if (Optimal)
    PackOptimal(*this, Dictionary, Level);
  else if (Level != 0)
    PackWithChains(*this, Dictionary, Level);
  else if (Dictionary.Bits == Lh4.Bits)
    PackWith<Lh4>(*this);
  else if (Dictionary.Bits == Lh5.Bits)
    PackWith<Lh5>(*this);
  else if (Dictionary.Bits == Lh6.Bits)
    PackWith<Lh6>(*this);
  else if (Dictionary.Bits == Lh7.Bits)
    PackWith<Lh7>(*this);
  else
    throw std::invalid_argument("no packer for a dictionary of " +
                                std::to_string(Dictionary.Bits) + " bits");
}

}  // namespace pelkan
