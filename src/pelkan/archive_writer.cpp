#include "pelkan/archive.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <system_error>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/archive_support.h"
#include "pelkan/header.h"
#include "pelkan/packing.h"
#include "pelkan/unix_extras.h"
#include "ravlin/component.h"

namespace pelkan {

namespace {

namespace fs = std::filesystem;

// Before the umask, as for any file an application creates.
constexpr uint32_t NewArchiveMode = 0644;
constexpr uint16_t UnixRegularFile = 0100000;
// A segment set records names in one length byte and sections in 32-bit sizes.
constexpr size_t LongestSegmentSetName = 255;
constexpr int64_t LargestSegmentSetArchive = std::numeric_limits<int32_t>::max();
constexpr int32_t CopyBlockSize = 65536;

// Reads the bytes of an entry added from memory without copying them.
class TSpanStream : public TStream {
public:
  explicit TSpanStream(std::span<const uint8_t> Data) : FData(Data) {}

  int32_t Read(void* Buffer, int32_t Count) override {
    const int64_t Left = static_cast<int64_t>(FData.size()) - FPosition;
    const auto N = static_cast<int32_t>(std::clamp<int64_t>(Left, 0, Count));
    if (N > 0) std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
    FPosition += N;
    return N;
  }
  int32_t Write(const void* /*Buffer*/, int32_t /*Count*/) override {
    throw EWriteError("Data added from memory cannot be written to");
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const auto Size = static_cast<int64_t>(FData.size());
    const int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                         : Origin == TSeekOrigin::soCurrent ? FPosition
                                                            : Size;
    FPosition = std::clamp<int64_t>(Base + Offset, 0, Size);
    return FPosition;
  }
  void SetSize(int64_t /*NewSize*/) override {
    throw EWriteError("Data added from memory cannot be resized");
  }

private:
  std::span<const uint8_t> FData;
  int64_t FPosition = 0;
};

enum class TTarget : uint8_t { File, Stream, Segments };
enum class TItemKind : uint8_t { File, Directory, Link };

// A file, directory or link to be added, found and described before anything is written.
struct TItem {
  std::string Path;
  std::string Name;  // with "/" delimiters, without the final one of a directory
  TItemKind Kind = TItemKind::File;
  int64_t Size = 0;
};

bool Writable(TPelkanMethod Method) {
  switch (Method) {
    case colh0:
    case colh1:
    case colh4:
    case colh5:
    case colh6:
    case colh7:
      return true;
    default:
      return false;
  }
}

// Names are relative and stay inside the archive's tree. "\" delimits once stored, as "/"
// does.
void CheckName(const std::string& Name, const std::string& ArchivePath) {
  if (Name.empty())
    throw EArchiveError(TArchiveErrorCode::Unsupported, "An entry needs a name", ArchivePath);
  if (!TPelkan::StorableName(Name))
    throw EArchiveError(
        TArchiveErrorCode::Unsupported,
        "A name may not be absolute, begin with a drive or hold empty, \".\" or \"..\" parts",
        ArchivePath, Name);
}

// The last part of a path, as a tree or a file is named after it: "src" for "/home/u/src/".
std::string LastPart(const std::string& Path) {
  fs::path Normal = fs::absolute(Path).lexically_normal();
  if (!Normal.has_filename()) Normal = Normal.parent_path();
  return Normal.filename().string();
}

void SetMethod(TPelkanFileHeader& Header, TPelkanMethod Method) {
  std::memcpy(Header.Method.data(), MethodIds.at(Method), Header.Method.size());
}

void SetDateTime(TPelkanFileHeader& Header, std::time_t Time) {
  // Clamped to the DOS range: never the 0 date that lists as 1980-00-00.
  const auto DateTime = static_cast<uint32_t>(DateTimeToFileDate(Time));
  Header.FileTime = static_cast<uint16_t>(DateTime & 0xFFFF);
  Header.FileDate = static_cast<uint16_t>(DateTime >> 16);
}

}  // namespace

struct TArchiveWriter::TImpl {
  TImpl(TTarget Target, std::string ArchivePath, const TWriteOptions& Options);

