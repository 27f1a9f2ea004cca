#include <algorithm>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/name_encoding.h"

namespace pelkan {

namespace {

constexpr uint16_t UnixFileTypeMask = 0170000;
constexpr uint16_t UnixSymbolicLink = 0120000;
constexpr char LinkSeparator = '|';

// Amiga archivers store a directory as an empty entry whose name ends in a delimiter. A
// Shift_JIS name kept as stored may end in a character whose second byte is that of "\".
bool EndsInDelimiter(const std::string& Name, TPelkanNameEncoding Encoding) {
  return !Name.empty() &&
         (Name.back() == '/' ||
          (Name.back() == '\\' && (Encoding != neRaw || !EndsInShiftJisTrailByte(Name))));
}

// What the header's metadata says of an entry; a link's name loses its target here.
void FillExtendedInfo(TPelkanFileInfo& Info, const TPelkanHeaderExtras& Extras,
                      std::string& Name) {
  Info.SystemId = Extras.SystemId;
  Info.HasUnixTime = Extras.UnixTime.has_value();
  Info.UnixTime = Extras.UnixTime.value_or(0);
  Info.HasUnixMode = Extras.UnixMode.has_value();
  Info.UnixMode = Extras.UnixMode.value_or(0);
  Info.HasUnixIds = Extras.UnixUid.has_value();
  Info.UnixUid = Extras.UnixUid.value_or(0);
  Info.UnixGid = Extras.UnixGid.value_or(0);
  Info.UnixUser = Extras.UnixUser;
  Info.UnixGroup = Extras.UnixGroup;
  Info.Comment = Extras.Comment;
  Info.Kind = TPelkan::EntryKind(Info.MethodId, Extras, Name, Info.LinkTarget);
}

}  // namespace

TPelkanEntryKind TPelkan::EntryKind(const std::string& MethodId, const TPelkanHeaderExtras& Extras,
                                    std::string& Name, std::string& LinkTarget) {
  if (MethodId != MethodIds[colhd])
    return Extras.OriginalSize == 0 && EndsInDelimiter(Name, Extras.NameEncoding) ? ekDirectory
                                                                                  : ekFile;
  const size_t Separator = Name.find(LinkSeparator);
  if (!Extras.UnixMode || (*Extras.UnixMode & UnixFileTypeMask) != UnixSymbolicLink ||
      Separator == std::string::npos)
    return ekDirectory;
  LinkTarget = Name.substr(Separator + 1);
  Name.resize(Separator);
  return ekSymbolicLink;
}

void TPelkan::ScanCompressedFile(const std::string& FileName, TStringList& List) {
  const std::unique_ptr<TFileStream> Stream = OpenArchiveForReading(FileName);
  ScanCompressedStream(*Stream, List);
}

void TPelkan::ScanCompressedStream(TStream& Stream, TStringList& List) {
  ScanEntries(Stream, [&List](std::string& Name, TPelkanFileInfo& Info) {
    List.AddOwnedObject(std::move(Name), std::make_unique<TPelkanFileInfo>(std::move(Info)));
  });
}

void TPelkan::ScanEntries(
    TStream& Stream, const std::function<void(std::string& Name, TPelkanFileInfo& Info)>& Each) {
  BeginEntryWalk(Stream);
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  TPelkanHeaderExtras Extras;
  while (GetFileHeader(Stream, Header, Name, CRC, Extras)) {
    TPelkanFileInfo Info;
    Info.MethodId = HeaderMethodId(Header);
    // Read as they are, entries of other methods are listed too; expanding them fails.
    Info.MethodKnown =
        !ReadExtendedFormats() ||
        std::find(MethodIds.begin(), MethodIds.end(), Info.MethodId) != MethodIds.end();
    if (Info.MethodKnown) Info.Method = Recognize(Info.MethodId);
    Info.PackedSize = Header.PackedSize;
    Info.OriginalSize = Header.OriginalSize;
    Info.DateTime = HeaderDateTime(Header);
    Info.Attributes = Header.Attributes;
    Info.Level = Header.Level & 0x7F;
    Info.CRC = CRC;
    Info.DataPosition = Stream.Position();
    Info.Encrypted = HeaderEncrypted(Header);
    Info.PackedSize64 = Extras.PackedSize;
    Info.OriginalSize64 = Extras.OriginalSize;
    Info.NameEncoding = Extras.NameEncoding;
    if (ReadExtendedFormats()) FillExtendedInfo(Info, Extras, Name);
    // A link's stored bytes lose its target as its name does.
    Info.StoredName = std::move(Extras.StoredName);
    if (const size_t Separator = Info.StoredName.find(LinkSeparator);
        Info.Kind == ekSymbolicLink && Separator != std::string::npos)
      Info.StoredName.resize(Separator);
    ListMacBinary(Stream, Info.StoredName.empty() ? Name : Info.StoredName, Info);
    Each(Name, Info);
    Stream.Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
  }
}

bool TPelkan::Scan() {
  FreeFileInfo();
  FFileList.Clear();
  if (!FileExists(ArchiveName())) return false;
  const std::unique_ptr<TFileStream> Stream = OpenArchiveForReading(ArchiveName());
  // A damaged or truncated archive keeps the entries listed before the failure.
  ScanEntries(*Stream, [this](std::string& Name, TPelkanFileInfo& Info) {
    FFileList.AddObject(std::move(Name),
                        FFileInfoList.Add(std::make_unique<TPelkanFileInfo>(std::move(Info))));
  });
  return true;
}

}  // namespace pelkan
