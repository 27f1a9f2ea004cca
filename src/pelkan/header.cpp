#include "pelkan/header.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "pelkan/name_encoding.h"

namespace pelkan {

namespace {

constexpr uint8_t ExtAttributes = 0x40;
constexpr uint8_t ExtDirectory = 0x02;
constexpr uint8_t DirectoryByte = 0xFF;  // path delimiter inside a directory extended header
constexpr uint8_t ArchiveAttribute = 0x20;
constexpr char PathDelimiter = '\\';
constexpr uint8_t ExtCommon = 0x00;
constexpr uint8_t ExtFileName = 0x01;
constexpr uint8_t ExtComment = 0x3F;
constexpr uint8_t ExtAmigaComment = 0x71;  // where Amiga archivers put it at level 2
constexpr uint8_t ExtWindowsTimes = 0x41;
constexpr uint8_t ExtSizes = 0x42;
constexpr uint8_t ExtUnixMode = 0x50;
constexpr uint8_t ExtUnixIds = 0x51;
constexpr uint8_t ExtUnixGroup = 0x52;
constexpr uint8_t ExtUnixUser = 0x53;
constexpr uint8_t ExtUnixTime = 0x54;
constexpr uint8_t UnixSystemId = 'U';
constexpr uint8_t OS9SystemId = 'K';  // OS-9/68K
// OS id, version, time (4), mode (2), uid (2), gid (2), behind a level-0 header's CRC.
constexpr int64_t Level0UnixExtensionSize = 12;
// Seconds from 1601-01-01, where FILETIME counts from, to 1970-01-01.
constexpr int64_t FileTimeEpochOffset = 11644473600;
constexpr int64_t FileTimeTicksPerSecond = 10000000;
// No writer needs more for a level-3 header; a larger size is damage.
constexpr int64_t LargestWideHeader = 1 << 20;

[[noreturn]] void ExtendedHeaderEnd() {
  throw EPelkanInvalidHeader("Unexpected end of extended header section in archive");
}

void ReadExactly(TStream& Stream, void* Buffer, int32_t Count) {
  if (Stream.Read(Buffer, Count) != Count) ExtendedHeaderEnd();
}

int32_t AddWrapping(int32_t A, uint32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) + B);
}

// A stored name split the way a header of Level holds it: from level 1 the directory part goes
// into an extended header, its delimiters written as 0xFF.
struct TNameParts {
  std::string FileName;
  std::string Directory;
};

// A Shift_JIS name splits only at delimiters of its own, never at a trail byte.
TNameParts SplitStoredName(uint8_t Level, const std::string& Name, bool ShiftJis = false) {
  TNameParts Parts{Name, {}};
  if (Level == 0) return Parts;
  const size_t Split = LastDelimiter(Name, "\\:", ShiftJis);
  if (Split == std::string::npos) return Parts;
  Parts.Directory = DirectoryHeaderBytes(std::string_view(Name).substr(0, Split + 1), ShiftJis);
  Parts.FileName = Name.substr(Split + 1);
  return Parts;
}

// Bytes of the level-1 extended headers, which the on-disk packed size counts too.
int64_t ExtendedHeaderBytes(const TNameParts& Parts, uint8_t Attributes) {
  int64_t Bytes = Attributes != 0 ? 5 : 0;
  if (!Parts.Directory.empty()) Bytes += static_cast<int64_t>(Parts.Directory.size()) + 3;
  return Bytes;
}

}  // namespace

int64_t LargestEntrySize(uint8_t Level, const std::string& Name, uint8_t Attributes,
                         bool Unsigned) {
  if ((Level & 0x7F) == 2) return std::numeric_limits<int64_t>::max();
  const int64_t Largest = Unsigned ? int64_t{std::numeric_limits<uint32_t>::max()}
                                   : int64_t{std::numeric_limits<int32_t>::max()};
  if ((Level & 0x7F) != 1) return Largest;
  return Largest - ExtendedHeaderBytes(SplitStoredName(1, Name), Attributes);
}

void EncodeHeaderRecord(const TPelkanFileHeader& Header, uint8_t* Out) {
  std::memcpy(Out, &Header, HeaderRecordSize);
}

