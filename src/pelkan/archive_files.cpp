#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/scope_exit.h"
#include "host/filesystem.h"
#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

// How far into a self-extractor its archive is looked for: program images are far smaller.
constexpr int64_t SelfExtractorSearchLimit = int64_t{1} << 20;

// How many headers that read well are followed to see whether their entries run to the end:
// each costs a walk over the entries after it.
constexpr int MaxCandidates = 16;

// The LHA family's ids, "-l??-", and PMarc's, "-pm?-".
bool LooksLikeMethodId(const uint8_t* Id) {
  const auto Letter = [](uint8_t C) { return (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'); };
  const bool Family = (Id[1] == 'l' && Letter(Id[2])) || (Id[1] == 'p' && Id[2] == 'm');
  return Id[0] == '-' && Family && Letter(Id[3]) && Id[4] == '-';
}

// Whether the header reader accepts an entry header at Position, its checksum or CRC
// confirmed, with a method id of the LHA family or PMarc's.
bool EntryHeaderAt(TPelkan& Pelkan, TStream& Stream, int64_t Position) {
  try {
    Stream.SetPosition(Position);
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    return Pelkan.GetFileHeader(Stream, Header, Name, CRC) &&
           LooksLikeMethodId(reinterpret_cast<const uint8_t*>(Header.Method.data()));
  } catch (const Exception& Error) {
    // Bytes of the program that only resemble a header.
    if (!HeaderFailure(FailureKindOf(Error))) throw;
  }
  return false;
}

// Whether Stream begins as an archive, a damaged one too. A header of a level that no LHA
// writer uses is where a program only imitates one: PMarc's self-extractors begin so.
bool BeginsAsArchive(TPelkan& Pelkan, TStream& Stream) {
  Stream.SetPosition(0);
  try {
    if (TPelkan::ArchiveContent(Stream) == acNotAnArchive) return false;
    if (TPelkan::CheckForDorvexArchive(Stream)) return true;
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    Pelkan.GetFileHeader(Stream, Header, Name, CRC);
  } catch (const Exception& Error) {
    const TFailureKind Kind = FailureKindOf(Error);
    if (!HeaderFailure(Kind)) throw;
    return Kind != TFailureKind::UnsupportedHeader;
  }
  return true;
}

// A quick look at the bytes of a candidate header before the reader parses it: a method
// id, a known level, the byte sum of levels 0 and 1, and packed data that fits in the file.
bool PlausibleHeader(const std::vector<uint8_t>& Image, int64_t Start, int64_t FileSize) {
  const uint8_t* const Header = Image.data() + Start;
  if (Header[0] == 0 || !LooksLikeMethodId(Header + 2)) return false;
  const int Level = Header[20] & 0x7F;
  const int64_t Packed = GetLE32(Header + 7);
  int64_t HeaderSize = 0;
  if (Level <= 1) {
    HeaderSize = 2 + Header[0];
    if (Start + HeaderSize <= static_cast<int64_t>(Image.size())) {
      uint8_t Sum = 0;
      for (int64_t I = 2; I < HeaderSize; ++I) Sum = static_cast<uint8_t>(Sum + Header[I]);
      if (Sum != Header[1]) return false;
    }
  } else if (Level == 2) {
    HeaderSize = GetLE16(Header);
  } else if (Level == 3) {
    if (GetLE16(Header) != 4) return false;
    if (Start + 28 <= static_cast<int64_t>(Image.size())) HeaderSize = GetLE32(Header + 24);
  } else {
    return false;
  }
  return Start + HeaderSize + Packed <= FileSize;
}

// The first position in the program image where an archive starts whose entries run to the
// end of the file, or -1. Only plausible positions are handed to the header reader, and only
// the first MaxCandidates headers it accepts are followed.
int64_t FindArchive(TPelkan& Pelkan, TStream& Stream) {
  const int64_t Size = Stream.Size();
  const int64_t Searched = std::min(Size, SelfExtractorSearchLimit);
  std::vector<uint8_t> Image(static_cast<size_t>(std::min(Size, Searched + HeaderRecordSize)));
  Stream.SetPosition(0);
  Stream.ReadBuffer(Image.data(), static_cast<int32_t>(Image.size()));
  const auto Length = static_cast<int64_t>(Image.size());
  int64_t Start = 0;
  int Candidates = 0;
  while (Start < Searched && Start + HeaderRecordSize <= Length && Candidates < MaxCandidates) {
    // The method id starts two bytes into the header.
    const auto* Dash = static_cast<const uint8_t*>(
        std::memchr(Image.data() + Start + 2, '-', static_cast<size_t>(Length - Start - 2)));
    if (Dash == nullptr) break;
    Start = Dash - Image.data() - 2;
    if (Start >= Searched || Start + HeaderRecordSize > Length) break;
    if (PlausibleHeader(Image, Start, Size) && EntryHeaderAt(Pelkan, Stream, Start)) {
      // A program may carry an archive of its own, its usage text say, before the one
      // appended to it.
      if (Pelkan.EntriesRunToEnd(Stream, Start)) return Start;
      ++Candidates;
    }
    ++Start;
  }
  return -1;
}

}  // namespace

int64_t TPelkan::ArchiveStart(TStream& Stream, const std::string& FileName) {
  const int64_t Size = Stream.Size();
  const std::string Extension = UpperCase(ExtractFileExt(FileName));
  const bool Program = Extension == ".EXE" || (ReadExtendedFormats() && Extension == ".COM");
  if (Size < 6 || !(Program || ReadExtendedFormats())) return 0;
  // A self-extractor: the archive starts right after the DOS program image.
  uint8_t Image[6];
  Stream.SetPosition(0);
  Stream.ReadBuffer(Image, 6);
  int64_t ImageLength = 0;
  if (Program && Image[0] == 'M' && Image[1] == 'Z') {
    const int64_t LastPage = GetLE16(Image + 2);
    const int64_t Pages = GetLE16(Image + 4);
    ImageLength = LastPage == 0 ? Pages * 512 : (Pages - 1) * 512 + LastPage;
  }
  const int64_t Start = ImageLength > 0 && ImageLength <= Size ? ImageLength : 0;
  if (!ReadExtendedFormats()) return Start;
  // Other programs (Windows, Amiga, Atari, X68000 ones, .COM files) carry their archive
  // further in; a file that begins as an archive is one, whatever its name.
  // The search reads LHA headers whatever archive was read before.
  const TScopeExit Restore([this, Dorvex = FDorvexArchive] { FDorvexArchive = Dorvex; });
  FDorvexArchive = false;
  if (Start == 0 && BeginsAsArchive(*this, Stream)) return 0;
  const int64_t Found =
      Start == 0 || !EntryHeaderAt(*this, Stream, Start) ? FindArchive(*this, Stream) : -1;
  return Found >= 0 ? Found : Start;
}

std::unique_ptr<TFileStream> TPelkan::OpenArchiveForReading(const std::string& FileName) {
  auto Stream = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareExclusive);
  Stream->SetPosition(ArchiveStart(*Stream, FileName));
  return Stream;
}

