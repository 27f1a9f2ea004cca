// The "-lh1-" coder: LZSS over a 4 KiB ring with matches of 3 to 60 bytes. Literals and
// match lengths share one adaptive Huffman code of 314 symbols; the upper 6 bits of a
// position have a static code and its lower 6 bits follow as they are.

#include "pelkan/engine/lh1.h"

#include <algorithm>

#include "common/scope_exit.h"
#include "pelkan/engine/engine.h"

namespace pelkan {

using namespace lh1;

namespace {

constexpr int RingMask = RingSize - 1;
// Ring positions before this one start as spaces; the first input goes here.
constexpr int FirstFill = RingSize - LookAhead;
// Positions RingSize onward mirror the first LookAhead - 1 ring positions, so that a whole
// string can be compared from any position without a wrap test.
constexpr int RingBufSize = RingSize + LookAhead;
// The 4096 search-tree roots follow NilNode; only their rightLink is used.
constexpr int FirstRoot = NilNode + 1;
constexpr int RootCount = 4096;

// The ring and the adaptive tree, which both directions use. The ring is zeroed so that
// its undefined part gives the same output on every run.
void AllocateRingAndTree(TPelkanThreadSafety& E) {
  E.ringBuf = std::make_unique<uint8_t[]>(RingBufSize);
  E.huffFreq = std::make_unique<uint16_t[]>(TableSize + 1);
  E.huffParent = std::make_unique<uint16_t[]>(TableSize + NumChars + 1);
  E.huffSon = std::make_unique<uint16_t[]>(TableSize + 1);
}

// Tops the input bit buffer up to more than 8 bits. Past the end of the input GetChar adds
// zero bytes, as many as the look-ahead allows.
void FillGetBuf(TPelkanThreadSafety& E) {
  if (E.getLen > 8) return;
  const uint8_t B = E.GetChar();
  E.getBuf |= static_cast<uint16_t>(B << (8 - E.getLen));
  E.getLen += 8;
}

}  // namespace

void TPelkanThreadSafety::StartHuff() {
  uint16_t* const Freq = huffFreq.get();
  uint16_t* const Son = huffSon.get();
  uint16_t* const Parent = huffParent.get();
  for (int I = 0; I < NumChars; ++I) {
    Freq[I] = 1;
    Son[I] = static_cast<uint16_t>(I + TableSize);
    Parent[I + TableSize] = static_cast<uint16_t>(I);
  }
  for (int I = 0, J = NumChars; J < TableSize; I += 2, ++J) {
    Freq[J] = static_cast<uint16_t>(Freq[I] + Freq[I + 1]);
    Son[J] = static_cast<uint16_t>(I);
    Parent[I] = Parent[I + 1] = static_cast<uint16_t>(J);
  }
  Freq[TableSize] = 0xFFFF;  // stop mark for the search in update
  Parent[RootIndex] = 0;
  putBuf = getBuf = 0;
  putLen = getLen = 0;
}

void TPelkanThreadSafety::EndHuff() noexcept {
  ringBuf.reset();
  leftLink.reset();
  rightLink.reset();
  parentLink.reset();
  sameLen.reset();
  huffFreq.reset();
  huffParent.reset();
  huffSon.reset();
}

void TPelkanThreadSafety::reconst() {
  uint16_t* const Freq = huffFreq.get();
  uint16_t* const Son = huffSon.get();
  uint16_t* const Parent = huffParent.get();
  // Gather the leaves at the front, halving their counts (rounding up).
  int J = 0;
  for (int I = 0; I < TableSize; ++I) {
    if (Son[I] >= TableSize) {
      Freq[J] = static_cast<uint16_t>((Freq[I] + 1) / 2);
      Son[J] = Son[I];
      ++J;
    }
  }
  // Rebuild the internal nodes, each inserted where its count keeps the order.
  for (int I = 0, N = NumChars; N < TableSize; I += 2, ++N) {
    const auto F = static_cast<uint16_t>(Freq[I] + Freq[I + 1]);
    int K = N - 1;
    while (F < Freq[K]) --K;
    ++K;
    std::copy_backward(Freq + K, Freq + N, Freq + N + 1);
    std::copy_backward(Son + K, Son + N, Son + N + 1);
    Freq[K] = F;
    Son[K] = static_cast<uint16_t>(I);
  }
  for (int I = 0; I < TableSize; ++I) {
    const int K = Son[I];
    Parent[K] = static_cast<uint16_t>(I);
    if (K < TableSize) Parent[K + 1] = static_cast<uint16_t>(I);
  }
}

void TPelkanThreadSafety::update(uint16_t c) {
  if (huffFreq[RootIndex] == MaxFreq) reconst();
  uint16_t* const Freq = huffFreq.get();
  uint16_t* const Son = huffSon.get();
  uint16_t* const Parent = huffParent.get();
  int N = Parent[c + TableSize];
  do {
    const uint16_t K = ++Freq[N];
    // The counts must stay in order: swap N with the last node of a smaller count.
    if (K > Freq[N + 1]) {
      int L = N + 1;
      while (K > Freq[++L]) {
      }
      --L;
      Freq[N] = Freq[L];
      Freq[L] = K;
      const int I = Son[N];
      Parent[I] = static_cast<uint16_t>(L);
      if (I < TableSize) Parent[I + 1] = static_cast<uint16_t>(L);
      const int J = Son[L];
      Son[L] = static_cast<uint16_t>(I);
      Parent[J] = static_cast<uint16_t>(N);
      if (J < TableSize) Parent[J + 1] = static_cast<uint16_t>(N);
      Son[N] = static_cast<uint16_t>(J);
      N = L;
    }
    N = Parent[N];
  } while (N != 0);
}

void TPelkanThreadSafety::InitTree() {
  std::fill(rightLink.get() + FirstRoot, rightLink.get() + FirstRoot + RootCount, NilNode);
  std::fill(parentLink.get(), parentLink.get() + RingSize, NilNode);
}

void TPelkanThreadSafety::InsertNode(uint16_t r) {
  const uint8_t* const Ring = ringBuf.get();
  uint16_t* const Left = leftLink.get();
  uint16_t* const Right = rightLink.get();
  uint16_t* const Parent = parentLink.get();
  uint8_t* const Same = sameLen.get();
  const uint8_t* const Key = Ring + r;

  Right[r] = Left[r] = NilNode;
  int H = Key[1] ^ Key[2];
  H = (H ^ (H >> 4)) & 15;
  int P = FirstRoot + Key[0] + 256 * H;
  matchLength = 0;
  int I = 1;  // leading bytes known equal to the node last passed
  int Cmp = 1;
  for (;;) {
    uint16_t* const Link = Cmp >= 0 ? Right : Left;
    if (Link[P] == NilNode) {
      Link[P] = r;
      Parent[r] = static_cast<uint16_t>(P);
      Same[r] = static_cast<uint8_t>(I);
      return;
    }
    P = Link[P];
    // P shares sameLen bytes with the node passed before, and so does the key for I bytes:
    // only when both are equal must the bytes be compared.
    const int J = Same[P];
    const uint8_t* const Node = Ring + P;
    if (I > J) {
      I = J;
      Cmp = Key[I] - Node[I];
    } else if (I == J) {
      for (; I < LookAhead; ++I) {
        Cmp = Key[I] - Node[I];
        if (Cmp != 0) break;
      }
    }
    if (I > Threshold) {
      const auto D = static_cast<uint16_t>(((r - P) & RingMask) - 1);
      if (I > matchLength) {
        matchPosition = D;
        matchLength = static_cast<uint16_t>(I);
        if (I >= LookAhead) break;
      } else if (I == matchLength && D < matchPosition) {
        matchPosition = D;  // of equally long matches the nearest wins
      }
    }
  }
  // The whole string equals P's: r takes P's place in the tree.
  Same[r] = Same[P];
  Parent[r] = Parent[P];
  Left[r] = Left[P];
  Right[r] = Right[P];
  Parent[Left[P]] = r;
  Parent[Right[P]] = r;
  const int Q = Parent[P];
  if (Right[Q] == P)
    Right[Q] = r;
  else
    Left[Q] = r;
  Parent[P] = NilNode;
}

void TPelkanThreadSafety::link(uint16_t n, uint16_t p, uint16_t q) {
  if (p >= NilNode) {
    sameLen[q] = 1;
    return;
  }
  const uint8_t* const A = ringBuf.get() + p;
  const uint8_t* const B = ringBuf.get() + q;
  int I = n;
  while (I < LookAhead && A[I] == B[I]) ++I;
  sameLen[q] = static_cast<uint8_t>(I);
}

void TPelkanThreadSafety::linknode(uint16_t p, uint16_t q, uint16_t r) {
  if (sameLen[q] == sameLen[r])
    link(sameLen[q], p, r);
  else if (sameLen[q] < sameLen[r])
    sameLen[r] = sameLen[q];
}

void TPelkanThreadSafety::DeleteNode(uint16_t p) {
  uint16_t* const Left = leftLink.get();
  uint16_t* const Right = rightLink.get();
  uint16_t* const Parent = parentLink.get();
  if (Parent[p] == NilNode) return;
  uint16_t Q = 0;
  if (Right[p] == NilNode) {
    Q = Left[p];
    if (Q != NilNode) linknode(Parent[p], p, Q);
  } else if (Left[p] == NilNode) {
    Q = Right[p];
    linknode(Parent[p], p, Q);
  } else {
    // Two children: the rightmost node of the left subtree takes p's place.
    Q = Left[p];
    if (Right[Q] != NilNode) {
      do Q = Right[Q];
      while (Right[Q] != NilNode);
      if (Left[Q] != NilNode) linknode(Parent[Q], Q, Left[Q]);
      link(1, Q, Left[p]);
      Right[Parent[Q]] = Left[Q];
      Parent[Left[Q]] = Parent[Q];
      Left[Q] = Left[p];
      Parent[Left[p]] = Q;
    }
    link(1, Parent[p], Q);
    link(1, Q, Right[p]);
    Right[Q] = Right[p];
    Parent[Right[p]] = Q;
  }
  Parent[Q] = Parent[p];
  if (Right[Parent[p]] == p)
    Right[Parent[p]] = Q;
  else
    Left[Parent[p]] = Q;
  Parent[p] = NilNode;
}

void TPelkanThreadSafety::Putcode(uint8_t l, uint16_t c) {
  putBuf |= static_cast<uint16_t>(c >> putLen);
  putLen += l;
  if (putLen < 8) return;
  PutChar(static_cast<uint8_t>(putBuf >> 8));
  putLen -= 8;
  if (putLen >= 8) {
    PutChar(static_cast<uint8_t>(putBuf));
    putLen -= 8;
    putBuf = static_cast<uint16_t>(c << (l - putLen));
  } else {
    putBuf = static_cast<uint16_t>(putBuf << 8);
  }
}

void TPelkanThreadSafety::EncodeChar(uint16_t c) {
  const uint16_t* const Parent = huffParent.get();
  // Walk from the leaf up to the root; the root's bit ends up first.
  uint32_t Code = 0;
  uint8_t Length = 0;
  int N = Parent[c + TableSize];
  do {
    Code >>= 1;
    if (N & 1) Code |= 0x80000000u;
    ++Length;
    N = Parent[N];
  } while (N != RootIndex);
  if (Length > 16) {
    Putcode(16, static_cast<uint16_t>(Code >> 16));
    Putcode(static_cast<uint8_t>(Length - 16), static_cast<uint16_t>(Code));
  } else {
    Putcode(Length, static_cast<uint16_t>(Code >> 16));
  }
  update(c);
}

void TPelkanThreadSafety::EncodePosition(uint16_t c) {
  const int U = c >> 6;
  Putcode(upperLen[U], static_cast<uint16_t>(upperCode[U] << 8));
  Putcode(6, static_cast<uint16_t>((c & 63) << 10));
}

void TPelkanThreadSafety::EncodeEnd() {
  if (putLen > 0) PutChar(static_cast<uint8_t>(putBuf >> 8));
}

uint16_t TPelkanThreadSafety::GetBit() {
  FillGetBuf(*this);
  const auto Bit = static_cast<uint16_t>(getBuf >> 15);
  getBuf = static_cast<uint16_t>(getBuf << 1);
  --getLen;
  return Bit;
}

uint16_t TPelkanThreadSafety::GetByte() {
  FillGetBuf(*this);
  const auto Byte = static_cast<uint16_t>(getBuf >> 8);
  getBuf = static_cast<uint16_t>(getBuf << 8);
  getLen -= 8;
  return Byte;
}

uint16_t TPelkanThreadSafety::GetNBits(uint8_t n) {
  FillGetBuf(*this);
  const auto Bits = static_cast<uint16_t>(getBuf >> (16 - n));
  getBuf = static_cast<uint16_t>(getBuf << n);
  getLen -= n;
  return Bits;
}

uint16_t TPelkanThreadSafety::DecodeChar() {
  const uint16_t* const Son = huffSon.get();
  int N = Son[RootIndex];
  while (N < TableSize) N = Son[N + GetBit()];
  const auto C = static_cast<uint16_t>(N - TableSize);
  update(C);
  return C;
}

uint16_t TPelkanThreadSafety::DecodePosition() {
  const uint16_t B = GetByte();
  const int M = lenFromByte[B];
  const uint16_t X = GetNBits(static_cast<uint8_t>(M - 2));
  // The bits of B after the upper code, then the bits just read.
  const int Lower = ((B << (M - 2)) | X) & 63;
  return static_cast<uint16_t>((upperFromByte[B] << 6) | Lower);
}

void TPelkanThreadSafety::CompressLZH() {
  // The working arrays go when the run ends, whichever way.
  const TScopeExit Free([this] { EndHuff(); });
  AllocateRingAndTree(*this);
  leftLink = std::make_unique<uint16_t[]>(NilNode + 1);
  rightLink = std::make_unique<uint16_t[]>(FirstRoot + RootCount + 1);
  parentLink = std::make_unique<uint16_t[]>(NilNode + 2);
  sameLen = std::make_unique<uint8_t[]>(NilNode + 2);
  StartHuff();
  InitTree();

  uint8_t* const Ring = ringBuf.get();
  int S = 0;  // oldest string, removed from the trees as the ring moves on
  int R = FirstFill;
  std::fill(Ring, Ring + R, ' ');
  int Len = 0;  // bytes of lookahead
  bool InputEnded = false;
  while (Len < LookAhead) {
    const uint8_t C = GetChar();
    if (EndOfInput) {
      InputEnded = true;
      break;
    }
    Ring[R + Len++] = C;
  }
  if (Len == 0) return;
  for (int K = 1; K <= LookAhead; ++K) InsertNode(static_cast<uint16_t>(R - K));
  InsertNode(static_cast<uint16_t>(R));

  do {
    if (matchLength > Len) matchLength = static_cast<uint16_t>(Len);
    if (matchLength <= Threshold) {
      matchLength = 1;
      EncodeChar(Ring[R]);
    } else {
      EncodeChar(static_cast<uint16_t>(matchLength + 256 - Threshold - 1));
      EncodePosition(matchPosition);
    }
    const int Last = matchLength;
    int I = 0;
    for (; I < Last && !InputEnded; ++I) {
      const uint8_t C = GetChar();
      if (EndOfInput) {
        InputEnded = true;
        break;
      }
      DeleteNode(static_cast<uint16_t>(S));
      Ring[S] = C;
      if (S < LookAhead - 1) Ring[S + RingSize] = C;
      S = (S + 1) & RingMask;
      R = (R + 1) & RingMask;
      InsertNode(static_cast<uint16_t>(R));
    }
    for (; I < Last; ++I) {
      DeleteNode(static_cast<uint16_t>(S));
      S = (S + 1) & RingMask;
      R = (R + 1) & RingMask;
      if (--Len != 0) InsertNode(static_cast<uint16_t>(R));
    }
  } while (Len > 0);
  EncodeEnd();
}

void TPelkanThreadSafety::ExpandLZH(int64_t count) {
  if (count <= 0) return;
  // The bit buffer is topped up a byte at a time while it holds 8 bits or fewer: at the end
  // of a whole stream it has read at most one byte past it.
  PastEndAllowance = 1;
  const TScopeExit Free([this] { EndHuff(); });
  AllocateRingAndTree(*this);
  StartHuff();
  uint8_t* const Ring = ringBuf.get();
  std::fill(Ring, Ring + FirstFill, ' ');
  // The ring doubles as the output buffer: the bytes from Unsent to R are decoded but not yet
  // put out, and go out whenever R comes round to the ring's start.
  int R = FirstFill;
  int Unsent = R;
  const auto Advance = [&] {
    if (++R == RingSize) {
      PutBlock(Ring + Unsent, RingSize - Unsent);
      R = Unsent = 0;
    }
  };
  int64_t Produced = 0;
  while (Produced < count) {
    const uint16_t C = DecodeChar();
    if (C < 256) {
      Ring[R] = static_cast<uint8_t>(C);
      Advance();
      ++Produced;
    } else {
      const int From = R - DecodePosition() - 1;
      const int Len = C - (256 - Threshold - 1);
      for (int K = 0; K < Len; ++K) {
        Ring[R] = Ring[(From + K) & RingMask];
        Advance();
      }
      Produced += Len;
    }
  }
  PutBlock(Ring + Unsent, R - Unsent);
  CheckLookAhead(getLen);
}

}  // namespace pelkan
