#pragma once

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"

// Builds archives in memory for the tests, through the component's own header writer.
struct TTestEntry {
  std::string Name;
  std::string Data;
  const char* Method = "-lh0-";
  uint8_t Level = 0;
  uint8_t Attributes = 0;
  // The header's claims, when they are not those of Data (packed data cut short, say).
  int32_t OriginalSize = -1;  // -1: the size of Data
  int32_t CRC = -1;           // -1: the CRC of Data
  uint8_t SystemId = 0;       // level 1: the OS id in place of the writer's "M"; 0: "M"
};

inline void AppendEntry(pelkan::TStream& Stream, const TTestEntry& Entry) {
  const int64_t Start = Stream.Position();
  pelkan::TPelkan Writer(nullptr);
  pelkan::TPelkanFileHeader Header;
  std::memcpy(Header.Method.data(), Entry.Method, 5);
  Header.PackedSize = static_cast<int32_t>(Entry.Data.size());
  Header.OriginalSize =
      Entry.OriginalSize >= 0 ? Entry.OriginalSize : static_cast<int32_t>(Entry.Data.size());
  Header.FileTime = 0x6000;
  Header.FileDate = 0x5A21;
  Header.Attributes = Entry.Attributes;
  Header.Level = Entry.Level;
  Writer.PutFileHeader(Stream, Header, Entry.Name,
                       Entry.CRC >= 0 ? static_cast<uint16_t>(Entry.CRC)
                                      : pelkan::CRC16(Entry.Data.data(), Entry.Data.size()));
  if (Entry.SystemId != 0 && Entry.Level == 1) {
    // The OS id follows the name and the CRC; the header's checksum covers it.
    const int64_t End = Stream.Position();
    std::vector<uint8_t> Bytes(static_cast<size_t>(End - Start));
    Stream.SetPosition(Start);
    Stream.ReadBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Bytes[pelkan::HeaderRecordSize + Bytes[21] + 2] = Entry.SystemId;
    uint8_t Sum = 0;
    for (size_t I = 2; I < 2u + Bytes[0]; ++I) Sum = static_cast<uint8_t>(Sum + Bytes[I]);
    Bytes[1] = Sum;
    Stream.SetPosition(Start);
    Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
  }
  Stream.WriteBuffer(Entry.Data.data(), static_cast<int32_t>(Entry.Data.size()));
}

// A MacBinary image as MacLHA stores a file: a 128-byte header, then the data fork and the
// resource fork, each padded with zeros to a multiple of 128 bytes.
struct TMacImage {
  std::string Name;  // the file name in the header
  std::string Data;
  std::string Resource;
  bool PadLast = true;   // false: the last fork present is left unpadded
  bool HeaderCRC = true;  // MacBinary II's CRC of the header; false: zero, as MacBinary I
  // Changes made to the header after it is complete, CRC included: offset and new value.
  std::vector<std::pair<size_t, uint8_t>> Patches = {};
};

inline std::string MacBinaryImage(const TMacImage& Image) {
  std::string Header(128, '\0');
  Header[1] = static_cast<char>(Image.Name.size());
  Header.replace(2, Image.Name.size(), Image.Name);
  Header.replace(65, 8, "TEXTttxt");
  const auto PutBE32 = [&](size_t At, size_t Value) {
    for (size_t I = 0; I < 4; ++I) Header[At + I] = static_cast<char>(Value >> (24 - 8 * I));
  };
  PutBE32(83, Image.Data.size());
  PutBE32(87, Image.Resource.size());
  Header.replace(102, 4, "mBIN");
  if (Image.HeaderCRC) {
    // CRC-16 with the polynomial 0x1021, not reflected, of bytes 0 to 123.
    uint16_t Crc = 0;
    for (size_t I = 0; I < 124; ++I) {
      Crc = static_cast<uint16_t>(Crc ^ static_cast<uint8_t>(Header[I]) << 8);
      for (int Bit = 0; Bit < 8; ++Bit)
        Crc = static_cast<uint16_t>((Crc & 0x8000) != 0 ? Crc << 1 ^ 0x1021 : Crc << 1);
    }
    Header[124] = static_cast<char>(Crc >> 8);
    Header[125] = static_cast<char>(Crc);
  }
  for (const auto& [At, Value] : Image.Patches) Header[At] = static_cast<char>(Value);
  const auto Padded = [](std::string Fork) {
    Fork.resize((Fork.size() + 127) / 128 * 128, '\0');
    return Fork;
  };
  const bool DataLast = Image.Resource.empty();
  return Header + (DataLast && !Image.PadLast ? Image.Data : Padded(Image.Data)) +
         (!DataLast && !Image.PadLast ? Image.Resource : Padded(Image.Resource));
}

