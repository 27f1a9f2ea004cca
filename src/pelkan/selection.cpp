#include <algorithm>
#include <string_view>
#include <vector>

#include "host/dialogs.h"
#include "host/filesystem.h"
#include "host/text.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

// Directory part: up to and including the last delimiter ("\", "/" or ":").
size_t DirectoryLength(const std::string& Name) {
  const size_t Last = Name.find_last_of("\\/:");
  return Last == std::string::npos ? 0 : Last + 1;
}

// One part (base or extension) of a name against the same part of a pattern.
bool MatchPart(const std::string& Pattern, const std::string& Name) {
  if (Pattern == "*" || Pattern == ".*") return true;
  if (Pattern.empty() && Name.empty()) return true;
  // A "*" after the first character ends the significant part; a leading one is literal.
  const size_t Star = Pattern.find('*', 1);
  const bool Prefix = Star != std::string::npos;
  const size_t Length = Prefix ? Star : Pattern.size();
  if (Length == 0 || Name.size() < Length) return false;
  for (size_t I = 0; I < Length; ++I)
    if (Pattern[I] != '?' && Pattern[I] != Name[I]) return false;
  return Prefix || Name.size() == Length;
}

// Lower case with one delimiter, so that stored names and host paths compare alike.
std::string Normalized(const std::string& Name) {
  std::string Result = LowerCase(Name);
  std::replace(Result.begin(), Result.end(), '/', '\\');
  return Result;
}

// Splits at the last "." of the file-name part: {base, extension}.
std::pair<std::string, std::string> SplitExtension(const std::string& Name) {
  const size_t Dot = Name.rfind('.');
  if (Dot == std::string::npos || Dot < DirectoryLength(Name)) return {Name, ""};
  return {Name.substr(0, Dot), Name.substr(Dot)};
}

bool EndsWithRecursionSwitch(const std::string& Mask) {
  return Mask.size() > 2 && Mask[Mask.size() - 2] == '/' &&
         (Mask.back() == 'S' || Mask.back() == 's');
}

// A stored name read part by part: "\" and "/" both delimit, as some archivers wrote "/".
struct TNameParts {
  bool Drive = false;   // begins with a letter and ":", as "C:\x" and "c:x" do
  bool Rooted = false;  // a delimiter begins it, or follows its drive
  bool Loose = false;   // an empty or "." part past the root
  bool Nul = false;
  std::vector<std::string_view> Parts;  // the other parts in order, ".." ones among them
};

TNameParts ReadName(std::string_view Name) {
  TNameParts Result;
  Result.Nul = Name.find('\0') != std::string_view::npos;
  size_t Start = 0;
  if (Name.size() >= 2 && Name[1] == ':' &&
      ((Name[0] >= 'A' && Name[0] <= 'Z') || (Name[0] >= 'a' && Name[0] <= 'z'))) {
    Result.Drive = true;
    Start = 2;
  }
  Result.Rooted = Start < Name.size() && (Name[Start] == '\\' || Name[Start] == '/');
  for (Start = Name.find_first_not_of("\\/", Start); Start <= Name.size();) {
    const size_t End = std::min(Name.find_first_of("\\/", Start), Name.size());
    const std::string_view Part = Name.substr(Start, End - Start);
    if (Part.empty() || Part == ".")
      Result.Loose = true;
    else
      Result.Parts.push_back(Part);
    Start = End + 1;
  }
  return Result;
}

// The stored name a path gives: without its drive and root, its empty and "." parts; a ".."
// part takes back the part before it, and at the top is dropped, as tar drops a leading "../".
std::string RelativeName(const std::string& Path) {
  std::vector<std::string_view> Kept;
  for (const std::string_view Part : ReadName(Path).Parts) {
    if (Part != "..")
      Kept.push_back(Part);
    else if (!Kept.empty())
      Kept.pop_back();
  }
  std::string Name;
  for (const std::string_view Part : Kept) {
    if (!Name.empty()) Name += '\\';
    Name += Part;
  }
  return Name;
}

}  // namespace

