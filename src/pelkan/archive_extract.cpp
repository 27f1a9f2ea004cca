// TArchiveReader::Extract and Test: the component's own extraction and verification, with
// its events turned into the API's options and every entry's outcome made explicit.

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "host/filesystem.h"
#include "pelkan/archive_reader_impl.h"
#include "pelkan/archive_support.h"

namespace pelkan {

namespace {

std::string WithoutTrailingDelimiters(std::string Path) {
  while (Path.size() > 1 && Path.back() == PathDelim) Path.pop_back();
  return Path;
}

// Below this many bytes of files, threads cost more than they gain.
constexpr int64_t ParallelThreshold = 1024 * 1024;

// Decodes file entries ahead of the component's walk on worker threads, in archive order and
// each from its own reader: into a private temporary file in a directory (Extract) or into
// nothing (Test). The walk takes each entry's outcome on its own thread when it gets there.
// Workers stay at most a few entries ahead of the walk, so that the files waiting on disk
// stay few; whatever the walk does not take is removed.
class TDecodeAhead {
public:
  // Decoder decodes one entry, its CRC checked; it is called on several threads at once.
  using TDecoder = std::function<void(size_t Index, TStream& Dest, const TReadOptions& Options)>;

  TDecodeAhead(TDecoder Decoder, std::vector<size_t> Queue,
               const TExtractOptions& Options, std::string Directory, unsigned Workers)
      : FDecoder(std::move(Decoder)),
        FQueue(std::move(Queue)),
        FSlots(FQueue.size()),
        FOptions(Options),
        FDirectory(std::move(Directory)),
        FWindow(2 * Workers),
        FOnStop(Options.Stop, [this] { FEnd.request_stop(); }) {
    for (unsigned I = 0; I < Workers; ++I)
      FWorkers.emplace_back([this] { Work(); });
  }
  TDecodeAhead(const TDecodeAhead&) = delete;
  TDecodeAhead& operator=(const TDecodeAhead&) = delete;
  ~TDecodeAhead() {
    FEnd.request_stop();
    FWorkers.clear();
    for (TSlot& Slot : FSlots)
      if (!Slot.File.empty()) DeleteFile(Slot.File);
  }

  // The walk has come to entry Index: the entries before it are not taken any more.
  void Reach(size_t Index) {
    const std::scoped_lock Lock(FLock);
    Pass(Position(Index));
  }

  // Waits for entry Index, reporting its progress in percent, and puts its file in Output's
  // place (Test: nothing to put). Raises the entry's failure, and EPelkanOperationAborted
  // when the stop token is triggered meanwhile. False for an entry that was not decoded
  // ahead, or whose file cannot be moved to Output: the walk decodes it itself.
  bool Take(size_t Index, const std::string& Output, const std::function<void(int32_t)>& Percent);

private:
  // Left: no file could be made for it, so the walk decodes it itself.
  enum class TState : uint8_t { Waiting, Running, Done, Failed, Left };
  struct TSlot {
    TState State = TState::Waiting;
    int32_t Percent = 0;
    std::string File;
    std::exception_ptr Failure;
  };

  size_t Position(size_t Index) const {
    return static_cast<size_t>(std::lower_bound(FQueue.begin(), FQueue.end(), Index) -
                               FQueue.begin());
  }
  // With FLock held: the slots before Position are passed by.
  void Pass(size_t Position);
  void Work();
  void Decode(size_t Position);