TPelkanFileHeader DecodeHeaderRecord(const uint8_t* In) {
  TPelkanFileHeader Header;
  std::memcpy(&Header, In, HeaderRecordSize);
  return Header;
}

namespace {

// Builds extended headers: type, body, and the size of the next one, which each header
// writes when the next is added.
class TExtendedHeaders {
public:
  explicit TExtendedHeaders(std::vector<uint8_t>& Bytes) : FBytes(Bytes) {}
  void Add(uint8_t Type, const void* Body, size_t Size, const std::string& Name) {
    const size_t Whole = Size + 3;
    if (Whole > std::numeric_limits<uint16_t>::max())
      throw EPelkanFormatLimit("Stored name too long for an archive header: " + Name);
    PutLE16(&FBytes[FBytes.size() - 2], static_cast<uint16_t>(Whole));
    FBytes.push_back(Type);
    const auto* First = static_cast<const uint8_t*>(Body);
    FBytes.insert(FBytes.end(), First, First + Size);
    FBytes.resize(FBytes.size() + 2);  // the next size, 0 until one follows
  }
  void AddWord(uint8_t Type, uint16_t Value, const std::string& Name) {
    uint8_t Body[2];
    PutLE16(Body, Value);
    Add(Type, Body, sizeof Body, Name);
  }
  void AddText(uint8_t Type, const std::string& Text, const std::string& Name) {
    Add(Type, Text.data(), Text.size(), Name);
  }

private:
  std::vector<uint8_t>& FBytes;
};

void PutLE64(uint8_t* P, uint64_t V) {
  PutLE32(P, static_cast<uint32_t>(V));
  PutLE32(P + 4, static_cast<uint32_t>(V >> 32));
}

// The time a level-2 header carries: the Unix time where there is one, else the DOS time,
// which is local time. Times outside the 32-bit field are held at its ends.
uint32_t Level2Time(const TPelkanFileHeader& Header, const TPelkanHeaderExtras& Extras) {
  int64_t Time = Extras.UnixTime ? *Extras.UnixTime : FileDateToDateTime(HeaderDateTime(Header));
  if (!Extras.UnixTime && Time == -1) Time = 0;
  return static_cast<uint32_t>(
      std::clamp<int64_t>(Time, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// A level-2 header: the base part with the Unix time and the total size, then extended
// headers, the first of them the header CRC, which is filled in last.
void TPelkan::PutLevel2Header(TStream& Stream, TPelkanFileHeader& Header, const std::string& Name,
                              uint16_t CRC, const TPelkanHeaderExtras& Extras) {
  const TNameParts Parts = SplitStoredName(2, Name, Extras.NameEncoding == neShiftJis);
  constexpr size_t BaseSize = 26;
  std::vector<uint8_t> Bytes(BaseSize);
  std::memcpy(&Bytes[2], Header.Method.data(), Header.Method.size());
  const bool WideSizes = Extras.PackedSize > std::numeric_limits<uint32_t>::max() ||
                         Extras.OriginalSize > std::numeric_limits<uint32_t>::max();
  PutLE32(&Bytes[7], static_cast<uint32_t>(Extras.PackedSize));
  PutLE32(&Bytes[11], static_cast<uint32_t>(Extras.OriginalSize));
  PutLE32(&Bytes[15], Level2Time(Header, Extras));
  Bytes[19] = ArchiveAttribute;
  Bytes[20] = Header.Level;
  PutLE16(&Bytes[21], CRC);
  Bytes[23] = UnixSystemId;

  TExtendedHeaders Ext(Bytes);
  const size_t HeaderCRCAt = Bytes.size() + 1;
  Ext.AddWord(ExtCommon, 0, Name);
  // A directory's entry has an empty name.
  Ext.AddText(ExtFileName, Parts.FileName, Name);
  if (!Parts.Directory.empty()) Ext.AddText(ExtDirectory, Parts.Directory, Name);
  if ((Header.Attributes & ~ArchiveAttribute) != 0)
    Ext.AddWord(ExtAttributes, Header.Attributes, Name);
  if (WideSizes) {
    uint8_t Sizes[16];
    PutLE64(Sizes, static_cast<uint64_t>(Extras.PackedSize));
    PutLE64(Sizes + 8, static_cast<uint64_t>(Extras.OriginalSize));
    Ext.Add(ExtSizes, Sizes, sizeof Sizes, Name);
  }
  if (Extras.UnixMode) Ext.AddWord(ExtUnixMode, *Extras.UnixMode, Name);
  if (Extras.UnixUid || Extras.UnixGid) {
    uint8_t Ids[4];
    PutLE16(Ids, Extras.UnixGid.value_or(0));
    PutLE16(Ids + 2, Extras.UnixUid.value_or(0));
    Ext.Add(ExtUnixIds, Ids, sizeof Ids, Name);
  }
  if (!Extras.UnixGroup.empty()) Ext.AddText(ExtUnixGroup, Extras.UnixGroup, Name);
  if (!Extras.UnixUser.empty()) Ext.AddText(ExtUnixUser, Extras.UnixUser, Name);
  if (!Extras.Comment.empty()) {
    if (Extras.Comment.size() > std::numeric_limits<uint16_t>::max() - 3u)
      throw EPelkanFormatLimit("Comment too long for an archive header: " + Name);
    Ext.AddText(ExtComment, Extras.Comment, Name);
  }
  // A header whose size is a multiple of 256 would start with 0, the end-of-archive byte,
  // for readers that look at the first byte only: one padding byte avoids that.
  if (Bytes.size() % 256 == 0) Bytes.push_back(0);
  if (Bytes.size() > std::numeric_limits<uint16_t>::max())
    throw EPelkanFormatLimit("Stored name too long for an archive header: " + Name);
  PutLE16(&Bytes[0], static_cast<uint16_t>(Bytes.size()));
  PutLE16(&Bytes[HeaderCRCAt], CRC16(Bytes.data(), Bytes.size()));
  Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  Header.HeadSize = 0;
  Header.NameLength = 0;
}

uint8_t TPelkan::HeaderChecksum(TStream& Stream, int64_t From, int64_t To) {
  Stream.SetPosition(From);
  std::vector<uint8_t> Bytes(static_cast<size_t>(std::max<int64_t>(To - From, 0)));
  ReadExactly(Stream, Bytes.data(), static_cast<int32_t>(Bytes.size()));
  uint32_t Sum = 0;
  for (const uint8_t B : Bytes) Sum += B;
  return static_cast<uint8_t>(Sum);
}

void TPelkan::PutFileHeader(TStream& Stream, TPelkanFileHeader& Header,
                            const std::string& Name, uint16_t CRC) {
  TPelkanHeaderExtras Extras;
  Extras.PackedSize = static_cast<uint32_t>(static_cast<int32_t>(Header.PackedSize));
  Extras.OriginalSize = static_cast<uint32_t>(static_cast<int32_t>(Header.OriginalSize));
  PutFileHeader(Stream, Header, Name, CRC, Extras);
}

void TPelkan::PutFileHeader(TStream& Stream, TPelkanFileHeader& Header,
                            const std::string& Name, uint16_t CRC,
                            const TPelkanHeaderExtras& Extras) {
  const uint8_t Level = Header.Level & 0x7F;
  if (Level == 2) {
    PutLevel2Header(Stream, Header, Name, CRC, Extras);
    return;
  }
  if (Level > 1)
    throw EPelkanInvalidHeaderLevel("Unsupported header level in archive: " +
                                    std::to_string(Header.Level));
  const TNameParts Parts = SplitStoredName(Level, Name, Extras.NameEncoding == neShiftJis);
  // A comment goes behind a 0 byte in the name field, as Amiga archivers store it.
  const std::string FileName =
      Extras.Comment.empty() ? Parts.FileName : Parts.FileName + '\0' + Extras.Comment;
  const std::string& Directory = Parts.Directory;
  // HeadSize is one byte and an extended header's size 16 bits: longer names cannot be held.
  const size_t MaxName = Level == 0 ? 233 : 230;
  if (FileName.size() > MaxName || Directory.size() > 65532)
    throw EPelkanFormatLimit((Extras.Comment.empty() ? "Stored name" : "Stored name and comment") +
                             std::string(" too long for an archive header: ") + Name);

  TPelkanFileHeader Record = Header;
  Record.NameLength = static_cast<uint8_t>(FileName.size());
  Record.HeadSize = static_cast<uint8_t>(FileName.size() + 22);
  if (Level == 1) {
    Record.PackedSize = AddWrapping(
        Record.PackedSize, static_cast<uint32_t>(ExtendedHeaderBytes(Parts, Header.Attributes)));
    Record.Attributes = ArchiveAttribute;
  } else {
    Record.Attributes |= ArchiveAttribute;
  }

  std::vector<uint8_t> Bytes(HeaderRecordSize);
  Bytes.insert(Bytes.end(), FileName.begin(), FileName.end());
  const auto PutWord = [&Bytes](uint16_t Value) {
    Bytes.push_back(static_cast<uint8_t>(Value));
    Bytes.push_back(static_cast<uint8_t>(Value >> 8));
  };
  PutWord(CRC);
  if (Level == 1) {
    Record.HeadSize = static_cast<uint8_t>(Record.HeadSize + 3);
    Bytes.push_back('M');
    if (Header.Attributes != 0) {
      PutWord(5);
      Bytes.push_back(ExtAttributes);
      PutWord(Header.Attributes | ArchiveAttribute);
    }
    if (!Directory.empty()) {
      PutWord(static_cast<uint16_t>(Directory.size() + 3));
      Bytes.push_back(ExtDirectory);
      Bytes.insert(Bytes.end(), Directory.begin(), Directory.end());
    }
    PutWord(0);
  }
  EncodeHeaderRecord(Record, Bytes.data());
  uint32_t Sum = 0;
  for (size_t I = 2; I < 2u + Record.HeadSize; ++I) Sum += Bytes[I];
  Record.HeadChecksum = static_cast<uint8_t>(Sum);
  EncodeHeaderRecord(Record, Bytes.data());
  Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));

  Header.HeadSize = Record.HeadSize;
  Header.HeadChecksum = Record.HeadChecksum;
  Header.NameLength = Record.NameLength;
}

namespace {

[[noreturn]] void Truncated(const std::string& Where) {
  throw EPelkanInvalidHeader("Archive is truncated: " + Where);
}


uint64_t GetLE64(const uint8_t* P) {
  return static_cast<uint64_t>(GetLE32(P)) | static_cast<uint64_t>(GetLE32(P + 4)) << 32;
}

std::string OffsetText(int64_t Start) { return "entry header at offset " + std::to_string(Start); }

// What the extended headers of one entry said.
struct TExtendedParts {
  std::string FileName;
  bool HasFileName = false;
  // Each directory header goes in front of those read before it. A chain may hold millions
  // of them, so they are gathered backwards, byte by byte, and turned round once.
  std::string ReversedDirectory;  // 0xFF delimiters kept
  std::optional<int64_t> WindowsTime;
  bool HasSizes = false;
  int64_t PackedSize = 0;
  int64_t OriginalSize = 0;

  std::string StoredDirectory() const {
    return {ReversedDirectory.rbegin(), ReversedDirectory.rend()};
  }
  // Delimiters made "\".
  std::string Directory() const {
    std::string Directory = StoredDirectory();
    std::replace(Directory.begin(), Directory.end(), static_cast<char>(DirectoryByte),
                 PathDelimiter);
    return Directory;
  }
};

// Takes in one extended header. Without Extended only the directory and the attributes
// are read, as a level-1 header always had them.
void ApplyExtendedHeader(uint8_t Type, const uint8_t* Body, size_t Size, bool Extended,
                         TPelkanFileHeader& Header, TPelkanHeaderExtras& Extras,
                         TExtendedParts& Parts) {
  const auto Text = [&] { return std::string(reinterpret_cast<const char*>(Body), Size); };
  if (Type == ExtDirectory) {
    std::string Directory = Text();
    if (Extended && !Directory.empty() && Directory.back() != static_cast<char>(DirectoryByte) &&
        Directory.back() != PathDelimiter && Directory.back() != '/')
      Directory += static_cast<char>(DirectoryByte);
    Parts.ReversedDirectory.append(Directory.rbegin(), Directory.rend());
    return;
  }
  if (Type == ExtAttributes) {
    if (Size != 2) ExtendedHeaderEnd();
    Header.Attributes = static_cast<uint8_t>(GetLE16(Body));
    return;
  }
  if (!Extended) return;
  switch (Type) {
    case ExtFileName:
      Parts.FileName = Text();
      Parts.HasFileName = true;
      break;
    case ExtWindowsTimes:
      // Creation, last write, last access.
      if (Size >= 16)
        Parts.WindowsTime = static_cast<int64_t>(GetLE64(Body + 8) /
                                                 FileTimeTicksPerSecond) -
                            FileTimeEpochOffset;
      break;
    case ExtSizes:
      if (Size < 16) ExtendedHeaderEnd();
      // Sizes from 2^63 up turn negative, which the size check refuses.
      Parts.PackedSize = static_cast<int64_t>(GetLE64(Body));
      Parts.OriginalSize = static_cast<int64_t>(GetLE64(Body + 8));
      Parts.HasSizes = true;
      break;
    case ExtUnixMode:
      if (Size >= 2) Extras.UnixMode = GetLE16(Body);
      break;
    case ExtUnixIds:
      if (Size >= 4) {
        Extras.UnixGid = GetLE16(Body);
        Extras.UnixUid = GetLE16(Body + 2);
      }
      break;
    case ExtUnixGroup:
      Extras.UnixGroup = Text();
      break;
    case ExtUnixUser:
      Extras.UnixUser = Text();
      break;
    case ExtUnixTime:
      if (Size >= 4) Extras.UnixTime = GetLE32(Body);
      break;
    case ExtComment:
    case ExtAmigaComment:
      Extras.Comment = Text();
      break;
    default:  // the header CRC and what this reader does not know
      break;
  }
}

// Levels 2 and 3. The whole header is read first: the chain of extended headers is checked
// against it and the header CRC against all its bytes. Leaves the stream at the packed data.
void ReadWideHeader(TStream& Stream, int64_t Start, const uint8_t* Record,
                    TPelkanFileHeader& Header, uint16_t& CRC, TPelkanHeaderExtras& Extras,
                    TExtendedParts& Parts) {
  const bool Level3 = (Record[20] & 0x7F) == 3;
  const size_t Width = Level3 ? 4 : 2;  // of every size field after the base header
  const size_t BaseSize = Level3 ? 32 : 26;
  std::vector<uint8_t> Bytes(Record, Record + HeaderRecordSize);
  Bytes.resize(BaseSize);
  const auto Missing = static_cast<int32_t>(BaseSize - HeaderRecordSize);
  if (Stream.Read(Bytes.data() + HeaderRecordSize, Missing) != Missing)
    Truncated(OffsetText(Start));
  if (Level3 && GetLE16(Bytes.data()) != 4)
    throw EPelkanInvalidHeader("Invalid size width in level-3 " + OffsetText(Start));
  const int64_t Total = Level3 ? GetLE32(Bytes.data() + 24) : GetLE16(Bytes.data());
  if (Total < static_cast<int64_t>(BaseSize) || Total > LargestWideHeader)
    throw EPelkanInvalidHeader("Invalid header size in " + OffsetText(Start));
  if (Total > Stream.Size() - Start) Truncated(OffsetText(Start));
  Bytes.resize(static_cast<size_t>(Total));
  const auto Rest = static_cast<int32_t>(Total - static_cast<int64_t>(BaseSize));
  if (Stream.Read(Bytes.data() + BaseSize, Rest) != Rest) Truncated(OffsetText(Start));

  const auto SizeAt = [&](size_t Pos) -> uint64_t {
    return Level3 ? GetLE32(&Bytes[Pos]) : GetLE16(&Bytes[Pos]);
  };
  // Where the chain of extended headers ends, or nothing when it runs past the bytes read.
  // A size counts the type byte and the next size field; the padding byte of level 2 lies
  // outside the chain.
  const auto ChainEnd = [&]() -> std::optional<size_t> {
    size_t Pos = BaseSize;
    for (uint64_t Next = SizeAt(BaseSize - Width); Next != 0; Next = SizeAt(Pos - Width)) {
      if (Next < 1 + Width || Next > Bytes.size() - Pos) return std::nullopt;
      Pos += static_cast<size_t>(Next);
    }
    return Pos;
  };
  CRC = GetLE16(&Bytes[21]);
  Extras.SystemId = Bytes[23];
  bool ChainFits = ChainEnd().has_value();
  if (!ChainFits && !Level3 && Extras.SystemId == OS9SystemId) {
    // LHa for OS-9/68K leaves the length field's own two bytes out of the header length:
    // taken only where the chain ends exactly that much further on.
    Bytes.resize(Bytes.size() + 2);
    ChainFits = Stream.Read(&Bytes[Bytes.size() - 2], 2) == 2 && ChainEnd() == Bytes.size();
  }
  if (!ChainFits) throw EPelkanInvalidHeader("Extended header runs past the " + OffsetText(Start));
  std::optional<size_t> HeaderCRCAt;
  uint64_t NextSize = SizeAt(BaseSize - Width);
  size_t Pos = BaseSize;
  while (NextSize != 0) {
    const auto Size = static_cast<size_t>(NextSize);
    const uint8_t Type = Bytes[Pos];
    if (Type == ExtCommon && Size >= 3 + Width) HeaderCRCAt = Pos + 1;
    ApplyExtendedHeader(Type, &Bytes[Pos + 1], Size - 1 - Width, true, Header, Extras, Parts);
    NextSize = SizeAt(Pos + Size - Width);
    Pos += Size;
  }
  if (HeaderCRCAt) {
    const uint16_t Stored = GetLE16(&Bytes[*HeaderCRCAt]);
    PutLE16(&Bytes[*HeaderCRCAt], 0);
    const uint16_t Computed = CRC16(Bytes.data(), Bytes.size());
    if (Computed != Stored)
      throw EPelkanBadChecksum("Bad header CRC in archive, " + OffsetText(Start) + ": " +
                               std::to_string(Computed));
  }
  // Not DOS fields at these levels: the time is Unix time, and no name length.
  const uint32_t Time = GetLE32(&Bytes[15]);
  if (!Extras.UnixTime) Extras.UnixTime = Time;
  const int32_t DosTime = DateTimeToFileDate(static_cast<std::time_t>(*Extras.UnixTime));
  Header.FileTime = static_cast<uint16_t>(DosTime);
  Header.FileDate = static_cast<uint16_t>(static_cast<uint32_t>(DosTime) >> 16);
  Header.NameLength = 0;
}

// Reads a level-1 chain of extended headers a block at a time: the chain has no length
// of its own and may hold millions of tiny headers, too many for a read each.
class TBlockReader {
public:
  explicit TBlockReader(TStream& Stream) : FStream(Stream), FStart(Stream.Position()) {}

  bool Read(void* Buffer, size_t Count) {
    auto* Dest = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
      if (FAt == FBlock.size() && !Refill()) return false;
      const size_t Part = std::min(Count, FBlock.size() - FAt);
      std::memcpy(Dest, FBlock.data() + FAt, Part);
      FAt += Part;
      FConsumed += static_cast<int64_t>(Part);
      Dest += Part;
      Count -= Part;
    }
    return true;
  }
  // Leaves the stream right after the bytes taken, however far the block read ahead.
  void Settle() { FStream.SetPosition(FStart + FConsumed); }

private:
  static constexpr int32_t BlockSize = 64 * 1024;

  bool Refill() {
    FBlock.resize(BlockSize);
    const int32_t Got = FStream.Read(FBlock.data(), BlockSize);
    FBlock.resize(static_cast<size_t>(std::max(Got, 0)));
    FAt = 0;
    return Got > 0;
  }

  TStream& FStream;
  const int64_t FStart;
  std::vector<uint8_t> FBlock;
  size_t FAt = 0;
  int64_t FConsumed = 0;
};

// Reads an LHA entry header. False at a clean end, as TPelkan::EntriesEndAt tells it. A
// header that the stream ends inside of is a truncated archive. Extended reads every level
// and OS id and fills Extras; without it levels 2 and 3 and foreign OS ids are refused.
// Encoded keeps the directory as its headers held it, for reading the name in an encoding.
bool ReadLHAFileHeader(TStream& Stream, bool Extended, bool Encoded, TPelkanFileHeader& Header,
                       std::string& Name, uint16_t& CRC, TPelkanHeaderExtras& Extras) {
  const int64_t Start = Stream.Position();
  Extras = {};
  uint8_t Record[HeaderRecordSize];
  const int32_t Got = Stream.Read(Record, HeaderRecordSize);
  if (TPelkan::EntriesEndAt(Stream, Start, Record, Got)) return false;
  if (Got != HeaderRecordSize) Truncated(OffsetText(Start));
  Header = DecodeHeaderRecord(Record);
  const uint8_t Level = Header.Level & 0x7F;
  // Refused before the rest is read: a header of another level has no name where these
  // have one, and reading one would say the archive was cut.
  if (Level > (Extended ? 3 : 1))
    throw EPelkanInvalidHeaderLevel("Unsupported header level in archive: " +
                                    std::to_string(Header.Level));
  TExtendedParts Parts;
  std::string ReadName;
  // The 32-bit size fields are unsigned: levels 0 and 1 hold up to 4 GiB - 1. Without
  // extended formats they are read as they always were, and 2 GiB and more is refused below.
  const auto SizeField = [Extended](int32_t Field) -> int64_t {
    return Extended ? int64_t{static_cast<uint32_t>(Field)} : int64_t{Field};
  };
  int64_t DataSize = SizeField(Header.PackedSize);
  int64_t OriginalSize = SizeField(Header.OriginalSize);

  if (Extended && (Level == 2 || Level == 3)) {
    ReadWideHeader(Stream, Start, Record, Header, CRC, Extras, Parts);
    ReadName = Parts.Directory() + Parts.FileName;
  } else {
    ReadName.assign(Header.NameLength, '\0');
    if (Stream.Read(ReadName.data(), Header.NameLength) != Header.NameLength)
      Truncated(OffsetText(Start));
    // Amiga archivers keep a file's comment behind a 0 byte in the name field.
    if (const size_t End = ReadName.find('\0'); Extended && End != std::string::npos) {
      Extras.Comment = ReadName.substr(End + 1);
      ReadName.resize(End);
    }
    // The name as far as the header has told it.
    const auto NameSoFar = [&] {
      return Parts.Directory() + (Parts.HasFileName ? Parts.FileName : ReadName);
    };
    const auto ReadAll = [&](void* Buffer, int32_t Count) {
      if (Stream.Read(Buffer, Count) != Count) Truncated(NameSoFar());
    };
    const auto ReadWordOrCut = [&] {
      uint8_t Bytes[2];
      ReadAll(Bytes, 2);
      return GetLE16(Bytes);
    };
    CRC = ReadWordOrCut();

    const int64_t ChecksumEnd = Start + 2 + Header.HeadSize;
    switch (Level) {
      case 1: {
        uint8_t SystemId = 0;
        ReadAll(&SystemId, 1);
        Extras.SystemId = SystemId;
        uint16_t NextSize = ReadWordOrCut();
        const int64_t BaseEnd = Stream.Position();
        const uint8_t Sum = TPelkan::HeaderChecksum(Stream, Start + 2, ChecksumEnd);
        Stream.SetPosition(BaseEnd);
        if (Sum != Header.HeadChecksum)
          throw EPelkanBadChecksum("Bad checksum in LHA archive header: " + std::to_string(Sum));
        if (!Extended && SystemId != 'M' && SystemId != 'U')
          throw EPelkanInvalidHeader("Unsupported OS mode in archive: " +
                                     std::string(1, static_cast<char>(SystemId)));
        TBlockReader Chain(Stream);
        const auto ReadChain = [&](void* Buffer, size_t Count) {
          if (!Chain.Read(Buffer, Count)) Truncated(NameSoFar());
        };
        std::vector<uint8_t> Body;
        while (NextSize != 0) {
          // The size counts the type byte and the next size field.
          if (NextSize < 3) ExtendedHeaderEnd();
          uint8_t Type = 0;
          ReadChain(&Type, 1);
          const int32_t ContentSize = NextSize - 3;
          if (Type == ExtAttributes && ContentSize != 2) ExtendedHeaderEnd();
          Body.resize(static_cast<size_t>(ContentSize));
          ReadChain(Body.data(), Body.size());
          ApplyExtendedHeader(Type, Body.data(), Body.size(), Extended, Header, Extras, Parts);
          uint8_t Size[2];
          ReadChain(Size, 2);
          NextSize = GetLE16(Size);
        }
        Chain.Settle();
        DataSize -= Stream.Position() - BaseEnd;
        ReadName = NameSoFar();
        break;
      }
      case 0: {
        const int64_t BaseEnd = Stream.Position();
        const uint8_t Sum = TPelkan::HeaderChecksum(Stream, Start + 2, ChecksumEnd);
        if (Sum != Header.HeadChecksum)
          throw EPelkanBadChecksum("Bad checksum in LHARC archive header: " + std::to_string(Sum));
        if (Extended && ChecksumEnd - BaseEnd >= Level0UnixExtensionSize) {
          uint8_t Unix[Level0UnixExtensionSize];
          Stream.SetPosition(BaseEnd);
          ReadAll(Unix, Level0UnixExtensionSize);
          Stream.SetPosition(ChecksumEnd);
          if (Unix[0] == UnixSystemId) {
            Extras.SystemId = UnixSystemId;
            Extras.UnixTime = GetLE32(Unix + 2);
            Extras.UnixMode = GetLE16(Unix + 6);
            Extras.UnixUid = GetLE16(Unix + 8);
            Extras.UnixGid = GetLE16(Unix + 10);
          }
        }
        break;
      }
    }
  }
  if (!Extras.UnixTime && Parts.WindowsTime) Extras.UnixTime = Parts.WindowsTime;
  if (Parts.HasSizes) {
    DataSize = Parts.PackedSize;
    OriginalSize = Parts.OriginalSize;
  }
  Extras.PackedSize = DataSize;
  Extras.OriginalSize = OriginalSize;
  if (Encoded && !Parts.ReversedDirectory.empty())
    Extras.StoredDirectory = Parts.StoredDirectory();
  // Extended headers larger than the packed size, or a 64-bit size with its top bit set,
  // would make a reader seek backwards.
  constexpr int64_t Largest = std::numeric_limits<int32_t>::max();
  if (DataSize < 0 || OriginalSize < 0 ||
      (!Extended && (DataSize > Largest || OriginalSize > Largest)))
    throw EPelkanInvalidHeader("Invalid entry size in archive header: " + ReadName);
  // The record's fields are 32-bit signed: larger sizes read as INT32_MAX there, and the
  // extras carry them.
  Header.PackedSize = static_cast<int32_t>(std::min(DataSize, Largest));
  Header.OriginalSize = static_cast<int32_t>(std::min(OriginalSize, Largest));
  Name = std::move(ReadName);
  return true;
}

}  // namespace

bool TPelkan::GetFileHeader(TStream& Stream, TPelkanFileHeader& Header, std::string& Name,
                            uint16_t& CRC) {
  TPelkanHeaderExtras Extras;
  if (!GetFileHeader(Stream, Header, Name, CRC, Extras)) return false;
  // A caller that knows only the record would take a clamped size for the real one.
  constexpr int64_t Largest = std::numeric_limits<int32_t>::max();
  if (Extras.PackedSize > Largest || Extras.OriginalSize > Largest)
    throw EPelkanInvalidHeader("Invalid entry size in archive header: " + Name);
  return true;
}

bool TPelkan::GetFileHeader(TStream& Stream, TPelkanFileHeader& Header, std::string& Name,
                            uint16_t& CRC, TPelkanHeaderExtras& Extras) {
  bool Found = false;
  if (FDorvexArchive) {
    Extras = {};
    Found = GetDorvexFileHeader(Stream, Header, Name, CRC);
    Extras.PackedSize = Header.PackedSize;
    Extras.OriginalSize = Header.OriginalSize;
  } else {
    Found = ReadLHAFileHeader(Stream, ReadExtendedFormats(), FNameEncoding != neRaw, Header,
                              Name, CRC, Extras);
  }
  if (!Found) return false;
  // Packed data that runs past the end: the archive was cut inside this entry.
  if (Extras.PackedSize > Stream.Size() - Stream.Position()) Truncated(Name);
  if (FNameEncoding != neRaw && !FDorvexArchive)
    ReadNameInEncoding(Name, Header.Level & 0x7F, Extras);
  return true;
}

}  // namespace pelkan
