#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/scope_exit.h"
#include "host/filesystem.h"
#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

constexpr int32_t MaxSpace = 2147483647;

enum class TWalkStep : uint8_t { Next, Stop };

bool IsReadOnly(const std::string& Path) {
  const int32_t Attr = FileGetAttr(Path);
  return Attr != -1 && (Attr & faReadOnly) != 0;
}

std::string TargetFor(const TPelkan& Pelkan, const std::string& StoredName) {
  return TPelkan::TargetOfStoredName(Pelkan.TargetPath(), StoredName,
                                     Pelkan.AbsoluteNames() ? npAbsolute : npBelow);
}

// Makes sure an existing target can be replaced: exclusive read-write access, or with
// ReplaceReadOnly exclusive access alone. Read-only is judged by the owner write bit, which
// root's permissions would otherwise get past. Only a regular file is judged: a link there
// is replaced, whatever it points to.
void ProbeReplaceable(const TPelkan& Pelkan, const std::string& Target) {
  if (!IsRegularFileNoFollow(Target)) return;
  if (Pelkan.ReplaceReadOnly()) {
    const TFileStream Probe(Target, fmOpenRead | fmShareExclusive);
    return;
  }
  if (IsReadOnly(Target)) throw EFOpenError("Cannot open file " + Target + ": read-only");
  const TFileStream Probe(Target, fmOpenReadWrite | fmShareExclusive);
}

// Safe mode's last step: the temporary output takes the target's place.
void ReplaceTarget(const TPelkan& Pelkan, const std::string& Target, const std::string& Temp) {
  if (!Pelkan.ReplaceReadOnly()) {
    TPelkan::ReplaceFile(Target, Temp);
    return;
  }
  if (!RenameFileOver(Temp, Target, false, TReadOnlyTarget::Replace))
    throw EPelkanCouldNotRenameFile("Could not replace " + Target + " with " + Temp);
}

// The time an entry's output gets: the Unix time where the header holds one, exactly (UTC);
// else the DOS time, which is local. Nothing when the DOS time is no valid time.
std::optional<std::time_t> EntryTime(int32_t Date, const TPelkanHeaderExtras& Extras) {
  if (Extras.UnixTime) return static_cast<std::time_t>(*Extras.UnixTime);
  const std::time_t Time = FileDateToDateTime(Date);
  if (Time == -1) return std::nullopt;
  return Time;
}

// What an entry's Unix metadata gives its output with UnixMetadata: the permission bits as
// stored (set-id and sticky bits only for root, who alone may set them for any owner), and
// the owner only for root. Nothing of an entry that carries no mode or ids.
struct TUnixRights {
  std::optional<uint32_t> Mode;
  std::optional<std::pair<uint32_t, uint32_t>> Owner;  // uid, gid
};

TUnixRights UnixRightsOf(const TPelkan& Pelkan, const TPelkanHeaderExtras& Extras) {
  TUnixRights Rights;
  if (!Pelkan.UnixMetadata()) return Rights;
  const bool Root = IsSuperUser();
  if (Extras.UnixMode) Rights.Mode = *Extras.UnixMode & (Root ? 07777u : 0777u);
  if (Root && Extras.UnixUid && Extras.UnixGid) Rights.Owner = {*Extras.UnixUid, *Extras.UnixGid};
  return Rights;
}

// Where Path goes on below the target directory TargetDir, or npos when it lies elsewhere.
// An empty target directory is the current one: only relative paths lie below it.
size_t BelowTarget(const std::string& TargetDir, const std::string& Path) {
  if (TargetDir.empty()) return !Path.empty() && Path[0] == PathDelim ? std::string::npos : 0;
  return Path.starts_with(TargetDir) ? TargetDir.size() : std::string::npos;
}

