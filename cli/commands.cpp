#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "descriptor_stream.h"
#include "host/filesystem.h"
#include "host/text.h"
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
         dynamic_cast<const EPelkanUnrecognizedCompressionMethod*>(&E) != nullptr;
}

class TJob {
public:
  TJob(const TOptions& Options, TConsole& Console);
  void Run();

private:
  void Add();
  void ExtractOrTest(bool Test);
  void List();
  void Delete();
  void Print();

  void Confirm(const std::string& Original, std::string& NewName, TPelkanProcessMode Mode);
  void Attempt(const std::string& Item, const std::string& Target, const std::string& Label);
  void Finished(const std::string& Item);
  void Perform(const std::function<void()>& Operation);
  void RunWalk(const std::function<void()>& Walk);
  void ReportUnfinished(const std::function<std::string(const TAttempt&)>& Problem);
  std::optional<TEntryNames> ArchiveEntries();
  std::string Describe(const Exception& E) const;

  const TOptions& FOptions;
  TConsole& FConsole;
  std::shared_ptr<TCliDialogs> FDialogs;
  std::unique_ptr<TScratchDir> FScratch;  // for t and for segment sets
  std::unique_ptr<TPelkan> FPelkan;
  TRavlin* FSet = nullptr;  // FPelkan, when it works on a segment set
  std::vector<TAttempt> FAttempts;
  bool FInRun = false;         // between a coder run's first and last progress call
  int32_t FCurrentIndex = -1;  // FileInformationIndex of the entry being expanded
  int32_t FSkipThrough = -1;   // entries up to this index are done with
};

TJob::TJob(const TOptions& Options, TConsole& Console) : FOptions(Options), FConsole(Console) {
  const bool Asks = Options.Interactive || Options.PromptSegments;
  FDialogs = std::make_shared<TCliDialogs>(Asks ? &std::cin : nullptr, Asks ? &std::cerr : nullptr,
                                           Options.PromptSegments);
  if (Options.SegmentDir || Options.Command == TCommand::Test)
    FScratch = std::make_unique<TScratchDir>();
  if (Options.SegmentDir) {
    auto Set = std::make_unique<TRavlin>(nullptr);
    Set->SetSegDir(*Options.SegmentDir);
    Set->SetSegBaseName(Options.Archive);
    if (Options.SegmentSize) Set->SetSegSize(*Options.SegmentSize);
    Set->SetTempArchivePath(FScratch->Path());
    // Without --prompt-segments the directory given stands for every segment.
    if (!Options.PromptSegments)
      Set->SetOnSegPrompt(
          [](std::string& /*SegDir*/, const std::string& /*SegName*/, uint16_t /*SegNumber*/) {});
    Set->SetOnSegChange(
        [this](const std::string& Path) { FConsole.SetProgressLabel(ExtractFileName(Path)); });
    FSet = Set.get();
    FPelkan = std::move(Set);
  } else {
    FPelkan = std::make_unique<TPelkan>(nullptr);
  }
  FPelkan->SetDialogs(FDialogs);
  FPelkan->SetPassword(Options.Password.value_or(""));
  FPelkan->SetExceptionOnFileError(false);
  FPelkan->SetOnShowProgress([this](int32_t& Percent) {
    FInRun = Percent < 100;
    FConsole.Progress(Percent);
  });
}

void TJob::Run() {
  switch (FOptions.Command) {
    case TCommand::Add: Add(); break;
    case TCommand::Extract: ExtractOrTest(false); break;
    case TCommand::Test: ExtractOrTest(true); break;
    case TCommand::List: List(); break;
    case TCommand::Delete: Delete(); break;
    case TCommand::Print: Print(); break;
  }
}

// -i asks here, in OnCheckFile, rather than through the component's Confirm: a segment set
// handles its own scan list with the user's events suspended but not the confirmation,
// and that list is none of the user's business.
void TJob::Confirm(const std::string& Original, std::string& NewName, TPelkanProcessMode Mode) {
  if (!FOptions.Interactive) return;
  FPelkan->SetConfirm(true);
  FPelkan->CheckConfirm(Original, NewName, Mode);
  FPelkan->SetConfirm(false);
}

void TJob::Attempt(const std::string& Item, const std::string& Target, const std::string& Label) {
  FAttempts.push_back({Item, Target});
  FInRun = false;
  FConsole.SetProgressLabel(Label);
}

void TJob::Finished(const std::string& Item) {
  if (!FAttempts.empty() && FAttempts.back().Item == Item) FAttempts.back().Done = true;
}

