#pragma once

/// @file
/// The archive component TPelkan: single-file LHA archives, worked through properties,
/// events and the published operations Scan, Compress, Expand, Verify and Delete. The
/// archive API of pelkan/archive.h is a layer of values and exceptions above it.
///
/// @par Threads
/// A component belongs to one thread at a time: its operations, properties and results are
/// not guarded, so two threads never use one component at once (two components on two
/// threads are independent). The one member another thread may touch while an operation runs
/// is TPelkan::AbortRequested: storing 1 in it cancels the operation at its next check.
/// Events (OnCheckFile, OnAfterProcessed, OnShowProgress, OnEntryError, and the segmented
/// component's OnSeg...) run on the thread that called the operation, before it returns.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/classes.h"
#include "host/component.h"
#include "host/stream.h"
#include "pelkan/exceptions.h"
#include "pelkan/header.h"
#include "pelkan/progress.h"

namespace pelkan {

class TPelkanThreadSafety;
struct TPackedData;
class TPelkanTestAccess;

enum TPelkanProcessMode : uint8_t { cmLHACompress, cmLHAExpand, cmLHADelete };
// The values after coZub are read only with ReadExtendedFormats: the -lh5- scheme with other
// dictionaries, LArc's methods, directory entries, and PMarc's stored entries.
enum TPelkanMethod : uint8_t {
  colh0, colh1, colh5, coZub, colh4, colh6, colh7, colzs, colz4, colz5, colhd, copm0
};
// Methods up to here are the ones every setting reads.
inline constexpr TPelkanMethod LastBasicMethod = coZub;
// caLHARC writes level-0 headers, caLHA level 1, caLHA2 level 2 (Unix time, 64-bit sizes),
// which is read back with ReadExtendedFormats.
enum TPelkanArchiveType : uint8_t { caLHARC, caLHA, caLHA2 };

/// How hard the -lh4- to -lh7- packers look for matches. ClassicPacking is the trie match
/// finder, whose streams stay byte for byte as they always were; 1 (FastestPacking) to 9
/// (TightestPacking) write other streams, every reader reads alike, tighter towards 9: up
/// to 7 a hash-chain parser several times faster than the trie, 8 and 9 a near-optimal parse
/// that packs tighter than the trie in about its time.
inline constexpr int32_t ClassicPacking = 0;
inline constexpr int32_t FastestPacking = 1;
inline constexpr int32_t TightestPacking = 9;
inline constexpr int32_t DefaultPackingLevel = 5;
constexpr bool ValidPackingLevel(int32_t Level) {
  return Level == ClassicPacking || (Level >= FastestPacking && Level <= TightestPacking);
}
enum TConfirmMessageType : uint8_t { cfCaption, cfCompress, cfExpand, cfDelete, cfVerify };
enum DorvexArchiveType : uint8_t { caSingle, caMulti };
// What a file holds where an archive would start: nothing, the end byte alone, entries (or a
// first header that is damaged), or something that is no archive.
enum TArchiveContent : uint8_t { acNothing, acEmptyArchive, acEntries, acNotAnArchive };

// Method identifiers as they stand in entry headers, indexed by TPelkanMethod.
inline constexpr std::array<const char*, 12> MethodIds = {
    "-lh0-", "-lh1-", "-lh5-", "-rle-", "-lh4-", "-lh6-", "-lh7-", "-lzs-", "-lz4-", "-lz5-",
    "-lhd-", "-pm0-"};

// Lines of ConfirmMessages after construction, indexed by TConfirmMessageType.
inline constexpr std::array<const char*, 5> DefaultConfirmMessages = {
    "Please confirm", "Compress %s as %s?", "Expand %s to %s?", "Delete %s from the archive?",
    "Verify archive integrity of %s?"};

using TPelkanFilenameCheckEvent =
    std::function<void(const std::string& originalFilePath, std::string& newFilePath,
                       int32_t dateTime, TPelkanProcessMode mode)>;
using TPelkanAfterProcessedEvent =
    std::function<void(const std::string& originalFilePath, const std::string& newFilePath,
                       int32_t dateTime, TPelkanProcessMode mode)>;
// An entry being expanded or verified failed (a cancel excepted); its output is already
// dealt with as the failure requires. Setting GoOn lets the walk go on with the next entry;
// otherwise the failure ends the operation.
using TPelkanEntryErrorEvent =
    std::function<void(const std::string& originalFilePath, const Exception& Error, bool& GoOn)>;
// A file entry about to be decoded in safe or verify mode, whose data another run may have
// decoded already. Output is its temporary output (empty when verifying without files).
// True: the data was decoded and its CRC checked elsewhere, and put in Output's place;
// false: the entry is decoded as usual. What it raises is the entry's failure.
using TPelkanDecodedElsewhereEvent = std::function<bool(const std::string& Output)>;

enum TPelkanEntryKind : uint8_t { ekFile, ekDirectory, ekSymbolicLink };
// Where extracting puts an entry: below the target directory, at the absolute place of a
// name with a root, or in the target directory itself without the stored directories.
enum TPelkanNamePlacement : uint8_t { npBelow, npAbsolute, npFlat };
// What extracting makes of an entry that holds a MacBinary image, as MacLHA stores each file
// (see TPelkan::MacBinary): the image as stored; its data fork where the resource fork is
// empty, else the whole image, so that nothing is lost; or its data fork alone.
enum TPelkanMacBinary : uint8_t { mbKeepImage, mbDataFork, mbDataForkOnly };

// One entry of a listing.
class TPelkanFileInfo : public TObject {
public:
  TPelkanMethod Method = colh0;  // meaningful only when MethodKnown
  // INT32_MAX for a size past it (read with ReadExtendedFormats); the 64-bit fields below
  // give it exactly.
  int32_t PackedSize = 0;
  int32_t OriginalSize = 0;
  int32_t DateTime = 0;  // DOS date in the high 16 bits, DOS time in the low 16 bits
  uint16_t Attributes = 0;
  uint8_t Level = 0;
  uint16_t CRC = 0;
  int64_t DataPosition = 0;
  bool Encrypted = false;
  // The method as stored. With ReadExtendedFormats an entry of a method this library does
  // not decode is listed all the same, MethodKnown false; expanding it fails.
  std::string MethodId;
  bool MethodKnown = true;
  int64_t PackedSize64 = 0;
  int64_t OriginalSize64 = 0;
  // The rest is filled only with ReadExtendedFormats.
  uint8_t SystemId = 0;  // the writer's OS identifier, 0 where the header has none
  TPelkanEntryKind Kind = ekFile;
  // Of a symbolic link, as stored: delimiters are "\" like those of stored names.
  std::string LinkTarget;
  bool HasUnixTime = false;
  int64_t UnixTime = 0;  // modification, seconds since 1970 UTC
  bool HasUnixMode = false;
  uint16_t UnixMode = 0;
  bool HasUnixIds = false;
  uint16_t UnixUid = 0;
  uint16_t UnixGid = 0;
  std::string UnixUser;
  std::string UnixGroup;
  // The entry's comment, where it has one: behind a 0 byte in the name field of levels 0
  // and 1 (the name ends at that byte), or in a comment extended header.
  std::string Comment;
  // Finder type and creator (4 bytes each) of an entry that holds a MacBinary image whose
  // header agrees with the entry (listed with MacBinary other than mbKeepImage); empty
  // otherwise. The sizes above remain those of the whole image.
  std::string MacType;
  std::string MacCreator;
  // The encoding the name was read in (TPelkan::NameEncoding); where that changed its bytes,
  // the bytes as stored ("\" delimiters), else empty.
  TPelkanNameEncoding NameEncoding = neRaw;
  std::string StoredName;
};

// The file stream that expansion writes into, part of the entry pipeline (pipeline.cpp).
// Mode fmCreate creates the file (or empties an existing one) for reading and writing while
// others may read it; any other mode opens it like TFileStream. A symbolic link at FileName
// is never written through.
class TLHAFileStream : public TFileStream {
public:
  TLHAFileStream(const std::string& FileName, uint16_t Mode);
};

/// The archive component: single-file LHA archives. Results of the last operation are read
/// through FileList(), FileInfoList(), ProcessedFiles() and the Added...() accessors. See
/// the file's description for its use from threads.
class TPelkan : public TComponent {
public:
  explicit TPelkan(TComponent* AOwner);
  ~TPelkan() override;

