// TArchiveReader::Extract and Test: the component's own extraction and verification, with
// its events turned into the API's options and every entry's outcome made explicit.

#include <filesystem>
#include <optional>
#include <system_error>

#include "host/filesystem.h"
#include "pelkan/archive_reader_impl.h"
#include "pelkan/archive_support.h"

namespace pelkan {

namespace {

std::string WithoutTrailingDelimiters(std::string Path) {
  while (Path.size() > 1 && Path.back() == PathDelim) Path.pop_back();
  return Path;
}

// One Extract or Test: the handlers of the component's events and what they learn.
class TWalk {
public:
  TWalk(const std::string& ArchivePath, const std::vector<TArchiveEntry>& Entries,
        const TExtractOptions& Options, bool Test, std::string Base)
      : FArchivePath(ArchivePath),
        FEntries(Entries),
        FOptions(Options),
        FTest(Test),
        FBase(std::move(Base)),
        FOutcomes(Entries.size()),
        FMeter(Options.Progress, SelectAndMeasure()) {}

  void Attach(TPelkan& Pelkan);
  // Raises the failure that ends the operation, if any: a cancel first.
  void ThrowIfEnded(const std::string& EntryName) const;
  void Finish();
  TOperationResult Result() const;

  // The entry in the component's hands, if any.
  const TArchiveEntry* Current() const {
    return FCurrent ? &FEntries[*FCurrent] : nullptr;
  }

private:
  int64_t SelectAndMeasure();
  void CheckFile(size_t Index, std::string& Target);
  std::string TargetOf(const TArchiveEntry& Entry) const;
  // False when the existing target is kept.
  bool MayReplace(size_t Index, const std::string& Path);
  void Record(size_t Index, TEntryOutcome Outcome, std::string Target,
              std::optional<EArchiveError> Error = std::nullopt);
  void Fail(size_t Index, const EArchiveError& Error);
  // Directories and links that the component passes by without a word: nothing to test,
  // or a nameless one that stands for the target directory itself.
  bool PassedBy(const TArchiveEntry& Entry) const {
    return Entry.Kind != ekFile &&
           (FTest || Entry.Name.find_first_not_of('/') == std::string::npos);
  }
  // Settles the entries before End that the component passed by, so that results come in
  // archive order.
  void SettlePassedBy(size_t End);
  // An entry handed to the component that came back neither done nor failed.
  void SettlePending();
  [[noreturn]] void Stop() const { throw EPelkanOperationAborted("Operation cancelled"); }