inline std::vector<uint8_t> BuildArchive(const std::vector<TTestEntry>& Entries,
                                         bool EndByte = true) {
  pelkan::TMemoryStream Stream;
  for (const TTestEntry& Entry : Entries) AppendEntry(Stream, Entry);
  if (EndByte) pelkan::TPelkan::WriteArchiveEnd(Stream);
  return Stream.Bytes();
}

// A foreign ("ZRKW") archive entry.
struct TForeignEntry {
  std::string Name;
  std::string Data;
  uint8_t Code = 0;
  int32_t Lock = 0;
  uint32_t DateTime = 0x5A216000;
  int16_t NameLength = -2;  // -2: the length of Name
};

inline std::vector<uint8_t> BuildForeignArchive(const std::vector<TForeignEntry>& Entries,
                                                uint8_t Type = 1) {
  std::vector<uint8_t> Bytes = {'Z', 'R', 'K', 'W', 0x1A};
  Bytes.resize(21);
  Bytes[12] = Type;
  for (const TForeignEntry& E : Entries) {
    uint8_t Header[25] = {};
    const int16_t Length = E.NameLength == -2 ? static_cast<int16_t>(E.Name.size()) : E.NameLength;
    pelkan::PutLE16(Header, static_cast<uint16_t>(Length));
    pelkan::PutLE32(Header + 2, E.DateTime);
    Header[6] = 0x20;
    pelkan::PutLE32(Header + 8, static_cast<uint32_t>(E.Data.size()));
    pelkan::PutLE32(Header + 12, static_cast<uint32_t>(E.Data.size()));
    Header[16] = E.Code;
    uint16_t Sum = 0;
    for (const char C : E.Data) Sum = static_cast<uint16_t>(Sum + static_cast<uint8_t>(C));
    pelkan::PutLE16(Header + 17, Sum);
    pelkan::PutLE32(Header + 21, static_cast<uint32_t>(E.Lock));
    Bytes.insert(Bytes.end(), Header, Header + 25);
    Bytes.insert(Bytes.end(), E.Name.begin(), E.Name.end());
    Bytes.insert(Bytes.end(), E.Data.begin(), E.Data.end());
  }
  return Bytes;
}

// An archive of Count stored entries of Size zero bytes each, written as a sparse file: the
// data are holes, so archives of several GiB cost no disk space. The CRC-16 of zeros is 0.
// Size is below 4 GiB, which the 32-bit size fields of level 1 hold as unsigned values.
inline void WriteSparseArchive(const std::string& Path, int Count, int64_t Size) {
  pelkan::TFileStream File(Path, pelkan::fmCreate);
  pelkan::TPelkan Writer(nullptr);
  for (int I = 0; I < Count; ++I) {
    pelkan::TPelkanFileHeader Header;
    std::memcpy(Header.Method.data(), "-lh0-", 5);
    // The 32-bit fields hold up to 4 GiB - 1 as unsigned values.
    Header.PackedSize = static_cast<int32_t>(static_cast<uint32_t>(Size));
    Header.OriginalSize = static_cast<int32_t>(static_cast<uint32_t>(Size));
    Header.Attributes = 0x20;
    Header.Level = 1;
    Writer.PutFileHeader(File, Header, "ZEROS\\" + std::to_string(I) + ".BIN", 0);
    File.Seek(Size, pelkan::TSeekOrigin::soCurrent);
  }
  pelkan::TPelkan::WriteArchiveEnd(File);
}

// An entry header of level 2 or 3 with the given extended headers after the header CRC,
// followed by Data stored with Method.
struct TWideEntry {
  std::string Name;
  std::string Data;
  const char* Method = "-lh0-";
  bool Level3 = false;
  std::vector<std::pair<uint8_t, std::string>> Extended = {};
  size_t Padding = 0;  // bytes that only the total size counts
  bool CorruptCRC = false;
};

inline void PutSize(std::vector<uint8_t>& Bytes, size_t At, uint64_t Value, size_t Width) {
  for (size_t I = 0; I < Width; ++I) Bytes[At + I] = static_cast<uint8_t>(Value >> (8 * I));
}

