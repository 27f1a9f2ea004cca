#pragma once

/// @file
/// The segmented component TRavlin: an LHA archive kept as a set of segment files.
///
/// @par Threads
/// As for TPelkan: one thread at a time uses a component; another thread may only store 1 in
/// AbortRequested to cancel, which is seen between buffers and before each segment. The
/// segment events (OnSegPrompt, OnSegChange, OnSegExpand), the dialogs and the events of
/// TPelkan run on the thread that called the operation.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/classes.h"
#include "host/component.h"
#include "host/exceptions.h"
#include "pelkan/component.h"

namespace pelkan {

class TFileStream;
struct TSegSetHeader;
class TPelkanTestAccess;

// Selects a line of SegMessages.
enum TSegMessageType : uint8_t {
  smTitle,
  smWrongSegMounted,
  smPrompt,
  smFreeSpaceMsg,
  smSegAbortMsg,
  smSegOpenMsg,
  smScanOpenMsg,
  smArcOpenMsg,
  smSegNotFoundMsg,
  smCorrectCancelMsg,
  smSegIDHeaderMsg,
  smSegSetHeaderMsg,
  smSegScanHeaderMsg,
  smSegArcHeaderMsg
};

// Lines of SegMessages after construction, indexed by TSegMessageType.
inline constexpr std::array<const char*, 14> SegMessageDefaults = {
    "Mount Segment # ",
    "Incorrect segment mounted!",
    "Segment directory:",
    "Not enough Free space available",
    "Operation cancelled",
    "Unable to open selected segment.",
    "Unable to open scan file.",
    "Unable to open archive file.",
    "Unable to locate selected segment file.",
    "Correct and press OK or Cancel to Abort.",
    "Segment ID Header invalid",
    "Segment Set Header invalid",
    "Segment Scan Header invalid",
    "Segment Archive Header invalid"};

// The segmented component's failures; carries only its message.
class ERavlinError : public Exception {
public:
  using Exception::Exception;
};

// Before each segment: the handler may change the directory, or set AbortRequested to stop.
using TSegPromptEvent =
    std::function<void(std::string& SegDir, const std::string& SegName, uint16_t SegNumber)>;
// The full path of the segment about to be created or opened.
using TSegChangeEvent = std::function<void(const std::string& SegPath)>;
// Before the archive body is read: the handler may change the target, edit the list, hand
// back another list, or leave none (taken as an empty list: every entry). Each line's
// object is the entry's TPelkanFileInfo, valid until the handler returns.
using TSegExpandEvent =
    std::function<void(const std::string& CurTargetPath, std::string& NewTargetPath,
                       std::unique_ptr<TStringList>& ListOfFiles)>;

/// The segmented component: an archive stored as a series of segment files of bounded size,
/// one per removable medium or several in one directory. Compress, Expand, Verify and Scan
/// work on the segment set; the archive is built or reassembled in a temporary file in
/// TempArchivePath, so ArchiveName is never read as input.
class TRavlin : public TPelkan {
public:
  explicit TRavlin(TComponent* AOwner);

  std::string ClassName() const override { return "TRavlin"; }
  std::vector<TPropertyInfo> PublishedProperties() override;

  /// Lists the set whose first segment is SegBaseName in SegDir (OnSegPrompt may move it)
  /// into FileList() and FileInfoList().
  /// @return whether the set lists any entry.
  /// @throws ERavlinError for a segment that cannot be opened or whose headers are not a
  /// segment set's; EPelkanOperationAborted when the prompt is cancelled or AbortRequested
  /// is set.
  bool Scan() override;
  /// Packs FilesToProcess as TPelkan::Compress does into a temporary archive, then writes
  /// it as segments of at most SegSize bytes, asking for each medium through OnSegPrompt
  /// (or the dialogs) and reporting each segment's path through OnSegChange.
  /// @throws what TPelkan::Compress throws; ERavlinError when a segment cannot be written or
  /// the set would pass its limits; EPelkanOperationAborted when a prompt or warning is
  /// cancelled or AbortRequested is set. Segments already written stay; the temporary files
  /// are removed on every way out.
  void Compress() override;
  /// Reassembles the set's archive and extracts it as TPelkan::Expand does; OnSegExpand may
  /// change the target and the entries before the archive body is read.
  /// @throws as Scan, and what TPelkan::Expand throws.
  void Expand() override;
  /// Reassembles the set's archive and verifies it as TPelkan::Verify does.
  /// @throws as Expand.
  void Verify() override;

