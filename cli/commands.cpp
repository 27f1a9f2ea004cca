#include "commands.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_set>
#include <stop_token>
#include <string>
#include <vector>

#include "descriptor_stream.h"
#include "host/exceptions.h"
#include "host/filesystem.h"
#include "host/text.h"
#include "interrupt.h"
#include "listing.h"
#include "names.h"
#include "options.h"
#include "password.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"
#include "ravlin/component.h"
#include "reasons.h"
#include "standard_streams.h"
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

std::string WithoutTrailingDelimiters(std::string Path) {
  while (Path.size() > 1 && Path.back() == PathDelim) Path.pop_back();
  return Path;
}

// What -v adds to the line of an entry extracted, tested or deleted; nothing for a
// directory or link, which have no data.
std::string EntryDetails(const TEntryFacts* Facts, TCommand Command) {
  if (Facts == nullptr || Facts->Kind != ekFile) return "";
  const std::string Bytes = std::to_string(Facts->OriginalSize) + " bytes";
  switch (Command) {
    case TCommand::Test: {
      std::array<char, 8> CRC{};
      std::snprintf(CRC.data(), CRC.size(), "%04x", Facts->CRC);
      return " (" + Bytes + ", crc " + CRC.data() + ")";
    }
    case TCommand::Delete:
      return " (" + Facts->Method + ", " + std::to_string(Facts->OriginalSize) + " -> " +
             std::to_string(Facts->PackedSize) + " bytes)";
    default: return " (" + Bytes + ", " + Facts->Method + ")";
  }
}

std::string EntryDetails(const TArchiveEntry& Entry, TCommand Command) {
  const TEntryFacts Facts = FactsOf(Entry);
  return EntryDetails(&Facts, Command);
}

// What -v adds to the line of a file added.
std::string AddedDetails(const TPelkan& Pelkan) {
  // Between the dashes of the method's identifier.
  return " (" + std::string(MethodIds[Pelkan.AddedMethod()]).substr(1, 3) + ", " +
         std::to_string(Pelkan.AddedOriginalSize()) + " -> " +
         std::to_string(Pelkan.AddedPackedSize()) + " bytes, " +
         std::to_string(Pelkan.PackedPercent()) + "%)";
}

// Where an entry of one kind would take the place of the other kind (a file where a
// directory is, a directory where a file is), why not: no directory is lost to a file. A
// link may give way to a directory. Empty where the kinds agree or nothing is there.
std::string KindConflict(bool DirectoryEntry, const std::string& Path) {
  std::error_code Error;
  const std::filesystem::file_status There = std::filesystem::symlink_status(Path, Error);
  if (!std::filesystem::exists(There)) return "";
  const bool DirectoryThere = std::filesystem::is_directory(There);
  if (DirectoryThere && !DirectoryEntry) return ": cannot write " + Path + ": " + ErrorText(EISDIR);
  if (!DirectoryThere && DirectoryEntry && !std::filesystem::is_symlink(There))
    return ": cannot make directory " + Path + ": " + ErrorText(EEXIST);
  return "";
}

// How many times a password is asked for at the terminal before the entries fail with it.
constexpr int PasswordTries = 3;

// Whether Password decodes the scrambled entry Probe of Reader soundly; damage met with any
// password is no reason to ask again.
bool Unscrambles(TArchiveReader& Reader, const TArchiveEntry& Probe,
                 const std::string& Password) {
  TExtractOptions Options;
  Options.Password = Password;
  Options.Filter = [&Probe](const TArchiveEntry& Entry) { return &Entry == &Probe; };
  try {
    Reader.Test(Options);
  } catch (const EArchiveError& E) {
    return E.Code() != TArchiveErrorCode::WrongPasswordOrDamaged;
  }
  return true;
}

// Why x could not write an entry's target, in the user's words: what stands in the way now
// says more than the call that failed.
std::string ExtractFailure(const TArchiveEntry& Entry, const std::string& Target,
                           const std::string& Base) {
  const std::string Name = TPelkan::PathFromStoredName(Entry.Name);
  const std::string Path = WithoutTrailingDelimiters(Target);
  if (TPelkan::PathThroughLink(Base, Path))
    return Name + ": path passes through a symbolic link, entry skipped";
  if (const std::string Conflict = KindConflict(Entry.Kind == ekDirectory, Path); !Conflict.empty())
    return Name + Conflict;
  const std::string Reason = CannotWriteTarget(Target);
  return Name + ": cannot write " + Target + (Reason.empty() ? "" : ": " + Reason);
}

// The symbolic links that the entries of a dry run so far would leave, for the entries after
// them: a path through one of them is refused as the real run would refuse it. Paths are
// hashed a byte at a time, so that every directory on a path is looked up in time linear
// in the path's length.
class TLinksMade {
public:
  // What the entry at Path would leave there: a link, or (Link false) a file or directory
  // in the place of any link.
  void Made(const std::string& Path, bool Link) {
    if (!Link) {
      FPaths.erase(Path);
      return;
    }
    FPaths.insert(Path);
    FHashes.insert(HashOf(Path));
  }
  bool PassesThrough(const std::string& Path) const {
    if (FPaths.empty()) return false;
    uint64_t Hash = FnvBasis;
    for (size_t I = 0; I < Path.size(); ++I) {
      if (Path[I] == PathDelim && FHashes.contains(Hash) && FPaths.contains(Path.substr(0, I)))
        return true;
      Hash = Step(Hash, Path[I]);
    }
    return false;
  }

private:
  static constexpr uint64_t FnvBasis = 0xcbf29ce484222325;
  static uint64_t Step(uint64_t Hash, char C) {
    return (Hash ^ static_cast<uint8_t>(C)) * 0x100000001b3;
  }
  static uint64_t HashOf(const std::string& Path) {
    uint64_t Hash = FnvBasis;
    for (const char C : Path) Hash = Step(Hash, C);
    return Hash;
  }

