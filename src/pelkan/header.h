#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/little_endian.h"

namespace pelkan {

// How stored names are read and written (name_encoding.cpp): their bytes as they stand; in
// one encoding; or, reading, in the encoding that each entry's OS id tells and elsewhere the
// one that the archive's names as a whole allow (TPelkan::NameEncoding).
enum TPelkanNameEncoding : uint8_t { neRaw, neShiftJis, neLatin1, neCp437, neUtf8, neDetect };

// The first 22 bytes of an entry header, field for field, as they stand on disk.
struct TPelkanFileHeader {
  uint8_t HeadSize = 0;
  uint8_t HeadChecksum = 0;
  std::array<char, 5> Method{};
  TLittleEndian<int32_t> PackedSize;
  TLittleEndian<int32_t> OriginalSize;
  TLittleEndian<uint16_t> FileTime;
  TLittleEndian<uint16_t> FileDate;
  uint8_t Attributes = 0;
  uint8_t Level = 0;  // bits 0-6: header level; bit 7: data scrambled with the password
  uint8_t NameLength = 0;
};
static_assert(sizeof(TPelkanFileHeader) == 22 && alignof(TPelkanFileHeader) == 1);

inline constexpr int32_t HeaderRecordSize = sizeof(TPelkanFileHeader);

// What an entry header tells beyond its fixed record. The metadata is read only with
// extended formats; the sizes are always there. A level-2 header is written from these:
// the sizes, the time (else the record's DOS time), the Unix fields that are set and the
// comment; levels 0 and 1 take only the comment.
struct TPelkanHeaderExtras {
  uint8_t SystemId = 0;  // the writer's OS identifier; 0 where the header has none
  int64_t PackedSize = 0;  // the packed data behind the header, from 0x42 where present
  int64_t OriginalSize = 0;
  std::optional<int64_t> UnixTime;  // modification, seconds since 1970 UTC
  std::optional<uint16_t> UnixMode;
  std::optional<uint16_t> UnixUid;
  std::optional<uint16_t> UnixGid;
  std::string UnixUser;
  std::string UnixGroup;
  // Behind a 0 byte in the name field of levels 0 and 1, as Amiga archivers keep it, or in
  // a comment extended header.
  std::string Comment;
  // The directory part of the name as directory extended headers held it, 0xFF delimiters
  // kept, where names are read in an encoding (TPelkan::NameEncoding); empty otherwise.
  std::string StoredDirectory;
  // The encoding the name was read in (TPelkan::NameEncoding), neRaw for its bytes as they
  // stand; where it changed them, StoredName holds those bytes ("\" delimiters), which a
  // header written again keeps. Writing, a Shift_JIS name is split into its directory and
  // file name only at delimiters that are no part of a double-byte character.
  TPelkanNameEncoding NameEncoding = neRaw;
  std::string StoredName;
};
inline constexpr uint8_t EncryptedLevelBit = 0x80;

inline uint16_t GetLE16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
inline uint32_t GetLE32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 |
         static_cast<uint32_t>(P[2]) << 16 | static_cast<uint32_t>(P[3]) << 24;
}
inline void PutLE16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
inline void PutLE32(uint8_t* P, uint32_t V) {
  for (int I = 0; I < 4; ++I) P[I] = static_cast<uint8_t>(V >> (8 * I));
}

// The entry's date and time as one DOS value: date in the high 16 bits, time in the low.
inline int32_t HeaderDateTime(const TPelkanFileHeader& Header) {
  return static_cast<int32_t>(static_cast<uint32_t>(Header.FileDate) << 16 | Header.FileTime);
}
inline std::string HeaderMethodId(const TPelkanFileHeader& Header) {
  return {Header.Method.data(), Header.Method.size()};
}
inline bool HeaderEncrypted(const TPelkanFileHeader& Header) {
  return (Header.Level & EncryptedLevelBit) != 0;
}

// The largest original size of an entry that a header of Level for the stored Name and
// Attributes carries so that the reader takes it back: at levels 0 and 1 sizes are 32-bit,
// read as signed, or as Unsigned with extended formats, and at level 1 the packed size on
// disk also counts the extended headers; level 2 has 64-bit sizes. A packer that cannot
// shrink the data stores it, so the packed size never exceeds the original size.
int64_t LargestEntrySize(uint8_t Level, const std::string& Name, uint8_t Attributes,
                         bool Unsigned = false);

void EncodeHeaderRecord(const TPelkanFileHeader& Header, uint8_t* Out);
TPelkanFileHeader DecodeHeaderRecord(const uint8_t* In);

}  // namespace pelkan