  // Published properties.
  const std::string& SegBaseName() const { return FSegBaseName; }
  void SetSegBaseName(const std::string& Value);
  const std::string& SegDir() const { return FSegDir; }
  void SetSegDir(const std::string& Value);
  const std::string& SegExt() const { return FSegExt; }
  void SetSegExt(const std::string& Value);
  const TStringList& SegMessages() const { return FSegMessages; }
  void SetSegMessages(const TStringList& Value) { FSegMessages.Assign(Value); }
  int32_t SegSize() const { return FSegSize; }
  void SetSegSize(int32_t Value);
  const TSegChangeEvent& OnSegChange() const { return FOnSegChange; }
  void SetOnSegChange(TSegChangeEvent Value) { FOnSegChange = std::move(Value); }
  const TSegExpandEvent& OnSegExpand() const { return FOnSegExpand; }
  void SetOnSegExpand(TSegExpandEvent Value) { FOnSegExpand = std::move(Value); }
  const TSegPromptEvent& OnSegPrompt() const { return FOnSegPrompt; }
  void SetOnSegPrompt(TSegPromptEvent Value) { FOnSegPrompt = std::move(Value); }

  // The building blocks of the four operations, public like the parent's.

  // The line of SegMessages for MessageType; empty when the list is shorter.
  std::string GetSegMessage(TSegMessageType MessageType) const;
  // TempArchivePath + SegBaseName + Ext, with no file left under that name. An empty
  // TempArchivePath is set to the current directory first. Raises ERavlinError with the
  // scan-open message when a file of that name cannot be deleted.
  std::string MakeTmpFile(const std::string& Ext);
  // Size of a file; 0 for an empty name or a missing file.
  static int64_t GetFileSize(const std::string& FileName);
  // Path with the host delimiter appended; an empty path (the current directory) stays
  // empty, so a bare file name follows it.
  static std::string AppendSlash(const std::string& Path);
  // Deletes the named file if there is one and clears the variable.
  static void RemoveFile(std::string& FileName);
  void RemoveSegFiles();
  // Put the component's own do-nothing handlers in place of the user's OnCheckFile,
  // OnAfterProcessed and OnShowProgress (and take away OnEntryError), and back. Used in
  // pairs, never nested.
  void DisableEventHandlers();
  void EnableEventHandlers();
  void OnCheckFileStub(const std::string& originalFilePath, std::string& newFilePath,
                       int32_t dateTime, TPelkanProcessMode mode);
  void OnAfterProcessedStub(const std::string& originalFilePath, const std::string& newFilePath,
                            int32_t dateTime, TPelkanProcessMode mode);
  void OnShowProgressStub(int32_t& PercentageDone);
  // Refuses a set whose sections cannot be recorded in 32 bits or that would need more
  // than 65535 segments of SegSize bytes.
  void CheckSetSize(int64_t ScanSize, int64_t ArchiveSize) const;

  // Segment media.
  void SetSegmentPath();
  // Free bytes of the volume holding the segment's directory (or its nearest existing
  // ancestor); -1 when it cannot be measured.
  static int64_t CheckSpace(const std::string& Path);
  // The built-in prompt for a segment directory; true when the user cancelled.
  bool PathPrompt(std::string& Path, int32_t SegNum);
  void NewSegmentEvent();
  std::unique_ptr<TFileStream> CreateSegment();
  std::unique_ptr<TFileStream> OpenSegment();
  static void CloseSegment(std::unique_ptr<TFileStream>& Stream);
  // Move exactly Count bytes, going on to the next segment whenever one is full or used up.
  void WriteToSegment(std::unique_ptr<TFileStream>& Stream, const void* Buffer, int32_t Count);
  void ReadFromSegment(std::unique_ptr<TFileStream>& Stream, void* Buffer, int32_t Count);