// The directory Path, reached from the target directory (or from the root or the current
// directory, for a path that lies elsewhere) without passing a symbolic link; negative when
// it cannot be, also when Path is the target directory itself, which no entry changes.
TDescriptor OpenMadeDirectory(const std::string& TargetDir, const std::string& Path) {
  size_t Below = BelowTarget(TargetDir, Path);
  std::string Base = Below == std::string::npos ? std::string() : TargetDir;
  if (Below == std::string::npos) Below = 0;
  if (Base.empty() && Path.starts_with(PathDelim)) Base = std::string(1, PathDelim);
  const TDirectoryWalk Walk = OpenDirectoryBelow(Base, Path.substr(Below), TMissingPart::Fail,
                                                 TLinkPart::Refuse);
  if (Walk.Directory.Get() < 0 || Walk.Parts == 0) return TDescriptor(-1);
  return ReopenDirectory(Walk.Directory);
}

// Directories made by a walk get their times, and with UnixMetadata their modes and owners,
// when it ends, however it ends: writing their contents changes their times, and a directory
// without write permission must first take its files.
class TDirectoryTimes {
public:
  TDirectoryTimes() = default;
  TDirectoryTimes(const TDirectoryTimes&) = delete;
  TDirectoryTimes& operator=(const TDirectoryTimes&) = delete;
  // Latest first, so that a directory is done before the one that holds it (which may lose
  // its search permission) and a directory stored twice keeps what its later entry says.
  // Each is reached again from the target directory and changed through its handle: a link
  // that took a directory's place meanwhile leads nowhere.
  ~TDirectoryTimes() {
    std::set<std::string> Done;
    for (auto It = FDirectories.rbegin(); It != FDirectories.rend(); ++It) {
      if (!Done.insert(It->Path).second) continue;
      const TDescriptor Directory = OpenMadeDirectory(It->TargetDir, It->Path);
      if (Directory.Get() < 0) continue;
      if (It->Rights.Owner)
        FileSetOwner(Directory.Get(), It->Rights.Owner->first, It->Rights.Owner->second);
      if (It->Rights.Mode) FileSetMode(Directory.Get(), *It->Rights.Mode);
      if (It->Time) FileSetTime(Directory.Get(), *It->Time);
    }
  }
  void Add(const std::string& TargetDir, std::string Path, std::optional<std::time_t> Time,
           TUnixRights Rights) {
    FDirectories.push_back({TargetDir, std::move(Path), Time, std::move(Rights)});
  }

private:
  struct TDirectory {
    std::string TargetDir;
    std::string Path;
    std::optional<std::time_t> Time;
    TUnixRights Rights;
  };
  std::vector<TDirectory> FDirectories;
};

// What a directory or symbolic link entry makes; files are ekFile.
struct TEntryShape {
  TPelkanEntryKind Kind = ekFile;
  std::string LinkTarget;  // as stored
};

// The end of an entry that was expanded or verified: it is listed and reported.
TWalkStep EntryDone(TPelkan& Pelkan, const std::string& Name, const std::string& Target,
                    int32_t Date, TStringList& Result) {
  Result.Add(Target);
  if (Pelkan.OnAfterProcessed()) {
    try {
      Pelkan.OnAfterProcessed()(Name, Target, Date, cmLHAExpand);
    } catch (const EPelkanOperationAborted&) {
      // The entry is finished and listed: the cancel ends the walk but keeps the file.
      return TWalkStep::Stop;
    }
  }
  return TWalkStep::Next;
}

// True when Path passes through a symbolic link below the target directory: the entry is
// refused (raised with ExceptionOnFileError, skipped otherwise).
bool RefusedThroughLink(const TPelkan& Pelkan, const std::string& Path, const std::string& Name) {
  if (!TPelkan::PathThroughLink(Pelkan.TargetPath(), Path)) return false;
  if (Pelkan.ExceptionOnFileError())
    throw EPelkanInvalidHeader("Path passes through a symbolic link: " + Name);
  return true;
}

// Runs Make; true when it failed to open or create a file and the entry is to be skipped
// (with ExceptionOnFileError the failure passes on instead).
template <class TMake>
bool SkippedOnFileError(const TPelkan& Pelkan, TMake Make) {
  try {
    Make();
    return false;
  } catch (const EFOpenError&) {
    if (Pelkan.ExceptionOnFileError()) throw;
  } catch (const EFCreateError&) {
    if (Pelkan.ExceptionOnFileError()) throw;
  }
  return true;
}