  const TDecoder FDecoder;
  const std::vector<size_t> FQueue;  // indexes of the entries to decode, ascending
  std::vector<TSlot> FSlots;         // one for each of FQueue
  const TExtractOptions& FOptions;
  const std::string FDirectory;
  const size_t FWindow;
  std::mutex FLock;
  std::condition_variable_any FChanged;
  size_t FNext = 0;     // the next slot a worker takes
  size_t FReached = 0;  // the first slot the walk may still take
  // Ends the workers: the operation's stop token, or the end of the operation.
  std::stop_source FEnd;
  const std::stop_callback<std::function<void()>> FOnStop;
  std::vector<std::jthread> FWorkers;
};

void TDecodeAhead::Pass(size_t Position) {
  for (; FReached < Position; ++FReached) {
    TSlot& Slot = FSlots[FReached];
    if (!Slot.File.empty()) DeleteFile(std::exchange(Slot.File, {}));
  }
  FNext = std::max(FNext, FReached);
  FChanged.notify_all();
}

void TDecodeAhead::Work() {
  const std::stop_token End = FEnd.get_token();
  for (;;) {
    std::unique_lock Lock(FLock);
    const bool Ready = FChanged.wait(Lock, End, [this] {
      return FNext >= FQueue.size() || FNext < FReached + FWindow;
    });
    if (!Ready || FNext >= FQueue.size()) return;
    const size_t Position = FNext++;
    FSlots[Position].State = TState::Running;
    Lock.unlock();
    Decode(Position);
  }
}

void TDecodeAhead::Decode(size_t Position) {
  TSlot& Slot = FSlots[Position];
  TReadOptions Options;
  Options.Password = FOptions.Password;
  Options.MacBinary = FOptions.MacBinary;
  Options.Stop = FEnd.get_token();
  Options.Progress = [this, &Slot](const TArchiveProgress& Progress) {
    const auto Percent = static_cast<int32_t>(
        Progress.EntryTotal > 0 ? Progress.EntryDone * 100 / Progress.EntryTotal : 100);
    const std::scoped_lock Lock(FLock);
    if (Percent <= Slot.Percent) return;
    Slot.Percent = Percent;
    FChanged.notify_all();
  };
  std::string File;
  if (!FDirectory.empty()) {
    try {
      File = CreateTempFile(FDirectory, "LHA");
    } catch (const EFCreateError&) {
      const std::scoped_lock Lock(FLock);
      Slot.State = TState::Left;
      FChanged.notify_all();
      return;
    }
  }
  std::exception_ptr Failure;
  try {
    if (File.empty()) {
      TNullStream Sink;
      FDecoder(FQueue[Position], Sink, Options);
    } else {
      TFileStream Output(File, fmCreate);
      FDecoder(FQueue[Position], Output, Options);
    }
  } catch (...) {
    // The walk raises it on its own thread, as the entry's failure.
    Failure = std::current_exception();
    if (!File.empty()) DeleteFile(std::exchange(File, {}));
  }
  const std::scoped_lock Lock(FLock);
  Slot.State = Failure ? TState::Failed : TState::Done;
  Slot.Failure = Failure;
  // A file the walk has passed by is no one's.
  if (!File.empty() && Position < FReached) DeleteFile(std::exchange(File, {}));
  Slot.File = std::move(File);
  FChanged.notify_all();
}

bool TDecodeAhead::Take(size_t Index, const std::string& Output,
                        const std::function<void(int32_t)>& Percent) {
  const size_t At = Position(Index);
  if (At >= FQueue.size() || FQueue[At] != Index) return false;
  std::unique_lock Lock(FLock);
  Pass(At);
  TSlot& Slot = FSlots[At];
  for (int32_t Reported = 0;;) {
    if (FOptions.Stop.stop_requested()) throw EPelkanOperationAborted("Operation cancelled");
    if (Slot.State == TState::Failed) std::rethrow_exception(Slot.Failure);
    if (Slot.State == TState::Done) break;
    if (Slot.State == TState::Left) return false;
    if (Slot.Percent > Reported) {
      Reported = Slot.Percent;
      Lock.unlock();
      Percent(Reported);
      Lock.lock();
      continue;
    }
    FChanged.wait(Lock, FOptions.Stop, [&] {
      return Slot.State > TState::Running || Slot.Percent > Reported;
    });
  }
  const std::string File = std::exchange(Slot.File, {});
  Pass(At + 1);
  Lock.unlock();
  if (File.empty()) return true;
  std::error_code Error;
  std::filesystem::rename(File, Output, Error);
  if (!Error) return true;
  DeleteFile(File);
  return false;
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
        FRecorded(Entries.size()),
        FMeter(Options.Progress, SelectAndMeasure()) {}

  // Ahead, when set, decodes the files before the walk comes to them.
  void Attach(TPelkan& Pelkan, TDecodeAhead* Ahead);
  // The selected files that may be decoded apart from the walk, in archive order.
  std::vector<size_t> FilesToDecode() const;
  // Raises the failure that ends the operation, if any: a cancel first.
  void ThrowIfEnded(const std::string& EntryName) const;
  void Finish();
  // The outcomes, in archive order; they are moved out, so this is the walk's last step.
  TOperationResult TakeResult();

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
  // or one that stands for the target directory itself.
  bool PassedBy(const TArchiveEntry& Entry) const {
    return Entry.Kind != ekFile && (FTest || TPelkan::NamesTargetItself(Entry.Name));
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
  // The outcome of each entry kept for the result, where one is; FRecorded tells which
  // entries have one, kept or not.
  std::vector<std::unique_ptr<TEntryResult>> FOutcomes;
  std::vector<bool> FRecorded;
  TProgressMeter FMeter;
  TDecodeAhead* FAhead = nullptr;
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

std::vector<size_t> TWalk::FilesToDecode() const {
  std::vector<size_t> Files;
  for (size_t I = 0; I < FEntries.size(); ++I) {
    const TArchiveEntry& Entry = FEntries[I];
    // Entries the walk refuses before decoding are left to it.
    if (FSelected[I] && Entry.Kind == ekFile && Entry.MethodSupported &&
        (!Entry.Encrypted || !FOptions.Password.empty()) &&
        !TPelkan::UnsafeStoredName(Entry.Name))
      Files.push_back(I);
  }
  return Files;
}

void TWalk::Attach(TPelkan& Pelkan, TDecodeAhead* Ahead) {
  const auto Index = [&Pelkan] { return static_cast<size_t>(Pelkan.FileInformationIndex()); };
  FAhead = Ahead;
  if (Ahead != nullptr)
    Pelkan.SetOnDecodedElsewhere([this, Ahead, Index](const std::string& Output) {
      return Ahead->Take(Index(), Output, [this](int32_t Percent) { FMeter.Percent(Percent); });
    });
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
  if (FAhead != nullptr) FAhead->Reach(Index);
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
    Target = Entry.Name;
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
  const TPelkanNamePlacement Placement = !FOptions.KeepDirectories ? npFlat
                                         : FOptions.AbsoluteNames  ? npAbsolute
                                                                   : npBelow;
  return WithoutTrailingDelimiters(TPelkan::TargetOfStoredName(FBase, Entry.Name, Placement));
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
  FRecorded[Index] = true;
  auto Result = std::make_unique<TEntryResult>();
  Result->Entry = FEntries[Index];
  Result->Target = std::move(Target);
  Result->Outcome = Outcome;
  Result->Error = std::move(Error);
  if (FOptions.OnEntry) FOptions.OnEntry(*Result);
  if (FOptions.KeepResults || Outcome == TEntryOutcome::Failed) FOutcomes[Index] = std::move(Result);
}

void TWalk::SettlePassedBy(size_t End) {
  for (; FPassedByChecked < End; ++FPassedByChecked) {
    const size_t I = FPassedByChecked;
    if (FSelected[I] && !FRecorded[I] && PassedBy(FEntries[I]))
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
    if (!FSelected[I] || FRecorded[I]) continue;
    Fail(I, EArchiveError(TArchiveErrorCode::InputOutput, "The entry was not reached",
                          FArchivePath, FEntries[I].Name));
  }
}

// How many threads decode ahead of the walk; none: the walk decodes every entry itself.
unsigned WorkersFor(const TExtractOptions& Options, const std::vector<TArchiveEntry>& Entries,
                    const std::vector<size_t>& Files) {
  if (Options.Threads == 1 || Files.size() < 2) return 0;
  if (Options.Threads > 1)
    return static_cast<unsigned>(std::min<size_t>(Options.Threads, Files.size()));
  const unsigned Cores = std::thread::hardware_concurrency();
  int64_t Bytes = 0;
  for (const size_t I : Files) Bytes += Entries[I].OriginalSize;
  if (Cores < 2 || Bytes < ParallelThreshold) return 0;
  return static_cast<unsigned>(std::min<size_t>(Cores, Files.size()));
}

TOperationResult TWalk::TakeResult() {
  TOperationResult Result;
  for (std::unique_ptr<TEntryResult>& Outcome : FOutcomes)
    if (Outcome) Result.Entries.push_back(std::move(*std::exchange(Outcome, nullptr)));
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
  Pelkan.SetAbsoluteNames(Options.AbsoluteNames);
  // The directory below which no entry may pass through a symbolic link.
  Pelkan.SetTargetPath(Base);
  // Targets that cannot be made, unsafe names and paths through links are raised, so that
  // each comes with its reason.
  Pelkan.SetExceptionOnFileError(true);
  Pelkan.SetVerifyMode(Test);
  Pelkan.SetVerifyWithoutFiles(Test);
  Pelkan.SetMacBinary(Options.MacBinary);
  // An archive in memory is one stream, which the workers could not share.
  const std::vector<size_t> Files = Walk.FilesToDecode();
  const unsigned Workers = Memory ? 0 : WorkersFor(Options, Entries, Files);
  std::optional<TDecodeAhead> Ahead;
  if (Workers > 0)
    Ahead.emplace([this](size_t Index, TStream& Dest,
                         const TReadOptions& Read) { Decode(Index, Dest, Read); },
                  Files, Options, Base, Workers);
  Walk.Attach(Pelkan, Ahead ? &*Ahead : nullptr);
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
  return Walk.TakeResult();
}

}  // namespace pelkan