std::unique_ptr<TFileStream> TPelkan::CreateNewArchive(const std::string& FileName) {
  if (MakeDirectories()) ForceDirectories(ExtractFilePath(FileName));
  return std::make_unique<TFileStream>(FileName, fmCreate);
}

std::unique_ptr<TFileStream> TPelkan::OpenArchiveForAppend(const std::string& FileName,
                                                           int64_t& AppendPosition) {
  auto Stream = std::make_unique<TFileStream>(FileName, fmOpenReadWrite | fmShareExclusive);
  // A self-extractor keeps its program: the entries go behind those after it.
  Stream->SetPosition(ArchiveStart(*Stream, FileName));
  AppendPosition = EntriesEnd(*Stream, FileName);
  Stream->SetPosition(AppendPosition);
  return Stream;
}

void TPelkan::WriteArchiveEnd(TStream& Stream) {
  const uint8_t End = 0;
  Stream.WriteBuffer(&End, 1);
}

void TPelkan::Truncatefile(const std::string& FileName, int64_t Size) {
  try {
    TFileStream Stream(FileName, fmOpenReadWrite);
    Stream.SetSize(Size);
  } catch (const EStreamError& Error) {
    throw EInOutError(Error.Message(), 0);
  }
}

void TPelkan::ReplaceFile(const std::string& Target, const std::string& Source) {
  // One atomic rename: there is never a moment without the target.
  if (!RenameFileOver(Source, Target))
    throw EPelkanCouldNotRenameFile("Could not replace " + Target + " with " + Source);
}

namespace {

void MakeDirectoriesBelow(const std::string& Base, const std::string& Relative,
                          TLinkPart Links) {
  const TDirectoryWalk Walk =
      OpenDirectoryBelow(Base, Relative, TMissingPart::Create, Links);
  if (Walk.Directory.Get() >= 0) return;
  errno = Walk.Error;
  throw InOutErrorFromErrno("Cannot create directory " +
                            (Walk.Reached == 0 ? Base : Base + Relative.substr(0, Walk.Reached)));
}

}  // namespace

void TPelkan::ForceDirectories(const std::string& Directory) {
  // The root is never created. This host has no drive letters: "a:" is a directory name.
  if (Directory.starts_with(PathDelim))
    MakeDirectoriesBelow(std::string(1, PathDelim), Directory.substr(1), TLinkPart::Follow);
  else
    MakeDirectoriesBelow({}, Directory, TLinkPart::Follow);
}

void TPelkan::ForceDirectoriesBelow(const std::string& Base, const std::string& Relative) {
  // Base is the caller's to name: it is made as ForceDirectories makes it.
  ForceDirectories(Base);
  if (!Relative.empty()) MakeDirectoriesBelow(Base, Relative, TLinkPart::Refuse);
}

bool TPelkan::DirectoryExists(const std::string& Directory) {
  const int32_t Attr = FileGetAttr(Directory);
  return Attr != -1 && (Attr & faDirectory) != 0;
}

std::string TPelkan::TempArchiveName(const std::string& FileName) {
  return ChangeFileExt(FileName, ".$$$");
}

std::string TPelkan::CreateTempArchive(const std::string& Directory,
                                       const std::string& ArchiveName) {
  // "arc.XXXXXX.$$$" for arc.lzh: a name of its own, so that no file already there (a
  // leftover, or somebody's arc.$$$) is ever taken, appended to or deleted.
  const std::string Name = ExtractFileName(TempArchiveName(ArchiveName));
  return CreateTempFile(Directory.empty() ? std::string(".") + PathDelim : Directory,
                        ChangeFileExt(Name, "."), ExtractFileExt(Name));
}

void TPelkan::ReplaceArchive(const std::string& Target, const std::string& Source) {
  if (!RenameFileOver(Source, Target, true))
    throw EPelkanCouldNotRenameFile("Could not replace " + Target + " with " + Source);
}

}  // namespace pelkan
