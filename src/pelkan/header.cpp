#include "pelkan/header.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

constexpr uint8_t ExtAttributes = 0x40;
constexpr uint8_t ExtDirectory = 0x02;
constexpr uint8_t DirectoryByte = 0xFF;  // path delimiter inside a directory extended header
constexpr uint8_t ArchiveAttribute = 0x20;
constexpr char PathDelimiter = '\\';

[[noreturn]] void ExtendedHeaderEnd() {
  throw EPelkanInvalidHeader("Unexpected end of extended header section in archive");
}

void ReadExactly(TStream& Stream, void* Buffer, int32_t Count) {
  if (Stream.Read(Buffer, Count) != Count) ExtendedHeaderEnd();
}

int32_t AddWrapping(int32_t A, uint32_t B) {
  return static_cast<int32_t>(static_cast<uint32_t>(A) + B);
}

// A stored name split the way a header of Level holds it: at level 1 the directory part goes
// into an extended header, its delimiters written as 0xFF.
struct TNameParts {
  std::string FileName;
  std::string Directory;
};

TNameParts SplitStoredName(uint8_t Level, const std::string& Name) {
  TNameParts Parts{Name, {}};
  if (Level != 1) return Parts;
  const size_t Split = Name.find_last_of("\\:");
  if (Split == std::string::npos) return Parts;
  Parts.Directory = Name.substr(0, Split + 1);
  Parts.FileName = Name.substr(Split + 1);
  std::replace(Parts.Directory.begin(), Parts.Directory.end(), PathDelimiter,
               static_cast<char>(DirectoryByte));
  return Parts;
}

// Bytes of the level-1 extended headers, which the on-disk packed size counts too.
int64_t ExtendedHeaderBytes(const TNameParts& Parts, uint8_t Attributes) {
  int64_t Bytes = Attributes != 0 ? 5 : 0;
  if (!Parts.Directory.empty()) Bytes += static_cast<int64_t>(Parts.Directory.size()) + 3;
  return Bytes;
}

}  // namespace

int64_t LargestEntrySize(uint8_t Level, const std::string& Name, uint8_t Attributes) {
  constexpr int64_t Largest = std::numeric_limits<int32_t>::max();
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
  const uint8_t Level = Header.Level & 0x7F;
  if (Level > 1)
    throw EPelkanInvalidHeaderLevel("Unsupported header level in archive: " +
                                    std::to_string(Header.Level));
  const TNameParts Parts = SplitStoredName(Level, Name);
  const std::string& FileName = Parts.FileName;
  const std::string& Directory = Parts.Directory;
  // HeadSize is one byte and an extended header's size 16 bits: longer names cannot be held.
  const size_t MaxName = Level == 0 ? 233 : 230;
  if (FileName.size() > MaxName || Directory.size() > 65532)
    throw EPelkanInvalidHeader("Stored name too long for an archive header: " + Name);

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

// Reads an LHA entry header. False at a clean end: the end of the stream right where a
// header would begin, or the end byte (a header size of 0) whatever follows it. A header that
// the stream ends inside of is a truncated archive.
bool ReadLHAFileHeader(TStream& Stream, TPelkanFileHeader& Header, std::string& Name,
                       uint16_t& CRC) {
  const int64_t Start = Stream.Position();
  uint8_t Record[HeaderRecordSize];
  const int32_t Got = Stream.Read(Record, HeaderRecordSize);
  if (Got == 0 || Record[0] == 0) return false;
  if (Got != HeaderRecordSize) Truncated("entry header at offset " + std::to_string(Start));
  Header = DecodeHeaderRecord(Record);
  std::string ReadName(Header.NameLength, '\0');
  if (Stream.Read(ReadName.data(), Header.NameLength) != Header.NameLength)
    Truncated("entry header at offset " + std::to_string(Start));
  const auto ReadAll = [&](void* Buffer, int32_t Count) {
    if (Stream.Read(Buffer, Count) != Count) Truncated(ReadName);
  };
  const auto ReadWordOrCut = [&] {
    uint8_t Bytes[2];
    ReadAll(Bytes, 2);
    return GetLE16(Bytes);
  };
  CRC = ReadWordOrCut();

  const int64_t ChecksumEnd = Start + 2 + Header.HeadSize;
  int64_t DataSize = Header.PackedSize;
  switch (Header.Level & 0x7F) {
    case 1: {
      uint8_t SystemId = 0;
      ReadAll(&SystemId, 1);
      uint16_t NextSize = ReadWordOrCut();
      const int64_t BaseEnd = Stream.Position();
      const uint8_t Sum = TPelkan::HeaderChecksum(Stream, Start + 2, ChecksumEnd);
      Stream.SetPosition(BaseEnd);
      if (Sum != Header.HeadChecksum)
        throw EPelkanBadChecksum("Bad checksum in LHA archive header: " + std::to_string(Sum));
      if (SystemId != 'M' && SystemId != 'U')
        throw EPelkanInvalidHeader("Unsupported OS mode in archive: " +
                                   std::string(1, static_cast<char>(SystemId)));
      while (NextSize != 0) {
        // The size counts the type byte and the next size field.
        if (NextSize < 3) ExtendedHeaderEnd();
        uint8_t Type = 0;
        ReadAll(&Type, 1);
        const int32_t ContentSize = NextSize - 3;
        if (Type == ExtDirectory) {
          std::string Directory(static_cast<size_t>(ContentSize), '\0');
          ReadAll(Directory.data(), ContentSize);
          std::replace(Directory.begin(), Directory.end(), static_cast<char>(DirectoryByte),
                       PathDelimiter);
          ReadName = Directory + ReadName;
        } else if (Type == ExtAttributes) {
          if (ContentSize != 2) ExtendedHeaderEnd();
          Header.Attributes = static_cast<uint8_t>(ReadWordOrCut());
        } else {
          Stream.Seek(ContentSize, TSeekOrigin::soCurrent);
        }
        NextSize = ReadWordOrCut();
      }
      DataSize -= Stream.Position() - BaseEnd;
      break;
    }
    case 0: {
      const uint8_t Sum = TPelkan::HeaderChecksum(Stream, Start + 2, ChecksumEnd);
      if (Sum != Header.HeadChecksum)
        throw EPelkanBadChecksum("Bad checksum in LHARC archive header: " + std::to_string(Sum));
      break;
    }
    default:
      throw EPelkanInvalidHeaderLevel("Unsupported header level in archive: " +
                                      std::to_string(Header.Level));
  }
  // Sizes of 2 GiB and more, or extended headers larger than the packed size, would make a
  // reader seek backwards.
  if (DataSize < 0 || Header.OriginalSize < 0)
    throw EPelkanInvalidHeader("Invalid entry size in archive header: " + ReadName);
  Header.PackedSize = static_cast<int32_t>(DataSize);
  Name = std::move(ReadName);
  return true;
}

}  // namespace

bool TPelkan::GetFileHeader(TStream& Stream, TPelkanFileHeader& Header, std::string& Name,
                            uint16_t& CRC) {
  const bool Found = DorvexArchive ? GetDorvexFileHeader(Stream, Header, Name, CRC)
                                   : ReadLHAFileHeader(Stream, Header, Name, CRC);
  if (!Found) return false;
  // Packed data that runs past the end: the archive was cut inside this entry.
  if (Header.PackedSize > Stream.Size() - Stream.Position()) Truncated(Name);
  return true;
}

}  // namespace pelkan