  void CheckOpen() const;
  bool UnixTree() const { return Options.UnixMetadata && Options.HeaderLevel == caLHA2; }
  // What Path is, or the failure to add it. Walking a tree without Unix metadata, a
  // directory is walked rather than refused.
  TItem Describe(const std::string& Path, const std::string& Name, bool Walking = false) const;
  // The items of a tree in the order they are added: each directory before its contents,
  // names sorted.
  std::vector<TItem> Walk(const std::string& Directory,
                          const std::function<bool(const std::string&)>& Filter) const;
  void Walk(const TItem& Item, const std::function<bool(const std::string&)>& Filter,
            std::vector<TItem>& Items) const;

  // Runs Write, which adds entries, as one step: it raises Cancelled where a stop was
  // requested before, during or right after it, and whatever fails takes back every entry it
  // wrote. Returns the entries written.
  template <class TWrite>
  std::vector<TArchiveEntry> Step(const std::string& FirstName, int64_t Total, TWrite Write);
  // Writes Item; Ahead, where given, has packed it as its item Index.
  void WriteItem(const TItem& Item, TPackAhead* Ahead = nullptr, size_t Index = 0);
  // Packs the files among Items on all cores, when that pays.
  std::unique_ptr<TPackAhead> PackAheadFor(const std::vector<TItem>& Items);
  void WriteBytes(const std::string& Name, std::span<const uint8_t> Data,
                  const TEntryMetadata& Metadata);
  // Progress goes by how far the coder has read Source (none for an entry without data).
  void StartEntry(const std::string& Name, int64_t Size, TStream* Source);
  void ReportProgress();
  std::vector<TArchiveEntry> EntriesFrom(int64_t Start);

  // Removes the temporary file and directory, of which nothing is needed any more.
  void Discard() {
    Archive.reset();
    Temporary.Remove();
    Directory.reset();
  }
  void Replace();
  void CopyToStream();
  void Segment();