  std::unordered_set<std::string> FPaths;
  std::unordered_set<uint64_t> FHashes;
};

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

// An entry's modification time, as u and f compare it with a file's.
struct TEntryTime {
  std::time_t Time = 0;
  bool Seconds = false;  // the header keeps the second; else only the DOS time, to two seconds
};

// Where u, f and m find an entry by the name a file is stored under: a directory's name
// with or without its final delimiter.
std::string EntryKey(const std::string& StoredName) {
  std::string Key = TPelkan::NameKey(StoredName);
  while (!Key.empty() && Key.back() == '\\') Key.pop_back();
  return Key;
}

// A file added by a or m, and the name it was stored under.
struct TAdded {
  std::string Path;
  std::string Name;
};

class TJob {
public:
  TJob(const TOptions& Options, TConsole& Console, const TTerminal& Terminal);
  ~TJob();
  TJob(const TJob&) = delete;
  TJob& operator=(const TJob&) = delete;
  void Run();

private:
  void Add();
  bool ReadEntryTimes();
  bool Newer(const std::string& Path, const std::string& Name) const;
  void RemoveMoved(const std::vector<TAdded>& Added, const std::string& Base);
  void ExtractOrTest(bool Test);
  TOverwrite AskOverwrite(const std::string& Path, std::stop_source& End);
  void List();
  void Delete();
  void Print();

  void Confirm(const std::string& Original, std::string& NewName, TPelkanProcessMode Mode);
  void StartProgress(std::map<std::string, int64_t> Sizes);
  void Attempt(const std::string& Item, const std::string& Target, const std::string& Label);
  void LeftOut(const std::string& Item);
  void Finished(const std::string& Item);
  bool Perform(const std::function<void()>& Operation);
  void ReportUnfinished(const std::function<std::string(const TAttempt&)>& Problem);
  std::optional<TEntryNames> ArchiveEntries();
  std::optional<TArchiveReader> OpenArchive();
  TProgressCallback ProgressBar();
  // The password for the entries to be decoded: asked for now when one of them is
  // scrambled and the terminal can answer.
  std::string PasswordFor(TArchiveReader& Reader,
                          const std::vector<const TArchiveEntry*>& ToDecode);
  bool CheckArchiveWritable();
  const TEntryFacts* CurrentFacts();
  void WouldAdd(const std::vector<TFileToAdd>& Files);
  void WouldExtract(const std::string& Name, const TArchiveEntry* Entry, const std::string& Target,
                    const std::string& Base, TLinksMade& Links);
  std::string Describe(const Exception& E) const;
  // A failure of the archive as a whole, which the message names once.
  void ArchiveFailure(const std::string& Message);
  // A file or entry as messages name it: a file to add relative to the directory that
  // relative operands are taken from, when they are all relative.
  std::string Shown(const std::string& Item) const;

  const TOptions& FOptions;
  TConsole& FConsole;
  TTerminal FTerminal;
  TReplace FReplace;  // Ask turns into Always or Never with the answers All and None
  std::shared_ptr<TCliDialogs> FDialogs;
  std::unique_ptr<TPrivateDirectory> FScratch;  // for segment sets and archives on standard streams
  std::string FArchive;      // the archive file the component works on
  std::string FArchiveName;  // the archive as messages name it
  bool FStreams = false;     // the archive comes from standard input or goes to standard output
  std::string FShownBase;    // a: the directory that relative operands are taken from
  std::unique_ptr<TPelkan> FPelkan;
  TRavlin* FSet = nullptr;  // FPelkan, when it works on a segment set
  TRemovedOnInterrupt FMade;
  std::vector<TAttempt> FAttempts;
  // The entries of the single archive that the component walks, for the lines of -v and -n.
  std::optional<TEntryNames> FEntries;
  std::map<std::string, int64_t> FSizes;  // of the files or entries to go through, by Item
  bool FInRun = false;  // between a coder run's first and last progress call
  // Whether a password is still to be asked for: none was given and a terminal can answer.
  bool FAskPassword = false;
  int64_t FKeptBytes = 0;  // of the entries that x kept: no part of its progress
  std::map<std::string, TEntryTime> FEntryTimes;  // u and f: by EntryKey
};