inline std::vector<uint8_t> WideEntry(const TWideEntry& Entry) {
  const size_t Width = Entry.Level3 ? 4 : 2;
  std::vector<uint8_t> Bytes(Entry.Level3 ? 32 : 26, 0);
  std::memcpy(&Bytes[2], Entry.Method, 5);
  PutSize(Bytes, 7, Entry.Data.size(), 4);
  PutSize(Bytes, 11, Entry.Data.size(), 4);
  PutSize(Bytes, 15, 1600000000, 4);
  Bytes[19] = 0x20;
  Bytes[20] = Entry.Level3 ? 3 : 2;
  PutSize(Bytes, 21, pelkan::CRC16(Entry.Data.data(), Entry.Data.size()), 2);
  Bytes[23] = 'U';
  std::vector<std::pair<uint8_t, std::string>> Extended = {{0x00, std::string(2, '\0')},
                                                           {0x01, Entry.Name}};
  Extended.insert(Extended.end(), Entry.Extended.begin(), Entry.Extended.end());
  size_t NextSizeAt = Bytes.size() - Width;
  for (const auto& [Type, Body] : Extended) {
    PutSize(Bytes, NextSizeAt, 1 + Body.size() + Width, Width);
    Bytes.push_back(Type);
    Bytes.insert(Bytes.end(), Body.begin(), Body.end());
    NextSizeAt = Bytes.size();
    Bytes.resize(Bytes.size() + Width, 0);
  }
  Bytes.resize(Bytes.size() + Entry.Padding, 0);
  if (Entry.Level3) {
    PutSize(Bytes, 0, 4, 2);
    PutSize(Bytes, 24, Bytes.size(), 4);
  } else {
    PutSize(Bytes, 0, Bytes.size(), 2);
  }
  const uint16_t HeaderCRC = pelkan::CRC16(Bytes.data(), Bytes.size());
  PutSize(Bytes, (Entry.Level3 ? 32 : 26) + 1, HeaderCRC ^ (Entry.CorruptCRC ? 1 : 0), 2);
  Bytes.insert(Bytes.end(), Entry.Data.begin(), Entry.Data.end());
  return Bytes;
}

// A level-2 entry as LHa for OS-9/68K writes it when Short is 2: the header-length field
// leaves out that many bytes. The header CRC is taken over CRCBytes of the header (0: all).
inline std::vector<uint8_t> ShortLengthEntry(const TWideEntry& Entry, uint8_t SystemId,
                                             size_t Short, size_t CRCBytes = 0) {
  std::vector<uint8_t> Bytes = WideEntry(Entry);
  const size_t HeaderSize = pelkan::GetLE16(Bytes.data());
  Bytes[23] = SystemId;
  PutSize(Bytes, 0, HeaderSize - Short, 2);
  PutSize(Bytes, 27, 0, 2);
  PutSize(Bytes, 27, pelkan::CRC16(Bytes.data(), CRCBytes == 0 ? HeaderSize : CRCBytes), 2);
  return Bytes;
}

inline std::vector<uint8_t> WideArchive(const std::vector<TWideEntry>& Entries) {
  std::vector<uint8_t> Archive;
  for (const TWideEntry& Entry : Entries) {
    const std::vector<uint8_t> Bytes = WideEntry(Entry);
    Archive.insert(Archive.end(), Bytes.begin(), Bytes.end());
  }
  Archive.push_back(0);
  return Archive;
}

// Value as Width little-endian bytes.
inline std::string Le(uint64_t Value, size_t Width) {
  std::string Bytes(Width, '\0');
  for (size_t I = 0; I < Width; ++I) Bytes[I] = static_cast<char>(Value >> (8 * I));
  return Bytes;
}

// Bytes of a program: random, with no '-', so that nothing in them resembles an entry header.
inline std::vector<uint8_t> ProgramBytes(size_t Count, uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<uint8_t> Bytes(Count);
  for (uint8_t& Byte : Bytes) {
    Byte = static_cast<uint8_t>(Random());
    if (Byte == '-') Byte = '+';
  }
  return Bytes;
}

// A self-extractor as Amiga archivers write them: Before bytes of program, the usage text
// stored as an archive of its own (end byte included), more program, then Archive.
struct TSelfExtractor {
  std::vector<uint8_t> Bytes;
  int64_t ArchiveStart = 0;
};

inline TSelfExtractor SelfExtractor(const std::vector<uint8_t>& Archive, size_t Before) {
  TSelfExtractor Result;
  std::vector<uint8_t>& Bytes = Result.Bytes;
  Bytes = ProgramBytes(Before, 1);
  const std::vector<uint8_t> Usage = BuildArchive({{"usage.txt", "Usage: sfx [dir]"}});
  Bytes.insert(Bytes.end(), Usage.begin(), Usage.end());
  const std::vector<uint8_t> More = ProgramBytes(1500, 2);
  Bytes.insert(Bytes.end(), More.begin(), More.end());
  Result.ArchiveStart = static_cast<int64_t>(Bytes.size());
  Bytes.insert(Bytes.end(), Archive.begin(), Archive.end());
  return Result;
}
