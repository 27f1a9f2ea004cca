#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <istream>
#include <ostream>
#include <system_error>
#include <utility>

#include "host/dialogs.h"
#include "host/filesystem.h"
#include "host/text.h"
#include "pelkan/archive_reader_impl.h"
#include "pelkan/archive_support.h"
#include "ravlin/component.h"
#include "ravlin/segment_set.h"

namespace pelkan {

namespace {

constexpr int32_t CopyChunk = 64 * 1024;
// Entries up to this size are decoded in memory before Read writes them; larger ones go
// through a temporary file.
constexpr int64_t InMemoryEntryLimit = 16 * 1024 * 1024;

void WriteAll(std::ostream& Out, const uint8_t* Data, size_t Count, const std::string& Archive,
              const std::string& Entry) {
  Out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Count));
  if (!Out)
    throw EArchiveError(TArchiveErrorCode::InputOutput, "Cannot write to the output stream",
                        Archive, Entry);
}

// Spools In to its end into the new file Path.
void Spool(std::istream& In, const std::string& Path) {
  TFileStream Out(Path, fmOpenWrite | fmShareExclusive);
  std::vector<char> Buffer(CopyChunk);
  try {
    for (;;) {
      In.read(Buffer.data(), CopyChunk);
      const auto Got = static_cast<int32_t>(In.gcount());
      if (Got > 0) Out.WriteBuffer(Buffer.data(), Got);
      if (!In) break;
    }
  } catch (const std::ios_base::failure& Error) {
    throw EArchiveError(TArchiveErrorCode::InputOutput,
                        std::string("Cannot read the input stream: ") + Error.what());
  }
  if (In.bad() || !In.eof())
    throw EArchiveError(TArchiveErrorCode::InputOutput, "Cannot read the input stream");
}

}  // namespace

void TProgressMeter::Start(const TArchiveEntry& Entry) {
  FEntry = &Entry;
  FEntryDone = 0;
}

void TProgressMeter::Percent(int32_t Percent) {
  if (FEntry == nullptr) return;
  const int64_t Done = FEntry->OriginalSize * std::clamp(Percent, 0, 100) / 100;
  if (Done < FEntryDone) return;
  FEntryDone = Done;
  Report();
}

void TProgressMeter::Finish(const TArchiveEntry& Entry) {
  if (FEntry != &Entry) Start(Entry);
  FEntryDone = FEntry->OriginalSize;
  Report();
  FDoneBefore += FEntry->Kind == ekFile ? FEntry->OriginalSize : 0;
  FEntry = nullptr;
}

void TProgressMeter::Report() {
  if (!FCallback) return;
  TArchiveProgress Progress;
  Progress.EntryName = FEntry->Name;
  Progress.EntryDone = FEntryDone;
  Progress.EntryTotal = FEntry->OriginalSize;
  Progress.Done = FDoneBefore + (FEntry->Kind == ekFile ? FEntryDone : 0);
  Progress.Total = FTotal;
  FCallback(Progress);
}

void TArchiveReader::TImpl::Configure(TPelkan& Pelkan, const std::string& Password) const {
  // No question ever reaches a user: the API's options answer them all.
  Pelkan.SetDialogs(std::make_shared<TNonInteractiveDialogs>());
  Pelkan.SetReadExtendedFormats(true);
  Pelkan.SetPassword(Password);
  // The listing gives the Finder type and creator of MacBinary images; reading takes the
  // caller's option.
  Pelkan.SetMacBinary(mbDataFork);
  // Names are read as the listing read them, which decided the archive's encoding once.
  Pelkan.SetNameEncoding(NameEncoding);
  Pelkan.SetDetectedNameEncoding(DetectedNameEncoding);
}

