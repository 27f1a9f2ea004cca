#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptor_stream.h"
#include "host/filesystem.h"
#include "host/text.h"
#include "interrupt.h"
#include "listing.h"
#include "names.h"
#include "options.h"
#include "pelkan/component.h"
#include "ravlin/component.h"
#include "scratch_dir.h"
#include "terminal.h"

namespace pelkan::cli {

namespace {

// A file or entry handed to the component, and what became of it.
struct TAttempt {
  std::string Item;    // the file's path (a) or the entry's stored name
  std::string Target;  // the stored name (a) or the target path (x, t)
  bool Done = false;
  bool Reported = false;
};

// A failure of one entry's data: the entries after it can still be read.
bool EntryDataFailure(const Exception& E) {
  return dynamic_cast<const EPelkanBadCRC*>(&E) != nullptr ||
         dynamic_cast<const EpelkanEncrypted*>(&E) != nullptr ||
         dynamic_cast<const ELZHBadDecodeTable*>(&E) != nullptr ||
         dynamic_cast<const EPelkanUnexpectedEnd*>(&E) != nullptr ||
         dynamic_cast<const EPelkanUnrecognizedCompressionMethod*>(&E) != nullptr;
}

// The files of a new archive or segment set that the command began: removed when an
// interrupt ends the command, also when it came after the component had finished them.
class TRemovedOnInterrupt {
public:
  TRemovedOnInterrupt() = default;
  TRemovedOnInterrupt(const TRemovedOnInterrupt&) = delete;
  TRemovedOnInterrupt& operator=(const TRemovedOnInterrupt&) = delete;
  ~TRemovedOnInterrupt() {
    if (!Interrupted()) return;
    for (const std::string& Path : FPaths) DeleteFile(Path);
  }
  void Add(const std::string& Path) { FPaths.push_back(Path); }

private:
  std::vector<std::string> FPaths;
};

class TJob {
public:
  TJob(const TOptions& Options, TConsole& Console);
  ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;
  void Run();

private:
  void Add();
  void ExtractOrTest(bool Test);
  void List();
  void Delete();
  void Print();

  void Confirm(const std::string& Original, std::string& NewName, TPelkanProcessMode Mode);
  void StartProgress(std::map<std::string, int64_t> Sizes);
  void Attempt(const std::string& Item, const std::string& Target, const std::string& Label);
  void Finished(const std::string& Item);
  void Perform(const std::function<void()>& Operation);
  void ReportUnfinished(const std::function<std::string(const TAttempt&)>& Problem);
  std::optional<TEntryNames> ArchiveEntries();
  std::string Describe(const Exception& E) const;