// A directory is made where no directory is: a link there goes first, a file stays.
void MakeDirectory(const std::string& Path) {
  if (IsSymbolicLink(Path) && !DeleteFile(Path))
    throw EFCreateError("Cannot create directory " + Path);
  if (IsDirectoryNoFollow(Path)) return;
  if (!CreateDir(Path)) throw EFCreateError("Cannot create directory " + Path);
}

// Gives the owner of the directory Path read, write and search permission where it lacks
// them. A directory that is not the process's to change stays as it is.
void AllowOwnerAccess(const std::string& TargetDir, const std::string& Path) {
  const TDescriptor Directory = OpenMadeDirectory(TargetDir, Path);
  TFileMetadata Metadata;
  if (Directory.Get() < 0 || !FileGetMetadata(Directory.Get(), Metadata)) return;
  if ((Metadata.Mode & 0700u) != 0700u)
    FileSetMode(Directory.Get(), (Metadata.Mode & 07777u) | 0700u);
}

// Makes the missing directories of Directory; those below the target directory are made
// without passing a symbolic link.
void ForceTargetDirectories(const TPelkan& Pelkan, const std::string& Directory) {
  const size_t Below = BelowTarget(Pelkan.TargetPath(), Directory);
  if (Below == std::string::npos)
    TPelkan::ForceDirectories(Directory);
  else
    TPelkan::ForceDirectoriesBelow(Pelkan.TargetPath(), Directory.substr(Below));
}

// A link replaces a file or link there, or an empty directory; never a directory's contents.
void MakeSymbolicLink(const TPelkan& Pelkan, const std::string& Path,
                      const std::string& Contents) {
  ProbeReplaceable(Pelkan, Path);
  if (IsDirectoryNoFollow(Path) && !RemoveDir(Path))
    throw EFCreateError("Cannot create symbolic link " + Path + ": a directory is there");
  if (!CreateSymbolicLinkOver(Contents, Path))
    throw EFCreateError("Cannot create symbolic link " + Path);
}

// Makes one selected directory or link entry under the target rules of files; nothing is
// decoded. A link gets its time at once, a directory when the walk ends.
TWalkStep MakeEntry(TPelkan& Pelkan, const TPelkanFileHeader& Header,
                    const TPelkanHeaderExtras& Extras, const std::string& Name,
                    const TEntryShape& Shape, TDirectoryTimes& Directories,
                    TStringList& Result) {
  if (TPelkan::UnsafeStoredName(Name, Shape.Kind) ||
      Shape.LinkTarget.find('\0') != std::string::npos) {
    if (Pelkan.ExceptionOnFileError())
      throw EPelkanUnsafeName("Unsafe stored name in archive: " + Name);
    return TWalkStep::Next;
  }
  // A directory's target ends in a delimiter, whatever its stored name ends in.
  std::string Target = TargetFor(Pelkan, Name);
  if (Shape.Kind == ekDirectory && Target.back() != PathDelim) Target += PathDelim;
  const int32_t Date = HeaderDateTime(Header);
  if (Pelkan.OnCheckFile()) Pelkan.OnCheckFile()(Name, Target, Date, cmLHAExpand);
  Pelkan.CheckConfirm(Name, Target, cmLHAExpand);
  if (Target.empty()) return TWalkStep::Next;
  if (Target == "*") return TWalkStep::Stop;

  std::string Path = Target;
  while (Path.size() > 1 && Path.back() == PathDelim) Path.pop_back();
  // What stands at the path itself is replaced, so only the directories above it count.
  if (RefusedThroughLink(Pelkan, Path, Name)) return TWalkStep::Next;
  if (Pelkan.MakeDirectories()) ForceTargetDirectories(Pelkan, ExtractFilePath(Path));
  const TReachablePath Reach(Path);
  const std::string& At = Reach.Get();
  if (SkippedOnFileError(Pelkan, [&] {
        if (Shape.Kind == ekDirectory)
          MakeDirectory(At);
        else
          MakeSymbolicLink(Pelkan, At, TPelkan::PathFromStoredName(Shape.LinkTarget));
      }))
    return TWalkStep::Next;
  const std::optional<std::time_t> Time = EntryTime(Date, Extras);
  TUnixRights Rights = UnixRightsOf(Pelkan, Extras);
  if (Shape.Kind == ekDirectory) {
    // Its stored mode comes when the walk ends; until then it takes its files, also when an
    // earlier extraction of the same archive left it without write permission.
    if (Rights.Mode) AllowOwnerAccess(Pelkan.TargetPath(), Path);
    Directories.Add(Pelkan.TargetPath(), Path, Time, std::move(Rights));
  } else {
    // A link has no permissions of its own to set.
    if (Rights.Owner) SetOwnerNoFollow(At, Rights.Owner->first, Rights.Owner->second);
    if (Time) SetTimeNoFollow(At, *Time);
  }
  return EntryDone(Pelkan, Name, Target, Date, Result);
}