  const std::string& FArchivePath;
  const std::vector<TArchiveEntry>& FEntries;
  const TExtractOptions& FOptions;
  bool FTest;
  std::string FBase;
  std::vector<bool> FSelected;
  std::vector<std::optional<TEntryResult>> FOutcomes;
  TProgressMeter FMeter;
  std::optional<size_t> FCurrent;
  std::string FCurrentTarget;
  std::optional<size_t> FPending;
  std::optional<EArchiveError> FFirstFailure;
  size_t FPassedByChecked = 0;
};

int64_t TWalk::SelectAndMeasure() {
  int64_t Total = 0;
  for (const TArchiveEntry& Entry : FEntries) {
    // Without the stored directories, directory entries have nothing to make.
    const bool Selected = (!FOptions.Filter || FOptions.Filter(Entry)) &&
                          (FTest || FOptions.KeepDirectories || Entry.Kind != ekDirectory);
    FSelected.push_back(Selected);
    if (Selected && Entry.Kind == ekFile) Total += Entry.OriginalSize;
  }
  return Total;
}

void TWalk::Attach(TPelkan& Pelkan) {
  const auto Index = [&Pelkan] { return static_cast<size_t>(Pelkan.FileInformationIndex()); };
  Pelkan.SetOnCheckFile([this, Index](const std::string& /*Name*/, std::string& Target,
                                      int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    CheckFile(Index(), Target);
  });
  Pelkan.SetOnAfterProcessed([this, Index](const std::string& /*Name*/,
                                           const std::string& Target, int32_t /*DateTime*/,
                                           TPelkanProcessMode /*Mode*/) {
    FPending.reset();
    FCurrent.reset();
    const size_t I = Index();
    Record(I, TEntryOutcome::Done, FTest ? std::string() : WithoutTrailingDelimiters(Target));
    FMeter.Finish(FEntries[I]);
    if (FOptions.Stop.stop_requested()) Stop();
  });
  Pelkan.SetOnEntryError([this, Index](const std::string& /*Name*/, const Exception& Error,
                                       bool& GoOn) {
    const size_t I = Index();
    // A stored name the component refuses before asking whether the entry is wanted.
    GoOn = !FSelected[I];
    if (GoOn || FOptions.Stop.stop_requested()) return;
    // A name refused before the question leaves the entry before it unsettled.
    if (FPending != I) SettlePending();
    FPending.reset();
    if (FCurrent != I) {
      FCurrent = I;
      FCurrentTarget.clear();
    }
    Fail(I, ToArchiveError(Error, FArchivePath, FEntries[I].Name, FEntries[I].Encrypted));
    GoOn = FOptions.KeepGoing;
  });
  Pelkan.SetOnShowProgress([this](int32_t& Percent) {
    if (FOptions.Stop.stop_requested()) Stop();
    FMeter.Percent(Percent);
  });
}

void TWalk::CheckFile(size_t Index, std::string& Target) {
  SettlePending();
  // The component is past that entry: ending the walk here is as early as it can end.
  if ((FFirstFailure && !FOptions.KeepGoing) || FOptions.Stop.stop_requested()) Stop();
  FCurrent.reset();
  FCurrentTarget.clear();
  if (!FSelected[Index]) {
    Target.clear();
    return;
  }
  FCurrent = Index;
  const TArchiveEntry& Entry = FEntries[Index];
  if (FTest) {
    // Nothing is made: the target only has to say "go on".
    Target = Entry.StoredName;
  } else {
    const std::string Path = TargetOf(Entry);
    FCurrentTarget = Path;
    if (TPelkan::PathThroughLink(FBase, Path))
      throw EArchiveError(TArchiveErrorCode::InputOutput,
                          "Path passes through a symbolic link: " + Path, FArchivePath,
                          Entry.Name);
    if (!MayReplace(Index, Path)) {
      Target.clear();
      return;
    }
    Target = Entry.Kind == ekDirectory ? Path + PathDelim : Path;
  }
  FPending = Index;
  FMeter.Start(Entry);
}

std::string TWalk::TargetOf(const TArchiveEntry& Entry) const {
  std::string Relative = TPelkan::PathFromStoredName(Entry.StoredName);
  if (!FOptions.KeepDirectories)
    return FBase + ExtractFileName(WithoutTrailingDelimiters(Relative));
  if (FOptions.AbsoluteNames && Relative.starts_with(PathDelim))
    return WithoutTrailingDelimiters(Relative);
  // A name that begins with a delimiter lies below the directory too.
  Relative.erase(0, Relative.find_first_not_of(PathDelim));
  return WithoutTrailingDelimiters(FBase + Relative);
}

bool TWalk::MayReplace(size_t Index, const std::string& Path) {
  const TArchiveEntry& Entry = FEntries[Index];
  std::error_code Error;
  const std::filesystem::file_status There = std::filesystem::symlink_status(Path, Error);
  if (!std::filesystem::exists(There)) return true;
  const bool DirectoryThere = std::filesystem::is_directory(There);
  if (Entry.Kind == ekDirectory && DirectoryThere) return true;
  // One kind never takes the other's place: no directory is lost to a file. A link may
  // give way to a directory.
  if (DirectoryThere)
    throw EArchiveError(TArchiveErrorCode::InputOutput, "A directory is in the way: " + Path,
                        FArchivePath, Entry.Name);
  if (Entry.Kind == ekDirectory && !std::filesystem::is_symlink(There))
    throw EArchiveError(TArchiveErrorCode::InputOutput, "A file is in the way: " + Path,
                        FArchivePath, Entry.Name);
  const TOverwrite Overwrite = FOptions.OnExisting ? FOptions.OnExisting(Entry, Path)
                                                   : FOptions.Overwrite;
  if (Overwrite == TOverwrite::Fail)
    throw EArchiveError(TArchiveErrorCode::InputOutput, "The target exists: " + Path,
                        FArchivePath, Entry.Name);
  if (Overwrite == TOverwrite::Replace) return true;
  Record(Index, TEntryOutcome::Kept, Path);
  FCurrent.reset();
  FMeter.Finish(Entry);
  return false;
}

void TWalk::Record(size_t Index, TEntryOutcome Outcome, std::string Target,
                   std::optional<EArchiveError> Error) {
  SettlePassedBy(Index);
  TEntryResult& Result = FOutcomes[Index].emplace();
  Result.Entry = FEntries[Index];
  Result.Target = std::move(Target);
  Result.Outcome = Outcome;
  Result.Error = std::move(Error);
  if (FOptions.OnEntry) FOptions.OnEntry(Result);
}

void TWalk::SettlePassedBy(size_t End) {
  for (; FPassedByChecked < End; ++FPassedByChecked) {
    const size_t I = FPassedByChecked;
    if (FSelected[I] && !FOutcomes[I] && PassedBy(FEntries[I]))
      Record(I, TEntryOutcome::Done, FTest ? std::string() : WithoutTrailingDelimiters(FBase));
  }
}

void TWalk::Fail(size_t Index, const EArchiveError& Error) {
  Record(Index, TEntryOutcome::Failed, FCurrent == Index ? FCurrentTarget : std::string(), Error);
  if (FCurrent == Index) FCurrent.reset();
  FMeter.Finish(FEntries[Index]);
  if (!FFirstFailure) FFirstFailure = Error;
}

void TWalk::SettlePending() {
  if (!FPending) return;
  const size_t Index = *std::exchange(FPending, std::nullopt);
  Fail(Index, EArchiveError(TArchiveErrorCode::InputOutput,
                            FTest ? "The entry was not tested" : "The entry was not extracted",
                            FArchivePath, FEntries[Index].Name));
}

void TWalk::ThrowIfEnded(const std::string& EntryName) const {
  ThrowIfStopped(FOptions.Stop, FArchivePath, EntryName);
  if (FFirstFailure && !FOptions.KeepGoing) throw *FFirstFailure;
}

void TWalk::Finish() {
  SettlePending();
  for (size_t I = 0; I < FEntries.size(); ++I) {
    SettlePassedBy(I + 1);
    if (!FSelected[I] || FOutcomes[I]) continue;
    Fail(I, EArchiveError(TArchiveErrorCode::InputOutput, "The entry was not reached",
                          FArchivePath, FEntries[I].Name));
  }
}

TOperationResult TWalk::Result() const {
  TOperationResult Result;
  for (const std::optional<TEntryResult>& Outcome : FOutcomes)
    if (Outcome) Result.Entries.push_back(*Outcome);
  return Result;
}

}  // namespace

TOperationResult TArchiveReader::TImpl::Walk(const std::string& Directory,
                                             const TExtractOptions& Options, bool Test) const {
  ThrowIfStopped(Options.Stop, Path);
  const std::string Base = Test ? std::string()
                                : IncludeTrailingPathDelimiter(Directory.empty() ? "." : Directory);
  if (!Test) {
    try {
      TPelkan::ForceDirectories(Base);
    } catch (const Exception& Failure) {
      throw EArchiveError(TArchiveErrorCode::InputOutput, Failure.Message(), Path);
    }
  }
  TWalk Walk(Path, Entries, Options, Test, Base);
  TPelkan Pelkan(nullptr);
  Configure(Pelkan, Options.Password);
  // Always through a temporary file: a target is replaced only by an entry that decoded
  // and passed its CRC check.
  Pelkan.SetSafeMode(true);
  Pelkan.SetReplaceReadOnly(!Test);
  Pelkan.SetMakeDirectories(!Test);
  Pelkan.SetUnixMetadata(Options.RestoreUnixMetadata && !Test);
  // The directory below which no entry may pass through a symbolic link.
  Pelkan.SetTargetPath(Base);
  // Targets that cannot be made, unsafe names and paths through links are raised, so that
  // each comes with its reason.
  Pelkan.SetExceptionOnFileError(true);
  Pelkan.SetVerifyMode(Test);
  Pelkan.SetVerifyWithoutFiles(Test);
  Walk.Attach(Pelkan);
  // The component clears AbortRequested when its walk starts: the handlers look at the
  // token as well, and so does the end of the walk.
  const std::stop_callback OnStop(Options.Stop, [&Pelkan] { Pelkan.AbortRequested = 1; });
  try {
    WithStream([&](TStream& Stream) { Pelkan.ExpandFilesFromStream(Stream, nullptr); });
  } catch (const Exception& Failure) {
    const TArchiveEntry* Entry = Walk.Current();
    const std::string EntryName = Entry != nullptr ? Entry->Name : std::string();
    Walk.ThrowIfEnded(EntryName);
    // The component met the damage that ended the listing.
    if (Entry == nullptr && Damage) throw *Damage;
    throw ToArchiveError(Failure, Path, EntryName, Entry != nullptr && Entry->Encrypted);
  }
  Walk.ThrowIfEnded({});
  Walk.Finish();
  Walk.ThrowIfEnded({});
  if (Damage) throw *Damage;
  return Walk.Result();
}

}  // namespace pelkan
