#include "names.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

#include "host/filesystem.h"
#include "host/stream.h"
#include "host/text.h"
#include "options.h"
#include "pelkan/component.h"
#include "pelkan/header.h"
#include "reasons.h"
#include "terminal.h"

namespace pelkan::cli {

namespace {

bool HasWildcards(const std::string& Text) { return Text.find_first_of("*?") != std::string::npos; }

// The components of a name or pattern: empty ones and "." left out.
std::vector<std::string> Components(const std::string& Text) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start <= Text.size()) {
    const size_t End = std::min(Text.find_first_of("\\/", Start), Text.size());
    std::string Part = Text.substr(Start, End - Start);
    if (!Part.empty() && Part != ".") Result.push_back(LowerCase(std::move(Part)));
    Start = End + 1;
  }
  return Result;
}

// * (any run of characters) and ? (any one) over one component, both already lower case.
bool Matches(const std::string& Pattern, const std::string& Name) {
  size_t P = 0;
  size_t N = 0;
  std::optional<std::pair<size_t, size_t>> Star;  // after the last *: pattern and name
  while (N < Name.size()) {
    if (P < Pattern.size() && Pattern[P] == '*') {
      Star = {++P, N};
    } else if (P < Pattern.size() && (Pattern[P] == '?' || Pattern[P] == Name[N])) {
      ++P;
      ++N;
    } else if (Star) {
      // The last * takes one character more.
      P = Star->first;
      N = ++Star->second;
    } else {
      return false;
    }
  }
  while (P < Pattern.size() && Pattern[P] == '*') ++P;
  return P == Pattern.size();
}

std::string MethodName(const std::string& MethodId) {
  std::string Result = MethodId;
  Result.erase(std::remove(Result.begin(), Result.end(), '-'), Result.end());
  return Result;
}

}  // namespace

bool PatternSelects(const std::string& Pattern, const std::string& StoredName) {
  const std::vector<std::string> Wanted = Components(Pattern);
  const std::vector<std::string> Name = Components(StoredName);
  // "." (or "/") is the top directory, and all that is below it.
  if (Wanted.empty()) return true;
  // Any delimiter ties the pattern to the top: "./a.txt" is a.txt there and nowhere else.
  if (Pattern.find_first_of("\\/") == std::string::npos)
    return std::any_of(Name.begin(), Name.end(),
                       [&](const std::string& Part) { return Matches(Wanted.front(), Part); });
  if (Wanted.size() > Name.size()) return false;
  for (size_t I = 0; I < Wanted.size(); ++I)
    if (!Matches(Wanted[I], Name[I])) return false;
  return true;
}

bool Selected(const TStringList& Patterns, const std::string& StoredName) {
  if (Patterns.Empty()) return true;
  for (int32_t I = 0; I < Patterns.Count(); ++I)
    if (PatternSelects(Patterns[I], StoredName)) return true;
  return false;
}

bool Excluded(const TStringList& Excludes, const std::string& StoredName) {
  return !Excludes.Empty() && Selected(Excludes, StoredName);
}

TStringList StoredPatterns(const std::vector<std::string>& Operands) {
  TStringList Result;
  for (const std::string& Operand : Operands) Result.Add(TPelkan::StoredNameFromPath(Operand));
  return Result;
}

TEntryFacts FactsOf(const TPelkanFileInfo& Info) {
  return {Info.Kind, MethodName(Info.MethodId), Info.OriginalSize64, Info.PackedSize64, Info.CRC,
          Info.LinkTarget, Info.Encrypted};
}

TEntryFacts FactsOf(const TArchiveEntry& Entry) {
  return {Entry.Kind,       MethodName(Entry.Method), Entry.OriginalSize, Entry.PackedSize,
          Entry.CRC,        Entry.LinkTarget,         Entry.Encrypted};
}