  TTarget Target;
  std::string ArchivePath;  // as errors name the archive
  TWriteOptions Options;
  std::ostream* Out = nullptr;
  TSegmentOptions Segments;
  std::optional<TPrivateDirectory> Directory;
  TTemporaryFile Temporary;
  std::unique_ptr<TFileStream> Archive;
  TPelkan Pelkan{nullptr};
  bool Finished = false;
  size_t LongestName = 0;
  size_t EntriesWritten = 0;
  TOwnerNames Owners;
  // Progress of the running step.
  std::string EntryName;
  TStream* EntrySource = nullptr;
  int64_t EntryDone = 0;
  int64_t EntryTotal = 0;
  int64_t DoneBefore = 0;
  int64_t StepTotal = 0;
};

TArchiveWriter::TImpl::TImpl(TTarget Target, std::string ArchivePath, const TWriteOptions& Options)
    : Target(Target), ArchivePath(std::move(ArchivePath)), Options(Options) {
  if (!Writable(Options.Method)) {
    const std::string Id =
        Options.Method < MethodIds.size() ? MethodIds[Options.Method] : "an unknown method";
    throw EArchiveError(TArchiveErrorCode::Unsupported, "Entries cannot be written with " + Id,
                        this->ArchivePath);
  }
  if (Options.HeaderLevel > caLHA2)
    throw EArchiveError(TArchiveErrorCode::Unsupported, "Unknown header level", this->ArchivePath);
  if (!ValidPackingLevel(Options.Level))
    throw EArchiveError(TArchiveErrorCode::Unsupported,
                        "Unknown packing level " + std::to_string(Options.Level), this->ArchivePath);
  Pelkan.SetArchiveType(Options.HeaderLevel);
  Pelkan.SetCompressionMethod(Options.Method);
  Pelkan.SetPackingLevel(Options.Level);
  Pelkan.SetPackingThreads(Options.Threads);
  Pelkan.SetPassword(Options.Password);
  Pelkan.SetUnixMetadata(Options.UnixMetadata);
  // The entries written are listed back with everything their headers hold.
  Pelkan.SetReadExtendedFormats(true);
  if (Options.Progress)
    Pelkan.SetOnShowProgress([this](int32_t& /*Percent*/) { ReportProgress(); });
}

void TArchiveWriter::TImpl::CheckOpen() const {
  if (Finished)
    throw EArchiveError(TArchiveErrorCode::Unsupported, "The archive is finished", ArchivePath);
}

TItem TArchiveWriter::TImpl::Describe(const std::string& Path, const std::string& Name,
                                      bool Walking) const {
  const auto Fail = [&](TArchiveErrorCode Code, const std::string& Reason) {
    return EArchiveError(Code, Reason, ArchivePath, Name);
  };
  std::error_code Error;
  const fs::file_status Own = fs::symlink_status(Path, Error);
  if (Own.type() == fs::file_type::not_found)
    throw Fail(TArchiveErrorCode::NotFound, "No such file: " + Path);
  if (Error)
    throw Fail(TArchiveErrorCode::InputOutput, "Cannot read " + Path + ": " + Error.message());
  TItem Item{Path, Name, TItemKind::File, 0};
  fs::file_status Status = Own;
  if (UnixTree()) {
    if (fs::is_symlink(Own)) Item.Kind = TItemKind::Link;
    if (fs::is_directory(Own)) Item.Kind = TItemKind::Directory;
  } else if (fs::is_directory(Own)) {
    // A tree's directories are walked; their files are the entries.
    if (!Walking)
      throw Fail(TArchiveErrorCode::InputOutput,
                 "Is a directory: " + Path + " (stored only with UnixMetadata at level 2)");
    Item.Kind = TItemKind::Directory;
  } else {
    Status = fs::status(Path, Error);
    if (Status.type() == fs::file_type::not_found)
      throw Fail(TArchiveErrorCode::NotFound, "The link points to nothing: " + Path);
    // Following one could lead back up the tree for ever.
    if (fs::is_directory(Status))
      throw Fail(TArchiveErrorCode::InputOutput, "Is a link to a directory: " + Path +
                                                     " (stored only with UnixMetadata at level 2)");
  }
  if (Item.Kind != TItemKind::File) return Item;
  // FIFOs, sockets and devices are refused: reading one may never end.
  if (!fs::is_regular_file(Status))
    throw Fail(TArchiveErrorCode::InputOutput, "Not a regular file: " + Path);
  Item.Size = static_cast<int64_t>(fs::file_size(Path, Error));
  if (Error)
    throw Fail(TArchiveErrorCode::InputOutput, "Cannot read " + Path + ": " + Error.message());
  return Item;
}

std::vector<TItem> TArchiveWriter::TImpl::Walk(
    const std::string& Directory, const std::function<bool(const std::string&)>& Filter) const {
  const std::string Name = LastPart(Directory);
  CheckName(Name, ArchivePath);
  std::error_code Error;
  const fs::file_status Status = fs::status(Directory, Error);
  if (Status.type() == fs::file_type::not_found)
    throw EArchiveError(TArchiveErrorCode::NotFound, "No such directory: " + Directory, ArchivePath,
                        Name);
  if (!fs::is_directory(Status))
    throw EArchiveError(TArchiveErrorCode::InputOutput, "Not a directory: " + Directory,
                        ArchivePath, Name);
  // A root given as a link is walked where it leads, under the link's name.
  std::string Path = Directory;
  if (fs::is_symlink(fs::symlink_status(Directory, Error))) {
    const fs::path Target = fs::canonical(Directory, Error);
    if (!Error) Path = Target.string();
  }
  std::vector<TItem> Items;
  if (!Filter || Filter(Name + "/"))
    Walk(TItem{Path, Name, TItemKind::Directory, 0}, Filter, Items);
  return Items;
}

void TArchiveWriter::TImpl::Walk(const TItem& Item,
                                 const std::function<bool(const std::string&)>& Filter,
                                 std::vector<TItem>& Items) const {
  const bool Directory = Item.Kind == TItemKind::Directory;
  // Directories are entries of their own only with Unix metadata.
  if (!Directory || UnixTree()) Items.push_back(Item);
  if (!Directory) return;
  std::error_code Error;
  std::vector<fs::directory_entry> Children;
  for (fs::directory_iterator It(Item.Path, Error), End; !Error && It != End; It.increment(Error))
    Children.push_back(*It);
  if (Error)
    throw EArchiveError(TArchiveErrorCode::InputOutput,
                        "Cannot read directory " + Item.Path + ": " + Error.message(), ArchivePath,
                        Item.Name);
  std::sort(Children.begin(), Children.end());
  for (const fs::directory_entry& Child : Children) {
    // The archive being built may lie in the tree: it is no file of the tree's.
    if (SameFile(Child.path().string(), Temporary.Path())) continue;
    const std::string Name = Item.Name + "/" + Child.path().filename().string();
    // The filter goes first: what it leaves out need not be something that can be added.
    if (Filter && !Filter(Child.is_directory() && !Child.is_symlink() ? Name + "/" : Name))
      continue;
    // A file's own name may hold a "\", which delimits once stored.
    CheckName(Name, ArchivePath);
    Walk(Describe(Child.path().string(), Name, true), Filter, Items);
  }
}

template <class TWrite>
std::vector<TArchiveEntry> TArchiveWriter::TImpl::Step(const std::string& FirstName, int64_t Total,
                                                       TWrite Write) {
  CheckOpen();
  ThrowIfStopped(Options.Stop, ArchivePath, FirstName);
  const int64_t Start = Archive->Position();
  DoneBefore = 0;
  StepTotal = Total;
  EntryName = FirstName;
  try {
    Pelkan.AbortRequested = 0;
    // The coder looks at AbortRequested between its buffers.
    const std::stop_callback OnStop(Options.Stop, [this] { Pelkan.AbortRequested = 1; });
    try {
      Write();
    } catch (const EArchiveError&) {
      throw;
    } catch (const Exception& Error) {
      throw ToArchiveError(Error, ArchivePath, EntryName);
    }
    // A stop that came after the coder's last look is a cancel all the same.
    ThrowIfStopped(Options.Stop, ArchivePath, EntryName);
  } catch (...) {
    Archive->SetSize(Start);
    Archive->SetPosition(Start);
    throw;
  }
  std::vector<TArchiveEntry> Entries = EntriesFrom(Start);
  for (TArchiveEntry& Entry : Entries) {
    LongestName = std::max(LongestName, Entry.StoredName.size());
    Entry.Index = EntriesWritten++;
  }
  return Entries;
}

void TArchiveWriter::TImpl::StartEntry(const std::string& Name, int64_t Size, TStream* Source) {
  EntryName = Name;
  EntrySource = Source;
  EntryDone = 0;
  EntryTotal = Size;
}

void TArchiveWriter::TImpl::ReportProgress() {
  // The coder reads a buffer ahead. A run that starts over to store the data uncompressed
  // reads it again, which the progress does not go back for.
  if (EntrySource != nullptr)
    EntryDone = std::max(EntryDone, std::min(EntrySource->Position(), EntryTotal));
  Options.Progress({EntryName, EntryDone, EntryTotal, DoneBefore + EntryDone, StepTotal});
}

std::unique_ptr<TPackAhead> TArchiveWriter::TImpl::PackAheadFor(const std::vector<TItem>& Items) {
  size_t Files = 0;
  int64_t Bytes = 0;
  int64_t ChunkedBytes = 0;
  for (const TItem& Item : Items) {
    if (Item.Kind != TItemKind::File) continue;
    ++Files;
    Bytes += Item.Size;
    if (Pelkan.PacksInChunks(Options.Method, Item.Size)) ChunkedBytes += Item.Size;
  }
  const unsigned Workers = TPackAhead::WorkersFor(Pelkan, Files, Bytes, ChunkedBytes);
  if (Workers == 0) return nullptr;
  return std::make_unique<TPackAhead>(
      Pelkan, Options.Method, Items.size(),
      [this, &Items](size_t Index) -> std::unique_ptr<TFileStream> {
        const TItem& Item = Items[Index];
        if (Item.Kind != TItemKind::File) return nullptr;
        try {
          return std::make_unique<TFileStream>(Item.Path, fmOpenRead | fmShareDenyNone,
                                               fmShareDenyNone, !UnixTree());
        } catch (const EFOpenError&) {
          // Its turn opens it again and reports the failure as one thread would.
          return nullptr;
        }
      },
      Workers);
}

void TArchiveWriter::TImpl::WriteItem(const TItem& Item, TPackAhead* Ahead, size_t Index) {
  StartEntry(Item.Name, Item.Size, nullptr);
  const std::string Stored = StoredFromSlashed(Item.Name);
  TPelkanFileHeader Header;
  TFileMetadata Metadata;
  if (Item.Kind == TItemKind::File) {
    std::optional<TPackedData> Packed;
    if (Ahead != nullptr)
      Packed = Ahead->Take(Index, [this](int64_t Done, int64_t /*Size*/) {
        // Looked for here as the coder would between its buffers.
        if (Pelkan.AbortRequested != 0) throw EPelkanOperationAborted("Operation cancelled");
        EntryDone = std::max(EntryDone, std::min(Done, EntryTotal));
        if (Options.Progress) ReportProgress();
      });
    // A link is followed only where it is not stored as a link.
    const std::unique_ptr<TFileStream> Opened =
        Packed ? std::move(Packed->Source)
               : std::make_unique<TFileStream>(Item.Path, fmOpenRead | fmShareDenyNone,
                                               fmShareDenyNone, !UnixTree());
    TFileStream& Source = *Opened;
    // What was found may have been replaced meanwhile.
    if (!FileGetMetadata(Source.Handle(), Metadata) || Metadata.Kind != fkRegular)
      throw EArchiveError(TArchiveErrorCode::InputOutput, "Not a regular file: " + Item.Path,
                          ArchivePath, Item.Name);
    if (!Packed) StartEntry(Item.Name, Item.Size, &Source);
    SetDateTime(Header, Metadata.Time);
    const int32_t Attributes = FileGetAttr(Item.Path);
    Header.Attributes = static_cast<uint8_t>(Attributes == -1 ? faArchive : Attributes & 0x7F);
    TPelkanHeaderExtras Extras;
    if (UnixTree())
      Extras = UnixExtras(Metadata, Owners);
    else if (Options.HeaderLevel == caLHA2)
      Extras.UnixTime = Metadata.Time;
    if (Packed) {
      Pelkan.PutPackedEntry(*Archive, *Packed, Stored, Header, Extras);
      EntryDone = EntryTotal;
      if (Options.Progress) ReportProgress();
    } else {
      Pelkan.CompressStreamToArchiveStream(*Archive, Source, Stored, Header, Options.Method,
                                           Extras);
    }
    EntrySource = nullptr;
    DoneBefore += Item.Size;
    return;
  }
  // Directories and links are entries without data, as the component writes them.
  if (!GetMetadataNoFollow(Item.Path, Metadata))
    throw EArchiveError(TArchiveErrorCode::InputOutput, "Cannot read " + Item.Path, ArchivePath,
                        Item.Name);
  SetDateTime(Header, Metadata.Time);
  Header.Level = 2;
  SetMethod(Header, colhd);
  std::string Name = Stored + '\\';
  if (Item.Kind == TItemKind::Link) {
    std::string Target;
    if (!ReadSymbolicLink(Item.Path, Target))
      throw EArchiveError(TArchiveErrorCode::InputOutput, "Cannot read symbolic link " + Item.Path,
                          ArchivePath, Item.Name);
    Name = Stored + "|" + TPelkan::StoredNameFromPath(Target);
  } else {
    const int32_t Attributes = FileGetAttr(Item.Path);
    Header.Attributes = static_cast<uint8_t>(Attributes == -1 ? faDirectory : Attributes & 0x7F);
  }
  Pelkan.PutFileHeader(*Archive, Header, Name, 0, UnixExtras(Metadata, Owners));
}

void TArchiveWriter::TImpl::WriteBytes(const std::string& Name, std::span<const uint8_t> Data,
                                       const TEntryMetadata& Metadata) {
  const auto Size = static_cast<int64_t>(Data.size());
  TSpanStream Source(Data);
  StartEntry(Name, Size, &Source);
  const std::time_t Time = std::chrono::system_clock::to_time_t(Metadata.Time.value_or(
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())));
  TPelkanFileHeader Header;
  SetDateTime(Header, Time);
  Header.Attributes = faArchive;
  TPelkanHeaderExtras Extras;
  if (Options.HeaderLevel == caLHA2) Extras.UnixTime = Time;
  if (UnixTree())
    Extras.UnixMode = static_cast<uint16_t>(UnixRegularFile | (Metadata.Mode & 07777));
  Extras.Comment = Metadata.Comment;
  Pelkan.CompressStreamToArchiveStream(*Archive, Source, StoredFromSlashed(Name), Header,
                                       Options.Method, Extras);
  EntrySource = nullptr;
  DoneBefore += Size;
}