void TArchiveReader::TImpl::List(const TOpenOptions& Options) {
  TPelkan Pelkan(nullptr);
  NameEncoding = Options.NameEncoding;
  Configure(Pelkan, {});
  const auto AsDamage = [this](const Exception& Failure) {
    EArchiveError Error = ToArchiveError(Failure, Path, {});
    // An unknown header level while listing is a damaged header, not a feature to add.
    if (Error.Code() == TArchiveErrorCode::Unsupported)
      Error = EArchiveError(TArchiveErrorCode::Damaged, Error.Reason(), Path);
    return Error;
  };
  // Made to size at once: an archive may hold millions of entries, which a growing list
  // would hold twice over as it moves them.
  const auto ListEntries = [&](TStream& Stream) {
    const int64_t Start = Stream.Position();
    size_t Count = 0;
    // One walk counts the entries and weighs their names; the listing reads them so.
    Pelkan.SetDetectedNameEncoding(neRaw);
    try {
      Pelkan.BeginEntryWalk(Stream);
      const TPelkan::TNameWeighing Weighing = Pelkan.WeighNames(Stream);
      Count = Weighing.Entries;
      if (NameEncoding == neDetect) DetectedNameEncoding = Weighing.Encoding;
    } catch (const Exception&) {
      // The listing below meets the same failure, and reports it.
    }
    Pelkan.SetDetectedNameEncoding(DetectedNameEncoding.value_or(neRaw));
    Pelkan.SetMacBinary(Options.FinderInfo ? mbDataFork : mbKeepImage);
    Entries.reserve(Count);
    DataPositions.reserve(Count);
    Stream.SetPosition(Start);
    Pelkan.ScanEntries(Stream, [this](std::string& Name, TPelkanFileInfo& Info) {
      Entries.push_back(EntryFromInfo(Name, Info));
      Entries.back().Index = Entries.size() - 1;
      DataPositions.push_back(Info.DataPosition);
    });
  };
  try {
    bool Archive = true;
    WithStream([&](TStream& Stream) {
      // The component knows where a self-extractor's archive starts.
      ArchiveStart = Pelkan.ArchiveStart(Stream, ArchiveFile);
      Stream.SetPosition(ArchiveStart);
      try {
        // An empty file holds no archive either; a Dorvex archive the component refuses,
        // or a first header that fails, is damage.
        const TArchiveContent Content = TPelkan::ArchiveContent(Stream);
        Archive = Content == acEmptyArchive || Content == acEntries;
        if (Archive) ListEntries(Stream);
      } catch (const Exception& Failure) {
        if (!Options.AcceptDamage) throw;
        Damage = AsDamage(Failure);
      }
    });
    if (!Archive) throw EArchiveError(TArchiveErrorCode::Damaged, "Not an LHA archive", Path);
  } catch (const Exception& Failure) {
    throw AsDamage(Failure);
  }
}

size_t TArchiveReader::TImpl::IndexOf(std::string_view Name) const {
  const std::string Wanted = SlashedName(std::string(Name));
  const auto It = std::find_if(Entries.begin(), Entries.end(),
                               [&](const TArchiveEntry& Entry) { return Entry.Name == Wanted; });
  if (It == Entries.end())
    throw EArchiveError(TArchiveErrorCode::NotFound, "No such entry in the archive", Path, Wanted);
  return static_cast<size_t>(It - Entries.begin());
}

size_t TArchiveReader::TImpl::IndexOf(const TArchiveEntry& Entry) const {
  // By its place, which tells entries of one name apart; an entry of another archive at the
  // same place is not taken for this one's.
  if (Entry.Index < Entries.size()) {
    const TArchiveEntry& Here = Entries[Entry.Index];
    if (Here.StoredName == Entry.StoredName && Here.PackedSize == Entry.PackedSize &&
        Here.CRC == Entry.CRC && Here.Method == Entry.Method)
      return Entry.Index;
  }
  throw EArchiveError(TArchiveErrorCode::NotFound, "The entry is not one of this archive's", Path,
                      Entry.Name);
}

void TArchiveReader::TImpl::Decode(size_t Index, TStream& Dest,
                                   const TReadOptions& Options) const {
  const TArchiveEntry& Entry = Entries[Index];
  ThrowIfStopped(Options.Stop, Path, Entry.Name);
  // A directory or a link holds no data: what it stands for is in its entry.
  if (Entry.Kind != ekFile) return;
  TPelkan Pelkan(nullptr);
  Configure(Pelkan, Options.Password);
  Pelkan.SetMacBinary(Options.MacBinary);
  TProgressMeter Meter(Options.Progress, Entry.OriginalSize);
  Meter.Start(Entry);
  Pelkan.SetOnShowProgress([&](int32_t& Percent) {
    if (Options.Stop.stop_requested()) throw EPelkanOperationAborted("Operation cancelled");
    Meter.Percent(Percent);
  });
  // The coder looks at AbortRequested as it goes, whichever thread sets it.
  const std::stop_callback OnStop(Options.Stop, [&Pelkan] { Pelkan.AbortRequested = 1; });
  try {
    WithStream([&](TStream& Stream) {
      // How the data is checked depends on the kind of archive.
      Pelkan.BeginEntryWalk(Stream);
      Stream.SetPosition(DataPositions[Index]);
      Pelkan.ExpandEntryData(Dest, Stream, Entry.StoredName, Entry.HeaderLevel, Entry.SystemId,
                             Entry.PackedSize, Entry.OriginalSize, Entry.CRC,
                             Pelkan.Recognize(Entry.Method), Entry.Encrypted);
    });
  } catch (const Exception& Failure) {
    ThrowIfStopped(Options.Stop, Path, Entry.Name);
    throw ToArchiveError(Failure, Path, Entry.Name, Entry.Encrypted);
  }
  ThrowIfStopped(Options.Stop, Path, Entry.Name);
}

