#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan {

void TPelkan::ScanCompressedFile(const std::string& FileName, TStringList& List) {
  const std::unique_ptr<TFileStream> Stream = OpenArchiveForReading(FileName);
  ScanCompressedStream(*Stream, List);
}

void TPelkan::ScanCompressedStream(TStream& Stream, TStringList& List) {
  DorvexArchive = CheckForDorvexArchive(Stream);
  if (Stream.Size() < HeaderRecordSize) return;
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  while (GetFileHeader(Stream, Header, Name, CRC)) {
    auto Info = std::make_unique<TPelkanFileInfo>();
    Info->Method = Recognize(HeaderMethodId(Header));
    Info->PackedSize = Header.PackedSize;
    Info->OriginalSize = Header.OriginalSize;
    Info->DateTime = HeaderDateTime(Header);
    Info->Attributes = Header.Attributes;
    Info->Level = Header.Level & 0x7F;
    Info->CRC = CRC;
    Info->DataPosition = Stream.Position();
    Info->Encrypted = HeaderEncrypted(Header);
    List.AddOwnedObject(Name, std::move(Info));
    Stream.Seek(Header.PackedSize, TSeekOrigin::soCurrent);
  }
}

bool TPelkan::Scan() {
  FreeFileInfo();
  FileList.Clear();
  if (!FileExists(ArchiveName())) return false;
  TStringList Listing;
  const auto TakeOver = [&] {
    for (int32_t I = 0; I < Listing.Count(); ++I) {
      // The listing made every object; the component's info list takes them over.
      std::unique_ptr<TObject> Object = Listing.ExtractObject(I);
      auto* Info = static_cast<TPelkanFileInfo*>(Object.release());
      FileInfoList.Add(std::unique_ptr<TPelkanFileInfo>(Info));
      FileList.AddObject(Listing[I], Info);
    }
  };
  try {
    ScanCompressedFile(ArchiveName(), Listing);
  } catch (const Exception&) {
    // A damaged or truncated archive keeps the entries listed before the failure.
    TakeOver();
    throw;
  }
  TakeOver();
  return true;
}

}  // namespace pelkan