std::vector<TArchiveEntry> TArchiveWriter::TImpl::EntriesFrom(int64_t Start) {
  const int64_t End = Archive->Position();
  Archive->SetPosition(Start);
  std::vector<TArchiveEntry> Entries;
  Pelkan.ScanEntries(*Archive, [&Entries](std::string& Name, TPelkanFileInfo& Info) {
    Entries.push_back(EntryFromInfo(Name, Info));
  });
  Archive->SetPosition(End);
  return Entries;
}

void TArchiveWriter::TImpl::Replace() {
  // A new archive gets the mode of any new file; one that replaces another takes the old
  // one's mode and owner (ReplaceArchive).
  FileSetMode(Archive->Handle(), NewArchiveMode & ~FileCreationMask());
  Archive.reset();
  TPelkan::ReplaceArchive(ArchivePath, Temporary.Path());
  Temporary.Release();
}

void TArchiveWriter::TImpl::CopyToStream() {
  Archive->SetPosition(0);
  std::vector<char> Block(CopyBlockSize);
  for (;;) {
    const int32_t N = Archive->Read(Block.data(), CopyBlockSize);
    if (N == 0) break;
    ThrowIfStopped(Options.Stop, ArchivePath);
    if (!Out->write(Block.data(), N)) break;
  }
  if (!Out->flush() || !*Out)
    throw EArchiveError(TArchiveErrorCode::InputOutput, "Cannot write the archive to the stream",
                        ArchivePath);
}