// Runs one operation of the component. A failure that ends it is reported with the name of
// the file or entry it belongs to, when it belongs to one.
void TJob::Perform(const std::function<void()>& Operation) {
  try {
    Operation();
  } catch (const Exception& E) {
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

// An extracting or verifying walk. When one entry's data fails, the failure is reported and
// the walk runs again for the entries after it, so that one bad entry hides no other.
void TJob::RunWalk(const std::function<void()>& Walk) {
  for (;;) {
    FCurrentIndex = -1;
    try {
      Walk();
      return;
    } catch (const Exception& E) {
      if (!EntryDataFailure(E) || FCurrentIndex < 0 ||
          FCurrentIndex != FPelkan->FileInformationIndex())
        throw;
      FAttempts.back().Reported = true;
      FConsole.Failure(FAttempts.back().Item + ": " + E.what());
      FSkipThrough = FCurrentIndex;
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
  Pelkan.SetCompressionMethod(FOptions.Method);
  Pelkan.SetArchiveType(FOptions.HeaderLevel);
  Pelkan.SetAllowDuplicates(FOptions.Duplicates);
  Pelkan.SetStorePath(FOptions.StorePaths);
  if (FOptions.StorePaths) Pelkan.SetTargetPath(Base);
  Pelkan.SetFilesToProcess(Files);
  Pelkan.SetArchiveName(FOptions.Archive);
  Pelkan.SetOnCheckFile([this](const std::string& Path, std::string& Name, int32_t /*DateTime*/,
                               TPelkanProcessMode Mode) {
    Confirm(Path, Name, Mode);
    if (!Name.empty() && Name != "*") Attempt(Path, Name, Name);
  });
  Pelkan.SetOnAfterProcessed([this](const std::string& Path, const std::string& Name,
                                    int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    Finished(Path);
    FConsole.Line("added " + Name + " (" + std::to_string(FPelkan->PackedPercent) + "%)");
  });
  Perform([&] { Pelkan.Compress(); });
  ReportUnfinished([](const TAttempt&) { return std::string("cannot be read"); });
}

void TJob::ExtractOrTest(bool Test) {
  TPelkan& Pelkan = *FPelkan;
  const TStringList Patterns = StoredPatterns(FOptions.Operands);
  const std::string Base = Test ? FScratch->Path()
                           : FOptions.Directory.empty()
                               ? std::string()
                               : IncludeTrailingPathDelimiter(FOptions.Directory);
  Pelkan.SetSafeMode(FOptions.Safe);
  Pelkan.SetMakeDirectories(!Test);
  if (FSet != nullptr) {
    // The set's listing arrives with the event; the selection is checked once, also when
    // the walk runs again after a bad entry.
    FSet->SetOnSegExpand([this, Patterns, Checked = false](
                             const std::string& /*CurTargetPath*/, std::string& /*NewTargetPath*/,
                             std::unique_ptr<TStringList>& ListOfFiles) mutable {
      if (!Checked) {
        TEntryNames Entries;
        Entries.Names = ListOfFiles->Lines();
        CheckSelection(Entries, Patterns, true, FConsole);
        Checked = true;
      }
      ListOfFiles = std::make_unique<TStringList>(Patterns);
    });
  } else {
    const std::optional<TEntryNames> Entries = ArchiveEntries();
    if (!Entries || !CheckSelection(*Entries, Patterns, true, FConsole)) return;
    Pelkan.SetArchiveName(FOptions.Archive);
    Pelkan.SetFilesToProcess(Patterns);
  }
  Pelkan.SetOnCheckFile([this, Base, Test](const std::string& Name, std::string& Target,
                                           int32_t /*DateTime*/, TPelkanProcessMode Mode) {
    if (FPelkan->FileInformationIndex() <= FSkipThrough) {
      Target.clear();
      return;
    }
    // t decodes beside a target in the scratch directory: it exists, and no file of the
    // user's can stand in the way there.
    Target = Test ? Base + "entry" : TargetFor(Name, Base, FOptions.AbsolutePaths);
    Confirm(Name, Target, Mode);
    if (Target.empty() || Target == "*") return;
    FCurrentIndex = FPelkan->FileInformationIndex();
    Attempt(Name, Target, Name);
  });
  Pelkan.SetOnAfterProcessed([this, Test](const std::string& Name, const std::string& Target,
                                          int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    Finished(Name);
    FConsole.Line(Test ? "tested " + Name : "extracted " + Target);
  });
  Perform([&] { RunWalk([&] { Test ? Pelkan.Verify() : Pelkan.Expand(); }); });
  ReportUnfinished([Test](const TAttempt& Attempt) {
    return Test ? std::string("could not be tested") : "cannot write " + Attempt.Target;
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
    // What was listed before the failure is shown, then the failure.
    Failure = Describe(E);
  }
  if (!Failure || !Listing.Empty()) {
    if (FOptions.Tsv)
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
                               TPelkanProcessMode Mode) { Confirm(Name, NewName, Mode); });
  Pelkan.SetOnAfterProcessed(
      [this](const std::string& Name, const std::string& /*NewName*/, int32_t /*DateTime*/,
             TPelkanProcessMode /*Mode*/) { FConsole.Line("deleted " + Name); });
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