TArchiveReader::TArchiveReader(std::unique_ptr<TImpl> Impl) : FImpl(std::move(Impl)) {}
TArchiveReader::TArchiveReader(TArchiveReader&&) noexcept = default;
TArchiveReader& TArchiveReader::operator=(TArchiveReader&&) noexcept = default;
TArchiveReader::~TArchiveReader() = default;

TArchiveReader TArchiveReader::Open(const std::string& Path, const TOpenOptions& Options) {
  std::error_code Error;
  const std::filesystem::file_status Status = std::filesystem::status(Path, Error);
  if (Status.type() == std::filesystem::file_type::not_found)
    throw EArchiveError(TArchiveErrorCode::NotFound, "No such file", Path);
  if (Error) throw EArchiveError(TArchiveErrorCode::InputOutput, Error.message(), Path);
  if (std::filesystem::is_directory(Status))
    throw EArchiveError(TArchiveErrorCode::InputOutput, "Is a directory", Path);
  auto Impl = std::make_unique<TImpl>();
  Impl->Path = Path;
  Impl->ArchiveFile = Path;
  Impl->List(Options);
  return TArchiveReader(std::move(Impl));
}

TArchiveReader TArchiveReader::Open(std::span<const uint8_t> Data,
                                    const TOpenOptions& Options) {
  auto Impl = std::make_unique<TImpl>();
  Impl->Memory = std::make_unique<TMemoryStream>(std::vector<uint8_t>(Data.begin(), Data.end()));
  Impl->List(Options);
  return TArchiveReader(std::move(Impl));
}

TArchiveReader TArchiveReader::OpenView(std::span<const uint8_t> Data,
                                        const TOpenOptions& Options) {
  auto Impl = std::make_unique<TImpl>();
  Impl->Memory = std::make_unique<TReadOnlyMemoryStream>(Data);
  Impl->List(Options);
  return TArchiveReader(std::move(Impl));
}

TArchiveReader TArchiveReader::Open(std::istream& In, const TOpenOptions& Options) {
  auto Impl = std::make_unique<TImpl>();
  try {
    const TPrivateDirectory& Scratch = Impl->Scratch.emplace();
    Impl->ArchiveFile = CreateTempFile(Scratch.Path(), "ARC");
    Spool(In, Impl->ArchiveFile);
  } catch (const Exception& Failure) {
    throw ToArchiveError(Failure, {}, {});
  }
  Impl->List(Options);
  return TArchiveReader(std::move(Impl));
}

TArchiveReader TArchiveReader::OpenSegments(const TSegmentOptions& Segments) {
  auto Impl = std::make_unique<TImpl>();
  Impl->Path = Segments.BaseName;
  try {
    Impl->Scratch.emplace();
  } catch (const Exception& Failure) {
    throw ToArchiveError(Failure, Segments.BaseName, {});
  }
  const TPrivateDirectory& Scratch = *Impl->Scratch;
  TRavlin Ravlin(nullptr);
  Ravlin.SetDialogs(std::make_shared<TNonInteractiveDialogs>());
  Ravlin.SetReadExtendedFormats(true);
  Ravlin.SetTempArchivePath(Scratch.Path());
  Ravlin.SetSegDir(Segments.Directory.empty() ? std::string(".") : Segments.Directory);
  Ravlin.SetSegBaseName(Segments.BaseName);
  bool GaveUp = false;
  Ravlin.SetOnSegPrompt([&](std::string& Directory, const std::string& Name, uint16_t Number) {
    if (Segments.OnMedia && !Segments.OnMedia(Directory, Name, Number)) {
      GaveUp = true;
      Ravlin.AbortRequested = 1;
      return;
    }
    // The component would ask again through a dialog; a missing segment ends it here.
    const std::string SegmentPath = IncludeTrailingPathDelimiter(Directory) + Name;
    if (!FileExists(SegmentPath))
      throw EArchiveError(TArchiveErrorCode::NotFound, "No such segment: " + SegmentPath,
                          Segments.BaseName);
  });
  // The set's archive stays in the private directory, where it is read like any archive.
  try {
    Impl->ArchiveFile = Ravlin.AssembleArchiveFile();
  } catch (const EPelkanOperationAborted& Failure) {
    // Without the prompt giving up, only a wrong segment makes the component cancel.
    throw EArchiveError(GaveUp ? TArchiveErrorCode::Cancelled : TArchiveErrorCode::Damaged,
                        GaveUp ? Failure.Message() : "Wrong segment in the set",
                        Segments.BaseName);
  } catch (const Exception& Failure) {
    throw ToArchiveError(Failure, Segments.BaseName, {});
  }
  Impl->List({});
  return TArchiveReader(std::move(Impl));
}