TEntryNames EntryNames(TPelkan& Pelkan, const std::string& Archive) {
  const std::unique_ptr<TFileStream> Stream = Pelkan.OpenArchiveForReading(Archive);
  TEntryNames Result;
  try {
    const TArchiveContent Content = TPelkan::ArchiveContent(*Stream);
    // The component would take an empty file for an empty archive.
    Result.NotAnArchive = Content == acNothing || Content == acNotAnArchive;
    if (Result.NotAnArchive) return Result;
    Pelkan.BeginEntryWalk(*Stream);
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    TPelkanHeaderExtras Extras;
    while (Pelkan.GetFileHeader(*Stream, Header, Name, CRC, Extras)) {
      // A link goes by its name, as the component names it; its target is no name to match.
      TEntryFacts Facts{ekFile, MethodName(HeaderMethodId(Header)), Extras.OriginalSize,
                        Extras.PackedSize, CRC, ""};
      if (Pelkan.ReadExtendedFormats())
        Facts.Kind = TPelkan::EntryKind(HeaderMethodId(Header), Extras, Name, Facts.LinkTarget);
      Facts.Encrypted = HeaderEncrypted(Header);
      Result.Names.push_back(Name);
      Result.Facts.push_back(std::move(Facts));
      Stream->Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
    }
  } catch (const Exception& E) {
    Result.Damage = CommandStyle(E.what());
  }
  return Result;
}

TListedNames NamesIn(const TEntryNames& Entries) {
  return {std::min(Entries.Names.size(), Entries.Facts.size()),
          [&Entries](size_t I) -> const std::string& { return Entries.Names[I]; },
          [&Entries](size_t I) { return Entries.Facts[I].Kind; }, Entries.Complete()};
}

TListedNames NamesIn(const TArchiveReader& Reader) {
  const std::vector<TArchiveEntry>& Entries = Reader.Entries();
  return {Entries.size(),
          [&Entries](size_t I) -> const std::string& { return Entries[I].Name; },
          [&Entries](size_t I) { return Entries[I].Kind; }, !Reader.Damage()};
}

TListedNames NamesIn(const TStringList& Listing, bool Complete) {
  return {static_cast<size_t>(Listing.Count()),
          [&Listing](size_t I) -> const std::string& {
            return Listing[static_cast<int32_t>(I)];
          },
          [&Listing](size_t I) {
            return static_cast<const TPelkanFileInfo*>(Listing.Objects(static_cast<int32_t>(I)))
                ->Kind;
          },
          Complete};
}

bool CheckSelection(const TListedNames& Entries, const TStringList& Patterns,
                    const std::function<bool(TPelkanEntryKind)>& Extracted, TConsole& Console) {
  bool AnyCovered = Patterns.Empty() || !Entries.Complete;
  for (int32_t I = 0; I < Patterns.Count(); ++I) {
    bool Covered = false;
    for (size_t J = 0; J < Entries.Count && !Covered; ++J)
      Covered = PatternSelects(Patterns[I], Entries.Name(J));
    AnyCovered = AnyCovered || Covered;
    // Shown with "/", as the user most likely typed it.
    if (!Covered && Entries.Complete)
      Console.Failure(TPelkan::PathFromStoredName(Patterns[I]) + ": not in archive");
  }
  if (Extracted) {
    for (size_t I = 0; I < Entries.Count; ++I) {
      const std::string& Name = Entries.Name(I);
      const TPelkanEntryKind Kind = Entries.Kind(I);
      if (Selected(Patterns, Name) && Extracted(Kind) && TPelkan::UnsafeStoredName(Name, Kind))
        Console.Failure(TPelkan::PathFromStoredName(Name) + ": unsafe stored name, entry skipped");
    }
  }
  return AnyCovered;
}

std::map<std::string, int64_t> SelectedSizes(const TEntryNames& Entries,
                                             const TStringList& Patterns) {
  std::map<std::string, int64_t> Result;
  for (size_t I = 0; I < Entries.Names.size() && I < Entries.Facts.size(); ++I)
    if (Selected(Patterns, Entries.Names[I]))
      Result[Entries.Names[I]] += Entries.Facts[I].OriginalSize;
  return Result;
}

std::string AbsolutePath(const std::string& Base, const std::string& Path) {
  std::filesystem::path Result(Path);
  if (Result.is_relative()) Result = std::filesystem::path(Base) / Result;
  std::string Text = Result.lexically_normal().string();
  while (Text.size() > 1 && Text.back() == PathDelim) Text.pop_back();
  return Text;
}

bool KeepsTree(const TOptions& Options) { return Options.HeaderLevel == caLHA2; }

