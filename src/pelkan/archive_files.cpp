#include "host/filesystem.h"
#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"

namespace pelkan {

std::unique_ptr<TFileStream> TPelkan::OpenArchiveForReading(const std::string& FileName) {
  auto Stream = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareExclusive);
  const int64_t Size = Stream->Size();
  if (Size < 6 || UpperCase(ExtractFileExt(FileName)) != ".EXE") return Stream;
  // A self-extractor: the archive starts right after the DOS program image.
  uint8_t Image[6];
  Stream->ReadBuffer(Image, 6);
  int64_t ImageLength = 0;
  if (Image[0] == 'M' && Image[1] == 'Z') {
    const int64_t LastPage = GetLE16(Image + 2);
    const int64_t Pages = GetLE16(Image + 4);
    ImageLength = LastPage == 0 ? Pages * 512 : (Pages - 1) * 512 + LastPage;
  }
  Stream->SetPosition(ImageLength > 0 && ImageLength <= Size ? ImageLength : 0);
  return Stream;
}

std::unique_ptr<TFileStream> TPelkan::CreateNewArchive(const std::string& FileName) {
  if (MakeDirectories()) ForceDirectories(ExtractFilePath(FileName));
  return std::make_unique<TFileStream>(FileName, fmCreate);
}

std::unique_ptr<TFileStream> TPelkan::OpenArchiveForAppend(const std::string& FileName,
                                                           int64_t& AppendPosition) {
  auto Stream = std::make_unique<TFileStream>(FileName, fmOpenReadWrite | fmShareExclusive);
  Stream->SetPosition(0);
  if (CheckForDorvexArchive(*Stream)) throw EPelkanInvalidHeader("Cannot alter Dorvex archives!");
  AppendPosition = Stream->Seek(0, TSeekOrigin::soEnd);
  if (AppendPosition > 0) {
    // Only the one end byte goes; whatever precedes it stays.
    Stream->SetPosition(AppendPosition - 1);
    uint8_t Last = 0;
    Stream->ReadBuffer(&Last, 1);
    if (Last == 0) --AppendPosition;
  }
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

void TPelkan::ForceDirectories(const std::string& Directory) {
  std::string Dir = Directory;
  if (!Dir.empty() && Dir.back() == PathDelim) Dir.pop_back();
  // The root is never created. This host has no drive letters: "a:" is a directory name.
  if (Dir.empty()) return;
  if (DirectoryExists(Dir)) return;
  ForceDirectories(ExtractFilePath(Dir));
  if (!CreateDir(Dir) && !DirectoryExists(Dir))
    throw InOutErrorFromErrno("Cannot create directory " + Dir);
}

bool TPelkan::DirectoryExists(const std::string& Directory) {
  const int32_t Attr = FileGetAttr(Directory);
  return Attr != -1 && (Attr & faDirectory) != 0;
}

std::string TPelkan::TempArchiveName(const std::string& FileName) {
  return ChangeFileExt(FileName, ".$$$");
}

void TPelkan::CreateTempArchive(const std::string& FileName) {
  // A leftover that cannot be deleted would be appended to and end up in the archive.
  if (FileExists(FileName) && !DeleteFile(FileName))
    throw EFCreateError("Cannot create file " + FileName);
  if (!CreatePrivateFile(FileName)) throw EFCreateError("Cannot create file " + FileName);
}

void TPelkan::ReplaceArchive(const std::string& Target, const std::string& Source) {
  if (!RenameFileOver(Source, Target, true))
    throw EPelkanCouldNotRenameFile("Could not replace " + Target + " with " + Source);
}

}  // namespace pelkan