  std::string ClassName() const override { return "TPelkan"; }
  std::vector<TPropertyInfo> PublishedProperties() override;

  // Published operations on ArchiveName (listing.cpp, adding.cpp, extracting.cpp,
  // deleting.cpp).

  /// Lists ArchiveName into FileList() and FileInfoList().
  /// @return false, listing nothing, when there is no file of that name.
  /// @throws EFOpenError when the archive cannot be opened; EPelkanInvalidHeader,
  /// EPelkanBadChecksum or EPelkanInvalidHeaderLevel for damaged headers, with the entries
  /// before the damage listed all the same.
  virtual bool Scan();
  /// Adds the files of FilesToProcess (paths or patterns) to ArchiveName with
  /// CompressionMethod, creating it where missing; without AllowDuplicates the archive is
  /// rebuilt so that added files replace entries of their names. ProcessedFiles() names the
  /// entries added. A name made from a path outside TargetPath (with StorePath) loses its
  /// root, as tar's do. Missing files, and files refused through OnCheckFile or Confirm, are
  /// left out and only absent from ProcessedFiles(); a file that cannot be opened, or whose
  /// name (as OnCheckFile leaves it) is not a StorableName, is left out the same way unless
  /// ExceptionOnFileError.
  /// @throws EFOpenError for a file that cannot be opened, with ExceptionOnFileError;
  /// EPelkanUnsafeName for a name that is not a StorableName, with ExceptionOnFileError;
  /// EWriteError when the archive would take in itself; EFCreateError when the archive
  /// or its temporary copy cannot be created; EPelkanInsufficientDiskSpace when writing it
  /// fails; EPelkanInvalidHeader for a file too large for the header level or one that
  /// changed size while it was read. On any failure, a cancel (EPelkanOperationAborted)
  /// included, the archive is left as it was.
  virtual void Compress();
  /// Extracts the entries of ArchiveName that FilesToProcess selects (every entry when it is
  /// empty) below TargetPath. ProcessedFiles() names the targets written. A name's root (a
  /// leading delimiter, a drive) and its "." parts are dropped, so it lies below TargetPath
  /// too, unless AbsoluteNames; a directory or link entry with no part left stands for
  /// TargetPath itself and is passed by. Entries refused through OnCheckFile or Confirm,
  /// stored names that UnsafeStoredName refuses (a ".." part) or that pass through a symbolic
  /// link, and targets that cannot be written are skipped and only absent from
  /// ProcessedFiles(), unless ExceptionOnFileError. A cancel through AbortRequested or
  /// OnShowProgress ends the walk without an exception: the cancelled entry's output is
  /// removed and ProcessedFiles() names what was finished.
  /// @throws EFOpenError when the archive cannot be opened; EPelkanInvalidHeader,
  /// EPelkanBadChecksum, EPelkanInvalidHeaderLevel for damaged headers; for an entry that
  /// fails, unless OnEntryError lets the walk go on: EPelkanBadCRC, ELZHBadDecodeTable,
  /// EPelkanUnexpectedEnd for damaged data, EpelkanEncrypted for a missing password,
  /// EPelkanUnrecognizedCompressionMethod, EPelkanInsufficientDiskSpace with
  /// CheckSpaceBeforeExpand; with ExceptionOnFileError, EFCreateError for a target that
  /// cannot be made, EPelkanUnsafeName for an unsafe name and EPelkanInvalidHeader for a
  /// path through a link.
  /// ProcessedFiles() names the entries finished before the failure.
  virtual void Expand();
  /// Expand with VerifyMode: decodes the selected entries and checks their CRC (in memory with
  /// VerifyWithoutFiles), writing no target. ProcessedFiles() names the entries found sound.
  /// @throws as Expand.
  virtual void Verify();
  /// Removes the entries that FilesToProcess selects (patterns allowed) from ArchiveName,
  /// which is rebuilt beside itself and then replaced. ProcessedFiles() names the entries
  /// removed; entries refused through OnCheckFile or Confirm stay. Nothing happens for an
  /// empty FilesToProcess.
  /// @throws EFOpenError when the archive cannot be opened; EPelkanInvalidHeader for a
  /// Dorvex archive or damaged headers, EPelkanBadChecksum; EFCreateError when the
  /// rebuilt copy cannot be created; EPelkanOperationAborted on a cancel. On any failure
  /// the archive is left as it was.
  void Delete();

