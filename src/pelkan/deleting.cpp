#include <algorithm>
#include <functional>
#include <memory>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

// A copy has no coder run to notice a cancel: it looks for itself.
void CheckAbort(const TPelkan& Pelkan) {
  if (Pelkan.AbortRequested != 0) throw EPelkanOperationAborted("Operation cancelled");
}

// Writes again the header of an entry that has just been read from Source, which began at
// HeaderStart. Levels 0 and 1 are written anew from the record, with their sizes as the
// header held them, the name's bytes as stored and the comment; wider headers are copied as
// they stand, every extended header kept.
void CopyHeader(TPelkan& Pelkan, TStream& Dest, TStream& Source, int64_t HeaderStart,
                TPelkanFileHeader& Header, const TPelkanHeaderExtras& Extras,
                const std::string& Name, uint16_t CRC) {
  if ((Header.Level & 0x7F) < 2) {
    Header.PackedSize = static_cast<int32_t>(static_cast<uint32_t>(Extras.PackedSize));
    Header.OriginalSize = static_cast<int32_t>(static_cast<uint32_t>(Extras.OriginalSize));
    Pelkan.PutFileHeader(Dest, Header, Extras.StoredName.empty() ? Name : Extras.StoredName, CRC,
                         Extras);
    return;
  }
  const int64_t DataStart = Source.Position();
  Source.SetPosition(HeaderStart);
  Dest.CopyFrom(Source, DataStart - HeaderStart);
}

// Copies one entry whose header has just been read: the header written again, the packed
// data byte for byte, in pieces, so that a cancel need not wait for a large entry.
void CopyEntry(TPelkan& Pelkan, TStream& Dest, TStream& Source, int64_t HeaderStart,
               TPelkanFileHeader& Header, const TPelkanHeaderExtras& Extras,
               const std::string& Name, uint16_t CRC) {
  constexpr int64_t Piece = int64_t{1} << 20;
  CopyHeader(Pelkan, Dest, Source, HeaderStart, Header, Extras, Name, CRC);
  for (int64_t Left = Extras.PackedSize; Left > 0; Left -= Piece) {
    CheckAbort(Pelkan);
    Dest.CopyFrom(Source, std::min(Left, Piece));
  }
}

// Copies everything from Source's position up to End, where its entries end.
void CopyRest(TStream& Dest, TStream& Source, int64_t End) {
  const int64_t Count = End - Source.Position();
  if (Count > 0) Dest.CopyFrom(Source, Count);
}

}  // namespace

void TPelkan::Delete() {
  FProcessedFiles.Clear();
  DeleteFiles(ArchiveName(), FFilesToProcess);
}

void TPelkan::AppendFilesExcept(const std::string& DestArchive, const std::string& SourceArchive,
                                bool DeleteMode, const TStringList& List) {
  AppendEntriesExcept(DestArchive, SourceArchive, DeleteMode,
                      [&List](const std::string& Name) { return FileInList(List, Name); });
}

void TPelkan::AppendEntriesNotReplaced(const std::string& DestArchive,
                                       const std::string& SourceArchive,
                                       const TStringList& Added) {
  // An added file replaces the entries of its own name only: "README" is no pattern that
  // would take README.TXT away.
  AppendEntriesExcept(DestArchive, SourceArchive, false,
                      [&Added](const std::string& Name) { return NameInList(Added, Name); });
}

void TPelkan::AppendEntriesExcept(const std::string& DestArchive,
                                  const std::string& SourceArchive, bool DeleteMode,
                                  const std::function<bool(const std::string&)>& Covered) {
  const std::unique_ptr<TFileStream> Source = OpenArchiveForReading(SourceArchive);
  const int64_t Start = Source->Position();
  // Refuses what it would not copy whole, before the destination is touched.
  const int64_t End = EntriesEnd(*Source, SourceArchive);
  const TPelkanNameEncoding SourceNames = FDetectedNameEncoding;
  Source->SetPosition(Start);
  int64_t AppendPosition = 0;
  const std::unique_ptr<TFileStream> Dest = FileExists(DestArchive)
                                                ? OpenArchiveForAppend(DestArchive, AppendPosition)
                                                : CreateNewArchive(DestArchive);
  // Opening the destination weighed its names; the source's are the ones read here.
  FDetectedNameEncoding = SourceNames;
  if (Start < End) {
    FFileInformationIndex = -1;
    TPelkanFileHeader Header;
    TPelkanHeaderExtras Extras;
    std::string Name;
    uint16_t CRC = 0;
    for (int64_t HeaderStart = Source->Position();
         GetFileHeader(*Source, Header, Name, CRC, Extras); HeaderStart = Source->Position()) {
      CheckAbort(*this);
      ++FFileInformationIndex;
      // A symbolic link goes by its name, without its target, as it is added and extracted.
      std::string EntryName = Name;
      std::string LinkTarget;
      if (ReadExtendedFormats()) EntryKind(HeaderMethodId(Header), Extras, EntryName, LinkTarget);
      if (!Covered(EntryName)) {
        CopyEntry(*this, *Dest, *Source, HeaderStart, Header, Extras, Name, CRC);
        continue;
      }
      if (!DeleteMode) {
        Source->Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
        continue;
      }
      const int32_t DateTime = HeaderDateTime(Header);
      std::string Item = EntryName;
      if (FOnCheckFile) FOnCheckFile(EntryName, Item, DateTime, cmLHADelete);
      const std::string Asked = Item;
      CheckConfirm(Asked, Item, cmLHADelete);
      if (Item.empty()) {
        CopyEntry(*this, *Dest, *Source, HeaderStart, Header, Extras, Name, CRC);
        continue;
      }
      if (Item == "*") {
        // This entry and all after it stay as they are.
        CopyHeader(*this, *Dest, *Source, HeaderStart, Header, Extras, Name, CRC);
        CopyRest(*Dest, *Source, End);
        break;
      }
      Source->Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
      FProcessedFiles.Add(Item);
      if (FOnAfterProcessed) FOnAfterProcessed(Item, Item, DateTime, cmLHADelete);
    }
  }
  // A cancel that came during the copy keeps the rebuilt archive from replacing the old one.
  CheckAbort(*this);
  WriteArchiveEnd(*Dest);
}

void TPelkan::DeleteFiles(const std::string& ArchiveName, const TStringList& List) {
  if (List.Empty()) return;
  AbortRequested = 0;
  // Always beside the archive: TempArchivePath is for adding. Removed on any failure.
  TTemporaryFile Temp(CreateTempArchive(ExtractFilePath(ArchiveName), ArchiveName));
  AppendFilesExcept(Temp.Path(), ArchiveName, true, List);
  ReplaceArchive(ArchiveName, Temp.Path());
  Temp.Release();
}

}  // namespace pelkan
