/*
 * Adds segment-set handling to TPelkan: where a set's pieces go, what they are called, how large
 * each may be, and the messages its steps report. Setters put the defaults back for empty or too
 * small values. StartOperation resets the segment and progress counters. Temporary files come from
 * MakeTmpFile and go with RemoveSegFiles. DisableEventHandlers swaps the user's handlers for
 * stubs, and EnableEventHandlers puts them back.
 */
#include "ravlin/component.h"

#include <limits>

#include "host/filesystem.h"
#include "host/stream.h"
#include "ravlin/segment_set.h"

namespace pelkan {

namespace {

constexpr const char* DefaultSegBaseName = "SegData";
// Drive A of the desktop hosts; here "a:" is an ordinary relative directory.
constexpr char DefaultSegDir[] = {'a', ':', PathDelim, '\0'};
constexpr int32_t DefaultSegSize = 1440000;
constexpr int32_t MinSegSize = 8192;
// One set header and two section headers come before the data in a set's payload.
constexpr int64_t SetHeadersSize = sizeof(TSegSetHeader) + 2 * sizeof(TSegSectionHeader);
constexpr int64_t MaxSegments = 65535;

}  // namespace

static_assert(sizeof(TSegMessageType) == 1);

TRavlin::TRavlin(TComponent* AOwner)
    : TPelkan(AOwner),
      FSegBaseName(DefaultSegBaseName),
      FSegDir(DefaultSegDir),
      FSegSize(DefaultSegSize),
      CopyBuffer(CopyBufferSize) {
  SetAllowDuplicates(false);
  AbortRequested = 0;
  // Defaults are added in order, so a TSegMessageType value indexes its own line.
  for (const char* Line : SegMessageDefaults) FSegMessages.Add(Line);
}

void TRavlin::SetSegBaseName(const std::string& Value) {
  // An empty name, like an empty directory below, brings back the default rather than staying
  // empty.
  FSegBaseName = Value.empty() ? DefaultSegBaseName : Value;
}

void TRavlin::SetSegDir(const std::string& Value) {
  FSegDir = Value.empty() ? DefaultSegDir : Value;
}

// At most three characters are kept: "abcd" becomes "abc", and shorter ones, empty included, stand
// as given.
void TRavlin::SetSegExt(const std::string& Value) { FSegExt = Value.substr(0, 3); }

// Sizes below MinSegSize are raised to it: 1000 becomes 8192.
void TRavlin::SetSegSize(int32_t Value) { FSegSize = Value < MinSegSize ? MinSegSize : Value; }

std::vector<TPropertyInfo> TRavlin::PublishedProperties() {
  using R = TRavlin;
  std::vector<TPropertyInfo> Result = TPelkan::PublishedProperties();
  Result.push_back(Property("SegBaseName", this, &R::SegBaseName, &R::SetSegBaseName));
  Result.push_back(Property("SegDir", this, &R::SegDir, &R::SetSegDir));
  Result.push_back(Property("SegExt", this, &R::SegExt, &R::SetSegExt));
  Result.push_back(Property("SegMessages", this, &R::SegMessages, &R::SetSegMessages));
  Result.push_back(Property("SegSize", this, &R::SegSize, &R::SetSegSize));
  return Result;
}

std::string TRavlin::GetSegMessage(TSegMessageType MessageType) const {
  // A type past the end of the list, which SetSegMessages can shorten, gives an empty message.
  return MessageType < FSegMessages.Count() ? FSegMessages[MessageType] : std::string();
}

std::string TRavlin::MakeTmpFile(const std::string& Ext) {
  // With no temporary path set, the current directory becomes the component's temporary path from
  // here on.
  if (TempArchivePath().empty()) SetTempArchivePath(GetCurrentDir());
  // The parts are joined as they stand, with no delimiter added between path and base name.
  const std::string Result = TempArchivePath() + SegBaseName() + Ext;
  // A stale file left in place would be read, or appended to, as this operation's own.
  if (FileExists(Result) && !DeleteFile(Result)) throw ERavlinError(GetSegMessage(smScanOpenMsg));
  return Result;
}

int64_t TRavlin::GetFileSize(const std::string& FileName) {
  // Gives 0 for an empty or missing name. The file is opened allowing any sharing, so one held
  // open elsewhere can still be measured.
  if (FileName.empty() || !FileExists(FileName)) return 0;
  return TFileStream(FileName, fmOpenRead | fmShareDenyNone).Size();
}

std::string TRavlin::AppendSlash(const std::string& Path) {
  return IncludeTrailingPathDelimiter(Path);
}

void TRavlin::RemoveFile(std::string& FileName) {
  if (FileName.empty()) return;
  if (FileExists(FileName)) DeleteFile(FileName);
  // Clearing the name makes a second call do nothing, even where the delete failed.
  FileName.clear();
}

void TRavlin::RemoveSegFiles() {
  RemoveFile(FScanListFile);
  RemoveFile(FScanArcFile);
  RemoveFile(FTempArcFile);
}

void TRavlin::DisableEventHandlers() {
  // The user's handlers are kept for EnableEventHandlers, which must follow to put them back;
  // until then the stubs below answer in their place.
  SavedOnCheckFile = OnCheckFile();
  SavedOnAfterProcessed = OnAfterProcessed();
  SavedOnShowProgress = OnShowProgress();
  SavedOnEntryError = OnEntryError();
  // A failure in the component's own steps always ends the operation.
  SetOnEntryError(nullptr);
  SetOnCheckFile([this](const std::string& Original, std::string& New, int32_t DateTime,
                        TPelkanProcessMode Mode) { OnCheckFileStub(Original, New, DateTime, Mode); });
  SetOnAfterProcessed([this](const std::string& Original, const std::string& New,
                             int32_t DateTime, TPelkanProcessMode Mode) {
    OnAfterProcessedStub(Original, New, DateTime, Mode);
  });
  SetOnShowProgress([this](int32_t& Percentage) { OnShowProgressStub(Percentage); });
}

void TRavlin::EnableEventHandlers() {
  SetOnCheckFile(std::move(SavedOnCheckFile));
  SetOnAfterProcessed(std::move(SavedOnAfterProcessed));
  SetOnShowProgress(std::move(SavedOnShowProgress));
  SetOnEntryError(std::move(SavedOnEntryError));
  SavedOnCheckFile = nullptr;
  SavedOnAfterProcessed = nullptr;
  SavedOnShowProgress = nullptr;
  // The saved copies are cleared once they have been moved back.
  SavedOnEntryError = nullptr;
}

void TRavlin::OnCheckFileStub(const std::string& /*originalFilePath*/,
                              std::string& /*newFilePath*/, int32_t /*dateTime*/,
                              TPelkanProcessMode /*mode*/) {}

void TRavlin::OnAfterProcessedStub(const std::string& /*originalFilePath*/,
                                   const std::string& /*newFilePath*/, int32_t /*dateTime*/,
                                   TPelkanProcessMode /*mode*/) {}

void TRavlin::OnShowProgressStub(int32_t& /*PercentageDone*/) {}

void TRavlin::CheckSetSize(int64_t ScanSize, int64_t ArchiveSize) const {
  // Each section is limited to the int32 range, so a 3000000000-byte section is refused.
  constexpr int64_t MaxSection = std::numeric_limits<int32_t>::max();
  if (ScanSize > MaxSection || ArchiveSize > MaxSection)
    throw ERavlinError(
        "Archive too large for a segment set: sections are limited to 2147483647 bytes");
  const int64_t Payload = SetHeadersSize + ScanSize + ArchiveSize;
  const int64_t PerSegment = SegSize() - static_cast<int64_t>(sizeof(TSegIDHeader));
  // Rounds the segment count up: with 1000 bytes per segment after the ID header, 2500 bytes of
  // payload need (2500 + 999) / 1000 = 3 segments.
  if ((Payload + PerSegment - 1) / PerSegment > MaxSegments)
    throw ERavlinError("Archive too large for a segment set: more than 65535 segments of " +
                       std::to_string(SegSize()) + " bytes needed");
}

void TRavlin::StartOperation() {
  AbortRequested = 0;
  FSegmentNumber = 1;
  FSegmentRemaining = 0;
  FProgressTotal = 0;
  FProgressDone = 0;
  FProgressPercent = 0;
  FWrittenSegments.clear();
}

EPelkanOperationAborted TRavlin::Aborted() const {
  return EPelkanOperationAborted(GetSegMessage(smSegAbortMsg));
}

namespace ravlin {

void Register(TComponentPalette& Palette) {
  // Registers, on the "Compress" page, a factory that makes a TRavlin under the given owner.
  Palette.RegisterComponents(
      "Compress", {{"TRavlin", [](TComponent* Owner) -> std::unique_ptr<TComponent> {
                      return std::make_unique<TRavlin>(Owner);
                    }}});
}

}  // namespace ravlin

}  // namespace pelkan
