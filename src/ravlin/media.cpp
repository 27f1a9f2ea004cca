#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "common/scope_exit.h"
#include "host/dialogs.h"
#include "host/filesystem.h"
#include "host/stream.h"
#include "ravlin/component.h"
#include "ravlin/segment_set.h"

namespace pelkan {

namespace {

// Bytes a medium must offer beyond this before a segment is put on it.
constexpr int64_t MinFreeSpace = 2048;

// The ID header at the start of a file; nullopt when the file cannot be opened or is
// shorter than the header.
std::optional<TSegIDHeader> ProbeSegment(const std::string& Path) {
  try {
    TFileStream Probe(Path, fmOpenRead | fmShareDenyNone);
    TSegIDHeader Header;
    if (Probe.Read(&Header, sizeof Header) != sizeof Header) return std::nullopt;
    return Header;
  } catch (const EStreamError&) {
    return std::nullopt;
  }
}

// ForceDirectories leaves a bare drive name alone, but on this host "a:" (the default
// segment directory) is an ordinary relative directory: anchor relative paths at ".".
std::string AnchoredDirectory(const std::string& Directory) {
  if (Directory.empty() || Directory[0] == PathDelim) return Directory;
  return std::string(".") + PathDelim + Directory;
}

// One spelling for every way of naming the same file: "d/x", "./d/x" and links to d.
std::string CanonicalPath(const std::string& Path) {
  std::error_code Error;
  const std::filesystem::path Result = std::filesystem::weakly_canonical(Path, Error);
  return Error ? Path : Result.string();
}

}  // namespace

void TRavlin::SetSegmentPath() {
  std::string Suffix = SegExt();
  if (Suffix.empty()) {
    Suffix = std::to_string(FSegmentNumber);
    if (Suffix.size() < 3) Suffix.insert(0, 3 - Suffix.size(), '0');
  }
  FSegmentName = SegBaseName() + "." + Suffix;
  FSegmentPath = AppendSlash(SegDir()) + FSegmentName;
}

int64_t TRavlin::CheckSpace(const std::string& Path) {
  // No drive letters here: the volume that holds the segment's directory stands in.
  return pelkan::DiskFree(ExtractFilePath(Path));
}

bool TRavlin::PathPrompt(std::string& Path, int32_t SegNum) {
  TDialogs& Dialogs = this->Dialogs();
  const TScopeExit Restore([&Dialogs, Saved = Dialogs.Cursor()] { Dialogs.SetCursor(Saved); });
  Dialogs.SetCursor(TCursor::crDefault);
  const std::string Title = GetSegMessage(smTitle) + std::to_string(SegNum);
  for (;;) {
    std::string Text = Path;
    if (!Dialogs.InputQuery(Title, GetSegMessage(smPrompt), Text)) return true;
    if (!Text.empty()) {
      Path = Text;
      return false;
    }
  }
}

void TRavlin::NewSegmentEvent() {
  AbortRequested = 0;
  if (FOnSegPrompt) {
    FOnSegPrompt(FSegDir, FSegmentName, FSegmentNumber);
  } else {
    AbortRequested = PathPrompt(FSegDir, FSegmentNumber) ? 1 : 0;
    Dialogs().Repaint(Owner());
  }
  if (AbortRequested != 0) throw Aborted();
  FSegmentPath = AppendSlash(FSegDir) + FSegmentName;
  if (FOnSegChange) FOnSegChange(FSegmentPath);
  if (AbortRequested != 0) throw Aborted();
}

void TRavlin::WarnOrAbort(TSegMessageType First) {
  const std::string Text = GetSegMessage(First) + "\x0A\x0D" + GetSegMessage(smCorrectCancelMsg);
  if (Dialogs().WarningDialog(Text) != TModalResult::mrCancel) return;
  AbortRequested = 1;
  throw Aborted();
}

bool TRavlin::HoldsWrittenSegment(const std::string& Path) const {
  // With a fixed SegExt every segment has the same name: confirming the directory of an
  // earlier segment would overwrite it. A medium changed in between holds another file.
  if (SegExt().empty() || !FileExists(Path)) return false;
  const std::optional<TSegIDHeader> Header = ProbeSegment(Path);
  if (!Header || Header->Signature != SegIDSignature) return false;
  const std::string Canonical = CanonicalPath(Path);
  return std::any_of(FWrittenSegments.begin(), FWrittenSegments.end(),
                     [&](const TWrittenSegment& Written) {
                       return Written.Path == Canonical && Written.Number == Header->SegNumber;
                     });
}

std::unique_ptr<TFileStream> TRavlin::CreateSegment() {
  SetSegmentPath();
  for (;;) {
    NewSegmentEvent();
    if (HoldsWrittenSegment(FSegmentPath)) {
      WarnOrAbort(smWrongSegMounted);
      continue;
    }
    // Deleted before measuring, so the old file's space counts as free.
    if (FileExists(FSegmentPath)) DeleteFile(FSegmentPath);
    const int64_t Free = CheckSpace(FSegmentPath);
    if (Free <= MinFreeSpace) {
      WarnOrAbort(smFreeSpaceMsg);
      continue;
    }
    FSegmentRemaining = static_cast<int32_t>(std::min<int64_t>(SegSize(), Free));
    std::unique_ptr<TFileStream> Stream;
    try {
      ForceDirectories(AnchoredDirectory(SegDir()));
      Stream = std::make_unique<TFileStream>(FSegmentPath, fmCreate);
      TSegIDHeader Header;
      Header.Signature = SegIDSignature;
      Header.SegNumber = FSegmentNumber;
      Stream->WriteBuffer(&Header, sizeof Header);
    } catch (const Exception&) {
      throw ERavlinError(GetSegMessage(smSegOpenMsg));
    }
    FSegmentRemaining -= sizeof(TSegIDHeader);
    FWrittenSegments.push_back({CanonicalPath(FSegmentPath), FSegmentNumber});
    return Stream;
  }
}

std::unique_ptr<TFileStream> TRavlin::OpenSegment() {
  SetSegmentPath();
  for (;;) {
    NewSegmentEvent();
    if (!FileExists(FSegmentPath)) {
      WarnOrAbort(smSegNotFoundMsg);
      continue;
    }
    const std::optional<TSegIDHeader> Probe = ProbeSegment(FSegmentPath);
    if (!Probe) throw ERavlinError(GetSegMessage(smSegOpenMsg));
    if (Probe->Signature == SegIDSignature && Probe->SegNumber == FSegmentNumber) break;
    WarnOrAbort(smWrongSegMounted);
  }
  std::unique_ptr<TFileStream> Stream;
  try {
    Stream = std::make_unique<TFileStream>(FSegmentPath, fmOpenRead | fmShareDenyWrite);
  } catch (const EStreamError&) {
    throw ERavlinError(GetSegMessage(smSegOpenMsg));
  }
  // Segments are written no larger than SegSize; bytes beyond 32 bits are never payload.
  FSegmentRemaining = static_cast<int32_t>(
      std::min<int64_t>(Stream->Size(), std::numeric_limits<int32_t>::max()));
  TSegIDHeader Header;
  Stream->ReadBuffer(&Header, sizeof Header);
  FSegmentRemaining -= sizeof Header;
  // Only a file changed since the probe gets here.
  if (Header.Signature != SegIDSignature) throw ERavlinError(GetSegMessage(smSegIDHeaderMsg));
  return Stream;
}

void TRavlin::CloseSegment(std::unique_ptr<TFileStream>& Stream) { Stream.reset(); }

void TRavlin::NextSegmentNumber() {
  if (FSegmentNumber == std::numeric_limits<uint16_t>::max())
    throw ERavlinError("Archive too large for a segment set: more than 65535 segments needed");
  ++FSegmentNumber;
}

void TRavlin::WriteToSegment(std::unique_ptr<TFileStream>& Stream, const void* Buffer,
                             int32_t Count) {
  const auto* Bytes = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    if (FSegmentRemaining <= 0) {
      CloseSegment(Stream);
      NextSegmentNumber();
      Stream = CreateSegment();
    }
    const int32_t N = std::min({Count, CopyBufferSize, FSegmentRemaining});
    Stream->WriteBuffer(Bytes, N);
    FSegmentRemaining -= N;
    Count -= N;
    Bytes += N;
  }
}

void TRavlin::ReadFromSegment(std::unique_ptr<TFileStream>& Stream, void* Buffer,
                              int32_t Count) {
  auto* Bytes = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    if (FSegmentRemaining <= 0) {
      CloseSegment(Stream);
      NextSegmentNumber();
      Stream = OpenSegment();
    }
    const int32_t N = std::min({Count, CopyBufferSize, FSegmentRemaining});
    Stream->ReadBuffer(Bytes, N);
    FSegmentRemaining -= N;
    Count -= N;
    Bytes += N;
  }
}

}  // namespace pelkan