bool TPelkan::MatchFileName(const std::string& FileName, const std::string& Pattern) {
  auto [PatternBase, PatternExt] = SplitExtension(Normalized(Pattern));
  // assign() rather than = "*": g++ 12 misreports the latter under -O3 (-Wrestrict).
  if (PatternExt.empty()) PatternExt.assign(1, '*');
  auto [NameBase, NameExt] = SplitExtension(Normalized(FileName));
  if (NameExt.empty()) NameExt.assign(1, '.');
  return MatchPart(PatternBase, NameBase) && MatchPart(PatternExt, NameExt);
}

bool TPelkan::FileInList(const TStringList& List, const std::string& FileName) {
  const std::string Directory = Normalized(FileName.substr(0, DirectoryLength(FileName)));
  for (int32_t I = 0; I < List.Count(); ++I) {
    const std::string& Line = List[I];
    if (Normalized(Line.substr(0, DirectoryLength(Line))) == Directory &&
        MatchFileName(FileName, Line))
      return true;
  }
  return false;
}

bool TPelkan::NameInList(const TStringList& List, const std::string& Name) {
  const std::string Wanted = NameKey(Name);
  for (int32_t I = 0; I < List.Count(); ++I)
    if (NameKey(List[I]) == Wanted) return true;
  return false;
}

std::string TPelkan::NameKey(const std::string& Name) { return Normalized(Name); }

bool TPelkan::SearchTakesIn(const TStringList& List, const std::string& Path) {
  const size_t PathLength = DirectoryLength(Path);
  const std::string Directory = Normalized(Path.substr(0, PathLength));
  const std::string Name = Path.substr(PathLength);
  for (int32_t I = 0; I < List.Count(); ++I) {
    std::string Line = List[I];
    const bool Recursive = EndsWithRecursionSwitch(Line);
    if (Recursive) Line.resize(Line.size() - 2);
    if (Line.find_first_of("*?") == std::string::npos) {
      if (Normalized(Line) == Normalized(Path)) return true;
      continue;
    }
    const size_t Length = DirectoryLength(Line);
    const std::string LineDirectory = Normalized(Line.substr(0, Length));
    const bool Reached =
        Recursive ? Directory.starts_with(LineDirectory) : Directory == LineDirectory;
    if (Reached && MatchFileName(Name, Line.substr(Length))) return true;
  }
  return false;
}

void TPelkan::GetAllFilesInDir(TStringList* List, const std::string& Directory,
                               const std::string& Mask, bool IncludeAll, TStringList* Skipped,
                               bool Tree) {
  if (List == nullptr) return;
  List->Clear();
  const std::string Dir = IncludeTrailingPathDelimiter(Directory);
  const bool Recursive = EndsWithRecursionSwitch(Mask);
  const std::string Pattern = Recursive ? Mask.substr(0, Mask.size() - 2) : Mask;
  // Hidden here only means a name that begins with ".": such files belong in a backup.
  constexpr int32_t Excluded = faDirectory | faSysFile | faVolumeID;
  TFindFiles Find(Dir);
  TSearchRec Rec;
  while (Find.Next(Rec)) {
    if (Rec.Name.empty() || Rec.Name == "." || Rec.Name == "..") continue;
    const bool Directory = (Rec.Attr & faDirectory) != 0 && !Rec.SymLink;
    if (Tree && (Rec.SymLink || Directory)) {
      if (MatchFileName(Rec.Name, Pattern)) List->Add(Dir + Rec.Name);
      if (Recursive && Directory) {
        TStringList Below;
        GetAllFilesInDir(&Below, Dir + Rec.Name, Mask, IncludeAll, Skipped, Tree);
        List->AddStrings(Below);
      }
      continue;
    }
    // Linked directories are not entered: a link back up the tree would never end.
    if (Recursive && Directory) {
      TStringList Below;
      GetAllFilesInDir(&Below, Dir + Rec.Name, Mask, IncludeAll, Skipped);
      List->AddStrings(Below);
    }
    if (!MatchFileName(Rec.Name, Pattern)) continue;
    if (Rec.Special) {
      if (Skipped != nullptr) Skipped->Add(Dir + Rec.Name);
    } else if (IncludeAll || (Rec.Attr & Excluded) == 0) {
      List->Add(Dir + Rec.Name);
    }
  }
}

