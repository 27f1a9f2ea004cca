#include <memory>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan {

namespace {

// Copies one entry whose header has just been read: the header written anew, the packed
// data byte for byte.
void CopyEntry(TPelkan& Pelkan, TStream& Dest, TStream& Source, TPelkanFileHeader& Header,
               const std::string& Name, uint16_t CRC) {
  Pelkan.PutFileHeader(Dest, Header, Name, CRC);
  if (Header.PackedSize > 0) Dest.CopyFrom(Source, Header.PackedSize);
}

// Copies everything from Source's position to its end, except a final end byte.
void CopyRest(TStream& Dest, TStream& Source) {
  const int64_t Start = Source.Position();
  int64_t Count = Source.Size() - Start;
  if (Count <= 0) return;
  uint8_t Last = 0;
  Source.SetPosition(Start + Count - 1);
  Source.ReadBuffer(&Last, 1);
  Source.SetPosition(Start);
  if (Last == 0) --Count;
  if (Count > 0) Dest.CopyFrom(Source, Count);
}

}  // namespace

void TPelkan::Delete() {
  ProcessedFiles.Clear();
  DeleteFiles(ArchiveName(), FFilesToProcess);
}

void TPelkan::AppendFilesExcept(const std::string& DestArchive, const std::string& SourceArchive,
                                bool DeleteMode, const TStringList& List) {
  const std::unique_ptr<TFileStream> Source = OpenArchiveForReading(SourceArchive);
  DorvexArchive = CheckForDorvexArchive(*Source);
  if (DorvexArchive) throw EPelkanInvalidHeader("Cannot alter Dorvex archives!");
  int64_t AppendPosition = 0;
  const std::unique_ptr<TFileStream> Dest = FileExists(DestArchive)
                                                ? OpenArchiveForAppend(DestArchive, AppendPosition)
                                                : CreateNewArchive(DestArchive);
  if (Source->Size() > HeaderRecordSize) {
    FFileInformationIndex = -1;
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    while (GetFileHeader(*Source, Header, Name, CRC)) {
      ++FFileInformationIndex;
      if (!FileInList(List, Name)) {
        CopyEntry(*this, *Dest, *Source, Header, Name, CRC);
        continue;
      }
      if (!DeleteMode) {
        Source->Seek(Header.PackedSize, TSeekOrigin::soCurrent);
        continue;
      }
      const int32_t DateTime = HeaderDateTime(Header);
      std::string Item = Name;
      if (FOnCheckFile) FOnCheckFile(Name, Item, DateTime, cmLHADelete);
      const std::string Asked = Item;
      CheckConfirm(Asked, Item, cmLHADelete);
      if (Item.empty()) {
        CopyEntry(*this, *Dest, *Source, Header, Name, CRC);
        continue;
      }
      if (Item == "*") {
        // This entry and all after it stay as they are.
        PutFileHeader(*Dest, Header, Name, CRC);
        CopyRest(*Dest, *Source);
        break;
      }
      Source->Seek(Header.PackedSize, TSeekOrigin::soCurrent);
      ProcessedFiles.Add(Item);
      if (FOnAfterProcessed) FOnAfterProcessed(Item, Item, DateTime, cmLHADelete);
    }
  }
  WriteArchiveEnd(*Dest);
}

void TPelkan::DeleteFiles(const std::string& ArchiveName, const TStringList& List) {
  if (List.Empty()) return;
  std::string Temp = TempArchiveName(ArchiveName);
  // An archive named "*.$$$" must not be deleted as a leftover of itself.
  if (Temp == ArchiveName) Temp += ".$$$";
  // A leftover that cannot be deleted would be appended to and end up in the archive.
  if (FileExists(Temp) && !DeleteFile(Temp)) throw EFCreateError("Cannot create file " + Temp);
  try {
    AppendFilesExcept(Temp, ArchiveName, true, List);
  } catch (...) {
    DeleteFile(Temp);
    throw;
  }
  ReplaceFile(ArchiveName, Temp);
}

}  // namespace pelkan
