#include <cstring>

#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

constexpr int32_t ForeignFileHeaderSize = 21;
constexpr int32_t ForeignEntryHeaderSize = 25;
constexpr char ForeignMagic[5] = {'Z', 'R', 'K', 'W', 0x1A};

}  // namespace

bool TPelkan::CheckForDorvexArchive(TStream& Stream) {
  const int64_t Start = Stream.Position();
  if (Stream.Size() < ForeignFileHeaderSize) return false;
  uint8_t Bytes[ForeignFileHeaderSize];
  const int32_t Count = Stream.Read(Bytes, ForeignFileHeaderSize);
  Stream.SetPosition(Start);
  if (Count != ForeignFileHeaderSize || std::memcmp(Bytes, ForeignMagic, 5) != 0) return false;
  if (Bytes[12] != caMulti)
    throw EPelkanInvalidHeader("Dorvex archive type must be multi-file");
  Stream.Seek(ForeignFileHeaderSize, TSeekOrigin::soCurrent);
  return true;
}

bool TPelkan::GetDorvexFileHeader(TStream& Stream, TPelkanFileHeader& Header,
                                  std::string& Name, uint16_t& CRC) {
  uint8_t Bytes[ForeignEntryHeaderSize];
  if (Stream.Read(Bytes, ForeignEntryHeaderSize) != ForeignEntryHeaderSize) return false;
  const auto NameLength = static_cast<int16_t>(GetLE16(Bytes));
  // A negative length cannot be a name: take it as the end of the archive.
  if (NameLength < 0) return false;
  std::string ReadName(static_cast<size_t>(NameLength), '\0');
  if (Stream.Read(ReadName.data(), NameLength) != NameLength) return false;
  if (static_cast<int32_t>(GetLE32(Bytes + 21)) > 0)
    throw EPelkanUnrecognizedCompressionMethod("Sorry - can't handle locked Dorvex archives");

  Header.HeadSize = 0;
  Header.HeadChecksum = 0;
  Header.Level = 0;
  static constexpr const char* Methods[] = {"-lh0-", "-rle-", "-lh1-", nullptr, "-lh5-"};
  const uint8_t Code = Bytes[16];
  if (Code == 3)
    throw EPelkanUnrecognizedCompressionMethod(
        "Sorry - can't handle custom Dorvex compression method");
  if (Code > 4)
    throw EPelkanUnrecognizedCompressionMethod("Unrecognized Dorvex compression method: " +
                                               std::to_string(Code));
  std::memcpy(Header.Method.data(), Methods[Code], 5);
  Header.OriginalSize = static_cast<int32_t>(GetLE32(Bytes + 8));
  Header.PackedSize = static_cast<int32_t>(GetLE32(Bytes + 12));
  if (Header.PackedSize < 0 || Header.OriginalSize < 0)
    throw EPelkanInvalidHeader("Invalid entry size in archive header: " + ReadName);
  const uint32_t DateTime = GetLE32(Bytes + 2);
  Header.FileTime = static_cast<uint16_t>(DateTime);
  Header.FileDate = static_cast<uint16_t>(DateTime >> 16);
  Header.Attributes = Bytes[6];
  Header.NameLength = static_cast<uint8_t>(NameLength);
  CRC = GetLE16(Bytes + 17);
  Name = std::move(ReadName);
  return true;
}

}  // namespace pelkan