void TPelkan::GetMatchingFiles(TStringList& List, const std::string& FileSpec,
                               TStringList* Skipped, bool Tree) {
  if (FileSpec.empty()) return;
  // The switch comes off the whole specification first: its "/" is also the delimiter.
  std::string Specification = FileSpec;
  std::string Switch;
  if (EndsWithRecursionSwitch(Specification)) {
    Switch = Specification.substr(Specification.size() - 2);
    Specification.resize(Specification.size() - 2);
  }
  GetAllFilesInDir(&List, ExtractFilePath(Specification),
                   ExtractFileName(Specification) + Switch, false, Skipped, Tree);
}

std::string TPelkan::FixStoredFilename(const std::string& Name) const {
  std::string Result = Name.size() > 2 && Name[1] == ':' ? Name.substr(2) : Name;
  if (ForceUpperCase() || ArchiveType() == caLHARC) Result = UpperCase(Result);
  return Result;
}

std::string TPelkan::StoredFileName(const std::string& Path) const {
  std::string Name = Path;
  if (StorePath()) {
    if (!TargetPath().empty() && StartsText(TargetPath(), Name)) Name.erase(0, TargetPath().size());
  } else {
    Name = ExtractFileName(Name);
  }
  // A path outside TargetPath loses its root, as tar's names do: every name stored lies
  // below the directory it is extracted to.
  return RelativeName(FixStoredFilename(StoredNameFromPath(Name)));
}

void TPelkan::CheckConfirm(const std::string& OriginalName, std::string& NewName,
                           TPelkanProcessMode Mode) {
  if (!Confirm() || NewName.empty() || NewName == "*" || FConfirmMessages.Count() == 0) return;
  int32_t Line = cfCaption;
  switch (Mode) {
    case cmLHACompress: Line = cfCompress; break;
    case cmLHAExpand: Line = VerifyMode() ? cfVerify : cfExpand; break;
    case cmLHADelete: Line = cfDelete; break;
  }
  if (Line >= FConfirmMessages.Count()) return;
  const std::string Text = Format(FConfirmMessages[Line], {OriginalName, NewName});
  if (Text.empty()) return;
  switch (Dialogs().MessageBox(FConfirmMessages[cfCaption], Text)) {
    case TModalResult::mrYes: break;
    case TModalResult::mrNo: NewName.clear(); break;
    default: NewName.assign(1, '*'); break;
  }
}

void TPelkan::FreeFileList(TStringList* List) {
  if (List != nullptr) List->Clear();
}

std::string TPelkan::StoredNameFromPath(const std::string& Path) {
  std::string Name = Path;
  std::replace(Name.begin(), Name.end(), PathDelim, '\\');
  return Name;
}

std::string TPelkan::PathFromStoredName(const std::string& StoredName) {
  std::string Path = StoredName;
  std::replace(Path.begin(), Path.end(), '\\', PathDelim);
  return Path;
}

bool TPelkan::StorableName(const std::string& StoredName) {
  const TNameParts Name = ReadName(StoredName);
  return !Name.Nul && !Name.Drive && !Name.Rooted && !Name.Loose && !Name.Parts.empty() &&
         std::find(Name.Parts.begin(), Name.Parts.end(), "..") == Name.Parts.end();
}

bool TPelkan::UnsafeStoredName(const std::string& StoredName, TPelkanEntryKind Kind) {
  const TNameParts Name = ReadName(StoredName);
  return Name.Nul || std::find(Name.Parts.begin(), Name.Parts.end(), "..") != Name.Parts.end() ||
         (Kind == ekFile && Name.Parts.empty());
}

bool TPelkan::NamesTargetItself(const std::string& StoredName) {
  return ReadName(StoredName).Parts.empty();
}

std::string TPelkan::TargetOfStoredName(const std::string& TargetDir,
                                        const std::string& StoredName,
                                        TPelkanNamePlacement Placement) {
  const TNameParts Name = ReadName(StoredName);
  if (Placement == npFlat)
    return Name.Parts.empty() ? TargetDir : TargetDir + std::string(Name.Parts.back());
  std::string Path = Placement == npAbsolute && Name.Rooted ? std::string(1, PathDelim) : TargetDir;
  for (size_t I = 0; I < Name.Parts.size(); ++I) {
    if (I > 0) Path += PathDelim;
    Path += Name.Parts[I];
  }
  return Path;
}

}  // namespace pelkan