// Decodes the data of the entry that Archive stands at into Output.
void ExpandData(TPelkan& Pelkan, TStream& Output, TStream& Archive, const TPelkanFileHeader& Header,
                const TPelkanHeaderExtras& Extras, const std::string& Name, uint16_t CRC,
                TPelkanMethod Method) {
  // A MacBinary image names the file as the header's bytes do.
  const std::string& Stored = Extras.StoredName.empty() ? Name : Extras.StoredName;
  Pelkan.ExpandEntryData(Output, Archive, Stored, static_cast<uint8_t>(Header.Level & 0x7F),
                         Extras.SystemId, Extras.PackedSize, Extras.OriginalSize, CRC, Method,
                         HeaderEncrypted(Header));
}

bool DecodedElsewhere(const TPelkan& Pelkan, const std::string& Output) {
  return Pelkan.OnDecodedElsewhere() && Pelkan.OnDecodedElsewhere()(Output);
}

// Where a verified entry is decoded to: a new temporary file in Target's directory, or
// nothing (null) where none can be made there, a directory that is missing, say.
std::unique_ptr<TStream> VerifyOutput(const std::string& Target, TTemporaryFile& Temp) {
  try {
    Temp.Take(TPelkan::MakeTempFileName(ExtractFilePath(Target)));
    return std::make_unique<TLHAFileStream>(Temp.Path(), fmCreate);
  } catch (const EFCreateError&) {
    // No file can be made there: the data go nowhere, and are checked all the same.
  } catch (const EFOpenError&) {
    // The same.
  }
  Temp.Remove();
  return nullptr;
}

// Verifies one selected entry: decodes it and checks its CRC. Nothing is written at the
// target path, so what stands there, or does not, never keeps an entry from being checked;
// a temporary file beside it (none with VerifyWithoutFiles, nor through a link) only takes
// the data, to see that they fit.
TWalkStep VerifyEntry(TPelkan& Pelkan, TStream& Archive, const TPelkanFileHeader& Header,
                      const TPelkanHeaderExtras& Extras, const std::string& Name, uint16_t CRC,
                      const std::string& Target, TPelkanMethod Method, TStringList& Result) {
  // Declared before the stream, so the stream is closed before the file is deleted.
  TTemporaryFile Temp;
  std::unique_ptr<TStream> Output;
  if (!Pelkan.VerifyWithoutFiles() && !TPelkan::PathThroughLink(Pelkan.TargetPath(), Target))
    Output = VerifyOutput(Target, Temp);
  if (!Temp.Path().empty() &&
      Pelkan.CheckDiskSpace(Temp.Path()) < std::min<int64_t>(Extras.OriginalSize, MaxSpace))
    throw EPelkanInsufficientDiskSpace("Not enough disk space to expand " + Target);
  if (!Output) Output = std::make_unique<TNullStream>();
  try {
    if (!DecodedElsewhere(Pelkan, Temp.Path()))
      ExpandData(Pelkan, *Output, Archive, Header, Extras, Name, CRC, Method);
  } catch (const EPelkanOperationAborted&) {
    return TWalkStep::Stop;
  }
  return EntryDone(Pelkan, Name, Target, HeaderDateTime(Header), Result);
}