// A reader moved from holds no archive: no path, no entries, no damage.
const std::string& TArchiveReader::Path() const noexcept {
  static const std::string None;
  return FImpl ? FImpl->Path : None;
}

const std::vector<TArchiveEntry>& TArchiveReader::Entries() const noexcept {
  static const std::vector<TArchiveEntry> None;
  return FImpl ? FImpl->Entries : None;
}

const TArchiveEntry* TArchiveReader::Find(std::string_view Name) const noexcept {
  const std::string Wanted = SlashedName(std::string(Name));
  for (const TArchiveEntry& Entry : Entries())
    if (Entry.Name == Wanted) return &Entry;
  return nullptr;
}

const std::optional<EArchiveError>& TArchiveReader::Damage() const noexcept {
  static const std::optional<EArchiveError> None;
  return FImpl ? FImpl->Damage : None;
}

TArchiveReader::TImpl& TArchiveReader::Archive() const {
  if (!FImpl) throw EArchiveError(TArchiveErrorCode::Unsupported, "The reader was moved from");
  return *FImpl;
}

std::vector<uint8_t> TArchiveReader::ReadBytes(std::string_view Name,
                                               const TReadOptions& Options) const {
  return ReadBytes(Archive().Entries[Archive().IndexOf(Name)], Options);
}

std::vector<uint8_t> TArchiveReader::ReadBytes(const TArchiveEntry& Entry,
                                               const TReadOptions& Options) const {
  TMemoryStream Data;
  Archive().Decode(Archive().IndexOf(Entry), Data, Options);
  return Data.Bytes();
}

void TArchiveReader::Read(std::string_view Name, std::ostream& Out,
                          const TReadOptions& Options) const {
  Read(Archive().Entries[Archive().IndexOf(Name)], Out, Options);
}

void TArchiveReader::Read(const TArchiveEntry& Wanted, std::ostream& Out,
                          const TReadOptions& Options) const {
  const size_t Index = Archive().IndexOf(Wanted);
  const TArchiveEntry& Entry = FImpl->Entries[Index];
  if (Entry.OriginalSize <= InMemoryEntryLimit) {
    TMemoryStream Data;
    FImpl->Decode(Index, Data, Options);
    WriteAll(Out, Data.Bytes().data(), Data.Bytes().size(), FImpl->Path, Entry.Name);
    return;
  }
  try {
    const TPrivateDirectory Scratch;
    TFileStream Data(CreateTempFile(Scratch.Path(), "DAT"), fmOpenReadWrite | fmShareExclusive);
    FImpl->Decode(Index, Data, Options);
    Data.SetPosition(0);
    std::vector<uint8_t> Buffer(CopyChunk);
    for (int32_t Got; (Got = Data.Read(Buffer.data(), CopyChunk)) > 0;)
      WriteAll(Out, Buffer.data(), static_cast<size_t>(Got), FImpl->Path, Entry.Name);
  } catch (const Exception& Failure) {
    throw ToArchiveError(Failure, FImpl->Path, Entry.Name, Entry.Encrypted);
  }
}

TOperationResult TArchiveReader::Extract(const std::string& Directory,
                                         const TExtractOptions& Options) {
  return Archive().Walk(Directory, Options, false);
}

TOperationResult TArchiveReader::Test(const TExtractOptions& Options) {
  return Archive().Walk({}, Options, true);
}

}  // namespace pelkan