  // Segment set.
  void SegmentArchive();
  void CreateScanFile();
  void WriteScanFile(std::unique_ptr<TFileStream>& Stream);
  void WriteArchiveFile(std::unique_ptr<TFileStream>& Stream);
  void AssembleArchive(bool VerifyOnly);
  void ScanSegment();
  void ReadSegSetHeader(std::unique_ptr<TFileStream>& Stream, TSegSetHeader& Header);
  void ReadScanFile(std::unique_ptr<TFileStream>& Stream);
  void ReadArchiveFile(std::unique_ptr<TFileStream>& Stream);
  // Cuts the finished archive file ArchiveFile into a new set, as Compress does after it has
  // packed. ArchiveFile stays the caller's.
  void SegmentArchiveFile(const std::string& ArchiveFile);
  // Reads the set's archive into a new file of TempArchivePath without extracting anything
  // and returns its path; the file is the caller's. FileList() keeps the scan list, which
  // was checked against the archive (a failure leaves what was read of it).
  std::string AssembleArchiveFile();

  /// The segment being written or read, or the last one: its file name, number (from 1) and
  /// full path.
  const std::string& SegmentName() const { return FSegmentName; }
  uint16_t SegmentNumber() const { return FSegmentNumber; }
  const std::string& SegmentPath() const { return FSegmentPath; }

private:
  friend class TPelkanTestAccess;

  static constexpr int32_t CopyBufferSize = 8192;

  // A segment created in the running Compress: where it was written and its number.
  struct TWrittenSegment {
    std::string Path;
    uint16_t Number;
  };

  void StartOperation();
  EPelkanOperationAborted Aborted() const;
  // Shows the warning that starts with First; Cancel ends the operation.
  void WarnOrAbort(TSegMessageType First);
  // True when the file at Path is a segment this Compress has written and would be lost.
  bool HoldsWrittenSegment(const std::string& Path) const;
  void NextSegmentNumber();
  void ExpandOrVerify(bool VerifyOnly);
  void CopyToSegments(std::unique_ptr<TFileStream>& Stream, TStream& Source, int32_t Size,
                      bool Progress);
  void CopyFromSegments(std::unique_ptr<TFileStream>& Stream, TStream& Dest, int32_t Size,
                        bool Progress);
  void ReportProgress(int32_t Piece);
  void ExtractScanList();
  void ReadScanList();

  std::string FSegBaseName;
  std::string FSegDir;
  std::string FSegExt;
  TStringList FSegMessages;
  int32_t FSegSize = 0;
  TSegChangeEvent FOnSegChange;
  TSegExpandEvent FOnSegExpand;
  TSegPromptEvent FOnSegPrompt;

  // State of the running operation.
  std::string FSegmentName;
  uint16_t FSegmentNumber = 0;
  std::string FSegmentPath;
  int32_t FSegmentRemaining = 0;
  std::string FTempArcFile;
  std::string FScanListFile;
  std::string FScanArcFile;
  int32_t FProgressTotal = 0;
  int32_t FProgressDone = 0;
  int32_t FProgressPercent = 0;

  std::vector<uint8_t> CopyBuffer;
  std::vector<TWrittenSegment> FWrittenSegments;
  TPelkanFilenameCheckEvent SavedOnCheckFile;
  TPelkanAfterProcessedEvent SavedOnAfterProcessed;
  TPelkanShowProgressEvent SavedOnShowProgress;
  TPelkanEntryErrorEvent SavedOnEntryError;
};

namespace ravlin {

// Puts TRavlin on the palette page "Compress", beside TPelkan (pelkan::Register).
void Register(TComponentPalette& Palette);

}  // namespace ravlin

}  // namespace pelkan