// Expands or verifies one selected entry; Archive stands at the entry's packed data.
TWalkStep ExpandEntry(TPelkan& Pelkan, TStream& Archive, const TPelkanFileHeader& Header,
                      const TPelkanHeaderExtras& Extras, const std::string& Name, uint16_t CRC,
                      TStringList& Result) {
  // A name that climbs out of the target directory is refused like a target that cannot
  // be created: nothing at all is made for it.
  if (TPelkan::UnsafeStoredName(Name)) {
    if (Pelkan.ExceptionOnFileError())
      throw EPelkanUnsafeName("Unsafe stored name in archive: " + Name);
    return TWalkStep::Next;
  }
  std::string Target = TargetFor(Pelkan, Name);
  const int32_t Date = HeaderDateTime(Header);
  if (Pelkan.OnCheckFile()) Pelkan.OnCheckFile()(Name, Target, Date, cmLHAExpand);
  Pelkan.CheckConfirm(Name, Target, cmLHAExpand);
  if (Target.empty()) return TWalkStep::Next;
  if (Target == "*") return TWalkStep::Stop;

  const TPelkanMethod Method = Pelkan.Recognize(HeaderMethodId(Header));
  if (Pelkan.VerifyMode()) return VerifyEntry(Pelkan, Archive, Header, Extras, Name, CRC, Target,
                                              Method, Result);

  // A linked directory below the target directory would take the file elsewhere.
  if (RefusedThroughLink(Pelkan, Target, Name)) return TWalkStep::Next;
  // Known before anything is created, so an entry that cannot be decoded is refused early.
  Pelkan.CheckExpandable(Extras.PackedSize, Extras.OriginalSize, Method, HeaderEncrypted(Header));
  if (Pelkan.MakeDirectories()) ForceTargetDirectories(Pelkan, ExtractFilePath(Target));
  // The files are reached by At, which the system takes however deep the target lies;
  // messages name Target.
  const TReachablePath Reach(Target);
  const std::string& At = Reach.Get();

  // A file or link already at the target is only ever replaced by an entry that decoded
  // soundly: the entry goes to a temporary file beside it first. So does every entry that
  // another thread may decode ahead, whose file then takes the temporary file's place. In
  // safe mode a new file is made in its own place, exclusively, and removed again unless its
  // entry decodes soundly: many small files then cost no rename each.
  const bool Temporary = IsRegularFileNoFollow(At) || IsSymbolicLink(At) ||
                         (Pelkan.SafeMode() && Pelkan.OnDecodedElsewhere());
  const bool Guarded = Pelkan.SafeMode() && !Temporary;
  // The temporary output, or the guarded new file. Declared before the stream, so the
  // stream is closed before the file is deleted.
  TTemporaryFile Temp;
  std::unique_ptr<TLHAFileStream> Output;
  if (SkippedOnFileError(Pelkan, [&] {
        if (Temporary) Temp.Take(TPelkan::MakeTempFileName(ExtractFilePath(At)));
        // Without safe mode the target's room counts, which an existing file gives back.
        const std::string& Measured = Temporary && Pelkan.SafeMode() ? Temp.Path() : At;
        // The measure stops at MaxSpace: a larger entry asks for that much.
        if (Pelkan.CheckDiskSpace(Measured) < std::min<int64_t>(Extras.OriginalSize, MaxSpace))
          throw EPelkanInsufficientDiskSpace("Not enough disk space to expand " + Target);
        if (!Pelkan.SafeMode() && IsRegularFileNoFollow(At) && IsReadOnly(At))
          throw EFCreateError("Cannot create file " + Target);
        // A link there is replaced, never written through.
        if (Temporary) ProbeReplaceable(Pelkan, At);
        if (Guarded) {
          // Made with the mode a plain extraction gives a new file.
          if (!CreateNewFile(At)) throw EFCreateError("Cannot create file " + Target);
          Temp.Take(At);
          Output = std::make_unique<TLHAFileStream>(At, fmOpenReadWrite | fmShareDenyWrite);
          return;
        }
        Output = std::make_unique<TLHAFileStream>(Temporary ? Temp.Path() : At, fmCreate);
      }))
    return TWalkStep::Next;

  try {
    // A file put in the temporary output's place is opened anew: the times and modes below
    // are set through the handle.
    if (Temporary && DecodedElsewhere(Pelkan, Temp.Path()))
      Output = std::make_unique<TLHAFileStream>(Temp.Path(), fmOpenReadWrite);
    else
      ExpandData(Pelkan, *Output, Archive, Header, Extras, Name, CRC, Method);
    if (Extras.UnixTime)
      FileSetTime(Output->Handle(), static_cast<std::time_t>(*Extras.UnixTime));
    else
      FileSetDate(Output->Handle(), Date);
    // The stored mode where the entry has one; else the replacement gets the mode a plain
    // extraction would give it, not the temporary file's. The owner goes first: changing it
    // clears the set-id bits.
    const TUnixRights Rights = UnixRightsOf(Pelkan, Extras);
    if (Rights.Owner) FileSetOwner(Output->Handle(), Rights.Owner->first, Rights.Owner->second);
    if (Rights.Mode)
      FileSetMode(Output->Handle(), *Rights.Mode);
    else if (Temporary)
      FileSetMode(Output->Handle(), FileModeFor(At));
    Output.reset();
    if (Temporary) ReplaceTarget(Pelkan, At, Temp.Path());
    Temp.Release();
    // The DOS attributes know less than the mode, and would add an owner write bit.
    if (!Rights.Mode) FileSetAttr(At, Header.Attributes);
  } catch (const EPelkanOperationAborted&) {
    // A cancel leaves nothing half made; a new file made at the target goes too.
    Output.reset();
    if (!Temporary && !Guarded) DeleteFile(At);
    return TWalkStep::Stop;
  }

  return EntryDone(Pelkan, Name, Target, Date, Result);
}