// The finished archive is cut into segments by the set component's own steps: the scan
// list of its entries, then the segments, as TRavlin::Compress does after it has packed.
void TArchiveWriter::TImpl::Segment() {
  if (Archive->Size() > LargestSegmentSetArchive || LongestName > LongestSegmentSetName)
    throw EArchiveError(TArchiveErrorCode::Unsupported,
                        "Too large for a segment set, or a name longer than 255 bytes",
                        ArchivePath);
  Archive.reset();
  TRavlin Ravlin(nullptr);
  // The component's own default is a drive of the desktop hosts.
  Ravlin.SetSegDir(Segments.Directory.empty() ? std::string(".") : Segments.Directory);
  Ravlin.SetSegBaseName(Segments.BaseName);
  Ravlin.SetSegSize(Segments.SegmentSize);
  Ravlin.SetTempArchivePath(Directory->Path());
  Ravlin.SetCompressionMethod(Options.Method);
  Ravlin.SetReadExtendedFormats(true);
  Ravlin.SetArchiveName(Temporary.Path());
  std::vector<std::string> Written;
  Ravlin.SetOnSegPrompt([&](std::string& SegDir, const std::string& SegName, uint16_t Number) {
    if (Options.Stop.stop_requested() ||
        (Segments.OnMedia && !Segments.OnMedia(SegDir, SegName, Number)))
      Ravlin.AbortRequested = 1;
  });
  Ravlin.SetOnSegChange([&](const std::string& SegPath) { Written.push_back(SegPath); });
  // Copying into the segments looks at no abort flag of its own.
  Ravlin.SetOnShowProgress([&](int32_t& /*Percent*/) {
    if (Options.Stop.stop_requested()) throw EPelkanOperationAborted("Operation cancelled");
  });
  const auto RemoveWritten = [&Written] {
    // Part of a set is of no use: the segments written go.
    for (const std::string& Path : Written) {
      std::error_code Ignored;
      fs::remove(Path, Ignored);
    }
  };
  try {
    Ravlin.SegmentArchiveFile(Temporary.Path());
  } catch (const ERavlinError& Error) {
    RemoveWritten();
    // A set's failure here is a segment the system would not let it write.
    throw EArchiveError(TArchiveErrorCode::InputOutput, Error.Message(), ArchivePath);
  } catch (...) {
    RemoveWritten();
    throw;
  }
}

