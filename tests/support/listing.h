#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/classes.h"
#include "pelkan/component.h"

// A string list of the given lines, as FilesToProcess and the operations take it.
inline pelkan::TStringList ListOf(const std::vector<std::string>& Lines) {
  pelkan::TStringList List;
  for (const std::string& Line : Lines) List.Add(Line);
  return List;
}

// The listing values that a scan hangs on line Index of its list.
inline const pelkan::TPelkanFileInfo& InfoOf(const pelkan::TStringList& List, int32_t Index) {
  return *static_cast<const pelkan::TPelkanFileInfo*>(List.Objects(Index));
}

// Stored names and listing values of an archive, as the component lists it (with the
// extended formats read when Extended).
inline std::vector<std::pair<std::string, pelkan::TPelkanFileInfo>> ListingOf(
    const std::string& Archive, bool Extended = false) {
  pelkan::TPelkan Reader(nullptr);
  Reader.SetReadExtendedFormats(Extended);
  pelkan::TStringList List;
  Reader.ScanCompressedFile(Archive, List);
  std::vector<std::pair<std::string, pelkan::TPelkanFileInfo>> Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.emplace_back(List[I], InfoOf(List, I));
  return Result;
}