  // Published properties (component.cpp).
  const TPelkanFilenameCheckEvent& OnCheckFile() const { return FOnCheckFile; }
  void SetOnCheckFile(TPelkanFilenameCheckEvent Value) { FOnCheckFile = std::move(Value); }
  const TPelkanAfterProcessedEvent& OnAfterProcessed() const { return FOnAfterProcessed; }
  void SetOnAfterProcessed(TPelkanAfterProcessedEvent Value) { FOnAfterProcessed = std::move(Value); }
  const TPelkanShowProgressEvent& OnShowProgress() const { return FOnShowProgress; }
  void SetOnShowProgress(TPelkanShowProgressEvent Value) { FOnShowProgress = std::move(Value); }
  // Not published, so stored forms do not carry it.
  const TPelkanEntryErrorEvent& OnEntryError() const { return FOnEntryError; }
  void SetOnEntryError(TPelkanEntryErrorEvent Value) { FOnEntryError = std::move(Value); }
  // Not published: how an application decodes entries on several threads and keeps the
  // walk's events in archive order.
  const TPelkanDecodedElsewhereEvent& OnDecodedElsewhere() const { return FOnDecodedElsewhere; }
  void SetOnDecodedElsewhere(TPelkanDecodedElsewhereEvent Value) {
    FOnDecodedElsewhere = std::move(Value);
  }
  const std::string& TargetPath() const { return FTargetPath; }
  void SetTargetPath(const std::string& Value);
  bool MakeDirectories() const { return FMakeDirectories; }
  void SetMakeDirectories(bool Value) { FMakeDirectories = Value; }
  bool SafeMode() const { return FSafeMode; }
  void SetSafeMode(bool Value) { FSafeMode = Value; }
  bool VerifyMode() const { return FVerifyMode; }
  void SetVerifyMode(bool Value) { FVerifyMode = Value; }
  // Not published. Verifying decodes each entry into nothing: no temporary file is made
  // and no target is looked at, so it needs no disk space at all.
  bool VerifyWithoutFiles() const { return FVerifyWithoutFiles; }
  void SetVerifyWithoutFiles(bool Value) { FVerifyWithoutFiles = Value; }
  // Not published. Extracting in safe mode, and making a link, replace a read-only file as
  // well: the new file or link is renamed into its place, which the old file's mode does
  // not forbid. A file that another opener holds is still skipped.
  bool ReplaceReadOnly() const { return FReplaceReadOnly; }
  void SetReplaceReadOnly(bool Value) { FReplaceReadOnly = Value; }
  TPelkanArchiveType ArchiveType() const { return FArchiveType; }
  void SetArchiveType(TPelkanArchiveType Value) { FArchiveType = Value; }
  bool AllowDuplicates() const { return FAllowDuplicates; }
  void SetAllowDuplicates(bool Value) { FAllowDuplicates = Value; }
  bool StorePath() const { return FStorePath; }
  void SetStorePath(bool Value) { FStorePath = Value; }
  bool ForceUpperCase() const { return FForceUpperCase; }
  void SetForceUpperCase(bool Value) { FForceUpperCase = Value; }
  bool ExceptionOnFileError() const { return FExceptionOnFileError; }
  void SetExceptionOnFileError(bool Value) { FExceptionOnFileError = Value; }
  const std::string& ArchiveName() const { return FArchiveName; }
  void SetArchiveName(const std::string& Value) { FArchiveName = Value; }
  TPelkanMethod CompressionMethod() const { return FCompressionMethod; }
  void SetCompressionMethod(TPelkanMethod Value) { FCompressionMethod = Value; }
  const TStringList& FilesToProcess() const { return FFilesToProcess; }
  void SetFilesToProcess(const TStringList& Value) { FFilesToProcess.Assign(Value); }
  const TStringList& ConfirmMessages() const { return FConfirmMessages; }
  void SetConfirmMessages(const TStringList& Value) { FConfirmMessages.Assign(Value); }
  bool Confirm() const { return FConfirm; }
  void SetConfirm(bool Value) { FConfirm = Value; }
  const std::string& TempArchivePath() const { return FTempArchivePath; }
  void SetTempArchivePath(const std::string& Value);
  bool CheckSpaceBeforeExpand() const { return FCheckSpaceBeforeExpand; }
  void SetCheckSpaceBeforeExpand(bool Value) { FCheckSpaceBeforeExpand = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  // Reads what archivers write today beyond the two classic header levels and three
  // methods; off, such archives are refused as before.
  bool ReadExtendedFormats() const { return FReadExtendedFormats; }
  void SetReadExtendedFormats(bool Value) { FReadExtendedFormats = Value; }
  // Keeps what Unix knows of a file: at level 2, adding stores modes, owners, directories and
  // symbolic links as such; extracting restores modes, and owners when run as root.
  bool UnixMetadata() const { return FUnixMetadata; }
  void SetUnixMetadata(bool Value) { FUnixMetadata = Value; }
  // Adding packs several files at once on a machine with more than one core; the archive
  // and the events are the same. Each file is read before its OnCheckFile, so a handler
  // that changes the file it is asked about wants this off, as it is by default.
  bool PackInParallel() const { return FPackInParallel; }
  void SetPackInParallel(bool Value) { FPackInParallel = Value; }
  // Not published. The packing level of -lh4- to -lh7- entries: ClassicPacking by default,
  // so that the component's archives stay as they were; 1 to 9 pack several times faster.
  // @throws std::invalid_argument for a level that is not ValidPackingLevel.
  int32_t PackingLevel() const { return FPackingLevel; }
  void SetPackingLevel(int32_t Value);
  // Not published. The threads that pack one -lh4- to -lh7- entry larger than lh5::ChunkSize
  // at levels 1 to 9: 1 by default, 0 one for each core; at most 8, and 4 at levels 8 and 9.
  // The archive is the same whichever is chosen.
  uint32_t PackingThreads() const { return FPackingThreads; }
  void SetPackingThreads(uint32_t Value) { FPackingThreads = Value; }
  // Whether an entry of Size bytes packed with Method is packed in chunks, each on a thread
  // of its own where PackingThreads allows.
  bool PacksInChunks(TPelkanMethod Method, int64_t Size) const;
  // Not published. Extracting writes an entry whose name has a root ("\data\a.txt") at that
  // absolute place, as a restore of a system's own files wants; off, such an entry goes
  // below TargetPath like any other.
  bool AbsoluteNames() const { return FAbsoluteNames; }
  void SetAbsoluteNames(bool Value) { FAbsoluteNames = Value; }
  // An entry that holds a MacBinary image (macbinary.cpp) is extracted, verified, written by
  // ExpandStreamFromArchive and listed (Finder type and creator) as this says. Off
  // (mbKeepImage) by default: the image comes out as stored.
  TPelkanMacBinary MacBinary() const { return FMacBinary; }
  void SetMacBinary(TPelkanMacBinary Value) { FMacBinary = Value; }
  // Not published. The encoding of stored names (name_encoding.cpp). Reading, GetFileHeader
  // gives names in UTF-8 read in it, with "\" delimiters, and every operation takes them so:
  // matching, targets, the safe-name rule, listings. With neDetect each entry's OS id tells
  // where it can, and elsewhere DetectedNameEncoding(). Writing, a new entry's name is
  // written in it where it is Shift_JIS, Latin-1 or CP437; an entry copied into a rebuilt
  // archive keeps its bytes. Off (neRaw) by default: names are the bytes as stored.
  TPelkanNameEncoding NameEncoding() const { return FNameEncoding; }
  void SetNameEncoding(TPelkanNameEncoding Value) { FNameEncoding = Value; }
  // With neDetect: the encoding that names whose writers tell none are read in. Each walk
  // over an archive's entries (BeginEntryWalk, EntriesEnd) decides it first from all of the
  // archive's names (TNameEncodingVote), unless it was set here; set, it holds for every
  // archive until it is set to nothing.
  TPelkanNameEncoding DetectedNameEncoding() const { return FDetectedNameEncoding; }
  void SetDetectedNameEncoding(std::optional<TPelkanNameEncoding> Value);
  // What one walk over the entries from Stream's position finds: how many there are, and
  // the encoding that the names whose writers tell none allow (TNameEncodingVote). The
  // position is kept; damage ends the walk, and the entries before it count.
  struct TNameWeighing {
    size_t Entries = 0;
    TPelkanNameEncoding Encoding = neRaw;
  };
  TNameWeighing WeighNames(TStream& Stream);
  // The bytes that a new entry's header holds for StoredName: StoredName in NameEncoding().
  // @throws EPelkanFormatLimit for a name that the encoding cannot hold.
  std::string HeaderName(const std::string& StoredName) const;
  int32_t FileInformationIndex() const { return FFileInformationIndex; }

  // Frees every TPelkanFileInfo of FileInfoList and empties it; FileList is left as it is.
  void FreeFileInfo();
  // 100 - PackedPercent: the saving of the last entry added, in percent.
  int32_t GetCompressedPercentage() const { return 100 - FPackedPercent; }

  // Entry pipeline (pipeline.cpp), with TLHAFileStream above.
  int64_t DoCompress(TStream& Dest, TStream& Source, TPelkanMethod Method, uint16_t& CRC);
  // Sizes are 64-bit: an entry read with extended formats may pass 2 GiB.
  void DoExpand(TStream& Dest, TStream& Source, int64_t PackedSize, int64_t OriginalSize,
                uint16_t CRC, TPelkanMethod Method, bool Encrypted);
  // Raises what DoExpand is bound to raise before it reads a byte of an entry: the password
  // an encrypted entry lacks, or packed data too short to give the original size. Extraction
  // asks before it creates or empties a target.
  void CheckExpandable(int64_t PackedSize, int64_t OriginalSize, TPelkanMethod Method,
                       bool Encrypted) const;
  // Returns the bytes written, INT32_MAX for a run (only an expanding one can) that wrote
  // more.
  int32_t ProcessStreams(TStream& Dest, TStream& Source, int64_t InSize, int64_t OutSize,
                         TPelkanMethod Method, uint16_t& CRC, TPelkanProcessMode Mode,
                         bool Encrypted);
  TPelkanMethod Recognize(const std::string& MethodId) const;

  // MacBinary images (macbinary.cpp). An entry may hold one when its writer's OS id is "m",
  // or it has none at level 0, and it has at least a header's 128 bytes. Its image counts
  // when its header agrees with the entry: byte 0, 74 and 82 zero; a name of 1 to 63 bytes
  // equal to the last part of StoredName; a header CRC (bytes 124-125) that holds or is
  // zero (MacBinary I); and 128 bytes and the two forks, each padded to a multiple of 128
  // (the last one present may go unpadded), making the original size exactly.
  static bool MacBinaryPossible(uint8_t Level, uint8_t SystemId, int64_t OriginalSize);
  // DoExpand for an entry of the stored name, header level (without the scrambling bit) and
  // OS id given: where it may hold a MacBinary image and MacBinary() is not mbKeepImage, the
  // decoded bytes pass a filter that holds back the first 128 and then gives Dest what
  // MacBinary() keeps of a consistent image, or everything. The CRC covers every decoded
  // byte as ever, and a failure leaves Dest as DoExpand would.
  void ExpandEntryData(TStream& Dest, TStream& Source, const std::string& StoredName,
                       uint8_t Level, uint8_t SystemId, int64_t PackedSize,
                       int64_t OriginalSize, uint16_t CRC, TPelkanMethod Method, bool Encrypted);

  // Entry headers (header.cpp). Header's size fields hold sizes up to INT32_MAX, Extras the
  // real ones; the overload without Extras refuses an entry whose sizes do not fit Header.
  bool GetFileHeader(TStream& Stream, TPelkanFileHeader& Header, std::string& Name,
                     uint16_t& CRC);
  bool GetFileHeader(TStream& Stream, TPelkanFileHeader& Header, std::string& Name,
                     uint16_t& CRC, TPelkanHeaderExtras& Extras);
  // Level 2 takes its sizes and time from Extras; the overload without them gives it the
  // record's sizes, read unsigned, and its DOS time.
  void PutFileHeader(TStream& Stream, TPelkanFileHeader& Header, const std::string& Name,
                     uint16_t CRC);
  void PutFileHeader(TStream& Stream, TPelkanFileHeader& Header, const std::string& Name,
                     uint16_t CRC, const TPelkanHeaderExtras& Extras);
  static uint8_t HeaderChecksum(TStream& Stream, int64_t From, int64_t To);

  // Foreign archives, read only (foreign.cpp).
  static bool CheckForDorvexArchive(TStream& Stream);
  static bool GetDorvexFileHeader(TStream& Stream, TPelkanFileHeader& Header,
                                  std::string& Name, uint16_t& CRC);

  // What an archive is and where its entries end (archive_bounds.cpp).
  /// What Stream holds from its position, where an archive would start (after a
  /// self-extractor's program). An archive is the end byte alone, a Dorvex archive, or
  /// bytes that begin as an entry header does; the stream's position is kept.
  /// @throws EPelkanInvalidHeader for a Dorvex archive that is not a multi-file one.
  static TArchiveContent ArchiveContent(TStream& Stream);
  /// True when no entry header starts at Position, from which the Got bytes at First (at
  /// most a header record's) were just read: the end of the stream, the end byte (whatever
  /// follows it), padding (0 and 0x1A bytes) up to the end of the stream, or fewer bytes than
  /// the smallest header that do not begin as one. The stream is left where it was.
  static bool EntriesEndAt(TStream& Stream, int64_t Position, const uint8_t* First,
                           int32_t Got);
  /// Prepares reading entry headers from Stream's position with GetFileHeader, as the
  /// operations do: skips a Dorvex archive's preamble and records whether there is one in
  /// DorvexArchive(), which it returns. Nothing at all is an empty archive.
  /// @throws EPelkanInvalidHeader for what is no archive, and for a Dorvex archive that is
  /// not a multi-file one.
  bool BeginEntryWalk(TStream& Stream);
  /// Where the entries of the LHA archive FileName, open in Stream at its start, end: where
  /// the next entry is written, over the end byte and any padding behind it. The stream's
  /// position is left undefined.
  /// @throws EPelkanInvalidHeader, naming FileName, for what is no archive, for a Dorvex
  /// archive, and for other bytes after the end, which a write would lose; the header
  /// errors of GetFileHeader for damaged or truncated entries.
  int64_t EntriesEnd(TStream& Stream, const std::string& FileName);
  /// Whether the entries of an LHA archive that starts at Start run to the end of Stream:
  /// every header reads, and after the last entry's data comes the end of the stream, or
  /// the end byte with nothing but padding behind it. Tells the archive of a self-extractor
  /// from bytes of its program that resemble one. The stream's position is left undefined.
  bool EntriesRunToEnd(TStream& Stream, int64_t Start);

  // Archive files (archive_files.cpp).
  /// Where the archive in Stream starts: after a self-extractor's program when FileName
  /// names one ("*.EXE", with ReadExtendedFormats also "*.COM"); with ReadExtendedFormats,
  /// in a file of any name that does not begin as an archive (a first header of a level no
  /// writer uses is no beginning), where the first 1 MiB holds the start of one whose
  /// entries run to the end (EntriesRunToEnd). Otherwise 0.
  int64_t ArchiveStart(TStream& Stream, const std::string& FileName);
  std::unique_ptr<TFileStream> OpenArchiveForReading(const std::string& FileName);
  std::unique_ptr<TFileStream> CreateNewArchive(const std::string& FileName);
  // Appending goes where EntriesEnd says; the file must be an archive with nothing but
  // padding behind it.
  std::unique_ptr<TFileStream> OpenArchiveForAppend(const std::string& FileName,
                                                    int64_t& AppendPosition);
  static void WriteArchiveEnd(TStream& Stream);
  static void Truncatefile(const std::string& FileName, int64_t Size);
  static void ReplaceFile(const std::string& Target, const std::string& Source);
  // Makes every missing directory of Directory, one part at a time from the handle of the
  // one above, so that neither the depth nor the system's limit on a path's length counts.
  static void ForceDirectories(const std::string& Directory);
  // The same for Relative below the directory Base (empty: the current one), never through a
  // symbolic link.
  static void ForceDirectoriesBelow(const std::string& Base, const std::string& Relative);
  static bool DirectoryExists(const std::string& Directory);
  // The ".$$$" name under which an archive is rebuilt before it replaces FileName.
  static std::string TempArchiveName(const std::string& FileName);
  // Creates the empty file ArchiveName is rebuilt in, in Directory (the current one when
  // empty), under a new name formed from TempArchiveName, readable by its owner only, and
  // returns its path. Raises EFCreateError when it cannot.
  static std::string CreateTempArchive(const std::string& Directory,
                                       const std::string& ArchiveName);
  // ReplaceFile for a rebuilt archive: Source first takes Target's mode, owner and group.
  static void ReplaceArchive(const std::string& Target, const std::string& Source);

  // Listing (listing.cpp).
  void ScanCompressedFile(const std::string& FileName, TStringList& List);
  void ScanCompressedStream(TStream& Stream, TStringList& List);
  // The same, one entry at a time: a caller that keeps entries its own way holds no listing.
  void ScanEntries(TStream& Stream,
                   const std::function<void(std::string& Name, TPelkanFileInfo& Info)>& Each);
  // The kind of an entry read with ReadExtendedFormats. A Unix symbolic link is a directory
  // entry named "name|target" with a link mode: Name gives up the target to LinkTarget. An
  // empty entry of any method whose name ends in a delimiter is a directory too.
  static TPelkanEntryKind EntryKind(const std::string& MethodId, const TPelkanHeaderExtras& Extras,
                                    std::string& Name, std::string& LinkTarget);

  // File selection and confirmation (selection.cpp). Names and patterns matched here may
  // use "\" or "/" as delimiter, so both stored names and host paths can be tested.
  static bool MatchFileName(const std::string& FileName, const std::string& Pattern);
  static bool FileInList(const TStringList& List, const std::string& FileName);
  // True when List holds Name itself: the same name, whatever the case and delimiters.
  static bool NameInList(const TStringList& List, const std::string& Name);
  // The form in which two names of one entry are equal: case and delimiters made alike.
  static std::string NameKey(const std::string& Name);
  // True when a line of List, as CompressFiles takes it (a path, or a pattern searched
  // for, below its directory too with the recursion switch), would take in the file Path.
  static bool SearchTakesIn(const TStringList& List, const std::string& Path);
  // FIFOs, sockets and devices are never listed: reading one may never end. Those that
  // match go to Skipped when it is given. With Tree (adding with Unix metadata) symbolic
  // links are listed as themselves, whatever they point to, and so are the directories that
  // match, each before its contents.
  static void GetMatchingFiles(TStringList& List, const std::string& FileSpec,
                               TStringList* Skipped = nullptr, bool Tree = false);
  static void GetAllFilesInDir(TStringList* List, const std::string& Directory,
                               const std::string& Mask, bool IncludeAll,
                               TStringList* Skipped = nullptr, bool Tree = false);
  std::string FixStoredFilename(const std::string& Name) const;
  // The stored name of a disk file before the event has its say: relative to TargetPath or
  // without directories, host delimiters turned into backslashes, then FixStoredFilename.
  std::string StoredFileName(const std::string& Path) const;
  void CheckConfirm(const std::string& OriginalName, std::string& NewName,
                    TPelkanProcessMode Mode);
  static void FreeFileList(TStringList* List);
  // The two crossings between host paths and stored names.
  static std::string StoredNameFromPath(const std::string& Path);
  static std::string PathFromStoredName(const std::string& StoredName);
  // Stored names are read part by part, "\" and "/" both delimiting. A name's root is a
  // drive ("C:", "c:") and the delimiters after it, or delimiters that begin the name.
  //
  // True for a name a writer may store: one that extracts to itself below any directory. No
  // root, no empty, "." or ".." part, no NUL byte, at least one part.
  static bool StorableName(const std::string& StoredName);
  // True for an entry that extracting refuses: a ".." part would leave the target directory,
  // a NUL byte no file can carry, and a file needs a part to be named by.
  static bool UnsafeStoredName(const std::string& StoredName, TPelkanEntryKind Kind = ekFile);
  // True for a name with no part left without its root and its empty and "." parts ("",
  // "\", ".", "x:\."): a directory or link of that name stands for the target directory
  // itself, which extracting passes by.
  static bool NamesTargetItself(const std::string& StoredName);
  // Where extracting puts an entry of a name that is not unsafe: below TargetDir (empty or
  // ending in the host delimiter) without the name's root and its empty and "." parts, with
  // host delimiters; npAbsolute keeps a name with a root at its place from the host's root
  // (the drive dropped); npFlat puts it in TargetDir under its last part.
  static std::string TargetOfStoredName(const std::string& TargetDir,
                                        const std::string& StoredName,
                                        TPelkanNamePlacement Placement = npBelow);

  // Extracting and verifying (extracting.cpp).
  void ExpandFile(std::string& FileName, const std::string& ArchiveName);
  void ExpandFiles(const std::string& ArchiveName, TStringList* List);
  void ExpandFilesFromStream(TStream& Stream, TStringList* List);
  /// Writes the data of the first entry named EntryName (case and delimiters ignored) of
  /// ArchiveName to Dest, raising no event but OnShowProgress. An archive without such an
  /// entry leaves Dest as it is and raises nothing.
  /// @throws EFOpenError when the archive cannot be opened; EPelkanInvalidHeader,
  /// EPelkanBadChecksum, EPelkanInvalidHeaderLevel for damaged headers; EPelkanBadCRC,
  /// ELZHBadDecodeTable, EPelkanUnexpectedEnd for damaged data (Dest may then hold part of
  /// it); EpelkanEncrypted without the password; EPelkanOperationAborted on a cancel.
  void ExpandStreamFromArchive(const std::string& ArchiveName, TStream& Dest,
                               const std::string& EntryName);
  int32_t CheckDiskSpace(const std::string& FileName) const;
  static float DiskFree(uint8_t Drive);
  static std::string MakeTempFileName(const std::string& Directory);
  // True when Target lies below the directory TargetDir (empty: the current one) and a
  // directory between the two is a symbolic link. Links above TargetDir do not count.
  static bool PathThroughLink(const std::string& TargetDir, const std::string& Target);

  // Deleting (deleting.cpp).
  void AppendFilesExcept(const std::string& DestArchive, const std::string& SourceArchive,
                         bool DeleteMode, const TStringList& List);
  void DeleteFiles(const std::string& ArchiveName, const TStringList& List);

  // Adding (adding.cpp).
  void CompressFile(const std::string& ArchiveName, std::string& FileName,
                    TPelkanMethod Method);
  void CompressFiles(const std::string& ArchiveName, TStringList& List, TPelkanMethod Method);
  void CompressFilesToStream(TStream& Stream, TStringList& List, TPelkanMethod Method);
  /// Appends the rest of Source (from its position) to ArchiveName as the entry StoredName,
  /// creating the archive where missing; entries already there stay, whatever
  /// AllowDuplicates says. PackedPercent() and the Added...() accessors describe the entry.
  /// @throws EPelkanUnsafeName when StoredName is not a StorableName, EPelkanFormatLimit
  /// when the data is too large for the header level, both before the archive is touched;
  /// EFCreateError or EFOpenError when the archive cannot be created or opened;
  /// EPelkanInsufficientDiskSpace when writing fails; EPelkanOperationAborted on a cancel. On
  /// any failure the archive is left as it was.
  void CompressStreamToArchive(const std::string& ArchiveName, TStream& Source,
                               const std::string& StoredName, TPelkanMethod Method);
  void CompressStreamToArchiveStream(TStream& Archive, TStream& Source,
                                     const std::string& StoredName,
                                     const TPelkanFileHeader& Header, TPelkanMethod Method,
                                     const TPelkanHeaderExtras& Extras = {});
  // Writes the entry of data packed beforehand, as CompressStreamToArchiveStream would have.
  void PutPackedEntry(TStream& Archive, TPackedData& Data, const std::string& StoredName,
                      const TPelkanFileHeader& Header, const TPelkanHeaderExtras& Extras);
  static bool UseTempArchivePath(const std::string& TempPath, const std::string& ArchiveName,
                                 bool AllowDuplicates);

  /// Results of the last operation, read-only. FileList: the stored names of the last Scan,
  /// each line's object its TPelkanFileInfo of FileInfoList.
  const TStringList& FileList() const { return FFileList; }
  const TObjectList<TPelkanFileInfo>& FileInfoList() const { return FFileInfoList; }
  /// The entries the last operation added, extracted, verified or deleted.
  const TStringList& ProcessedFiles() const { return FProcessedFiles; }
  /// The last entry added with data: packed size as a percentage of the original, its
  /// method (lh0 where packing would not have saved space) and the two sizes.
  int32_t PackedPercent() const { return FPackedPercent; }
  TPelkanMethod AddedMethod() const { return FAddedMethod; }
  int64_t AddedOriginalSize() const { return FAddedOriginalSize; }
  int64_t AddedPackedSize() const { return FAddedPackedSize; }
  /// Milliseconds the last coder run took.
  int32_t ElapsedTicks() const { return FElapsedTicks; }
  /// Whether the archive read last is a Dorvex archive rather than an LHA one.
  bool DorvexArchive() const { return FDorvexArchive; }

  /// Cancels the running operation at its next check (between buffers, entries and
  /// segments) with EPelkanOperationAborted. The one member another thread may write while
  /// an operation runs: store 1 to cancel. Each operation stores 0 when it starts, so a
  /// cancel stored before that start is lost; Scan does not look at it.
  std::atomic<uint8_t> AbortRequested = 0;

protected:
  int32_t FFileInformationIndex = 0;
  // The compression engine the operations run their coders in.
  std::unique_ptr<TPelkanThreadSafety> FEngine;
  // Written by the segmented component's operations as well.
  TStringList FFileList;  // objects belong to FFileInfoList
  TObjectList<TPelkanFileInfo> FFileInfoList;
  TStringList FProcessedFiles;

private:
  // One coder run (pipeline.cpp); nullopt when the progress handler refused it before its
  // first byte.
  std::optional<int64_t> RunStreams(TStream& Dest, TStream& Source, int64_t InSize,
                                    int64_t OutSize, TPelkanMethod Method, uint16_t& CRC,
                                    TPelkanProcessMode Mode, bool Encrypted);
  // Describes the entry just added, for PackedPercent() and the Added...() accessors
  // (adding.cpp).
  void RecordAdded(TPelkanMethod Used, int64_t Original, int64_t Packed);
  // CompressFilesToStream leaving out the archive Replaced as well as the file Stream
  // writes (adding.cpp).
  void CompressFilesToStream(TStream& Stream, TStringList& List, TPelkanMethod Method,
                             const std::string& Replaced);
  // AppendFilesExcept with the entries that Covered names as the ones left out (deleting.cpp).
  void AppendEntriesExcept(const std::string& DestArchive, const std::string& SourceArchive,
                           bool DeleteMode, const std::function<bool(const std::string&)>& Covered);
  // The replace step of adding: every entry whose name is not exactly among Added.
  void AppendEntriesNotReplaced(const std::string& DestArchive, const std::string& SourceArchive,
                                const TStringList& Added);
  // Fills Info's Finder type and creator from the first 128 bytes of the entry whose data
  // Stream stands at, where MacBinary() asks for them and the entry may hold an image
  // (macbinary.cpp). The stream's position is kept; data that does not decode gives none.
  void ListMacBinary(TStream& Stream, const std::string& StoredName, TPelkanFileInfo& Info);
  // Where the entries read from Stream's position end, after the last one's data
  // (archive_bounds.cpp).
  int64_t LastEntryEnd(TStream& Stream);
  // Decides DetectedNameEncoding() for the walk over the entries from Stream's position,
  // which is kept (name_encoding.cpp).
  void DetectNameEncoding(TStream& Stream);
  // Name, just read with Extras and the header Level, in NameEncoding() (name_encoding.cpp).
  void ReadNameInEncoding(std::string& Name, uint8_t Level, TPelkanHeaderExtras& Extras) const;
  // The level-2 form of PutFileHeader (header.cpp).
  static void PutLevel2Header(TStream& Stream, TPelkanFileHeader& Header,
                              const std::string& Name, uint16_t CRC,
                              const TPelkanHeaderExtras& Extras);

private:
  friend class TPelkanTestAccess;

  int32_t FPackedPercent = 0;
  TPelkanMethod FAddedMethod = colh0;
  int64_t FAddedOriginalSize = 0;
  int64_t FAddedPackedSize = 0;
  int32_t FElapsedTicks = 0;
  bool FDorvexArchive = false;
  TPelkanFilenameCheckEvent FOnCheckFile;
  TPelkanAfterProcessedEvent FOnAfterProcessed;
  TPelkanShowProgressEvent FOnShowProgress;
  TPelkanEntryErrorEvent FOnEntryError;
  TPelkanDecodedElsewhereEvent FOnDecodedElsewhere;
  std::string FTargetPath;
  bool FMakeDirectories = false;
  bool FExceptionOnFileError = false;
  TPelkanArchiveType FArchiveType = caLHARC;
  bool FStorePath = false;
  bool FAllowDuplicates = false;
  bool FSafeMode = false;
  bool FVerifyMode = false;
  bool FVerifyWithoutFiles = false;
  bool FReplaceReadOnly = false;
  bool FForceUpperCase = false;
  bool FConfirm = false;
  std::string FArchiveName;
  TPelkanMethod FCompressionMethod = colh0;
  TStringList FFilesToProcess;
  TStringList FConfirmMessages;
  std::string FTempArchivePath;
  bool FCheckSpaceBeforeExpand = false;
  std::string FPassword;
  bool FReadExtendedFormats = false;
  bool FUnixMetadata = false;
  bool FPackInParallel = false;
  int32_t FPackingLevel = ClassicPacking;
  uint32_t FPackingThreads = 1;
  bool FAbsoluteNames = false;
  TPelkanMacBinary FMacBinary = mbKeepImage;
  TPelkanNameEncoding FNameEncoding = neRaw;
  std::optional<TPelkanNameEncoding> FFixedNameEncoding;  // set with SetDetectedNameEncoding
  TPelkanNameEncoding FDetectedNameEncoding = neRaw;
};

// Puts TPelkan on the palette page "Compress".
void Register(TComponentPalette& Palette);

}  // namespace pelkan