TJob::TJob(const TOptions& Options, TConsole& Console, const TTerminal& Terminal)
    : FOptions(Options), FConsole(Console), FTerminal(Terminal), FReplace(Options.Replace) {
  const bool Asks = Options.Interactive || Options.PromptSegments;
  FDialogs = std::make_shared<TCliDialogs>(Asks ? Terminal.In : nullptr,
                                           Asks ? Terminal.Out : nullptr, Options.PromptSegments);
  FStreams = Options.Archive == StandardStreams;
  const bool Adding = Options.Command == TCommand::Add;
  FArchive = Options.Archive;
  FArchiveName = Options.Archive;
  if (Options.SegmentDir || FStreams) FScratch = std::make_unique<TPrivateDirectory>();
  if (FStreams) {
    // Made and read in the private directory, which goes with everything in it.
    FArchive = FScratch->Path() + (Adding ? "standard-output.lzh" : "standard-input");
    FArchiveName = Adding ? StandardOutputName : StandardInputName;
  }
  FAskPassword = !Options.Password && !FStreams && !Adding && Terminal.In != nullptr;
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
  // -i asks in the command's own words, each question about one name.
  TStringList Questions;
  for (const char* Line : {"Please confirm", "Add %s?",
                           Options.Command == TCommand::Test ? "Test %s?" : "Extract %s?",
                           "Delete %s?", "Test %s?"})
    Questions.Add(Line);
  FPelkan->SetConfirmMessages(Questions);
  FPelkan->SetPassword(Options.Password.value_or(""));
  FPelkan->SetExceptionOnFileError(false);
  FPelkan->SetReadExtendedFormats(true);
  FPelkan->SetNameEncoding(Options.NameEncoding);
  // v shows the Finder type and creator of MacBinary images, which costs the first bytes of
  // each entry that may be one; the other listings decode nothing.
  if (Options.Command == TCommand::VerboseList) FPelkan->SetMacBinary(mbDataFork);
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
  if (FStreams && FOptions.Command != TCommand::Add) SpoolToFile(STDIN_FILENO, FArchive);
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
  // Asked with the names as the command shows them, "/" between directories: a file to add
  // as its line will name it, an entry by its stored name. The answer clears the name (no)
  // or makes it "*" (cancel), and yes leaves it as it was.
  std::string Answer = TPelkan::PathFromStoredName(NewName);
  FPelkan->SetConfirm(true);
  FPelkan->CheckConfirm(
      Mode == cmLHACompress ? Shown(Original) : TPelkan::PathFromStoredName(Original), Answer,
      Mode);
  FPelkan->SetConfirm(false);
  if (Answer.empty() || Answer == "*") NewName = Answer;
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

// An item that the progress bar counted and that is skipped after all.
void TJob::LeftOut(const std::string& Item) {
  const auto Size = FSizes.find(Item);
  if (Size != FSizes.end()) FConsole.LeaveOut(Size->second);
}

void TJob::Finished(const std::string& Item) {
  if (!FAttempts.empty() && FAttempts.back().Item == Item) FAttempts.back().Done = true;
}

// Runs one operation of the component. A failure that ends it is reported with the name of
// the file or entry it belongs to, when it belongs to one.
bool TJob::Perform(const std::function<void()>& Operation) {
  try {
    // An interrupt before the operation, or one that the operation ended quietly as a
    // cancel, ends the command.
    CheckInterrupt();
    Operation();
    CheckInterrupt();
    return true;
  } catch (const Exception& E) {
    if (Interrupted()) throw;
    TAttempt* Current = FAttempts.empty() || FAttempts.back().Done || FAttempts.back().Reported
                            ? nullptr
                            : &FAttempts.back();
    // Damage met in the next header is no failure of the entry before it.
    if (Current != nullptr && FOptions.Command != TCommand::Add && HeaderFailure(FailureKindOf(E)))
      Current = nullptr;
    if (Current != nullptr && (FInRun || EntryDataFailure(FailureKindOf(E)))) {
      Current->Reported = true;
      FConsole.Failure(Shown(Current->Item) + ": " + CommandStyle(E.what()));
    } else if (Current != nullptr) {
      // The failure that ended the operation is what became of the current item too; the
      // message says which item, where it does not already.
      Current->Reported = true;
      const std::string Message = Describe(E);
      const auto Names = [&](const std::string& Part) {
        return !Part.empty() && Message.find(Part) != std::string::npos;
      };
      FConsole.Failure(Names(Shown(Current->Item)) || Names(Current->Target)
                           ? Message
                           : Shown(Current->Item) + ": " + Message);
    } else {
      FConsole.Failure(Describe(E));
    }
  }
  return false;
}

// The component skips a file it cannot open, or a target it cannot create, without raising;
// whatever was handed to it and neither finished nor reported failed that way.
void TJob::ReportUnfinished(const std::function<std::string(const TAttempt&)>& Problem) {
  for (const TAttempt& Attempt : FAttempts)
    if (!Attempt.Done && !Attempt.Reported)
      FConsole.Failure(Shown(Attempt.Item) + ": " + Problem(Attempt));
}

std::string TJob::Shown(const std::string& Item) const {
  if (FShownBase.empty()) return Item;
  const std::string Prefix = IncludeTrailingPathDelimiter(FShownBase);
  return Item.starts_with(Prefix) && Item.size() > Prefix.size() ? Item.substr(Prefix.size())
                                                                  : Item;
}

std::string TJob::Describe(const Exception& E) const {
  // A missing segment, or one without room: the warning that was answered with Cancel says
  // more than the cancel.
  if (FSet != nullptr && dynamic_cast<const EPelkanOperationAborted*>(&E) != nullptr &&
      !FDialogs->UnaskedWarning().empty())
    return FSet->SegmentPath() + ": " + FDialogs->UnaskedWarning();
  return CommandStyle(E.what());
}

void TJob::ArchiveFailure(const std::string& Message) {
  // The component's messages name a file at their beginning or their end.
  const auto Names = [&](const std::string& Name) {
    return Message.starts_with(Name + ": ") || Message.ends_with(" " + Name);
  };
  const bool Named = Names(FArchiveName) || Names(FArchive);
  FConsole.Failure(Named ? Message : FArchiveName + ": " + Message);
}

// The entry names of the single archive; nothing (reported) when the file cannot be read
// or is no archive.
std::optional<TEntryNames> TJob::ArchiveEntries() {
  if (const std::string Reason = CannotRead(FArchive); !Reason.empty()) {
    ArchiveFailure(Reason);
    return std::nullopt;
  }
  TEntryNames Entries = EntryNames(*FPelkan, FArchive);
  if (Entries.NotAnArchive) {
    ArchiveFailure("not an LHA archive");
    return std::nullopt;
  }
  // The archive's names were weighed: the walks that follow read them alike, without
  // weighing them again.
  if (FOptions.NameEncoding == neDetect)
    FPelkan->SetDetectedNameEncoding(FPelkan->DetectedNameEncoding());
  return Entries;
}

// Reported before anything is done: the component would find out only after the work,
// and name its temporary file.
bool TJob::CheckArchiveWritable() {
  const std::string Reason = CannotWriteArchive(FArchive);
  if (!Reason.empty()) ArchiveFailure(Reason);
  return Reason.empty();
}

// The single archive, listed up to any damage in its headers; nothing (reported) when the
// file cannot be read or is no archive.
std::optional<TArchiveReader> TJob::OpenArchive() {
  std::string File = FArchive;
  if (FSet != nullptr) {
    // The set's own prompts and warnings bring its segments together, once; the archive
    // they hold is then read like any other.
    if (!Perform([&] { File = FSet->AssembleArchiveFile(); })) return std::nullopt;
  } else if (const std::string Reason = CannotRead(FArchive); !Reason.empty()) {
    ArchiveFailure(Reason);
    return std::nullopt;
  }
  try {
    // x, t and p read what they decode; the Finder information is v's.
    return TArchiveReader::Open(
        File, {.AcceptDamage = true, .FinderInfo = false, .NameEncoding = FOptions.NameEncoding});
  } catch (const EArchiveError& E) {
    // With AcceptDamage, damage means that the file holds no LHA header at all.
    if (E.Code() != TArchiveErrorCode::Damaged) throw;
    ArchiveFailure("not an LHA archive");
    return std::nullopt;
  }
}

// The bar over the bytes of the whole operation, fed by the reader; the entries kept count
// as left out.
TProgressCallback TJob::ProgressBar() {
  FKeptBytes = 0;
  return [this, Started = false](const TArchiveProgress& Progress) mutable {
    CheckInterrupt();
    if (!Started) FConsole.StartProgress(Progress.Total);
    Started = true;
    FConsole.ProgressTo(Progress.Done - FKeptBytes, Progress.Total - FKeptBytes,
                        std::string(Progress.EntryName));
  };
}

std::string TJob::PasswordFor(TArchiveReader& Reader,
                              const std::vector<const TArchiveEntry*>& ToDecode) {
  // The smallest scrambled file to decode tells whether a password is the right one.
  const TArchiveEntry* Probe = nullptr;
  for (const TArchiveEntry* Entry : ToDecode)
    if (Entry->Encrypted && Entry->Kind == ekFile &&
        (Probe == nullptr || Entry->PackedSize < Probe->PackedSize))
      Probe = Entry;
  if (!FAskPassword || Probe == nullptr) return FPelkan->Password();
  FAskPassword = false;
  FConsole.ClearProgress();
  // A wrong password is asked for again, rather than failing every entry with it.
  for (int Try = 1; Try <= PasswordTries; ++Try) {
    const std::optional<std::string> Password =
        ReadPassword(*FTerminal.In, *FTerminal.Out, STDIN_FILENO);
    CheckInterrupt();
    if (!Password) break;
    FPelkan->SetPassword(*Password);
    if (Try == PasswordTries || Unscrambles(Reader, *Probe, *Password)) break;
    *FTerminal.Out << "Wrong password (or damaged data), try again.\n" << std::flush;
  }
  return FPelkan->Password();
}

// What the headers say of the entry the component is at.
const TEntryFacts* TJob::CurrentFacts() {
  if (!FEntries) return nullptr;
  const int32_t Index = FPelkan->FileInformationIndex();
  if (Index < 0 || static_cast<size_t>(Index) >= FEntries->Facts.size()) return nullptr;
  return &FEntries->Facts[static_cast<size_t>(Index)];
}

// The lines of `a -n`: each file under the name it would be stored as, and the files that
// could not be read reported.
void TJob::WouldAdd(const std::vector<TFileToAdd>& Files) {
  const bool Tree = KeepsTree(FOptions);
  for (const TFileToAdd& File : Files) {
    const std::string& Path = File.Path;
    if (!Newer(Path, TPelkan::StoredNameFromPath(File.StoredName))) continue;
    std::string Line = "would add " + StoredAs(*FPelkan, File.StoredName);
    std::error_code Error;
    if (Tree && std::filesystem::is_symlink(Path, Error)) {
      Line += " -> " + std::filesystem::read_symlink(Path, Error).string();
    } else if (Tree && std::filesystem::is_directory(Path, Error)) {
      Line += '/';
    } else if (const std::string Reason = CannotRead(Path); !Reason.empty()) {
      // As the real run reports it.
      FConsole.Failure(Shown(Path) + ": " + Reason);
      continue;
    }
    FConsole.Line(Line);
  }
}

// The line of `x -n` for one selected entry, or the failure known before anything is made.
// Of a segment set's entries (no Entry) only the names are known while it is walked.
void TJob::WouldExtract(const std::string& Name, const TArchiveEntry* Entry,
                        const std::string& Target, const std::string& Base, TLinksMade& Links) {
  const std::string Path = WithoutTrailingDelimiters(Target);
  if (TPelkan::PathThroughLink(Base, Path) || Links.PassesThrough(Path)) {
    FConsole.Failure(TPelkan::PathFromStoredName(Name) +
                     ": path passes through a symbolic link, entry skipped");
    return;
  }
  Links.Made(Path, Entry != nullptr && Entry->Kind == ekSymbolicLink);
  std::string Line = "would extract " + Target;
  if (Entry != nullptr && Entry->Kind == ekSymbolicLink)
    Line += " -> " + TPelkan::PathFromStoredName(Entry->LinkTarget);
  if (Entry != nullptr && FOptions.Verbose) Line += EntryDetails(*Entry, TCommand::Extract);
  FConsole.Line(Line);
}

void TJob::Add() {
  TPelkan& Pelkan = *FPelkan;
  // Adding to a file that is no archive, or a damaged one, would replace it or append to
  // it; the user most likely swapped the arguments.
  if (FSet == nullptr && !FStreams) {
    if (!CheckArchiveWritable()) return;
    // An empty file holds nothing to lose: it becomes the archive.
    std::error_code Error;
    if (FileExists(FArchive) && std::filesystem::file_size(FArchive, Error) != 0) {
      const std::optional<TEntryNames> Entries = ArchiveEntries();
      if (!Entries) return;
      if (!Entries->Complete()) {
        ArchiveFailure(Entries->Damage);
        return;
      }
      // Bytes behind the archive's end would be lost: refused before anything is packed.
      try {
        Pelkan.EntriesEnd(*Pelkan.OpenArchiveForReading(FArchive), FArchiveName);
      } catch (const Exception& E) {
        FConsole.Failure(CommandStyle(E.what()));
        return;
      }
    }
  }
  if (!ReadEntryTimes()) return;
  const std::string Base =
      AbsolutePath(std::filesystem::current_path().string(), FOptions.Directory);
  // Files named by relative operands are shown relative again; where some operand is
  // absolute, every file is shown absolute.
  if (std::none_of(FOptions.Operands.begin(), FOptions.Operands.end(),
                   [](const std::string& Operand) { return Operand.starts_with(PathDelim); }))
    FShownBase = Base;
  const std::vector<TFileToAdd> Files =
      FilesToAdd(FOptions, Base, FSet == nullptr && !FStreams, FConsole);
  if (Files.empty()) {
    if (!FConsole.Failed()) FConsole.Failure("nothing to add");
    return;
  }
  Pelkan.SetCompressionMethod(FOptions.Method);
  Pelkan.SetPackingLevel(FOptions.PackingLevel);
  // A large file is packed on every core; the archive is the same as on one.
  Pelkan.SetPackingThreads(0);
  Pelkan.SetArchiveType(FOptions.HeaderLevel);
  // Refused before anything is written: one entry would silently take the other's place.
  if (!DistinctStoredNames(Files, Pelkan, FConsole)) return;
  if (!Pelkan.Password().empty())
    FConsole.Warning("a password only scrambles the data, which protects nothing, and other "
                     "archivers cannot read an archive so written");
  std::map<std::string, int64_t> Sizes;
  TStringList Paths;
  for (const TFileToAdd& File : Files) {
    Paths.Add(File.Path);
    std::error_code Error;
    // Directories and links kept as such have no data.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(File.Path, Error)))
      Sizes[File.Path] = static_cast<int64_t>(std::filesystem::file_size(File.Path, Error));
  }
  StartProgress(std::move(Sizes));
  Pelkan.SetAllowDuplicates(FOptions.Duplicates);
  // Directories are entries of their own only where paths are stored.
  Pelkan.SetStorePath(true);
  // The files are read before OnCheckFile, which asks nothing of them here.
  Pelkan.SetPackInParallel(true);
  if (FOptions.DryRun) {
    WouldAdd(Files);
    return;
  }
  Pelkan.SetFilesToProcess(Paths);
  Pelkan.SetArchiveName(FArchive);
  // The names chosen, by path, in the order of the list: a file named twice (f and /abs/f)
  // has one for each time. The component expands a file name with a wildcard in it again;
  // a file it finds so a second time keeps its last name.
  std::map<std::string, std::deque<std::string>> Names;
  for (const TFileToAdd& File : Files)
    Names[File.Path].push_back(TPelkan::StoredNameFromPath(File.StoredName));
  Pelkan.SetOnCheckFile([this, &Names](const std::string& Path, std::string& Name,
                                       int32_t /*DateTime*/, TPelkanProcessMode Mode) {
    CheckInterrupt();
    if (const auto Chosen = Names.find(Path); Chosen != Names.end()) {
      Name = Chosen->second.front();
      if (Chosen->second.size() > 1) Chosen->second.pop_front();
    }
    if (!Newer(Path, Name)) Name.clear();
    Confirm(Path, Name, Mode);
    if (Name.empty()) LeftOut(Path);
    if (!Name.empty() && Name != "*") Attempt(Path, Name, TPelkan::PathFromStoredName(Name));
  });
  std::vector<TAdded> Added;  // m: what goes once it has been read back
  Pelkan.SetOnAfterProcessed([this, &Added](const std::string& Path, const std::string& Name,
                                            int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    Finished(Path);
    if (FOptions.Move) Added.push_back({Path, Name});
    // A directory or link kept as such has no data to pack; a link shows what it holds.
    std::string Line = "added " + TPelkan::PathFromStoredName(Name);
    std::error_code Error;
    if (KeepsTree(FOptions) && std::filesystem::is_symlink(Path, Error))
      Line += " -> " + std::filesystem::read_symlink(Path, Error).string();
    else if (!KeepsTree(FOptions) || !std::filesystem::is_directory(Path, Error))
      Line += FOptions.Verbose ? AddedDetails(*FPelkan)
                               : " (" + std::to_string(FPelkan->PackedPercent()) + "%)";
    FConsole.Line(Line);
    CheckInterrupt();
  });
  if (FSet == nullptr && !FileExists(FArchive)) FMade.Add(FArchive);
  const bool Made = Perform([&] { Pelkan.Compress(); });
  ReportUnfinished([](const TAttempt& Attempt) {
    if (FileExists(Attempt.Item) && !IsRegularFile(Attempt.Item)) return std::string(NotRegular);
    const std::string Reason = CannotRead(Attempt.Item);
    return Reason.empty() ? std::string("cannot be read") : Reason;
  });
  // Like a file archive, the archive holds what could be added, the failures aside.
  if (FStreams && Made && FileExists(FArchive)) SendFile(FArchive, STDOUT_FILENO);
  if (FOptions.Move && Made) RemoveMoved(Added, Base);
}

// u and f: the times of the archive's entries, to compare the files with. f has nothing to
// freshen in an archive that is not there.
bool TJob::ReadEntryTimes() {
  if (FOptions.Adding == TAddMode::All) return true;
  std::error_code Error;
  if (!FileExists(FArchive) || std::filesystem::file_size(FArchive, Error) == 0) {
    const std::string Reason = CannotRead(FArchive);
    if (FOptions.Adding == TAddMode::Freshen && !Reason.empty()) ArchiveFailure(Reason);
    return FOptions.Adding == TAddMode::Update || Reason.empty();
  }
  const TArchiveReader Reader = TArchiveReader::Open(FArchive, {.FinderInfo = false});
  for (const TArchiveEntry& Entry : Reader.Entries())
    FEntryTimes[EntryKey(Entry.StoredName)] = {Entry.Time.time_since_epoch().count(),
                                               Entry.HeaderLevel >= 2};
  return true;
}

// Whether the file Path, to be stored as Name, is added: by a and m always, by u when it is
// newer than its entry or has none, by f only when it is newer than its entry. Against an
// entry with a DOS time alone the file's time is taken as DOS time too: both to two seconds.
bool TJob::Newer(const std::string& Path, const std::string& Name) const {
  if (FOptions.Adding == TAddMode::All) return true;
  const auto Entry = FEntryTimes.find(EntryKey(Name));
  if (Entry == FEntryTimes.end()) return FOptions.Adding == TAddMode::Update;
  // The time the entry would get: a link's own where links are stored as links.
  std::optional<std::time_t> Time = FileModificationTime(Path);
  TFileMetadata Metadata;
  if (KeepsTree(FOptions) && GetMetadataNoFollow(Path, Metadata)) Time = Metadata.Time;
  // A file that cannot be read is handed on, to be reported as a does.
  if (!Time) return true;
  if (Entry->second.Seconds) return *Time > Entry->second.Time;
  return static_cast<uint32_t>(DateTimeToFileDate(*Time)) >
         static_cast<uint32_t>(DateTimeToFileDate(Entry->second.Time));
}

// m, once the archive is complete: each file or link whose entry reads back sound is
// removed, then the directories that were added or named (with -r) and are left empty, the
// deepest first. A file whose entry is not sound stays, and is reported.
void TJob::RemoveMoved(const std::vector<TAdded>& Added, const std::string& Base) {
  std::set<std::string> Names;
  for (const TAdded& File : Added) Names.insert(EntryKey(File.Name));
  // What is wrong with the last entry of each name; empty when it is sound. Directories and
  // links have no data to decode.
  std::map<std::string, std::string> Problems;
  TArchiveReader Reader = TArchiveReader::Open(FArchive, {.FinderInfo = false});
  for (const TArchiveEntry& Entry : Reader.Entries())
    if (Names.contains(EntryKey(Entry.StoredName))) Problems[EntryKey(Entry.StoredName)].clear();
  TExtractOptions Options;
  Options.KeepGoing = true;
  Options.KeepResults = false;
  Options.Password = FPelkan->Password();
  Options.Filter = [&](const TArchiveEntry& Entry) {
    return Entry.Kind == ekFile && Names.contains(EntryKey(Entry.StoredName));
  };
  Options.OnEntry = [&](const TEntryResult& Result) {
    CheckInterrupt();
    Problems[EntryKey(Result.Entry.StoredName)] =
        Result.Outcome == TEntryOutcome::Failed ? Result.Error->Reason() : "";
  };
  Reader.Test(Options);

  // The directories named count where -r went through them.
  std::vector<std::string> Directories;
  if (FOptions.Recurse)
    for (const std::string& Operand : FOptions.Operands)
      Directories.push_back(AbsolutePath(Base, Operand));
  for (const TAdded& File : Added) {
    std::error_code Error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(File.Path, Error))) {
      Directories.push_back(File.Path);
      continue;
    }
    const auto Problem = Problems.find(EntryKey(File.Name));
    if (Problem == Problems.end() || !Problem->second.empty()) {
      FConsole.Failure(Shown(File.Path) + ": " +
                       (Problem == Problems.end() ? "not in the archive" : Problem->second) +
                       ", file kept");
    } else if (!std::filesystem::remove(File.Path, Error) && Error) {
      FConsole.Failure(Shown(File.Path) + ": cannot remove: " + ErrorText(Error.value()));
    }
  }
  std::sort(Directories.begin(), Directories.end(),
            [](const std::string& A, const std::string& B) { return A.size() > B.size(); });
  for (const std::string& Directory : Directories) {
    std::error_code Error;
    // The directory the names are taken from is no directory of the move.
    if (Directory == Base ||
        !std::filesystem::is_directory(std::filesystem::symlink_status(Directory, Error)))
      continue;
    // One that still holds something stays without a word.
    std::filesystem::remove(Directory, Error);
    if (Error && Error != std::errc::directory_not_empty && Error != std::errc::file_exists)
      FConsole.Failure(Shown(Directory) + ": cannot remove: " + ErrorText(Error.value()));
  }
}