// Expands or verifies one selected entry; a failure goes to OnEntryError, which may let
// the walk go on past the entry.
TWalkStep ExpandSelected(TPelkan& Pelkan, TStream& Archive, const TPelkanFileHeader& Header,
                         const TPelkanHeaderExtras& Extras, const std::string& Name,
                         uint16_t CRC, const TEntryShape& Shape, TDirectoryTimes& Directories,
                         TStringList& Result) {
  try {
    if (Shape.Kind != ekFile)
      return MakeEntry(Pelkan, Header, Extras, Name, Shape, Directories, Result);
    return ExpandEntry(Pelkan, Archive, Header, Extras, Name, CRC, Result);
  } catch (const EPelkanOperationAborted&) {
    throw;
  } catch (const Exception& Error) {
    bool GoOn = false;
    if (Pelkan.OnEntryError()) Pelkan.OnEntryError()(Name, Error, GoOn);
    if (!GoOn) throw;
    return TWalkStep::Next;
  }
}

}  // namespace

void TPelkan::Expand() {
  FProcessedFiles.Clear();
  // VerifyMode is set for this operation alone.
  const TScopeExit Restore([this, Saved = VerifyMode()] { SetVerifyMode(Saved); });
  SetVerifyMode(false);
  ExpandFiles(ArchiveName(), FFilesToProcess.Count() > 0 ? &FFilesToProcess : nullptr);
}

void TPelkan::Verify() {
  FProcessedFiles.Clear();
  const TScopeExit Restore([this, Saved = VerifyMode()] { SetVerifyMode(Saved); });
  SetVerifyMode(true);
  ExpandFiles(ArchiveName(), FFilesToProcess.Count() > 0 ? &FFilesToProcess : nullptr);
}

void TPelkan::ExpandFile(std::string& FileName, const std::string& ArchiveName) {
  TStringList List;
  List.Add(FileName);
  ExpandFiles(ArchiveName, &List);
  FileName = List.Count() > 0 ? List[0] : std::string();
}

void TPelkan::ExpandFiles(const std::string& ArchiveName, TStringList* List) {
  const std::unique_ptr<TFileStream> Archive = OpenArchiveForReading(ArchiveName);
  ExpandFilesFromStream(*Archive, List);
}

