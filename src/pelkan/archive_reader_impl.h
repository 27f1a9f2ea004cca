#pragma once

// The inside of TArchiveReader, shared by its two source files: the opened archive and what
// every operation on it needs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"

namespace pelkan {

// Turns the percentages the component reports for each entry into the bytes of
// TArchiveProgress: Done only grows, and each entry finished (whatever became of it) adds
// what is left of its size.
class TProgressMeter {
public:
  TProgressMeter(const TProgressCallback& Callback, int64_t Total)
      : FCallback(Callback), FTotal(Total) {}

  void Start(const TArchiveEntry& Entry);
  void Percent(int32_t Percent);
  void Finish(const TArchiveEntry& Entry);

private:
  void Report();

  const TProgressCallback& FCallback;
  int64_t FTotal;
  int64_t FDoneBefore = 0;
  const TArchiveEntry* FEntry = nullptr;
  int64_t FEntryDone = 0;
};

struct TArchiveReader::TImpl {
  std::string Path;         // as the application named it (Path())
  std::string ArchiveFile;  // the file the operations read; empty for an archive in memory
  int64_t ArchiveStart = 0;  // past a self-extractor's program
  std::unique_ptr<TStream> Memory;  // the archive held in memory, copied or not
  // Holds a spooled stream or an assembled segment set.
  std::optional<TPrivateDirectory> Scratch;
  std::vector<TArchiveEntry> Entries;
  std::vector<int64_t> DataPositions;  // of each entry's packed data
  // What ended the listing of an archive opened with TOpenOptions::AcceptDamage.
  std::optional<EArchiveError> Damage;
  TPelkanNameEncoding NameEncoding = neDetect;  // TOpenOptions::NameEncoding
  // Where NameEncoding is neDetect, what the listing decided; nothing until it has.
  std::optional<TPelkanNameEncoding> DetectedNameEncoding;

  // A component set up to read this archive.
  void Configure(TPelkan& Pelkan, const std::string& Password) const;
  // The archive's stream, at the position where its first entry starts. A file is shared
  // with other readers, which the component's own opening would lock out.
  template <class TUse>
  void WithStream(TUse Use) const {
    if (Memory) {
      Memory->SetPosition(ArchiveStart);
      Use(*Memory);
      return;
    }
    TFileStream File(ArchiveFile, fmOpenRead | fmShareDenyWrite);
    File.SetPosition(ArchiveStart);
    Use(File);
  }
  // Lists the entries; raises Damaged for anything that is no LHA archive.
  void List(const TOpenOptions& Options);
  size_t IndexOf(std::string_view Name) const;
  size_t IndexOf(const TArchiveEntry& Entry) const;
  // Decodes entry Index into Dest, its CRC checked.
  void Decode(size_t Index, TStream& Dest, const TReadOptions& Options) const;
  TOperationResult Walk(const std::string& Directory, const TExtractOptions& Options,
                        bool Test) const;
};

}  // namespace pelkan