TArchiveWriter::TArchiveWriter(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}
TArchiveWriter::TArchiveWriter(TArchiveWriter&&) noexcept = default;
TArchiveWriter& TArchiveWriter::operator=(TArchiveWriter&&) noexcept = default;
TArchiveWriter::~TArchiveWriter() = default;

TArchiveWriter TArchiveWriter::Create(const std::string& Path, const TWriteOptions& Options) {
  auto Impl = std::make_unique<TImpl>(TTarget::File, Path, Options);
  if (DirectoryExists(Path))
    throw EArchiveError(TArchiveErrorCode::InputOutput, "Is a directory", Path);
  const std::string Beside = ExtractFilePath(Path);
  try {
    // Beside the archive, so that Finish renames it into place in one step.
    Impl->Temporary.Take(CreateTempFile(Beside.empty() ? std::string(".") + PathDelim : Beside,
                                        "." + ExtractFileName(Path) + "."));
    Impl->Archive =
        std::make_unique<TFileStream>(Impl->Temporary.Path(), fmOpenReadWrite | fmShareExclusive);
  } catch (const Exception& Error) {
    throw EArchiveError(TArchiveErrorCode::InputOutput, Error.Message(), Path);
  }
  return TArchiveWriter(std::move(Impl));
}

namespace {

// The archive of a stream or a segment set is built in a private directory.
template <class TImplType>
void OpenPrivate(TImplType& Impl) {
  try {
    Impl.Directory.emplace();
    Impl.Temporary.Take(Impl.Directory->Path() + "archive.lzh");
    Impl.Archive = std::make_unique<TFileStream>(Impl.Temporary.Path(), fmCreate, fmShareExclusive);
  } catch (const Exception& Error) {
    throw EArchiveError(TArchiveErrorCode::InputOutput, Error.Message(), Impl.ArchivePath);
  }
}

}  // namespace

