// What an archive is and where its entries end: the one place that decides both, for every
// operation that reads an archive or writes to one.

#include <algorithm>
#include <vector>

#include "common/scope_exit.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/exceptions.h"

namespace pelkan {

namespace {

constexpr uint8_t EndByte = 0;
// The end-of-file mark of CP/M and DOS, with which file transfers pad a file to its blocks.
constexpr uint8_t EndOfFileMark = 0x1A;
// Where the method id of a header ends: it takes bytes 2 to 6.
constexpr int32_t MethodIdEnd = 7;
constexpr int32_t PaddingChunk = 64 * 1024;

bool IsPadding(uint8_t Byte) { return Byte == EndByte || Byte == EndOfFileMark; }

bool HasMethodId(const uint8_t* First, int32_t Count) {
  return Count >= MethodIdEnd && First[2] == '-' && First[MethodIdEnd - 1] == '-';
}

// A level-2 header whose size is a multiple of 256 begins with 0 like the end byte; its level
// byte and method id tell it apart.
bool Level2WithZeroSize(const uint8_t* First, int32_t Count) {
  return Count == HeaderRecordSize && First[0] == 0 && (First[20] & 0x7F) == 2 &&
         HasMethodId(First, Count);
}

// Whether everything from Position to the end of Stream is padding; reads up to the first
// byte that is not.
bool OnlyPaddingFrom(TStream& Stream, int64_t Position) {
  Stream.SetPosition(Position);
  std::vector<uint8_t> Buffer(PaddingChunk);
  for (int32_t Got; (Got = Stream.Read(Buffer.data(), PaddingChunk)) > 0;)
    if (!std::all_of(Buffer.begin(), Buffer.begin() + Got, IsPadding)) return false;
  return true;
}

}  // namespace

bool TPelkan::EntriesEndAt(TStream& Stream, int64_t Position, const uint8_t* First,
                           int32_t Got) {
  const int64_t Left = Stream.Position();
  bool End = Got == 0;
  if (Got > 0 && First[0] == EndByte)
    End = !Level2WithZeroSize(First, Got);
  else if (Got > 0 && Got < HeaderRecordSize)
    // Fewer bytes than the smallest header: what a transfer appended, unless they are the
    // start of a header that was cut.
    End = !HasMethodId(First, Got);
  else if (Got > 0 && First[0] == EndOfFileMark)
    End = OnlyPaddingFrom(Stream, Position);
  Stream.SetPosition(Left);
  return End;
}

TArchiveContent TPelkan::ArchiveContent(TStream& Stream) {
  const int64_t Start = Stream.Position();
  const int64_t Left = Stream.Size() - Start;
  if (Left <= 0) return acNothing;
  if (CheckForDorvexArchive(Stream)) {
    Stream.SetPosition(Start);
    return acEntries;
  }
  uint8_t First[HeaderRecordSize];
  const int32_t Got = Stream.Read(First, HeaderRecordSize);
  Stream.SetPosition(Start);
  if (Left == 1 && First[0] == EndByte) return acEmptyArchive;
  // Many files begin with a 0 byte (fonts, videos, programs) or are all zeros (disk
  // images): only a header makes an archive.
  const bool Header = First[0] == EndByte ? Level2WithZeroSize(First, Got) : HasMethodId(First, Got);
  return Header ? acEntries : acNotAnArchive;
}

bool TPelkan::BeginEntryWalk(TStream& Stream) {
  if (ArchiveContent(Stream) == acNotAnArchive) throw EPelkanInvalidHeader("Not an LHA archive");
  FDorvexArchive = CheckForDorvexArchive(Stream);
  DetectNameEncoding(Stream);
  return FDorvexArchive;
}

int64_t TPelkan::EntriesEnd(TStream& Stream, const std::string& FileName) {
  const int64_t Start = Stream.Position();
  if (ArchiveContent(Stream) == acNotAnArchive)
    throw EPelkanInvalidHeader("Not an LHA archive: " + FileName);
  if (CheckForDorvexArchive(Stream)) throw EPelkanFormatLimit("Cannot alter Dorvex archives!");
  FDorvexArchive = false;
  Stream.SetPosition(Start);
  DetectNameEncoding(Stream);
  const int64_t End = LastEntryEnd(Stream);
  // The end byte and padding go with the next write; anything else would be lost to it, or
  // stay in front of entries that no reader finds.
  if (!OnlyPaddingFrom(Stream, End))
    throw EPelkanFormatLimit("Data after the end of the archive: " + FileName);
  return End;
}

int64_t TPelkan::LastEntryEnd(TStream& Stream) {
  int64_t End = Stream.Position();
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  TPelkanHeaderExtras Extras;
  while (GetFileHeader(Stream, Header, Name, CRC, Extras)) {
    Stream.Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
    End = Stream.Position();
  }
  return End;
}

bool TPelkan::EntriesRunToEnd(TStream& Stream, int64_t Start) {
  const TScopeExit Restore([this, Dorvex = FDorvexArchive] { FDorvexArchive = Dorvex; });
  FDorvexArchive = false;
  try {
    Stream.SetPosition(Start);
    if (ArchiveContent(Stream) != acEntries || CheckForDorvexArchive(Stream)) return false;
    const int64_t End = LastEntryEnd(Stream);
    // Without an end byte the walk stopped where EntriesEndAt saw the end of the stream; an
    // end byte with more than padding behind it ends an archive inside other data.
    uint8_t First = 0;
    Stream.SetPosition(End);
    return Stream.Read(&First, 1) == 0 || First != EndByte || OnlyPaddingFrom(Stream, End);
  } catch (const Exception& Error) {
    if (!HeaderFailure(FailureKindOf(Error))) throw;
  }
  return false;
}

}  // namespace pelkan
