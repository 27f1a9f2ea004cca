// MacBinary images: MacLHA stores each file as a 128-byte header, the data fork and the
// resource fork, each fork padded with zeros to a multiple of 128 bytes. The OS id does not
// tell such entries reliably (MacLHA's level-0 archives carry none, and its archives for
// other systems carry "m" without a header), so the bytes decide, together with the entry.

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "common/scope_exit.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

constexpr int32_t MacBinaryHeaderSize = 128;
constexpr uint8_t MacSystemId = 'm';
constexpr int32_t MaxNameLength = 63;
// Where the header's fields stand: the name follows its length byte; the lengths are
// big-endian.
enum THeaderField : size_t {
  NameAt = 2, TypeAt = 65, CreatorAt = 69, DataLengthAt = 83, ResourceLengthAt = 87,
  HeaderCRCAt = 124
};
// Bytes MacBinary keeps zero, which its readers look at to tell an image.
constexpr size_t ZeroBytes[] = {0, 74, 82};

using THeaderBytes = std::array<uint8_t, MacBinaryHeaderSize>;

uint32_t GetBE32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) << 24 | static_cast<uint32_t>(P[1]) << 16 |
         static_cast<uint32_t>(P[2]) << 8 | static_cast<uint32_t>(P[3]);
}

// CRC-16 with the polynomial 0x1021, initial value 0, not reflected: MacBinary II's header
// CRC, unlike the entry CRC of the archive.
uint16_t HeaderCRC(const uint8_t* Data, size_t Size) {
  uint16_t Crc = 0;
  for (size_t I = 0; I < Size; ++I) {
    Crc = static_cast<uint16_t>(Crc ^ Data[I] << 8);
    for (int Bit = 0; Bit < 8; ++Bit)
      Crc = static_cast<uint16_t>((Crc & 0x8000) != 0 ? Crc << 1 ^ 0x1021 : Crc << 1);
  }
  return Crc;
}

int64_t Padded(int64_t Length) {
  return (Length + MacBinaryHeaderSize - 1) / MacBinaryHeaderSize * MacBinaryHeaderSize;
}

struct TMacBinaryForks {
  int64_t DataLength = 0;
  int64_t ResourceLength = 0;
};

// The forks of the image whose header is Header, when the header agrees with an entry whose
// file name is Name and whose original size is OriginalSize (see TPelkan::MacBinaryPossible).
std::optional<TMacBinaryForks> ConsistentForks(const THeaderBytes& Header, const std::string& Name,
                                               int64_t OriginalSize) {
  for (const size_t At : ZeroBytes)
    if (Header[At] != 0) return std::nullopt;
  const int32_t NameLength = Header[1];
  if (NameLength < 1 || NameLength > MaxNameLength || Name.size() != static_cast<size_t>(NameLength) ||
      std::memcmp(Header.data() + NameAt, Name.data(), Name.size()) != 0)
    return std::nullopt;
  // MacBinary I leaves the CRC zero.
  const auto StoredCRC = static_cast<uint16_t>(Header[HeaderCRCAt] << 8 | Header[HeaderCRCAt + 1]);
  if (StoredCRC != 0 && StoredCRC != HeaderCRC(Header.data(), HeaderCRCAt)) return std::nullopt;
  const TMacBinaryForks Forks{GetBE32(Header.data() + DataLengthAt),
                              GetBE32(Header.data() + ResourceLengthAt)};
  const int64_t Whole = MacBinaryHeaderSize + Padded(Forks.DataLength) + Padded(Forks.ResourceLength);
  // Some writers leave the last fork unpadded.
  const int64_t LastUnpadded =
      Forks.ResourceLength > 0
          ? MacBinaryHeaderSize + Padded(Forks.DataLength) + Forks.ResourceLength
          : MacBinaryHeaderSize + Forks.DataLength;
  if (OriginalSize != Whole && OriginalSize != LastUnpadded) return std::nullopt;
  return Forks;
}

// What an entry's decoded bytes pass on their way to the output: the first 128 are held
// back until they tell whether the entry is an image, then either everything goes on or only
// the data fork.
class TMacBinaryFilter : public TStream {
public:
  TMacBinaryFilter(TStream& Dest, std::string Name, int64_t OriginalSize, TPelkanMacBinary Mode)
      : FDest(Dest), FName(std::move(Name)), FOriginalSize(OriginalSize), FMode(Mode) {}