TArchiveWriter TArchiveWriter::Create(std::ostream& Out, const TWriteOptions& Options) {
  auto Impl = std::make_unique<TImpl>(TTarget::Stream, std::string(), Options);
  Impl->Out = &Out;
  OpenPrivate(*Impl);
  return TArchiveWriter(std::move(Impl));
}

TArchiveWriter TArchiveWriter::CreateSegments(const TSegmentOptions& Segments,
                                              const TWriteOptions& Options) {
  auto Impl = std::make_unique<TImpl>(TTarget::Segments, Segments.BaseName, Options);
  Impl->Segments = Segments;
  OpenPrivate(*Impl);
  return TArchiveWriter(std::move(Impl));
}

TArchiveEntry TArchiveWriter::AddFile(const std::string& Path, const std::string& StoredName) {
  if (!FImpl) throw EArchiveError(TArchiveErrorCode::Unsupported, "The writer was moved from");
  TImpl& W = *FImpl;
  const std::string Name = StoredName.empty() ? LastPart(Path) : StoredName;
  W.CheckOpen();
  CheckName(Name, W.ArchivePath);
  ThrowIfStopped(W.Options.Stop, W.ArchivePath, Name);
  const TItem Item = W.Describe(Path, Name);
  return W.Step(Name, Item.Size, [&] { W.WriteItem(Item); }).at(0);
}

