#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "host/filesystem.h"
#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "pelkan/packing.h"
#include "pelkan/unix_extras.h"

namespace pelkan {

namespace {

namespace fs = std::filesystem;

// Puts back an archive that entries were being appended to: the new bytes go, and so does
// the end byte appending overwrote, which is written again so the archive is as it was.
void CutBack(const std::string& FileName, int64_t AppendPosition, bool HadEndByte) {
  TPelkan::Truncatefile(FileName, AppendPosition);
  if (!HadEndByte) return;
  TFileStream Archive(FileName, fmOpenReadWrite);
  Archive.Seek(0, TSeekOrigin::soEnd);
  TPelkan::WriteArchiveEnd(Archive);
}

// Writes entries with Write into FileName, appending when Append is set and creating the
// file otherwise, and ends the archive. A failure puts the file back as it was (cut back, or
// deleted when this call created it); a host write error then reports a full disk.
template <class TWrite>
void WriteEntries(TPelkan& Pelkan, const std::string& FileName, bool Append, TWrite Write) {
  int64_t AppendPosition = 0;
  std::unique_ptr<TFileStream> Archive = Append
                                             ? Pelkan.OpenArchiveForAppend(FileName, AppendPosition)
                                             : Pelkan.CreateNewArchive(FileName);
  const bool HadEndByte = Append && Archive->Size() > AppendPosition;
  // Putting the file back may fail in turn, so it is done here rather than by a guard
  // whose destructor could not pass that failure on.
  try {
    try {
      Write(*Archive);
      TPelkan::WriteArchiveEnd(*Archive);
      // Nothing may follow the end byte, or the next append would go behind it: a packer
      // that gave up may have written further than the stored data of a source cut short.
      Archive->SetSize(Archive->Position());
    } catch (const EWriteError&) {
      throw EPelkanInsufficientDiskSpace("Disk protected or full during compression");
    }
  } catch (...) {
    Archive.reset();
    if (Append)
      CutBack(FileName, AppendPosition, HadEndByte);
    else
      DeleteFile(FileName);
    throw;
  }
}

// Opens a file to be added; null when it cannot be opened and the walk is to go on without it.
// Only regular files are opened: opening a FIFO waits for a writer, reading a device may
// never end. Without FollowLink a link at Path is refused, whatever it points to.
std::unique_ptr<TFileStream> OpenSourceFile(const std::string& Path, bool RaiseOnError,
                                            bool FollowLink) {
  try {
    if (!(FollowLink ? IsRegularFile(Path) : IsRegularFileNoFollow(Path)))
      throw EFOpenError("Cannot open file " + Path + ": not a regular file");
    return std::make_unique<TFileStream>(Path, fmOpenRead | fmShareDenyNone, fmShareDenyNone,
                                         FollowLink);
  } catch (const EFOpenError&) {
    if (RaiseOnError) throw;
  } catch (const EFCreateError&) {
    if (RaiseOnError) throw;
  }
  return nullptr;
}

// Refuses an entry whose header could not carry Size bytes of data, before it is written.
// 32-bit sizes from 2 GiB up are written only where the reader takes them in.
void CheckEntryFits(const TPelkan& Pelkan, uint8_t Level, const std::string& StoredName,
                    uint8_t Attributes, int64_t Size) {
  if (Size > LargestEntrySize(Level, StoredName, Attributes, Pelkan.ReadExtendedFormats()))
    throw EPelkanFormatLimit("File too large for an archive entry: " + StoredName);
}

uint8_t NewEntryLevel(const TPelkan& Pelkan) {
  switch (Pelkan.ArchiveType()) {
    case caLHARC:
      return 0;
    case caLHA:
      return 1;
    case caLHA2:
      break;
  }
  return 2;
}

// The 32-bit size field of levels 0 and 1, which holds sizes up to 4 GiB - 1.
int32_t SizeField(int64_t Size) { return static_cast<int32_t>(static_cast<uint32_t>(Size)); }

void SetMethod(TPelkanFileHeader& Header, TPelkanMethod Method) {
  std::memcpy(Header.Method.data(), MethodIds.at(Method), Header.Method.size());
}

// Completes the header of an entry once its data is packed: the sizes read and written, the
// method used, and whether a password encrypted it.
void CompleteHeader(const TPelkan& Pelkan, TPelkanFileHeader& Record, TPelkanHeaderExtras& Sizes,
                    const std::string& StoredName, TPelkanMethod Used, int64_t Original,
                    int64_t Packed) {
  CheckEntryFits(Pelkan, Record.Level, StoredName, Record.Attributes,
                 std::max<int64_t>(Original, Packed));
  Sizes.OriginalSize = Original;
  Sizes.PackedSize = Packed;
  Record.OriginalSize = SizeField(Original);
  Record.PackedSize = SizeField(Packed);
  SetMethod(Record, Used);
  if (!Pelkan.Password().empty()) Record.Level |= EncryptedLevelBit;
}

// Adding with Unix metadata: directories and symbolic links become entries of their own,
// and every entry keeps its mode, owner and exact time.
bool AddsUnixTree(const TPelkan& Pelkan) {
  return Pelkan.UnixMetadata() && Pelkan.ArchiveType() == caLHA2;
}

// The entry of a directory is named by its path and a final delimiter.
std::string DirectoryEntryName(std::string Name) {
  if (!Name.empty() && Name != "*" && Name.back() != '\\') Name += '\\';
  return Name;
}

// Writes an entry without data: a directory, or a symbolic link named "name|target".
void PutTreeEntry(TPelkan& Pelkan, TStream& Archive, const std::string& StoredName,
                  TPelkanFileHeader Header, const TPelkanHeaderExtras& Extras) {
  Header.Level = NewEntryLevel(Pelkan);
  SetMethod(Header, colhd);
  Header.PackedSize = 0;
  Header.OriginalSize = 0;
  TPelkanHeaderExtras Written = Extras;
  Written.NameEncoding = Pelkan.NameEncoding();
  Pelkan.PutFileHeader(Archive, Header, Pelkan.HeaderName(StoredName), 0, Written);
}

// True when Name, as OnCheckFile left it, would not extract to itself below the target
// directory: it is refused like a file that cannot be opened, raised with
// ExceptionOnFileError and left out otherwise. A directory's final delimiter is no part.
bool RefusedName(const TPelkan& Pelkan, const std::string& Name, bool Directory) {
  if (Name.empty() || Name == "*") return false;
  const bool Final = Directory && Name.back() == '\\';
  if (TPelkan::StorableName(Final ? Name.substr(0, Name.size() - 1) : Name)) return false;
  if (Pelkan.ExceptionOnFileError()) throw EPelkanUnsafeName("Unsafe stored name: " + Name);
  return true;
}

// Packs the files among Items on all cores, when that pays and the component allows it.
std::unique_ptr<TPackAhead> PackAheadFor(const TPelkan& Pelkan, const std::vector<std::string>& Items,
                                         TPelkanMethod Method, bool Tree) {
  if (!Pelkan.PackInParallel()) return nullptr;
  size_t Files = 0;
  int64_t Bytes = 0;
  int64_t ChunkedBytes = 0;
  for (const std::string& Path : Items) {
    std::error_code Error;
    const auto Status = Tree ? fs::symlink_status(Path, Error) : fs::status(Path, Error);
    if (!fs::is_regular_file(Status)) continue;
    ++Files;
    const auto Size = static_cast<int64_t>(fs::file_size(Path, Error));
    Bytes += Size;
    if (Pelkan.PacksInChunks(Method, Size)) ChunkedBytes += Size;
  }
  const unsigned Workers = TPackAhead::WorkersFor(Pelkan, Files, Bytes, ChunkedBytes);
  if (Workers == 0) return nullptr;
  return std::make_unique<TPackAhead>(
      Pelkan, Method, Items.size(),
      [&Items, Tree](size_t Index) { return OpenSourceFile(Items[Index], false, !Tree); },
      Workers);
}

// Progress of a file packed ahead, reported on the caller's thread: a cancel is looked for
// here, as the coder would between its buffers.
void ReportPacking(TPelkan& Pelkan, int32_t Percent) {
  if (const TPelkanShowProgressEvent& Progress = Pelkan.OnShowProgress()) {
    int32_t Reported = Percent;
    Progress(Reported);
    if (Reported == -1) throw EPelkanOperationAborted("Operation cancelled");
  }
  if (Pelkan.AbortRequested != 0) throw EPelkanOperationAborted("Operation cancelled");
}

}  // namespace

void TPelkan::Compress() {
  FProcessedFiles.Clear();
  CompressFiles(ArchiveName(), FFilesToProcess, CompressionMethod());
}

void TPelkan::CompressFile(const std::string& ArchiveName, std::string& FileName,
                           TPelkanMethod Method) {
  TStringList List;
  List.Add(FileName);
  const int32_t Before = FProcessedFiles.Count();
  CompressFiles(ArchiveName, List, Method);
  // After a stop the list may still hold paths not yet handled: only an added file counts.
  FileName = FProcessedFiles.Count() > Before && List.Count() > 0 ? List[0] : std::string();
}

void TPelkan::CompressFiles(const std::string& ArchiveName, TStringList& List,
                            TPelkanMethod Method) {
  const bool Existing = FileExists(ArchiveName);
  const bool Appending = Existing && AllowDuplicates();
  // The rebuilt archive, removed on every way out unless it takes the archive's place.
  TTemporaryFile Temp;
  if (Existing && !AllowDuplicates())
    Temp.Take(CreateTempArchive(UseTempArchivePath(TempArchivePath(), ArchiveName, false)
                                    ? TempArchivePath()
                                    : ExtractFilePath(ArchiveName),
                                ArchiveName));
  const std::string Target = Temp.Path().empty() ? ArchiveName : Temp.Path();
  if (SearchTakesIn(List, Target)) throw EWriteError("Cannot add " + Target + " to itself!");

  const int32_t Before = FProcessedFiles.Count();
  WriteEntries(*this, Target, Appending, [&](TStream& Archive) {
    CompressFilesToStream(Archive, List, Method, ArchiveName);
  });
  if (Temp.Path().empty()) return;

  // Only the names really added replace old entries: after a stop the list also holds the
  // paths not yet handled, and those must not take old entries away.
  TStringList Added;
  for (int32_t I = 0; I < FProcessedFiles.Count() - Before && I < List.Count(); ++I)
    Added.Add(List[I]);
  try {
    AppendEntriesNotReplaced(Target, ArchiveName, Added);
  } catch (const Exception& Error) {
    // A cancel, and old entries that cannot be read or written back (a header level the
    // writer has not got), say what they are.
    if (FailureKindOf(Error) != TFailureKind::System) throw;
    throw EPelkanInsufficientDiskSpace("Disk full or write error during compression");
  } catch (...) {
    throw EPelkanInsufficientDiskSpace("Disk full or write error during compression");
  }
  ReplaceArchive(ArchiveName, Target);
  Temp.Release();
}

void TPelkan::CompressFilesToStream(TStream& Stream, TStringList& List, TPelkanMethod Method) {
  CompressFilesToStream(Stream, List, Method, std::string());
}

void TPelkan::CompressFilesToStream(TStream& Stream, TStringList& List, TPelkanMethod Method,
                                    const std::string& Replaced) {
  AbortRequested = 0;
  const bool Tree = AddsUnixTree(*this);
  TOwnerNames Owners;
  // The archive is never one of its own files, however a line spells it: neither the file
  // Stream writes nor the archive it is to replace. A link to it is stored as a link.
  const auto* Written = dynamic_cast<const TFileStream*>(&Stream);
  const auto IsArchive = [&](const std::string& Path) {
    if (Tree && IsSymbolicLink(Path)) return false;
    return (Written != nullptr && SameFile(Path, Written->Handle())) ||
           (!Replaced.empty() && SameFile(Path, Replaced));
  };
  TStringList Expanded;
  for (int32_t I = 0; I < List.Count(); ++I) {
    if (List[I].find_first_of("*?") == std::string::npos) {
      if (!IsArchive(List[I])) Expanded.AddObject(List[I], List.Objects(I));
    } else {
      TStringList Matching;
      GetMatchingFiles(Matching, List[I], nullptr, Tree);
      for (int32_t J = 0; J < Matching.Count(); ++J)
        if (!IsArchive(Matching[J])) Expanded.Add(Matching[J]);
    }
  }
  List.Assign(Expanded);

  // The loop takes the items in this order, whatever it leaves out of List.
  std::vector<std::string> Items;
  for (int32_t I = 0; I < List.Count(); ++I) Items.push_back(List[I]);
  const std::unique_ptr<TPackAhead> Ahead = PackAheadFor(*this, Items, Method, Tree);
  size_t Turn = 0;

  int32_t I = 0;
  while (I < List.Count()) {
    const std::string Path = List[I];
    const size_t Item = Turn++;
    std::string Name = StoredFileName(Path);
    TFileMetadata Metadata;
    const bool Known = Tree && GetMetadataNoFollow(Path, Metadata);
    // A link is stored as itself; a directory only with paths stored, as its files are.
    const bool Link = Known && Metadata.Kind == fkSymbolicLink;
    const bool Directory = Known && Metadata.Kind == fkDirectory && StorePath();
    if (Directory) Name = DirectoryEntryName(Name);
    // Missing files and directories are left out without asking anyone.
    int32_t DateTime = -1;
    if (Tree) {
      if (Known && (Metadata.Kind != fkDirectory || Directory))
        DateTime = DateTimeToFileDate(Metadata.Time);
    } else if (FileExists(Path)) {
      DateTime = FileAge(Path);
    }
    // A directory named by the path the names are relative to has no name of its own.
    const bool Base = Directory && (Name.empty() || IncludeTrailingPathDelimiter(Path) ==
                                                         TargetPath());
    if (DateTime == -1 || Base) {
      Name.clear();
    } else {
      if (FOnCheckFile) {
        FOnCheckFile(Path, Name, DateTime, cmLHACompress);
        Name = FixStoredFilename(Name);
      }
      if (RefusedName(*this, Name, Directory)) {
        List.Delete(I);
        continue;
      }
      CheckConfirm(Path, Name, cmLHACompress);
      if (Directory) Name = DirectoryEntryName(Name);
    }
    if (Name == "*") {
      List.Delete(I);
      break;
    }
    if (Name.empty()) {
      List.Delete(I);
      continue;
    }
    TPelkanFileHeader Header;
    Header.FileTime = static_cast<uint16_t>(DateTime & 0xFFFF);
    Header.FileDate = static_cast<uint16_t>(static_cast<uint32_t>(DateTime) >> 16);
    if (Link) {
      std::string Target;
      if (!ReadSymbolicLink(Path, Target)) {
        if (ExceptionOnFileError()) throw EFOpenError("Cannot read symbolic link " + Path);
        List.Delete(I);
        continue;
      }
      List.SetStrings(I, Name);
      PutTreeEntry(*this, Stream, Name + "|" + StoredNameFromPath(Target), Header,
                   UnixExtras(Metadata, Owners));
    } else if (Directory) {
      List.SetStrings(I, Name);
      const int32_t Attributes = FileGetAttr(Path);
      Header.Attributes = static_cast<uint8_t>(Attributes == -1 ? faDirectory : Attributes & 0x7F);
      PutTreeEntry(*this, Stream, Name, Header, UnixExtras(Metadata, Owners));
    } else {
      // Packed ahead where it could be; a file that could not be opened then is tried again.
      std::optional<TPackedData> Packed;
      if (Ahead)
        Packed = Ahead->Take(Item, [this](int64_t Done, int64_t Size) {
          // 100 is for the entry written.
          ReportPacking(*this, Size > 0 ? std::min(Percentage(Done, Size), 99) : 0);
        });
      const std::unique_ptr<TFileStream> File =
          Packed ? std::move(Packed->Source) : OpenSourceFile(Path, ExceptionOnFileError(), !Tree);
      // With Unix metadata the file's own descriptor tells what is stored of it.
      if (!File || (Tree && !FileGetMetadata(File->Handle(), Metadata))) {
        List.Delete(I);
        continue;
      }
      List.SetStrings(I, Name);
      // A file removed since it was opened has no attributes left to read.
      const int32_t Attributes = FileGetAttr(Path);
      Header.Attributes = static_cast<uint8_t>(Attributes == -1 ? 0 : Attributes & 0x7F);
      TPelkanHeaderExtras Extras;
      if (Tree)
        Extras = UnixExtras(Metadata, Owners);
      else if (NewEntryLevel(*this) == 2)
        Extras.UnixTime = FileModificationTime(Path);
      if (Packed) {
        PutPackedEntry(Stream, *Packed, Name, Header, Extras);
        ReportPacking(*this, 100);
      } else {
        CompressStreamToArchiveStream(Stream, *File, Name, Header, Method, Extras);
      }
    }
    FProcessedFiles.Add(Name);
    if (FOnAfterProcessed) FOnAfterProcessed(Path, Name, DateTime, cmLHACompress);
    ++I;
  }
}

void TPelkan::CompressStreamToArchive(const std::string& ArchiveName, TStream& Source,
                                      const std::string& StoredName, TPelkanMethod Method) {
  AbortRequested = 0;
  // Refused before the archive is created or opened.
  if (!StorableName(StoredName)) throw EPelkanUnsafeName("Unsafe stored name: " + StoredName);
  CheckEntryFits(*this, NewEntryLevel(*this), HeaderName(StoredName), 0,
                 Source.Size() - Source.Position());
  WriteEntries(*this, ArchiveName, FileExists(ArchiveName), [&](TStream& Archive) {
    CompressStreamToArchiveStream(Archive, Source, StoredName, TPelkanFileHeader(), Method);
  });
}

void TPelkan::CompressStreamToArchiveStream(TStream& Archive, TStream& Source,
                                            const std::string& StoredName,
                                            const TPelkanFileHeader& Header, TPelkanMethod Method,
                                            const TPelkanHeaderExtras& Extras) {
  TPelkanFileHeader Record = Header;
  TPelkanHeaderExtras Sizes = Extras;
  TPelkanMethod Used = Method;
  const int64_t SourceStart = Source.Position();
  const int64_t HeaderStart = Archive.Position();
  const int64_t Size = Source.Size() - SourceStart;
  uint16_t CRC = 0;
  const std::string Name = HeaderName(StoredName);
  Sizes.NameEncoding = NameEncoding();
  Record.Level = NewEntryLevel(*this);
  CheckEntryFits(*this, Record.Level, Name, Record.Attributes, Size);
  SetMethod(Record, Method);
  Sizes.PackedSize = 0;
  Sizes.OriginalSize = Size;
  Record.PackedSize = 0;
  Record.OriginalSize = SizeField(Size);
  PutFileHeader(Archive, Record, Name, 0, Sizes);
  const int64_t DataStart = Archive.Position();

  const int64_t Packed = PackOrStore(*this, Archive, Source, Used, CRC);
  const int64_t DataEnd = Archive.Position();

  // A source that another program cut short meanwhile gave fewer bytes than its size said;
  // one that grew may have given more than fits.
  CompleteHeader(*this, Record, Sizes, Name, Used, Source.Position() - SourceStart, Packed);
  Archive.SetPosition(HeaderStart);
  PutFileHeader(Archive, Record, Name, CRC, Sizes);
  // A level-2 header takes 64-bit sizes from 4 GiB up: a source that grew past that while
  // it was read needs more room than the header left before the data.
  if (Archive.Position() != DataStart)
    throw EPelkanFormatLimit("File changed size while it was added: " + StoredName);
  Archive.SetPosition(DataEnd);
  RecordAdded(Used, Sizes.OriginalSize, Packed);
}

void TPelkan::PutPackedEntry(TStream& Archive, TPackedData& Data, const std::string& StoredName,
                             const TPelkanFileHeader& Header, const TPelkanHeaderExtras& Extras) {
  TPelkanFileHeader Record = Header;
  TPelkanHeaderExtras Sizes = Extras;
  const std::string Name = HeaderName(StoredName);
  Sizes.NameEncoding = NameEncoding();
  Record.Level = NewEntryLevel(*this);
  CompleteHeader(*this, Record, Sizes, Name, Data.Method, Data.Original, Data.Packed);
  PutFileHeader(Archive, Record, Name, Data.CRC, Sizes);
  Data.Spool->SetPosition(0);
  if (Data.Packed > 0) Archive.CopyFrom(*Data.Spool, Data.Packed);
  RecordAdded(Data.Method, Data.Original, Data.Packed);
}

void TPelkan::RecordAdded(TPelkanMethod Used, int64_t Original, int64_t Packed) {
  FPackedPercent = Percentage(Packed, Original);
  FAddedMethod = Used;
  FAddedOriginalSize = Original;
  FAddedPackedSize = Packed;
}

bool TPelkan::UseTempArchivePath(const std::string& TempPath, const std::string& ArchiveName,
                                 bool AllowDuplicates) {
  if (AllowDuplicates || TempPath.empty() || SameText(TempPath, ExtractFilePath(ArchiveName)))
    return false;
  const int32_t Attributes = FileGetAttr(TempPath);
  return Attributes != -1 && (Attributes & faDirectory) != 0 && (Attributes & faReadOnly) == 0;
}

}  // namespace pelkan