  const TOptions& FOptions;
  TConsole& FConsole;
  std::shared_ptr<TCliDialogs> FDialogs;
  std::unique_ptr<TScratchDir> FScratch;  // for segment sets
  std::unique_ptr<TPelkan> FPelkan;
  TRavlin* FSet = nullptr;  // FPelkan, when it works on a segment set
  TRemovedOnInterrupt FMade;
  std::vector<TAttempt> FAttempts;
  std::map<std::string, int64_t> FSizes;  // of the files or entries to go through, by Item
  bool FInRun = false;  // between a coder run's first and last progress call
};

TJob::TJob(const TOptions& Options, TConsole& Console) : FOptions(Options), FConsole(Console) {
  const bool Asks = Options.Interactive || Options.PromptSegments;
  FDialogs = std::make_shared<TCliDialogs>(Asks ? &std::cin : nullptr, Asks ? &std::cerr : nullptr,
                                           Options.PromptSegments);
  if (Options.SegmentDir) {
    FScratch = std::make_unique<TScratchDir>();
    auto Set = std::make_unique<TRavlin>(nullptr);
    Set->SetSegDir(*Options.SegmentDir);
    Set->SetSegBaseName(Options.Archive);
    if (Options.SegmentSize) Set->SetSegSize(*Options.SegmentSize);
    Set->SetTempArchivePath(FScratch->Path());
    // Without --prompt-segments the directory given stands for every segment.
    if (!Options.PromptSegments)
      Set->SetOnSegPrompt(
          [](std::string& /*SegDir*/, const std::string& /*SegName*/, uint16_t /*SegNumber*/) {});
    // A segment prompt clears AbortRequested: an interrupt is looked for again here.
    Set->SetOnSegChange([this](const std::string& Path) {
      CheckInterrupt();
      if (FOptions.Command == TCommand::Add) FMade.Add(Path);
      FConsole.SetProgressLabel(ExtractFileName(Path));
    });
    FSet = Set.get();
    FPelkan = std::move(Set);
  } else {
    FPelkan = std::make_unique<TPelkan>(nullptr);
  }
  FPelkan->SetDialogs(FDialogs);
  FPelkan->SetPassword(Options.Password.value_or(""));
  FPelkan->SetExceptionOnFileError(false);
  FPelkan->SetReadExtendedFormats(true);
  // Takes effect at level 2 only: levels 0 and 1 are written as they always were.
  FPelkan->SetUnixMetadata(true);
  FPelkan->SetOnShowProgress([this](int32_t& Percent) {
    // Also where the component copies without a coder run, which no AbortRequested stops.
    CheckInterrupt();
    FInRun = Percent < 100;
    FConsole.Progress(Percent);
  });
  CancelOnInterrupt(&FPelkan->AbortRequested);
}

TJob::~TJob() {
  CancelOnInterrupt(nullptr);
  FConsole.ClearProgress();
}

void TJob::Run() {
  CheckInterrupt();
  switch (FOptions.Command) {
    case TCommand::Add: Add(); break;
    case TCommand::Extract: ExtractOrTest(false); break;
    case TCommand::Test: ExtractOrTest(true); break;
    case TCommand::List:
    case TCommand::VerboseList: List(); break;
    case TCommand::Delete: Delete(); break;
    case TCommand::Print: Print(); break;
  }
}

// -i asks here, in OnCheckFile, rather than through the component's Confirm: a segment set
// handles its own scan list with the user's events suspended but not the confirmation,
// and that list is none of the user's business.
void TJob::Confirm(const std::string& Original, std::string& NewName, TPelkanProcessMode Mode) {
  if (!FOptions.Interactive) return;
  FConsole.ClearProgress();
  FPelkan->SetConfirm(true);
  FPelkan->CheckConfirm(Original, NewName, Mode);
  FPelkan->SetConfirm(false);
  // An interrupt ends the question as Cancel would; it must not pass for one.
  CheckInterrupt();
}

// The progress bar counts the bytes of the whole operation.
void TJob::StartProgress(std::map<std::string, int64_t> Sizes) {
  FSizes = std::move(Sizes);
  int64_t Total = 0;
  for (const auto& [Item, Size] : FSizes) Total += Size;
  FConsole.StartProgress(Total);
}

void TJob::Attempt(const std::string& Item, const std::string& Target, const std::string& Label) {
  FAttempts.push_back({Item, Target});
  FInRun = false;
  const auto Size = FSizes.find(Item);
  FConsole.SetProgressLabel(Label, Size == FSizes.end() ? 0 : Size->second);
}

void TJob::Finished(const std::string& Item) {
  if (!FAttempts.empty() && FAttempts.back().Item == Item) FAttempts.back().Done = true;
}

// Runs one operation of the component. A failure that ends it is reported with the name of
// the file or entry it belongs to, when it belongs to one.
void TJob::Perform(const std::function<void()>& Operation) {
  try {
    // An interrupt before the operation, or one that the operation ended quietly as a
    // cancel, ends the command.
    CheckInterrupt();
    Operation();
    CheckInterrupt();
  } catch (const Exception& E) {
    if (Interrupted()) throw;
    TAttempt* Current = FAttempts.empty() || FAttempts.back().Done || FAttempts.back().Reported
                            ? nullptr
                            : &FAttempts.back();
    if (Current != nullptr && (FInRun || EntryDataFailure(E))) {
      Current->Reported = true;
      FConsole.Failure(Current->Item + ": " + E.what());
    } else {
      // The failure that ended the operation is what became of the current item too.
      if (Current != nullptr) Current->Reported = true;
      FConsole.Failure(Describe(E));
    }
  }
}

// The component skips a file it cannot open, or a target it cannot create, without raising;
// whatever was handed to it and neither finished nor reported failed that way.
void TJob::ReportUnfinished(const std::function<std::string(const TAttempt&)>& Problem) {
  for (const TAttempt& Attempt : FAttempts)
    if (!Attempt.Done && !Attempt.Reported)
      FConsole.Failure(Attempt.Item + ": " + Problem(Attempt));
}

std::string TJob::Describe(const Exception& E) const {
  // A missing segment, or one without room: the warning that was answered with Cancel says
  // more than the cancel.
  if (FSet != nullptr && dynamic_cast<const EPelkanOperationAborted*>(&E) != nullptr &&
      !FDialogs->UnaskedWarning().empty())
    return FSet->SegmentPath + ": " + FDialogs->UnaskedWarning();
  return E.what();
}

// The entry names of the single archive; nothing (reported) when the file is no archive.
std::optional<TEntryNames> TJob::ArchiveEntries() {
  TEntryNames Entries = EntryNames(*FPelkan, FOptions.Archive);
  if (!Entries.NotAnArchive) return Entries;
  FConsole.Failure(FOptions.Archive + ": not an LHA archive");
  return std::nullopt;
}

void TJob::Add() {
  TPelkan& Pelkan = *FPelkan;
  // Adding to a file that is no archive, or a damaged one, would replace it or append to
  // it; the user most likely swapped the arguments.
  if (FSet == nullptr && FileExists(FOptions.Archive)) {
    const std::optional<TEntryNames> Entries = ArchiveEntries();
    if (!Entries) return;
    if (!Entries->Complete()) {
      FConsole.Failure(FOptions.Archive + ": " + Entries->Damage);
      return;
    }
  }
  const std::string Base =
      AbsolutePath(std::filesystem::current_path().string(), FOptions.Directory);
  const TStringList Files = FilesToAdd(FOptions, Base, FSet == nullptr, FConsole);
  if (Files.Empty()) {
    if (!FConsole.Failed()) FConsole.Failure("nothing to add");
    return;
  }
  std::map<std::string, int64_t> Sizes;
  for (int32_t I = 0; I < Files.Count(); ++I) {
    std::error_code Error;
    // Directories and links kept as such have no data.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(Files[I], Error)))
      Sizes[Files[I]] = static_cast<int64_t>(std::filesystem::file_size(Files[I], Error));
  }
  StartProgress(std::move(Sizes));
  Pelkan.SetCompressionMethod(FOptions.Method);
  Pelkan.SetArchiveType(FOptions.HeaderLevel);
  Pelkan.SetAllowDuplicates(FOptions.Duplicates);
  Pelkan.SetStorePath(FOptions.StorePaths);
  if (FOptions.StorePaths) Pelkan.SetTargetPath(Base);
  Pelkan.SetFilesToProcess(Files);
  Pelkan.SetArchiveName(FOptions.Archive);
  Pelkan.SetOnCheckFile([this](const std::string& Path, std::string& Name, int32_t /*DateTime*/,
                               TPelkanProcessMode Mode) {
    CheckInterrupt();
    Confirm(Path, Name, Mode);
    if (!Name.empty() && Name != "*") Attempt(Path, Name, Name);
  });
  Pelkan.SetOnAfterProcessed([this](const std::string& Path, const std::string& Name,
                                    int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    Finished(Path);
    // A directory or link kept as such has no data to pack; a link shows what it holds.
    std::string Line = "added " + Name;
    std::error_code Error;
    if (KeepsTree(FOptions) && std::filesystem::is_symlink(Path, Error))
      Line += " -> " + std::filesystem::read_symlink(Path, Error).string();
    else if (!KeepsTree(FOptions) || !std::filesystem::is_directory(Path, Error))
      Line += " (" + std::to_string(FPelkan->PackedPercent) + "%)";
    FConsole.Line(Line);
    CheckInterrupt();
  });
  if (FSet == nullptr && !FileExists(FOptions.Archive)) FMade.Add(FOptions.Archive);
  Perform([&] { Pelkan.Compress(); });
  ReportUnfinished([](const TAttempt& Attempt) {
    const bool Special = FileExists(Attempt.Item) && !IsRegularFile(Attempt.Item);
    return std::string(Special ? NotRegular : "cannot be read");
  });
}

void TJob::ExtractOrTest(bool Test) {
  TPelkan& Pelkan = *FPelkan;
  const TStringList Patterns = StoredPatterns(FOptions.Operands);
  const std::string Base = Test || FOptions.Directory.empty()
                               ? std::string()
                               : IncludeTrailingPathDelimiter(FOptions.Directory);
  // Always through a temporary file: a target is replaced only by an entry that decoded
  // and passed its CRC test.
  Pelkan.SetSafeMode(true);
  // The directory below which no entry may pass through a symbolic link.
  Pelkan.SetTargetPath(Base);
  Pelkan.SetMakeDirectories(!Test);
  // t decodes each entry into nothing: no file is made, so $TMPDIR plays no part.
  Pelkan.SetVerifyWithoutFiles(Test);
  if (FSet != nullptr) {
    // The set's listing arrives with the event.
    FSet->SetOnSegExpand([this, Patterns](const std::string& /*CurTargetPath*/,
                                          std::string& /*NewTargetPath*/,
                                          std::unique_ptr<TStringList>& ListOfFiles) {
      TEntryNames Entries;
      Entries.Names = ListOfFiles->Lines();
      for (int32_t I = 0; I < ListOfFiles->Count(); ++I) {
        const auto* Info = dynamic_cast<const TPelkanFileInfo*>(ListOfFiles->Objects(I));
        Entries.Sizes.push_back(Info != nullptr ? Info->OriginalSize64 : 0);
      }
      CheckSelection(Entries, Patterns, true, FConsole);
      StartProgress(SelectedSizes(Entries, Patterns));
      ListOfFiles = std::make_unique<TStringList>(Patterns);
    });
  } else {
    const std::optional<TEntryNames> Entries = ArchiveEntries();
    if (!Entries || !CheckSelection(*Entries, Patterns, true, FConsole)) return;
    StartProgress(SelectedSizes(*Entries, Patterns));
    Pelkan.SetArchiveName(FOptions.Archive);
    Pelkan.SetFilesToProcess(Patterns);
  }
  Pelkan.SetOnCheckFile([this, Base, Test](const std::string& Name, std::string& Target,
                                           int32_t /*DateTime*/, TPelkanProcessMode Mode) {
    CheckInterrupt();
    // t makes no file: the target only has to say "go on".
    Target = Test ? Name : TargetFor(Name, Base, FOptions.AbsolutePaths);
    Confirm(Name, Target, Mode);
    if (Target.empty() || Target == "*") return;
    Attempt(Name, Target, Name);
  });
  Pelkan.SetOnAfterProcessed([this, Test](const std::string& Name, const std::string& Target,
                                          int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    Finished(Name);
    std::string Made = Target;
    std::error_code Error;
    if (!Test && std::filesystem::is_symlink(Target, Error))
      Made += " -> " + std::filesystem::read_symlink(Target, Error).string();
    FConsole.Line(Test ? "tested " + Name : "extracted " + Made);
    CheckInterrupt();
  });
  // When one entry's data fails, the failure is reported and the walk goes on with the
  // entries after it, so that one bad entry hides no other; a segment set is read once.
  Pelkan.SetOnEntryError([this](const std::string& Name, const Exception& E, bool& GoOn) {
    GoOn = EntryDataFailure(E) && !FAttempts.empty() && FAttempts.back().Item == Name &&
           !FAttempts.back().Done && !FAttempts.back().Reported;
    if (!GoOn) return;
    FAttempts.back().Reported = true;
    FConsole.Failure(Name + ": " + E.what());
  });
  Perform([&] { Test ? Pelkan.Verify() : Pelkan.Expand(); });
  ReportUnfinished([Test, Base](const TAttempt& Attempt) {
    if (Test) return std::string("could not be tested");
    if (TPelkan::PathThroughLink(Base, Attempt.Target))
      return std::string("path passes through a symbolic link, entry skipped");
    return "cannot write " + Attempt.Target;
  });
}

void TJob::List() {
  TStringList Listing;
  std::optional<std::string> Failure;
  try {
    if (FSet != nullptr) {
      FSet->Scan();
      Listing.Assign(FSet->FileList);
    } else {
      if (!ArchiveEntries()) return;
      FPelkan->ScanCompressedFile(FOptions.Archive, Listing);
    }
  } catch (const Exception& E) {
    if (Interrupted()) throw;
    // What was listed before the failure is shown, then the failure.
    Failure = Describe(E);
  }
  if (!Failure || !Listing.Empty()) {
    if (FOptions.Command == TCommand::VerboseList)
      WriteVerbose(std::cout, Listing);
    else if (FOptions.Tsv)
      WriteTsv(std::cout, Listing);
    else
      WriteTable(std::cout, Listing);
  }
  if (Failure) FConsole.Failure(*Failure);
}

void TJob::Delete() {
  TPelkan& Pelkan = *FPelkan;
  const TStringList Patterns = StoredPatterns(FOptions.Operands);
  const std::optional<TEntryNames> Entries = ArchiveEntries();
  if (!Entries || !CheckSelection(*Entries, Patterns, false, FConsole)) return;
  Pelkan.SetArchiveName(FOptions.Archive);
  Pelkan.SetFilesToProcess(Patterns);
  Pelkan.SetOnCheckFile([this](const std::string& Name, std::string& NewName, int32_t /*DateTime*/,
                               TPelkanProcessMode Mode) {
    CheckInterrupt();
    Confirm(Name, NewName, Mode);
  });
  Pelkan.SetOnAfterProcessed([this](const std::string& Name, const std::string& /*NewName*/,
                                    int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    FConsole.Line("deleted " + Name);
    CheckInterrupt();
  });
  Perform([&] { Pelkan.Delete(); });
}

void TJob::Print() {
  const std::string& Operand = FOptions.Operands.front();
  const std::string Wanted = TPelkan::StoredNameFromPath(Operand);
  const std::optional<TEntryNames> Entries = ArchiveEntries();
  if (!Entries) return;
  const bool Found = std::any_of(Entries->Names.begin(), Entries->Names.end(),
                                 [&](const std::string& Name) { return SameText(Name, Wanted); });
  if (!Found) {
    FConsole.Failure(Entries->Complete() ? Operand + ": not in archive" : Entries->Damage);
    return;
  }
  StartProgress(SelectedSizes(*Entries, StoredPatterns({Operand})));
  Attempt(Wanted, "", Wanted);
  TDescriptorStream Out(STDOUT_FILENO);
  Perform([&] { FPelkan->ExpandStreamFromArchive(FOptions.Archive, Out, Wanted); });
}

}  // namespace

void RunCommand(const TOptions& Options, TConsole& Console) {
  TJob Job(Options, Console);
  Job.Run();
}

}  // namespace pelkan::cli