std::vector<TArchiveEntry> TArchiveWriter::AddTree(
    const std::string& Directory, const std::function<bool(const std::string&)>& Filter) {
  if (!FImpl) throw EArchiveError(TArchiveErrorCode::Unsupported, "The writer was moved from");
  TImpl& W = *FImpl;
  W.CheckOpen();
  ThrowIfStopped(W.Options.Stop, W.ArchivePath);
  std::vector<TItem> Items = W.Walk(Directory, Filter);
  int64_t Total = 0;
  for (const TItem& Item : Items) Total += Item.Size;
  return W.Step(Items.empty() ? std::string() : Items.front().Name, Total, [&] {
    const std::unique_ptr<TPackAhead> Ahead = W.PackAheadFor(Items);
    for (size_t I = 0; I < Items.size(); ++I) W.WriteItem(Items[I], Ahead.get(), I);
  });
}

TArchiveEntry TArchiveWriter::AddBytes(const std::string& Name, std::span<const uint8_t> Data,
                                       const TEntryMetadata& Metadata) {
  if (!FImpl) throw EArchiveError(TArchiveErrorCode::Unsupported, "The writer was moved from");
  TImpl& W = *FImpl;
  W.CheckOpen();
  CheckName(Name, W.ArchivePath);
  return W
      .Step(Name, static_cast<int64_t>(Data.size()), [&] { W.WriteBytes(Name, Data, Metadata); })
      .at(0);
}

TArchiveEntry TArchiveWriter::AddBytes(const std::string& Name, std::string_view Text,
                                       const TEntryMetadata& Metadata) {
  return AddBytes(Name, std::span(reinterpret_cast<const uint8_t*>(Text.data()), Text.size()),
                  Metadata);
}

void TArchiveWriter::Finish() {
  if (!FImpl) throw EArchiveError(TArchiveErrorCode::Unsupported, "The writer was moved from");
  TImpl& W = *FImpl;
  W.CheckOpen();
  // Whatever happens now, no entry is added any more.
  W.Finished = true;
  try {
    ThrowIfStopped(W.Options.Stop, W.ArchivePath);
    TPelkan::WriteArchiveEnd(*W.Archive);
    switch (W.Target) {
      case TTarget::File:
        W.Replace();
        break;
      case TTarget::Stream:
        W.CopyToStream();
        break;
      case TTarget::Segments:
        W.Segment();
        break;
    }
  } catch (const EArchiveError&) {
    W.Discard();
    throw;
  } catch (const Exception& Error) {
    W.Discard();
    throw ToArchiveError(Error, W.ArchivePath, {});
  }
  W.Discard();
}

}  // namespace pelkan