// x and t on a segment set, through the component: its prompts and warnings are the
// command's (the reader's OpenSegments has its own).
// x and t. The targets, lines and failures are named as the user gave
// the directory; the reader decides each entry's outcome and reports it as it goes.
void TJob::ExtractOrTest(bool Test) {
  const TStringList Patterns = StoredPatterns(FOptions.Operands);
  std::optional<TArchiveReader> Reader = OpenArchive();
  // t decodes files only, and -j makes no directory.
  const auto Extracted = [&](TPelkanEntryKind Kind) {
    return Kind == ekFile || (!Test && (Kind != ekDirectory || !FOptions.JunkPaths));
  };
  if (!Reader || !CheckSelection(NamesIn(*Reader), Patterns, Extracted, FConsole)) return;
  const std::string Base = Test || FOptions.Directory.empty()
                               ? std::string()
                               : IncludeTrailingPathDelimiter(FOptions.Directory);
  // -j: the target directory itself takes every file and link.
  const TPelkanNamePlacement Placement = FOptions.JunkPaths      ? npFlat
                                         : FOptions.AbsolutePaths ? npAbsolute
                                                                  : npBelow;
  const auto TargetOf = [&](const TArchiveEntry& Entry) {
    if (Test) return TPelkan::PathFromStoredName(Entry.Name);
    std::string Target = TPelkan::TargetOfStoredName(Base, Entry.Name, Placement);
    // A directory is shown with its final delimiter.
    if (Entry.Kind == ekDirectory) Target += PathDelim;
    return Target;
  };
  // A directory or link with no part to its name stands for the target directory itself.
  // Unsafe names were reported with the selection.
  const TStringList Excludes = StoredPatterns(FOptions.Excludes);
  const auto Wanted = [&](const TArchiveEntry& Entry) {
    return Selected(Patterns, Entry.Name) && !Excluded(Excludes, Entry.Name) &&
           Extracted(Entry.Kind) && !TPelkan::NamesTargetItself(Entry.Name) &&
           !TPelkan::UnsafeStoredName(Entry.Name, Entry.Kind);
  };
  std::vector<const TArchiveEntry*> Chosen;
  for (const TArchiveEntry& Entry : Reader->Entries())
    if (Wanted(Entry)) Chosen.push_back(&Entry);
  if (FOptions.DryRun) {
    TLinksMade Links;
    for (const TArchiveEntry* Entry : Chosen)
      WouldExtract(Entry->Name, Entry, TargetOf(*Entry), Base, Links);
    return;
  }
  if (!Test && !Base.empty()) {
    // A directory that cannot be made fails each entry that was to go there.
    std::error_code Error;
    std::filesystem::create_directories(Base, Error);
    if (Error) {
      for (const TArchiveEntry* Entry : Chosen)
        FConsole.Failure(ExtractFailure(*Entry, TargetOf(*Entry), Base));
      return;
    }
  }
  TExtractOptions Options;
  Options.KeepGoing = true;
  // Each outcome is reported as it comes; the result need not keep the sound ones.
  Options.KeepResults = false;
  Options.KeepDirectories = !FOptions.JunkPaths;
  Options.AbsoluteNames = FOptions.AbsolutePaths;
  Options.MacBinary = FOptions.MacDataFork ? mbDataForkOnly : mbDataFork;
  std::stop_source End;  // Cancel to -i, or no answer to the replace question
  Options.Stop = End.get_token();
  Options.Filter = [&](const TArchiveEntry& Entry) {
    if (End.stop_requested() || !Wanted(Entry)) return false;
    std::string Target = TargetOf(Entry);
    Confirm(Entry.Name, Target, cmLHAExpand);
    if (Target == "*") End.request_stop();
    return !Target.empty() && Target != "*";
  };
  Options.OnExisting = [&](const TArchiveEntry& Entry, const std::string& /*Path*/) {
    return AskOverwrite(WithoutTrailingDelimiters(TargetOf(Entry)), End);
  };
  Options.Password = PasswordFor(*Reader, Chosen);
  Options.Progress = ProgressBar();
  // Targets that could not be written are listed when the walk is over, after what ended
  // it; failures of the data as they come.
  std::vector<std::string> Unwritten;
  Options.OnEntry = [&](const TEntryResult& Result) {
    const TArchiveEntry& Entry = Result.Entry;
    const std::string Target = TargetOf(Entry);
    if (Result.Outcome == TEntryOutcome::Failed) {
      if (Test || Result.Error->Code() != TArchiveErrorCode::InputOutput)
        FConsole.Failure(TPelkan::PathFromStoredName(Entry.Name) + ": " +
                         CommandStyle(Result.Error->Reason()));
      else
        Unwritten.push_back(ExtractFailure(Entry, Target, Base));
    } else if (Result.Outcome == TEntryOutcome::Kept) {
      // The entry that no answer came for is no entry kept.
      if (!End.stop_requested()) FConsole.Line("kept " + Target);
      if (Entry.Kind == ekFile) FKeptBytes += Entry.OriginalSize;
    } else {
      std::string Line = (Test ? "tested " : "extracted ") + Target;
      std::error_code Error;
      if (!Test && Entry.Kind == ekSymbolicLink && std::filesystem::is_symlink(Result.Target, Error))
        Line += " -> " + std::filesystem::read_symlink(Result.Target, Error).string();
      if (FOptions.Verbose) Line += EntryDetails(Entry, FOptions.Command);
      FConsole.Line(Line);
    }
    CheckInterrupt();
  };
  try {
    Test ? Reader->Test(Options) : Reader->Extract(Base, Options);
  } catch (const EArchiveError& E) {
    if (Interrupted()) throw;
    // Damage in the headers ends the walk after the entries before it.
    if (E.Code() != TArchiveErrorCode::Cancelled || !End.stop_requested())
      FConsole.Failure(
          CommandStyle(E.Code() == TArchiveErrorCode::Damaged ? E.Reason() : E.what()));
  }
  for (const std::string& Failure : Unwritten) FConsole.Failure(Failure);
}