void TPelkan::ExpandFilesFromStream(TStream& Stream, TStringList* List) {
  AbortRequested = 0;
  // Each target made goes to ProcessedFiles at once, so that it names the entries finished
  // before a failure too, and no second list of them is held.
  const int32_t Before = FProcessedFiles.Count();
  // Declared first: the directories get their times after everything else, on every way out.
  TDirectoryTimes Directories;
  BeginEntryWalk(Stream);
  FFileInformationIndex = -1;
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  TPelkanHeaderExtras Extras;
  while (GetFileHeader(Stream, Header, Name, CRC, Extras)) {
    ++FFileInformationIndex;
    // The next header follows the packed data, however much of it a decoder read.
    const int64_t Next = Stream.Position() + Extras.PackedSize;
    TEntryShape Shape;
    if (ReadExtendedFormats())
      Shape.Kind = EntryKind(HeaderMethodId(Header), Extras, Name, Shape.LinkTarget);
    // Directories and links hold nothing to verify. One with no part to its name stands
    // for the target directory itself, which is no entry's to make or date.
    const bool Skipped = Shape.Kind != ekFile && (VerifyMode() || NamesTargetItself(Name));
    if (!Skipped && (List == nullptr || FileInList(*List, Name)) &&
        ExpandSelected(*this, Stream, Header, Extras, Name, CRC, Shape, Directories,
                       FProcessedFiles) == TWalkStep::Stop)
      break;
    Stream.SetPosition(Next);
  }
  if (List == nullptr) return;
  // The selection becomes what this walk made of it.
  TStringList Made;
  for (int32_t I = Before; I < FProcessedFiles.Count(); ++I) Made.Add(FProcessedFiles[I]);
  List->Assign(Made);
}

void TPelkan::ExpandStreamFromArchive(const std::string& ArchiveName, TStream& Dest,
                                      const std::string& EntryName) {
  AbortRequested = 0;
  const std::unique_ptr<TFileStream> Archive = OpenArchiveForReading(ArchiveName);
  BeginEntryWalk(*Archive);
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  TPelkanHeaderExtras Extras;
  while (GetFileHeader(*Archive, Header, Name, CRC, Extras)) {
    // A link goes by its name here too.
    std::string LinkTarget;
    if (ReadExtendedFormats()) EntryKind(HeaderMethodId(Header), Extras, Name, LinkTarget);
    if (SameText(Name, EntryName)) {
      ExpandData(*this, Dest, *Archive, Header, Extras, Name, CRC,
                 Recognize(HeaderMethodId(Header)));
      return;
    }
    Archive->Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
  }
}

int32_t TPelkan::CheckDiskSpace(const std::string& FileName) const {
  if (!CheckSpaceBeforeExpand()) return MaxSpace;
  // No drive letters here: measure the volume that holds the file (or its nearest
  // existing ancestor).
  const int64_t Measured = pelkan::DiskFree(FileName);
  const float Free = Measured < 0 ? -1.0f : static_cast<float>(Measured);
  if (static_cast<double>(Free) >= MaxSpace) return MaxSpace;
  auto Result = static_cast<int32_t>(Free);
  if (IsRegularFileNoFollow(FileName)) {
    // The file is about to be overwritten, so its size counts as available (a link is
    // replaced, and what it points to keeps its room).
    const int64_t Size = TFileStream(FileName, fmOpenRead | fmShareDenyNone).Size();
    if (static_cast<double>(Size) + static_cast<double>(Free) < MaxSpace)
      Result += static_cast<int32_t>(Size);
    else
      Result = MaxSpace;
  }
  return Result;
}

float TPelkan::DiskFree(uint8_t Drive) {
  // Drive 0 is the volume of the current directory; this host has no drive letters.
  if (Drive != 0) return -1.0f;
  const std::string Current = GetCurrentDir();
  if (Current.empty()) return -1.0f;
  const int64_t Free = pelkan::DiskFree(Current);
  return Free < 0 ? -1.0f : static_cast<float>(Free);
}

std::string TPelkan::MakeTempFileName(const std::string& Directory) {
  return CreateTempFile(Directory.empty() ? std::string(".") + PathDelim : Directory, "LHA");
}

bool TPelkan::PathThroughLink(const std::string& TargetDir, const std::string& Target) {
  const size_t Below = BelowTarget(TargetDir, Target);
  const size_t Last = Target.rfind(PathDelim);
  if (Below == std::string::npos || Last == std::string::npos || Last < Below) return false;
  // Only the directories on the way count; the walk stops at the first one missing.
  return OpenDirectoryBelow(TargetDir, Target.substr(Below, Last - Below), TMissingPart::Fail,
                            TLinkPart::Refuse)
      .AtLink;
}

}  // namespace pelkan
