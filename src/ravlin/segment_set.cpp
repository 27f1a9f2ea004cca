#include "ravlin/segment_set.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "common/scope_exit.h"
#include "host/filesystem.h"
#include "host/stream.h"
#include "ravlin/component.h"

namespace pelkan {

namespace {

constexpr int32_t MaxStoredNameLength = 255;  // the scan list holds the length in one byte

std::unique_ptr<TFileStream> OpenTemporary(const std::string& FileName, uint16_t Mode,
                                           const std::string& Message) {
  try {
    return std::make_unique<TFileStream>(FileName, Mode);
  } catch (const EStreamError&) {
    throw ERavlinError(Message);
  }
}

// What the scan list says of an entry: its name and where its packed data lie in the body.
struct TListedEntry {
  std::string Name;
  int64_t DataPosition;
  int64_t PackedSize;
};

std::vector<TListedEntry> ListedEntries(const TStringList& List) {
  std::vector<TListedEntry> Result;
  for (int32_t I = 0; I < List.Count(); ++I) {
    const auto* Info = static_cast<const TPelkanFileInfo*>(List.Objects(I));
    Result.push_back({List[I], Info->DataPosition, Info->PackedSize});
  }
  return Result;
}

// The scan list is what a listing of the set shows: it must name every entry of the archive
// body, in order and at its place, or the listing would hide what extracting makes.
void CheckScanList(TPelkan& Body, const std::string& ArchiveFile,
                   const std::vector<TListedEntry>& Listed) {
  TStringList Entries;
  Body.ScanCompressedFile(ArchiveFile, Entries);
  bool Agree = Entries.Count() == static_cast<int32_t>(Listed.size());
  for (int32_t I = 0; Agree && I < Entries.Count(); ++I) {
    const auto* Info = static_cast<const TPelkanFileInfo*>(Entries.Objects(I));
    const TListedEntry& Entry = Listed[static_cast<size_t>(I)];
    Agree = Entries[I] == Entry.Name && Info->DataPosition == Entry.DataPosition &&
            Info->PackedSize == Entry.PackedSize;
  }
  if (!Agree) throw ERavlinError("The scan list does not match the archive of the set");
}

TStringList NamesOf(const TStringList& List) {
  TStringList Result;
  for (int32_t I = 0; I < List.Count(); ++I) Result.Add(List[I]);
  return Result;
}

}  // namespace

double DaysSince1899(std::time_t Time) {
  using namespace std::chrono;
  std::tm Local{};
  ::localtime_r(&Time, &Local);
  const sys_days Date = year{Local.tm_year + 1900} / month{static_cast<unsigned>(Local.tm_mon + 1)} /
                        day{static_cast<unsigned>(Local.tm_mday)};
  const auto Days = (Date - sys_days{year{1899} / December / 30}).count();
  const int Seconds = Local.tm_hour * 3600 + Local.tm_min * 60 + std::min(Local.tm_sec, 59);
  return static_cast<double>(Days) + Seconds / 86400.0;
}

TFileInfo ToFileInfo(const TPelkanFileInfo& Info) {
  TFileInfo Result;
  Result.Method = Info.Method;
  Result.PackedSize = Info.PackedSize;
  Result.OriginalSize = Info.OriginalSize;
  Result.DateTime = Info.DateTime;
  Result.Attributes = Info.Attributes;
  Result.Level = Info.Level;
  Result.CRC = Info.CRC;
  // A set's archive body is at most 2147483647 bytes (CheckSetSize), so positions fit.
  Result.DataPosition = static_cast<int32_t>(Info.DataPosition);
  return Result;
}

std::unique_ptr<TPelkanFileInfo> FromFileInfo(const TFileInfo& Info) {
  auto Result = std::make_unique<TPelkanFileInfo>();
  Result->Method = static_cast<TPelkanMethod>(Info.Method);
  Result->PackedSize = Info.PackedSize;
  Result->OriginalSize = Info.OriginalSize;
  // The listing reads the 64-bit sizes and the method's name.
  Result->PackedSize64 = static_cast<uint32_t>(Result->PackedSize);
  Result->OriginalSize64 = static_cast<uint32_t>(Result->OriginalSize);
  if (Info.Method < MethodIds.size()) Result->MethodId = MethodIds[Info.Method];
  Result->DateTime = Info.DateTime;
  Result->Attributes = Info.Attributes;
  Result->Level = Info.Level;
  Result->CRC = Info.CRC;
  Result->DataPosition = Info.DataPosition;
  Result->Encrypted = false;
  return Result;
}

// Writing a set.

void TRavlin::Compress() {
  StartOperation();
  const TScopeExit Cleanup([this] {
    SetArchiveName("");
    RemoveSegFiles();
  });
  FTempArcFile = MakeTmpFile(".$a$");
  SetArchiveName(FTempArcFile);
  TPelkan::Compress();
  CreateScanFile();
  SegmentArchive();
}

void TRavlin::CreateScanFile() {
  const TStringList SavedFiles = FilesToProcess();
  const TStringList SavedProcessed = FProcessedFiles;
  const std::string SavedTarget = TargetPath();
  SetFilesToProcess(TStringList());
  FProcessedFiles.Clear();
  const TScopeExit Restore([&] {
    SetTargetPath(SavedTarget);
    SetFilesToProcess(SavedFiles);
    FProcessedFiles.Assign(SavedProcessed);
  });

  TPelkan::Scan();
  FScanListFile = MakeTmpFile(".$t$");
  {
    TFileStream List(FScanListFile, fmCreate);
    for (int32_t I = 0; I < FFileList.Count(); ++I) {
      const std::string& Name = FFileList[I];
      if (Name.size() > MaxStoredNameLength)
        throw ERavlinError("Stored name too long for a segment set: " + Name);
      const auto Length = static_cast<int32_t>(Name.size());
      CopyBuffer[0] = static_cast<uint8_t>(Length);
      std::memcpy(CopyBuffer.data() + 1, Name.data(), Name.size());
      CopyBuffer[Length + 1] = 0;
      List.WriteBuffer(CopyBuffer.data(), Length + 2);
      const TFileInfo Info = ToFileInfo(*FFileInfoList.Items(I));
      List.WriteBuffer(&Info, sizeof Info);
    }
  }
  FreeFileInfo();
  FFileList.Clear();

  // The user's handlers stay out of the component's own steps on its scan list.
  DisableEventHandlers();
  const TScopeExit Resume([this] { EnableEventHandlers(); });
  FScanArcFile = MakeTmpFile(".$s$");
  SetArchiveName(FScanArcFile);
  TStringList ScanList;
  ScanList.Add(FScanListFile);
  SetFilesToProcess(ScanList);
  SetTargetPath(TempArchivePath());
  TPelkan::Compress();
}

void TRavlin::SegmentArchiveFile(const std::string& ArchiveFile) {
  StartOperation();
  FTempArcFile = ArchiveFile;
  const TScopeExit Cleanup([this] {
    // The archive is the caller's; only the scan files go.
    FTempArcFile.clear();
    RemoveSegFiles();
  });
  CreateScanFile();
  SegmentArchive();
}

void TRavlin::SegmentArchive() {
  CheckSetSize(GetFileSize(FScanArcFile), GetFileSize(FTempArcFile));
  TSegSetHeader Header;
  Header.Signature = SegSetSignature;
  Header.Method = CompressionMethod();
  Header.Created = DaysSince1899(std::time(nullptr));
  Header.SegSize = SegSize();
  std::unique_ptr<TFileStream> Stream = CreateSegment();
  WriteToSegment(Stream, &Header, sizeof Header);
  WriteScanFile(Stream);
  WriteArchiveFile(Stream);
  CloseSegment(Stream);
}

void TRavlin::WriteScanFile(std::unique_ptr<TFileStream>& Stream) {
  const std::unique_ptr<TFileStream> Scan =
      OpenTemporary(FScanArcFile, fmOpenRead | fmShareDenyWrite, GetSegMessage(smScanOpenMsg));
  TSegScanHeader Header;
  Header.Signature = SegScanSignature;
  Header.Size = static_cast<int32_t>(Scan->Size());
  WriteToSegment(Stream, &Header, sizeof Header);
  CopyToSegments(Stream, *Scan, Header.Size, false);
}

void TRavlin::WriteArchiveFile(std::unique_ptr<TFileStream>& Stream) {
  const std::unique_ptr<TFileStream> Archive =
      OpenTemporary(FTempArcFile, fmOpenRead | fmShareDenyWrite, GetSegMessage(smArcOpenMsg));
  TSegArcHeader Header;
  Header.Signature = SegArcSignature;
  Header.Size = static_cast<int32_t>(Archive->Size());
  WriteToSegment(Stream, &Header, sizeof Header);
  FProgressTotal = Header.Size;
  FProgressDone = 0;
  CopyToSegments(Stream, *Archive, Header.Size, true);
}

void TRavlin::CopyToSegments(std::unique_ptr<TFileStream>& Stream, TStream& Source,
                             int32_t Size, bool Progress) {
  while (Size > 0) {
    const int32_t N = std::min(Size, CopyBufferSize);
    Source.ReadBuffer(CopyBuffer.data(), N);
    WriteToSegment(Stream, CopyBuffer.data(), N);
    Size -= N;
    if (Progress) ReportProgress(N);
  }
}

void TRavlin::ReportProgress(int32_t Piece) {
  FProgressDone += Piece;
  if (!OnShowProgress()) {
    FProgressPercent = 0;
    return;
  }
  // Beyond 100000 bytes the product would leave 32 bits.
  FProgressPercent = FProgressDone <= 100000 ? FProgressDone * 100 / FProgressTotal
                                           : FProgressDone / (FProgressTotal / 100);
  // The copy goes on whatever the handler leaves in the value.
  OnShowProgress()(FProgressPercent);
}

// Reading a set.

bool TRavlin::Scan() {
  StartOperation();
  FTempArcFile.clear();
  SetArchiveName("");
  const TScopeExit Cleanup([this] { RemoveSegFiles(); });
  ScanSegment();
  SetArchiveName("");
  return FFileList.Count() > 0;
}

void TRavlin::Expand() { ExpandOrVerify(false); }

void TRavlin::Verify() { ExpandOrVerify(true); }

void TRavlin::ExpandOrVerify(bool VerifyOnly) {
  StartOperation();
  FTempArcFile.clear();
  SetArchiveName("");
  const TScopeExit Cleanup([this] { RemoveSegFiles(); });
  AssembleArchive(VerifyOnly);
  SetArchiveName("");
}

void TRavlin::ScanSegment() {
  std::unique_ptr<TFileStream> Stream = OpenSegment();
  TSegSetHeader Header;
  ReadSegSetHeader(Stream, Header);
  ReadScanFile(Stream);
  CloseSegment(Stream);
}

void TRavlin::AssembleArchive(bool VerifyOnly) {
  std::unique_ptr<TFileStream> Stream = OpenSegment();
  TSegSetHeader Header;
  ReadSegSetHeader(Stream, Header);
  ReadScanFile(Stream);
  const std::vector<TListedEntry> Listed = ListedEntries(FFileList);
  SetFilesToProcess(NamesOf(FFileList));
  TStringList Listing(FFileList);
  FFileList.Clear();

  if (FOnSegExpand) {
    auto List = std::make_unique<TStringList>(Listing);
    const std::string CurTargetPath = TargetPath();
    std::string NewTargetPath = CurTargetPath;
    FOnSegExpand(CurTargetPath, NewTargetPath, List);
    SetTargetPath(NewTargetPath);
    SetFilesToProcess(List ? NamesOf(*List) : TStringList());
  }
  FreeFileInfo();
  if (FOnSegExpand && AbortRequested != 0) throw Aborted();

  ReadArchiveFile(Stream);
  CheckScanList(*this, FTempArcFile, Listed);
  SetArchiveName(FTempArcFile);
  if (VerifyOnly)
    TPelkan::Verify();
  else
    TPelkan::Expand();
  if (AbortRequested != 0) throw Aborted();
  CloseSegment(Stream);
}

std::string TRavlin::AssembleArchiveFile() {
  StartOperation();
  const TScopeExit Cleanup([this] { RemoveSegFiles(); });
  std::unique_ptr<TFileStream> Stream = OpenSegment();
  TSegSetHeader Header;
  ReadSegSetHeader(Stream, Header);
  ReadScanFile(Stream);
  ReadArchiveFile(Stream);
  CheckScanList(*this, FTempArcFile, ListedEntries(FFileList));
  CloseSegment(Stream);
  return std::exchange(FTempArcFile, {});
}

void TRavlin::ReadSegSetHeader(std::unique_ptr<TFileStream>& Stream, TSegSetHeader& Header) {
  ReadFromSegment(Stream, &Header, sizeof Header);
  if (Header.Signature != SegSetSignature) throw ERavlinError(GetSegMessage(smSegSetHeaderMsg));
}

void TRavlin::ReadScanFile(std::unique_ptr<TFileStream>& Stream) {
  TSegScanHeader Header;
  ReadFromSegment(Stream, &Header, sizeof Header);
  if (Header.Signature != SegScanSignature)
    throw ERavlinError(GetSegMessage(smSegScanHeaderMsg));
  FTempArcFile = MakeTmpFile(".$a$");
  {
    const std::unique_ptr<TFileStream> Copy =
        OpenTemporary(FTempArcFile, fmCreate, GetSegMessage(smScanOpenMsg));
    CopyFromSegments(Stream, *Copy, Header.Size, false);
  }
  ExtractScanList();
  ReadScanList();
}

void TRavlin::ExtractScanList() {
  // Whatever ProcessedFiles holds now must not be taken for the scan list (and deleted).
  FProcessedFiles.Clear();
  DisableEventHandlers();
  const TScopeExit Resume([this] { EnableEventHandlers(); });
  // The scan archive comes from the medium, so its entry names are not trusted: the first
  // entry goes to the component's own scan list name, and no later entry is extracted.
  // That name is also what is deleted afterwards, even when the extraction failed halfway.
  const std::string ListTarget = MakeTmpFile(".$t$");
  const std::string SavedTarget = TargetPath();
  const TScopeExit Restore([&] {
    SetTargetPath(SavedTarget);
    // The entry's attributes come from the medium too: a read-only scan list could not be
    // deleted, and a later operation would read it in place of its own. Only a file of its
    // own is the scan list: a link or directory made of the entry goes, unread, and nothing
    // it points to is changed.
    if (IsRegularFileNoFollow(ListTarget))
      FileSetAttr(ListTarget, faArchive);
    else if (!DeleteFile(ListTarget))
      RemoveDir(ListTarget);
    FScanListFile = ListTarget;
    SetFilesToProcess(TStringList());
    RemoveFile(FTempArcFile);
  });
  SetFilesToProcess(TStringList());
  SetArchiveName(FTempArcFile);
  SetTargetPath(TempArchivePath());
  bool First = true;
  SetOnCheckFile([&](const std::string& /*Original*/, std::string& NewFilePath,
                     int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    NewFilePath = First ? ListTarget : "*";
    First = false;
  });
  TPelkan::Expand();
}

void TRavlin::ReadScanList() {
  const std::string Message = GetSegMessage(smScanOpenMsg);
  if (!IsRegularFileNoFollow(FScanListFile)) throw ERavlinError(Message);
  const std::unique_ptr<TFileStream> List =
      OpenTemporary(FScanListFile, fmOpenRead | fmShareDenyWrite, Message);
  FFileList.Clear();
  FreeFileInfo();
  // A list cut inside a record gives no listing at all rather than part of one.
  const auto Broken = [&] {
    FFileList.Clear();
    FreeFileInfo();
    return ERavlinError(Message);
  };
  int64_t Remaining = List->Size();
  while (Remaining > 0) {
    uint8_t Length = 0;
    List->ReadBuffer(&Length, 1);
    const int32_t RecordSize = Length + 2 + static_cast<int32_t>(sizeof(TFileInfo));
    if (Remaining < RecordSize) throw Broken();
    List->ReadBuffer(CopyBuffer.data(), Length + 1);
    const auto* Text = reinterpret_cast<const char*>(CopyBuffer.data());
    const std::string Name(Text, std::find(Text, Text + Length + 1, '\0'));
    TFileInfo Info;
    List->ReadBuffer(&Info, sizeof Info);
    FFileList.AddObject(Name, FFileInfoList.Add(FromFileInfo(Info)));
    Remaining -= RecordSize;
  }
}

void TRavlin::ReadArchiveFile(std::unique_ptr<TFileStream>& Stream) {
  FTempArcFile = MakeTmpFile(".$a$");
  const std::unique_ptr<TFileStream> Archive =
      OpenTemporary(FTempArcFile, fmCreate, GetSegMessage(smArcOpenMsg));
  TSegArcHeader Header;
  ReadFromSegment(Stream, &Header, sizeof Header);
  if (Header.Signature != SegArcSignature) throw ERavlinError(GetSegMessage(smSegArcHeaderMsg));
  FProgressTotal = Header.Size;
  FProgressDone = 0;
  CopyFromSegments(Stream, *Archive, Header.Size, true);
}

void TRavlin::CopyFromSegments(std::unique_ptr<TFileStream>& Stream, TStream& Dest,
                               int32_t Size, bool Progress) {
  while (Size > 0) {
    const int32_t N = std::min(Size, CopyBufferSize);
    ReadFromSegment(Stream, CopyBuffer.data(), N);
    Dest.WriteBuffer(CopyBuffer.data(), N);
    Size -= N;
    if (Progress) ReportProgress(N);
  }
}

}  // namespace pelkan