// What x does where a target exists: replaced with -f, kept with -k, else as the user
// answers on the terminal, and replaced without one. No answer ends the command.
TOverwrite TJob::AskOverwrite(const std::string& Path, std::stop_source& End) {
  bool Replace = FReplace != TReplace::Never;
  if (FReplace == TReplace::Ask && FTerminal.In != nullptr && FTerminal.Out != nullptr) {
    FConsole.ClearProgress();
    const std::optional<TReplaceAnswer> Answer = AskReplace(*FTerminal.In, *FTerminal.Out, Path);
    // An interrupt ends the question as the end of the input does.
    CheckInterrupt();
    if (!Answer) {
      FConsole.Failure(Path + ": no answer (end of input), extraction stopped");
      End.request_stop();
      return TOverwrite::Keep;
    }
    if (*Answer == TReplaceAnswer::All) FReplace = TReplace::Always;
    if (*Answer == TReplaceAnswer::None) FReplace = TReplace::Never;
    Replace = *Answer == TReplaceAnswer::Yes || *Answer == TReplaceAnswer::All;
  }
  return Replace ? TOverwrite::Replace : TOverwrite::Keep;
}

void TJob::List() {
  TStringList Listing;
  std::optional<std::string> Failure;
  try {
    if (FSet != nullptr) {
      // The whole set is read, not only its scan list: a list that disagrees with the
      // archive it stands for is reported.
      DeleteFile(FSet->AssembleArchiveFile());
      Listing.Assign(FSet->FileList());
    } else {
      if (!ArchiveEntries()) return;
      FPelkan->ScanCompressedFile(FArchive, Listing);
    }
  } catch (const Exception& E) {
    if (Interrupted()) throw;
    // What was listed before the failure is shown, then the failure.
    if (FSet != nullptr) Listing.Assign(FSet->FileList());
    Failure = Describe(E);
  }
  // Names given: only the entries they select and --exclude leaves in, in the archive's order.
  const TStringList Patterns = StoredPatterns(FOptions.Operands);
  const TStringList Excludes = StoredPatterns(FOptions.Excludes);
  TStringList Shown;
  for (int32_t I = 0; I < Listing.Count(); ++I)
    if (Selected(Patterns, Listing[I]) && !Excluded(Excludes, Listing[I]))
      Shown.AddObject(Listing[I], Listing.Objects(I));
  if (!Failure || !Shown.Empty()) {
    if (FOptions.Command == TCommand::VerboseList)
      WriteVerbose(std::cout, Shown);
    else if (FOptions.Tsv)
      WriteTsv(std::cout, Shown);
    else
      WriteTable(std::cout, Shown);
  }
  if (Failure) FConsole.Failure(*Failure);
  CheckSelection(NamesIn(Listing, !Failure), Patterns, {}, FConsole);
}

