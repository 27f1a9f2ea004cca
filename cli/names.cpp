#include "names.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "host/filesystem.h"
#include "host/stream.h"
#include "options.h"
#include "pelkan/component.h"
#include "terminal.h"

namespace pelkan::cli {

namespace {

bool HasWildcards(const std::string& Text) { return Text.find_first_of("*?") != std::string::npos; }

struct TFileId {
  dev_t Device;
  ino_t Inode;
  bool operator==(const TFileId&) const = default;
};

std::optional<TFileId> IdOf(const std::string& Path) {
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) return std::nullopt;
  return TFileId{Status.st_dev, Status.st_ino};
}

}  // namespace

TStringList StoredPatterns(const std::vector<std::string>& Operands) {
  TStringList Result;
  for (const std::string& Operand : Operands) Result.Add(TPelkan::StoredNameFromPath(Operand));
  return Result;
}

TEntryNames EntryNames(TPelkan& Pelkan, const std::string& Archive) {
  const std::unique_ptr<TFileStream> Stream = Pelkan.OpenArchiveForReading(Archive);
  TEntryNames Result;
  int64_t Start = 0;
  try {
    Pelkan.DorvexArchive = TPelkan::CheckForDorvexArchive(*Stream);
    Start = Stream->Position();
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    TPelkanHeaderExtras Extras;
    while (Pelkan.GetFileHeader(*Stream, Header, Name, CRC, Extras)) {
      // A link goes by its name, as the component names it; its target is no name to match.
      std::string LinkTarget;
      if (Pelkan.ReadExtendedFormats())
        TPelkan::EntryKind(HeaderMethodId(Header), Extras, Name, LinkTarget);
      Result.Names.push_back(Name);
      Result.Sizes.push_back(Extras.OriginalSize);
      Stream->Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
    }
  } catch (const Exception& E) {
    Result.Damage = E.what();
  }
  // Fewer bytes than one header record: nothing tells a cut archive from another file.
  if (Result.Names.empty() && (Result.Complete() || Stream->Size() - Start < HeaderRecordSize)) {
    Stream->SetPosition(Start);
    uint8_t First = 0;
    Result.NotAnArchive = Stream->Read(&First, 1) == 1 && First != 0;
  }
  return Result;
}

bool CheckSelection(const TEntryNames& Entries, const TStringList& Patterns, bool CheckUnsafe,
                    TConsole& Console) {
  bool AnyCovered = Patterns.Empty() || !Entries.Complete();
  for (int32_t I = 0; I < Patterns.Count(); ++I) {
    TStringList One;
    One.Add(Patterns[I]);
    const bool Covered =
        std::any_of(Entries.Names.begin(), Entries.Names.end(),
                    [&](const std::string& Name) { return TPelkan::FileInList(One, Name); });
    AnyCovered = AnyCovered || Covered;
    if (!Covered && Entries.Complete()) Console.Failure(Patterns[I] + ": not in archive");
  }
  if (CheckUnsafe) {
    for (const std::string& Name : Entries.Names)
      if ((Patterns.Empty() || TPelkan::FileInList(Patterns, Name)) &&
          TPelkan::UnsafeStoredName(Name))
        Console.Failure(Name + ": unsafe stored name, entry skipped");
  }
  return AnyCovered;
}

std::map<std::string, int64_t> SelectedSizes(const TEntryNames& Entries,
                                             const TStringList& Patterns) {
  std::map<std::string, int64_t> Result;
  for (size_t I = 0; I < Entries.Names.size() && I < Entries.Sizes.size(); ++I)
    if (Patterns.Empty() || TPelkan::FileInList(Patterns, Entries.Names[I]))
      Result[Entries.Names[I]] += Entries.Sizes[I];
  return Result;
}

std::string TargetFor(const std::string& StoredName, const std::string& Base, bool Absolute) {
  std::string Path = TPelkan::PathFromStoredName(StoredName);
  // "/" counts as well as "\": some archivers wrote it.
  if (!Path.empty() && Path[0] == PathDelim) {
    if (Absolute) return Path;
    Path.erase(0, Path.find_first_not_of(PathDelim));
  }
  return Base + Path;
}

std::string AbsolutePath(const std::string& Base, const std::string& Path) {
  std::filesystem::path Result(Path);
  if (Result.is_relative()) Result = std::filesystem::path(Base) / Result;
  std::string Text = Result.lexically_normal().string();
  while (Text.size() > 1 && Text.back() == PathDelim) Text.pop_back();
  return Text;
}

bool KeepsTree(const TOptions& Options) { return Options.HeaderLevel == caLHA2; }

TStringList FilesToAdd(const TOptions& Options, const std::string& Base, bool ExcludeArchive,
                       TConsole& Console) {
  const std::optional<TFileId> ArchiveId = ExcludeArchive ? IdOf(Options.Archive) : std::nullopt;
  const auto IsArchive = [&](const std::string& Path) {
    return ArchiveId.has_value() && IdOf(Path) == ArchiveId;
  };
  const bool Tree = KeepsTree(Options);
  TStringList Result;
  for (const std::string& Operand : Options.Operands) {
    const std::string Path = AbsolutePath(Base, Operand);
    TStringList Found;
    TStringList Special;
    if (HasWildcards(Operand)) {
      TPelkan::GetMatchingFiles(Found, Options.Recurse ? Path + "/S" : Path, &Special, Tree);
      if (Found.Empty() && Special.Empty()) Console.Failure(Operand + ": no file matches");
    } else if (Tree && IsSymbolicLink(Path)) {
      Found.Add(Path);
    } else if (DirectoryExists(Path)) {
      if (!Options.Recurse) {
        Console.Failure(Operand + ": is a directory (-r adds the files below it)");
        continue;
      }
      // The directory itself first, so that an empty one is kept too; the one that stored
      // paths are relative to has no name of its own.
      if (Tree && Path != Base) Found.Add(Path);
      TStringList Below;
      TPelkan::GetMatchingFiles(Below, IncludeTrailingPathDelimiter(Path) + "*/S", &Special, Tree);
      Found.AddStrings(Below);
    } else if (!FileExists(Path)) {
      Console.Failure(Operand + ": no such file or directory");
      continue;
    } else if (!IsRegularFile(Path)) {
      Console.Failure(Operand + ": " + NotRegular);
      continue;
    } else if (IsArchive(Path)) {
      Console.Failure(Operand + ": is the archive itself");
      continue;
    } else {
      Found.Add(Path);
    }
    for (int32_t I = 0; I < Special.Count(); ++I) Console.Failure(Special[I] + ": " + NotRegular);
    // A search may come upon the archive; it is not asked for by name, so no word.
    for (int32_t I = 0; I < Found.Count(); ++I)
      if (!IsArchive(Found[I])) Result.Add(Found[I]);
  }
  return Result;
}

}  // namespace pelkan::cli