  int32_t Read(void* /*Buffer*/, int32_t /*Count*/) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    int32_t Left = Count;
    if (FState == TState::Holding) {
      const int32_t Taken = std::min(Left, MacBinaryHeaderSize - FHeldCount);
      std::memcpy(FHeld.data() + FHeldCount, Bytes, static_cast<size_t>(Taken));
      FHeldCount += Taken;
      Bytes += Taken;
      Left -= Taken;
      if (FHeldCount < MacBinaryHeaderSize) return Count;
      Decide();
    }
    if (FState == TState::DataFork) {
      // The padding and the resource fork behind the data fork go nowhere.
      const auto Part = static_cast<int32_t>(std::min<int64_t>(Left, FForkLeft));
      FForkLeft -= Part;
      Left = Part;
    }
    if (Left > 0) FDest.WriteBuffer(Bytes, Left);
    return Count;
  }
  int64_t Seek(int64_t /*Offset*/, TSeekOrigin /*Origin*/) override { return FDest.Position(); }
  void SetSize(int64_t /*NewSize*/) override {}

  // Hands on the bytes still held: those of output shorter than a header.
  void Finish() {
    if (FState == TState::Holding && FHeldCount > 0) FDest.WriteBuffer(FHeld.data(), FHeldCount);
  }

private:
  enum class TState : uint8_t { Holding, DataFork, Everything };

  void Decide() {
    const std::optional<TMacBinaryForks> Forks = ConsistentForks(FHeld, FName, FOriginalSize);
    if (Forks && (FMode == mbDataForkOnly || Forks->ResourceLength == 0)) {
      FState = TState::DataFork;
      FForkLeft = Forks->DataLength;
      return;
    }
    FState = TState::Everything;
    FDest.WriteBuffer(FHeld.data(), MacBinaryHeaderSize);
  }

  TStream& FDest;
  const std::string FName;
  const int64_t FOriginalSize;
  const TPelkanMacBinary FMode;
  TState FState = TState::Holding;
  THeaderBytes FHeld{};
  int32_t FHeldCount = 0;
  int64_t FForkLeft = 0;
};

}  // namespace

bool TPelkan::MacBinaryPossible(uint8_t Level, uint8_t SystemId, int64_t OriginalSize) {
  return (SystemId == MacSystemId || (Level == 0 && SystemId == 0)) &&
         OriginalSize >= MacBinaryHeaderSize;
}

void TPelkan::ExpandEntryData(TStream& Dest, TStream& Source, const std::string& StoredName,
                              uint8_t Level, uint8_t SystemId, int64_t PackedSize,
                              int64_t OriginalSize, uint16_t CRC, TPelkanMethod Method,
                              bool Encrypted) {
  // A Dorvex archive checks its stored data by no CRC, and came from no Mac.
  if (MacBinary() == mbKeepImage || FDorvexArchive ||
      !MacBinaryPossible(Level, SystemId, OriginalSize)) {
    DoExpand(Dest, Source, PackedSize, OriginalSize, CRC, Method, Encrypted);
    return;
  }
  TMacBinaryFilter Filter(Dest, TargetOfStoredName({}, StoredName, npFlat), OriginalSize,
                          MacBinary());
  DoExpand(Filter, Source, PackedSize, OriginalSize, CRC, Method, Encrypted);
  Filter.Finish();
}

void TPelkan::ListMacBinary(TStream& Stream, const std::string& StoredName,
                            TPelkanFileInfo& Info) {
  if (MacBinary() == mbKeepImage || FDorvexArchive || Info.Kind != ekFile || Info.Encrypted ||
      !Info.MethodKnown || !MacBinaryPossible(Info.Level, Info.SystemId, Info.OriginalSize64))
    return;
  const int64_t Start = Stream.Position();
  const TScopeExit Back([&] { Stream.SetPosition(Start); });
  // A listing reports no progress of these few bytes.
  const TScopeExit Restore([this, Saved = std::exchange(FOnShowProgress, nullptr)]() mutable {
    FOnShowProgress = std::move(Saved);
  });
  // Stored data is copied only as far as the header goes; the coders stop once they have
  // given at least that much.
  const bool Copied = Info.Method == colh0 || Info.Method == colz4 || Info.Method == copm0 ||
                      Info.Method == coZub;
  TMemoryStream Head;
  uint16_t Unchecked = 0;
  try {
    RunStreams(Head, Stream,
               Copied ? std::min<int64_t>(Info.PackedSize64, MacBinaryHeaderSize)
                      : Info.PackedSize64,
               MacBinaryHeaderSize, Info.Method, Unchecked, cmLHAExpand, false);
  } catch (const Exception& Error) {
    // The entry fails when it is read; listed, it shows no Finder information. Listing
    // looks at no cancel.
    const TFailureKind Kind = FailureKindOf(Error);
    if (!EntryDataFailure(Kind) && Kind != TFailureKind::Cancelled) throw;
    return;
  }
  const std::vector<uint8_t>& Bytes = Head.Bytes();
  if (Bytes.size() < MacBinaryHeaderSize) return;
  THeaderBytes Header{};
  std::copy_n(Bytes.begin(), MacBinaryHeaderSize, Header.begin());
  if (!ConsistentForks(Header, TargetOfStoredName({}, StoredName, npFlat), Info.OriginalSize64))
    return;
  const auto* Text = reinterpret_cast<const char*>(Header.data());
  Info.MacType.assign(Text + TypeAt, 4);
  Info.MacCreator.assign(Text + CreatorAt, 4);
}

}  // namespace pelkan