void TJob::Delete() {
  TPelkan& Pelkan = *FPelkan;
  const TStringList Patterns = StoredPatterns(FOptions.Operands);
  FEntries = ArchiveEntries();
  if (!FEntries || !CheckArchiveWritable() ||
      !CheckSelection(NamesIn(*FEntries), Patterns, {}, FConsole))
    return;
  // The component's patterns are not the command's: it is given every directory that holds
  // a selected entry, as "dir\*" (and "*" for the top), and OnCheckFile keeps the entries
  // there that the command's patterns do not select.
  std::set<std::string> Directories;
  for (size_t I = 0; I < FEntries->Names.size(); ++I) {
    const std::string& Name = FEntries->Names[I];
    if (!Selected(Patterns, Name)) continue;
    // Where the component's directory part ends.
    Directories.insert(Name.substr(0, Name.find_last_of("\\/:") + 1) + "*");
    if (FOptions.DryRun)
      FConsole.Line("would delete " + TPelkan::PathFromStoredName(Name) +
                    (FOptions.Verbose ? EntryDetails(&FEntries->Facts[I], TCommand::Delete) : ""));
  }
  // In a damaged archive the rebuild would meet the damage; it is reported without one, and
  // when no entry before it was selected.
  if (!FEntries->Complete() && (FOptions.DryRun || Directories.empty()))
    FConsole.Failure(FEntries->Damage);
  if (FOptions.DryRun || Directories.empty()) return;
  TStringList Lines;
  for (const std::string& Line : Directories) Lines.Add(Line);
  Pelkan.SetArchiveName(FArchive);
  Pelkan.SetFilesToProcess(Lines);
  Pelkan.SetOnCheckFile([this, Patterns](const std::string& Name, std::string& NewName,
                                         int32_t /*DateTime*/, TPelkanProcessMode Mode) {
    CheckInterrupt();
    if (!Selected(Patterns, Name)) {
      NewName.clear();
      return;
    }
    Confirm(Name, NewName, Mode);
  });
  Pelkan.SetOnAfterProcessed([this](const std::string& Name, const std::string& /*NewName*/,
                                    int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    FConsole.Line("deleted " + TPelkan::PathFromStoredName(Name) +
                  (FOptions.Verbose ? EntryDetails(CurrentFacts(), TCommand::Delete) : ""));
    CheckInterrupt();
  });
  Perform([&] { Pelkan.Delete(); });
}