namespace {

// Where the stored names of an operand's files begin: stored names are the paths below
// Directory. Dropped is what of the operand, made lexically normal, is not stored: a
// leading "/", or the ".." parts that leave Base.
struct TStoredFrom {
  std::string Directory;
  std::string Dropped;
};

TStoredFrom StoredFrom(const std::string& Base, const std::string& Operand) {
  const std::filesystem::path Normal = std::filesystem::path(Operand).lexically_normal();
  if (Normal.is_absolute()) return {std::string(1, PathDelim), std::string(1, PathDelim)};
  std::string Dropped;
  for (const std::filesystem::path& Part : Normal) {
    if (Part != "..") break;
    Dropped += "../";
  }
  return {AbsolutePath(Base, Dropped), Dropped};
}

// Path below Directory, which holds it; empty for Directory itself.
std::string PathBelow(const std::string& Directory, const std::string& Path) {
  const std::string Prefix = IncludeTrailingPathDelimiter(Directory);
  return Path.size() > Prefix.size() ? Path.substr(Prefix.size()) : std::string();
}

}  // namespace

std::vector<TFileToAdd> FilesToAdd(const TOptions& Options, const std::string& Base,
                                   bool ExcludeArchive, TConsole& Console) {
  const auto IsArchive = [&](const std::string& Path) {
    return ExcludeArchive && SameFile(Path, Options.Archive);
  };
  const bool Tree = KeepsTree(Options);
  // --exclude judges a file by the name it would be stored under.
  const TStringList Excludes = StoredPatterns(Options.Excludes);
  std::vector<TFileToAdd> Result;
  for (const std::string& Operand : Options.Operands) {
    const std::string Path = AbsolutePath(Base, Operand);
    const TStoredFrom From = StoredFrom(Base, Operand);
    // A source is named as the user wrote its operand: a pattern by its directory part.
    const std::string Written = HasWildcards(Operand) ? ExtractFilePath(Operand) : Operand;
    const std::string Named = AbsolutePath(Base, Written);
    const auto SourceOf = [&](const std::string& Found) {
      if (Found == Named) return Operand;
      return (Written.empty() || Written.back() == PathDelim ? Written : Written + PathDelim) +
             PathBelow(Named, Found);
    };
    const auto IsExcluded = [&](const std::string& Found) {
      return Excluded(Excludes, TPelkan::StoredNameFromPath(PathBelow(From.Directory, Found)));
    };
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
      // The directory itself first, so that an empty one is kept too.
      if (Tree) Found.Add(Path);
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
    for (int32_t I = 0; I < Special.Count(); ++I)
      if (!IsExcluded(Special[I])) Console.Failure(Special[I] + ": " + NotRegular);
    const size_t Before = Result.size();
    // A search may come upon the archive; it is not asked for by name, so no word. The
    // directory that stored names begin below has no name of its own.
    for (int32_t I = 0; I < Found.Count(); ++I) {
      std::string Stored = PathBelow(From.Directory, Found[I]);
      if (!Stored.empty() && !IsArchive(Found[I]) && !IsExcluded(Found[I]))
        Result.push_back({Found[I], SourceOf(Found[I]), std::move(Stored)});
    }
    if (!From.Dropped.empty() && Result.size() > Before)
      Console.Warning("removing leading \"" + From.Dropped + "\" from " + Operand);
  }
  return Result;
}

std::string StoredAs(const TPelkan& Pelkan, const std::string& StoredName) {
  return TPelkan::PathFromStoredName(
      Pelkan.FixStoredFilename(TPelkan::StoredNameFromPath(StoredName)));
}

bool DistinctStoredNames(const std::vector<TFileToAdd>& Files, const TPelkan& Pelkan,
                         TConsole& Console) {
  std::unordered_map<std::string, const TFileToAdd*> First;
  bool Distinct = true;
  for (const TFileToAdd& File : Files) {
    const std::string Name = StoredAs(Pelkan, File.StoredName);
    const auto [It, Added] = First.emplace(Name, &File);
    if (Added) continue;
    Console.Failure(It->second->Source + " and " + File.Source + " would both be stored as " +
                    Name);
    Distinct = false;
  }
  return Distinct;
}

}  // namespace pelkan::cli
