#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/classes.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"

namespace pelkan::cli {

class TConsole;
struct TOptions;

// NAME operands in stored form: "/" and "\" both separate directories.
TStringList StoredPatterns(const std::vector<std::string>& Operands);

// Whether the NAME Pattern selects the entry StoredName. "/" and "\" both separate
// directories, case does not count, and * and ? stay within one component. A pattern without
// a directory part matches the file-name part in every directory, one with a directory part
// (a "/" or "\" anywhere, as in "./a.txt") the path from its beginning. A pattern that
// matches a directory selects what is below it.
bool PatternSelects(const std::string& Pattern, const std::string& StoredName);

// Whether some pattern of Patterns selects StoredName; an empty Patterns selects every entry.
bool Selected(const TStringList& Patterns, const std::string& StoredName);
// Whether the --exclude patterns Excludes (StoredPatterns of them) leave StoredName out; an
// empty Excludes leaves nothing out.
bool Excluded(const TStringList& Excludes, const std::string& StoredName);

// What the headers say of an entry besides its name.
struct TEntryFacts {
  TPelkanEntryKind Kind = ekFile;
  std::string Method;  // "lh5", "lhd", as stored between the dashes
  int64_t OriginalSize = 0;
  int64_t PackedSize = 0;
  uint16_t CRC = 0;
  std::string LinkTarget;  // of a symbolic link, as stored
  bool Encrypted = false;
};

// The facts of an entry of a listing (a segment set's), or of an archive reader's.
TEntryFacts FactsOf(const TPelkanFileInfo& Info);
TEntryFacts FactsOf(const TArchiveEntry& Entry);

// The stored names of an archive's entries, read from their headers alone.
struct TEntryNames {
  std::vector<std::string> Names;
  std::vector<TEntryFacts> Facts;  // one for each name
  // The failure of a damaged header that ended the list early, if any.
  std::string Damage;
  // The file is empty, or is no archive as TPelkan::ArchiveContent tells; no entry is listed.
  bool NotAnArchive = false;

  bool Complete() const { return Damage.empty(); }
};
TEntryNames EntryNames(TPelkan& Pelkan, const std::string& Archive);

// What CheckSelection reads of a listing: each entry's stored name and kind, and whether
// the listing reached the archive's end.
struct TListedNames {
  size_t Count = 0;
  std::function<const std::string&(size_t)> Name;
  std::function<TPelkanEntryKind(size_t)> Kind;
  bool Complete = true;
};
TListedNames NamesIn(const TEntryNames& Entries);
// A reader's entries, read in place: an archive may hold millions.
TListedNames NamesIn(const TArchiveReader& Reader);
// The rows of a listing (names carrying their TPelkanFileInfo), complete or not.
TListedNames NamesIn(const TStringList& Listing, bool Complete);

// Reports every pattern that covers no entry (when the list is complete: in a damaged
// archive the operation that follows meets the damage and reports it) and every selected
// entry of a kind that Extracted takes (when given) whose name the component refuses
// (TPelkan::UnsafeStoredName): it skips those without a word. An empty Patterns selects
// every entry. Returns true when some pattern covers an entry, or when Patterns is empty.
bool CheckSelection(const TListedNames& Entries, const TStringList& Patterns,
                    const std::function<bool(TPelkanEntryKind)>& Extracted, TConsole& Console);

// The original sizes of the entries that Patterns select (every entry when Patterns is
// empty), by stored name.
std::map<std::string, int64_t> SelectedSizes(const TEntryNames& Entries,
                                             const TStringList& Patterns);

// Base with relative Path appended, made lexically normal, without a trailing "/".
std::string AbsolutePath(const std::string& Base, const std::string& Path);

// Why a FIFO, socket or device is not added: opening or reading one may never end.
inline constexpr const char* NotRegular = "not a regular file, skipped";

// Whether `a` stores directories and symbolic links as entries of their own, with their
// Unix metadata: at level 2, where the command adds with UnixMetadata.
bool KeepsTree(const TOptions& Options);

// A file that `a` adds: where it is, the source as the user named it (the operand, or a path
// below what it names) and the path it is stored under, with "/" between directories.
struct TFileToAdd {
  std::string Path;  // absolute
  std::string Source;
  std::string StoredName;
};

// The files that the PATH operands of `a` name, relative ones taken from Base: files as
// they are, directories (with -r) and patterns through the component's directory search,
// every path absolute. Where the tree is kept, directories (each before its contents) and
// links (never followed) are among them. Each is stored under its operand's path as given,
// made lexically normal ("a/../b" is "b"), or under its path below that; a leading "/" or
// ".." parts that leave Base are dropped with a warning, as tar drops them. Operands that
// name nothing, FIFOs, sockets and devices, and the archive itself (unless ExcludeArchive is
// false), are reported and left out.
std::vector<TFileToAdd> FilesToAdd(const TOptions& Options, const std::string& Base,
                                   bool ExcludeArchive, TConsole& Console);

// The name the component stores for StoredName, as Pelkan writes it (in capitals at level 0).
std::string StoredAs(const TPelkan& Pelkan, const std::string& StoredName);

// Reports every file that Pelkan would store under the name of a file before it, naming both
// sources; true when there is none. Names that differ in case only are distinct, except
// where the header level stores them in capitals.
bool DistinctStoredNames(const std::vector<TFileToAdd>& Files, const TPelkan& Pelkan,
                         TConsole& Console);

}  // namespace pelkan::cli