// Writes the data of every selected file entry in archive order, entries of one name each;
// directories and links have none. A failure of one entry's data is reported and the next
// is written.
void TJob::Print() {
  const TStringList Patterns = StoredPatterns(FOptions.Operands);
  std::optional<TArchiveReader> Reader = OpenArchive();
  if (!Reader) return;
  std::vector<const TArchiveEntry*> Selection;
  for (const TArchiveEntry& Entry : Reader->Entries())
    if (Entry.Kind == ekFile && Selected(Patterns, Entry.Name)) Selection.push_back(&Entry);
  // One bar for all the entries; each Read counts its own.
  int64_t Total = 0;
  for (const TArchiveEntry* Entry : Selection) Total += Entry->OriginalSize;
  FConsole.StartProgress(Total);
  int64_t Before = 0;  // the bytes of the entries written
  TReadOptions Options;
  Options.MacBinary = FOptions.MacDataFork ? mbDataForkOnly : mbDataFork;
  Options.Progress = [&](const TArchiveProgress& Progress) {
    CheckInterrupt();
    FConsole.ProgressTo(Before + Progress.Done, Total, std::string(Progress.EntryName));
  };
  for (const TArchiveEntry* Entry : Selection) {
    // Asked before the first scrambled entry, once.
    if (Entry->Encrypted) Options.Password = PasswordFor(*Reader, {Entry});
    try {
      Reader->Read(*Entry, std::cout, Options);
    } catch (const EArchiveError& E) {
      if (Interrupted()) throw;
      // Standard output that fails is reported when the command ends.
      if (E.Code() == TArchiveErrorCode::InputOutput && !std::cout) return;
      if (E.Code() == TArchiveErrorCode::InputOutput || E.Code() == TArchiveErrorCode::Cancelled)
        throw;
      FConsole.Failure(TPelkan::PathFromStoredName(Entry->Name) + ": " + CommandStyle(E.Reason()));
    }
    Before += Entry->OriginalSize;
  }
  if (Reader->Damage()) FConsole.Failure(CommandStyle(Reader->Damage()->Reason()));
  // After the data, so that what was found is written whatever else was asked for.
  CheckSelection(NamesIn(*Reader), Patterns, {}, FConsole);
}

}  // namespace

void RunCommand(const TOptions& Options, TConsole& Console, const TTerminal& Terminal) {
  TJob Job(Options, Console, Terminal);
  Job.Run();
}

}  // namespace pelkan::cli
