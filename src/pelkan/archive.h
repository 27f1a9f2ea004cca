#pragma once

/// @file
/// The archive API: read, extract, test and write LHA archives and segment sets with values,
/// standard streams, `std::chrono` times and `std::stop_token` cancellation. It is built on
/// the components `TPelkan` and `TRavlin` (pelkan/component.h, ravlin/component.h), which
/// remain available for applications that need their events and properties.
///
/// @par Errors
/// Every failure is an EArchiveError: its Code() says what kind of failure it is, its
/// ArchivePath() and EntryName() where it happened. No operation ends quietly with less than
/// it was asked for: an entry that cannot be read, a file that cannot be added, a name that
/// is not in the archive and a cancel all raise, or are listed as failed in the result where
/// the options ask to go on past failures.
///
/// @par Threads
/// A reader or a writer belongs to one thread at a time: two threads may each use their own,
/// never one together. The callbacks of the options (filter, progress, existing-file question,
/// OnEntry, media prompt) run on the thread that called the operation, in archive order, so
/// they need no locking. Extract and Test may decode entries on threads of their own
/// (TExtractOptions::Threads): those call none of the callbacks and have ended when the
/// operation returns or raises. The one thing another thread may do to a running operation
/// is request a stop on the `std::stop_source` whose token the options carry; a stop
/// requested before the operation starts cancels it before anything is read or written.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/exceptions.h"
#include "pelkan/component.h"

namespace pelkan {

/// What kind of failure an EArchiveError reports.
enum class TArchiveErrorCode : uint8_t {
  /// the archive, a segment, a file to add or a named entry is not there
  NotFound,
  /// the archive's headers or an entry's data do not hold together
  Damaged,
  /// an encrypted entry did not decode: no password or the wrong one, or damage
  WrongPasswordOrDamaged,
  Cancelled,               ///< the stop token was triggered, or a media prompt gave up
  Unsupported,             ///< a method, header level or size this library cannot handle
  InputOutput              ///< the system refused to read, write, create or rename a file
};

/// The exception of the archive API. what() gives the archive, the entry (where there is
/// one) and the reason, in that order, separated by ": ".
class EArchiveError : public Exception {
public:
  /// An error of kind Code; ArchivePath and EntryName are empty where they do not apply.
  EArchiveError(TArchiveErrorCode Code, const std::string& Reason, std::string ArchivePath = {},
                std::string EntryName = {});
  /// What kind of failure this is.
  TArchiveErrorCode Code() const noexcept { return FCode; }
  /// The failure itself, without the archive and entry names.
  const std::string& Reason() const noexcept { return FReason; }
  /// The archive as the application named it; empty for one in memory or a stream.
  const std::string& ArchivePath() const noexcept { return FArchivePath; }
  /// The entry's name with "/" delimiters; empty where no entry is concerned.
  const std::string& EntryName() const noexcept { return FEntryName; }

private:
  TArchiveErrorCode FCode;
  std::string FReason;
  std::string FArchivePath;
  std::string FEntryName;
};

/// One entry of an archive, as its header describes it.
struct TArchiveEntry {
  /// The stored name with "/" delimiters, read in NameEncoding: what extracting names the
  /// target by, and what Find and the filters match.
  std::string Name;
  std::string StoredName;  ///< the stored name byte for byte, "\" delimiters included
  std::string Method;      ///< the method id as stored, "-lh5-" for instance
  int64_t OriginalSize = 0;  ///< bytes of the data as extracted
  int64_t PackedSize = 0;    ///< bytes the data takes in the archive
  uint16_t CRC = 0;  ///< CRC-16 of the original data
  /// Modification time: the Unix time where the header has one, else its DOS time taken as
  /// local time.
  std::chrono::sys_seconds Time{};
  uint16_t Attributes = 0;  ///< MS-DOS attributes
  uint8_t HeaderLevel = 0;  ///< 0 to 3
  std::optional<uint16_t> UnixMode;  ///< permission and type bits, where stored
  std::optional<uint16_t> Uid;  ///< owner's id, where stored
  std::optional<uint16_t> Gid;  ///< group's id, where stored
  std::string User;   ///< owner's name, where stored
  std::string Group;  ///< group's name, where stored
  TPelkanEntryKind Kind = ekFile;  ///< file, directory or symbolic link
  std::string LinkTarget;  ///< of a symbolic link, with "/" delimiters
  bool Encrypted = false;  ///< the data is scrambled with a password
  /// False for a method this library lists but cannot decode; reading such an entry raises
  /// TArchiveErrorCode::Unsupported.
  bool MethodSupported = true;
  /// The entry's comment, where stored (Amiga archivers store one behind a 0 byte in the
  /// name field, which Name and StoredName end before).
  std::string Comment;
  /// The writer's OS identifier as stored ('U' Unix, 'M' MS-DOS, 'm' Macintosh...); 0
  /// where the header has none.
  uint8_t SystemId = 0;
  /// Finder type and creator (4 bytes each) of an entry that holds a MacBinary image, as
  /// MacLHA stores each file, whose header agrees with the entry (see
  /// TPelkan::MacBinaryPossible); empty otherwise. OriginalSize remains the image's size;
  /// reading or extracting the entry gives what TReadOptions::MacBinary and
  /// TExtractOptions::MacBinary keep of it.
  std::string MacType;
  std::string MacCreator;  ///< see MacType
  /// The encoding Name was read in (TOpenOptions::NameEncoding); neRaw where Name holds the
  /// stored bytes as they stand. Name is UTF-8 wherever the encoding is another.
  TPelkanNameEncoding NameEncoding = neRaw;
  /// The entry's place in its archive, from 0: its index in TArchiveReader::Entries(), and
  /// for an entry a writer gives back, the place it was written at. Reading an entry goes by
  /// its place, so a copy of an entry reads as the entry itself does.
  size_t Index = 0;
};

/// Progress of an operation, handed to TProgressCallback.
struct TArchiveProgress {
  std::string_view EntryName;  ///< the entry being read or written, "/" delimiters
  int64_t EntryDone = 0;       ///< bytes of this entry done
  int64_t EntryTotal = 0;      ///< bytes of this entry
  int64_t Done = 0;            ///< bytes of the whole operation done
  int64_t Total = 0;           ///< bytes of the whole operation; 0 where unknown in advance
};
/// Called as an operation goes, on the thread that runs it.
using TProgressCallback = std::function<void(const TArchiveProgress&)>;

/// Options of reading one entry and of testing.
struct TReadOptions {
  std::string Password{};        ///< for encrypted entries
  TProgressCallback Progress{};  ///< empty: no progress reports
  std::stop_token Stop{};        ///< a stop requested on it cancels the operation
  /// What is read of an entry that holds a MacBinary image: by default its data fork where
  /// the resource fork is empty, else the whole image; mbDataForkOnly drops a resource fork,
  /// mbKeepImage gives the image as stored. The entry's CRC is checked over the whole image
  /// all the same. Entries whose bytes are no image that agrees with them are read whole.
  TPelkanMacBinary MacBinary = mbDataFork;
};

/// What extracting does where a target exists already.
enum class TOverwrite : uint8_t {
  Replace,  ///< replace it (through a temporary file, so a failed entry leaves it as it was)
  Keep,     ///< keep it; the entry's outcome is TEntryOutcome::Kept
  Fail      ///< the entry fails with TArchiveErrorCode::InputOutput
};

struct TEntryResult;

/// Options of TArchiveReader::Extract and TArchiveReader::Test.
struct TExtractOptions {
  /// Entries for which it returns false are left alone; empty: every entry.
  std::function<bool(const TArchiveEntry&)> Filter{};
  TOverwrite Overwrite = TOverwrite::Replace;  ///< what to do where a target exists
  /// When set, asked for each target that exists (Target: its path); its answer replaces
  /// Overwrite for that entry.
  std::function<TOverwrite(const TArchiveEntry& Entry, const std::string& Target)>
      OnExisting{};
  /// False puts every file straight into the directory, without the stored directories.
  bool KeepDirectories = true;
  /// True writes an entry whose name begins with a delimiter at that absolute path, as a
  /// restore of a system's own files wants; false puts it below the directory.
  bool AbsoluteNames = false;
  /// Restores Unix modes (and owners when run as root) where the archive stores them.
  bool RestoreUnixMetadata = true;
  /// False: the first entry that fails ends the operation with its EArchiveError. True: it
  /// is listed as failed in the result and the next entries go on.
  bool KeepGoing = false;
  std::string Password{};        ///< for encrypted entries
  TProgressCallback Progress{};  ///< empty: no progress reports
  std::stop_token Stop{};        ///< a stop requested on it cancels the operation
  /// When set, called with each selected entry's result as soon as it is decided, in archive
  /// order, before the operation goes on: a failure too, also one that ends the operation.
  std::function<void(const TEntryResult&)> OnEntry{};
  /// How many threads decode entries at once, each from its own reader, while the calling
  /// thread makes the targets and reports in archive order. 0: one for each core, where more
  /// than one file of 1 MiB or more in all is selected and the machine has more than one
  /// core; 1: one entry after the other on the calling thread; more: up to that many
  /// whenever more than one file is selected. An archive opened from memory is read on the
  /// calling thread alone. Results, files and errors are the same whichever is chosen.
  unsigned Threads = 0;
  /// False keeps only the failed entries in the result returned (so that Succeeded() and
  /// Count() of failures still tell), for an archive of very many entries whose results
  /// OnEntry takes as they come: the others then cost no memory once reported.
  bool KeepResults = true;
  /// What is extracted of an entry that holds a MacBinary image, as for
  /// TReadOptions::MacBinary; the target gets the entry's name and time all the same.
  TPelkanMacBinary MacBinary = mbDataFork;
};

/// What became of one entry in Extract or Test.
enum class TEntryOutcome : uint8_t {
  Done,   ///< extracted, or tested and found sound
  Kept,   ///< an existing target was kept
  Failed  ///< see TEntryResult::Error
};

/// One entry of an Extract or Test and what became of it.
struct TEntryResult {
  TArchiveEntry Entry;  ///< the entry as listed
  std::string Target;  ///< the path written (Extract); empty for Test
  TEntryOutcome Outcome = TEntryOutcome::Done;  ///< what became of it
  std::optional<EArchiveError> Error;  ///< set for TEntryOutcome::Failed
};

/// The entries an Extract or Test went through, in archive order.
struct TOperationResult {
  std::vector<TEntryResult> Entries;  ///< one for each entry selected
  /// True when no entry failed.
  bool Succeeded() const noexcept;
  /// How many entries had that outcome.
  size_t Count(TEntryOutcome Outcome) const noexcept;
};

/// How TArchiveReader::Open reads an archive's headers.
struct TOpenOptions {
  /// False: damage in any header raises. True: an archive whose headers are damaged
  /// part-way opens with the entries before the damage, and Damage() holds the failure;
  /// Extract and Test go through those entries and then raise it, Read reads them. Open
  /// then raises Damaged only for a file that holds no LHA header at all.
  bool AcceptDamage = false;
  /// True: TArchiveEntry::MacType and MacCreator are filled, which decodes the first bytes
  /// of each entry that may hold a MacBinary image. False: they stay empty and opening
  /// decodes nothing; reading and extracting are the same either way.
  bool FinderInfo = true;
  /// How stored names are read into TArchiveEntry::Name. neDetect: in the encoding each
  /// entry's writer tells by its OS id (Shift_JIS for the X68000, Latin-1 for the Amiga,
  /// UTF-8 for Unix and at header levels 2 and 3 where the bytes are UTF-8), and elsewhere
  /// in the one that all the archive's names allow: UTF-8, Latin-1, or Shift_JIS where they
  /// bear its signs; where the names tell too little, the bytes as they stand. Another value
  /// reads every name in that encoding; neRaw keeps the bytes.
  TPelkanNameEncoding NameEncoding = neDetect;
};

/// Where a segment set lives, for TArchiveReader::OpenSegments and
/// TArchiveWriter::CreateSegments.
struct TSegmentOptions {
  std::string Directory{};        ///< where the segments are written or found
  std::string BaseName{};         ///< the set's name: its segments are named after it
  int32_t SegmentSize = 1440000; ///< the largest segment in bytes (writing)
  /// Called before each segment is written or read (a new medium). It may change Directory;
  /// returning false cancels the operation (TArchiveErrorCode::Cancelled). Empty: every
  /// segment is in Directory.
  std::function<bool(std::string& Directory, const std::string& SegmentName, uint16_t Number)>
      OnMedia{};
};

/// An open archive: its entries, listed when it is opened, and the operations that read
/// them. Moveable, not copyable. An archive file is read again by each operation and may
/// be read by other readers at the same time; it must not change while the reader is open.
class TArchiveReader {
public:
  /// Opens the archive file at Path and lists its entries (today's formats included: header
  /// levels 2 and 3, -lh4- to -lh7-, directories and links).
  /// @throws EArchiveError NotFound when there is no such file, Damaged when it is no LHA
  /// archive or its headers are damaged, InputOutput when it cannot be read.
  static TArchiveReader Open(const std::string& Path, const TOpenOptions& Options = {});
  /// Opens an archive held in memory; the bytes are copied.
  /// @throws EArchiveError Damaged when they are no LHA archive.
  static TArchiveReader Open(std::span<const uint8_t> Data, const TOpenOptions& Options = {});
  /// Opens an archive held in memory without copying it: the reader reads Data itself,
  /// which must stay as it is for the reader's life.
  /// @throws EArchiveError Damaged when they are no LHA archive.
  static TArchiveReader OpenView(std::span<const uint8_t> Data, const TOpenOptions& Options = {});
  /// Opens the archive that In holds from its current position to its end; In is read
  /// whole now (into a private temporary file, removed with the reader), so it may be a
  /// pipe.
  /// @throws EArchiveError Damaged when it is no LHA archive, InputOutput when In fails or
  /// the temporary file cannot be written.
  static TArchiveReader Open(std::istream& In, const TOpenOptions& Options = {});
  /// Opens a segment set: its archive is assembled in a private temporary directory,
  /// removed with the reader.
  /// @throws EArchiveError NotFound for a missing segment, Damaged for a damaged one,
  /// Cancelled when OnMedia gives up, InputOutput.
  static TArchiveReader OpenSegments(const TSegmentOptions& Segments);

  /// Takes over the open archive. The reader moved from holds none: no path, no entries, no
  /// damage, and reading, extracting or testing raise EArchiveError Unsupported.
  TArchiveReader(TArchiveReader&&) noexcept;
  TArchiveReader& operator=(TArchiveReader&&) noexcept;  ///< as the move constructor
  ~TArchiveReader();

  /// The archive as it was opened by path; empty for memory, a stream or a segment set's
  /// base name for a set.
  const std::string& Path() const noexcept;
  /// Every entry, in archive order.
  const std::vector<TArchiveEntry>& Entries() const noexcept;
  /// The first entry of that name ("/" or "\" delimiters, case as stored); null if none.
  const TArchiveEntry* Find(std::string_view Name) const noexcept;
  /// The damage that ended the listing of an archive opened with TOpenOptions::AcceptDamage;
  /// nothing when every header was read.
  const std::optional<EArchiveError>& Damage() const noexcept;

  /// The data of the entry named Name; nothing for a directory or a symbolic link, whose
  /// entries hold no data (a link's target is TArchiveEntry::LinkTarget). Of a MacBinary
  /// image, what TReadOptions::MacBinary keeps: by default its data fork alone where it has
  /// no resource fork.
  /// @throws EArchiveError NotFound when no entry has that name; Damaged,
  /// WrongPasswordOrDamaged, Unsupported when it does not decode; Cancelled.
  std::vector<uint8_t> ReadBytes(std::string_view Name, const TReadOptions& Options = {}) const;
  /// Writes the data of the entry named Name to Out, as ReadBytes gives them (a MacBinary
  /// image's data fork too). Out receives only data that passed the CRC check: the entry is
  /// decoded in full before the first byte is written.
  /// @throws as ReadBytes, and InputOutput when Out fails.
  void Read(std::string_view Name, std::ostream& Out, const TReadOptions& Options = {}) const;
  /// ReadBytes for Entry, one of Entries() or a copy of one (entries are told apart by
  /// their place, TArchiveEntry::Index): reads each of several entries of one name.
  /// @throws as ReadBytes by name; NotFound when Entry is none of Entries().
  std::vector<uint8_t> ReadBytes(const TArchiveEntry& Entry,
                                 const TReadOptions& Options = {}) const;
  /// Read for Entry, one of Entries() or a copy of one: reads each of several entries of
  /// one name.
  /// @throws as Read by name; NotFound when Entry is none of Entries().
  void Read(const TArchiveEntry& Entry, std::ostream& Out, const TReadOptions& Options = {}) const;

  /// Extracts the entries the filter selects below Directory (made where missing; empty:
  /// the current directory). Stored names that would leave Directory, or pass through a
  /// symbolic link, fail alone; so does an entry whose target is taken by the other kind (a
  /// directory where a file goes, a file where a directory goes). A name that begins with a
  /// delimiter lies below Directory like any other, unless AbsoluteNames. Without
  /// KeepDirectories the directory entries are left out of the result. Each selected entry
  /// is in the result, and a failure never leaves a target half written: an existing one
  /// stays as it was.
  /// @throws EArchiveError for the first entry that fails unless KeepGoing; Cancelled
  /// whenever the stop token is triggered (entries already extracted stay).
  TOperationResult Extract(const std::string& Directory, const TExtractOptions& Options = {});
  /// Decodes the entries the filter selects and checks their CRC, writing nothing.
  /// Directories and links, which hold nothing to check, come out Done. Overwrite,
  /// OnExisting, KeepDirectories and RestoreUnixMetadata are not used.
  /// @throws as Extract.
  TOperationResult Test(const TExtractOptions& Options = {});

private:
  struct TImpl;
  explicit TArchiveReader(std::unique_ptr<TImpl> Impl);
  // The open archive; raises Unsupported for a reader moved from.
  TImpl& Archive() const;
  std::unique_ptr<TImpl> FImpl;
};

/// Options of a new archive.
struct TWriteOptions {
  /// colh0, colh1 or colh4 to colh7. Data that a method would not make smaller is stored
  /// (-lh0-); the entry returned tells the method used.
  TPelkanMethod Method = colh5;
  /// How hard colh4 to colh7 look for matches: FastestPacking (1) to TightestPacking (9),
  /// each a valid stream that every reader reads, tighter and slower towards 9; the middle
  /// level by default. ClassicPacking (0) writes the streams of the component TPelkan's
  /// default, byte for byte, several times slower. Another value raises Unsupported.
  int32_t Level = DefaultPackingLevel;
  /// How many threads pack one entry larger than a chunk (lh5::ChunkSize, 512 KiB) at levels 1
  /// to 9: 0 one for each core (at most 8, and 4 at levels 8 and 9), 1 the calling thread
  /// alone. The archive is the same whichever is chosen.
  unsigned Threads = 0;
  /// caLHARC (level 0), caLHA (level 1) or caLHA2 (level 2: Unix time, modes, owners,
  /// directories and links, 64-bit sizes).
  TPelkanArchiveType HeaderLevel = caLHA2;
  /// At level 2: store modes, owners, directories and symbolic links as such.
  bool UnixMetadata = true;
  std::string Password{};  ///< scrambles the data of every entry when set
  /// Called as each entry's data is read; Done and Total count the bytes of the one AddFile
  /// or AddBytes, or of every file of the AddTree. Entries without data (directories,
  /// links) and Finish report nothing.
  TProgressCallback Progress{};
  std::stop_token Stop{};  ///< a stop requested on it cancels the operation
};

/// How an entry added from memory is described.
struct TEntryMetadata {
  /// Modification time; the current time when not set. Levels 0 and 1 keep it as a DOS
  /// time: local time in steps of two seconds, held within 1980 to 2107.
  std::optional<std::chrono::sys_seconds> Time{};
  uint16_t Mode = 0644;  ///< Unix permission bits (stored at level 2)
  /// Stored with the entry when not empty: in a comment extended header at level 2, behind
  /// a 0 byte in the name field at levels 0 and 1, as Amiga archivers store it. That field
  /// holds at most 232 bytes of name and comment at level 0 (the whole name) and 229 at
  /// level 1 (the name without its directories); more raises Unsupported.
  std::string Comment{};
};

/// A new archive, built entry by entry and completed by Finish. Moveable, not copyable.
/// Until Finish the entries are kept in a private temporary file: a writer destroyed
/// without Finish, or whose Finish fails, leaves nothing behind and an archive it was to
/// replace as it was.
///
/// Names are stored as given, with "\" for "/"; no case is changed. An Add that raises
/// takes back whatever it wrote, so the writer goes on with the entries before it. A stop
/// requested on TWriteOptions::Stop cancels the writer for good, as the token stays
/// requested: the step running raises TArchiveErrorCode::Cancelled, and so does every Add and
/// Finish after it; the archive is never written, as when Finish fails. After Finish,
/// whether it succeeded or not, every Add and Finish raise TArchiveErrorCode::Unsupported.
class TArchiveWriter {
public:
  /// A new archive at Path, which replaces whatever is there only when Finish succeeds.
  /// @throws EArchiveError InputOutput when the temporary file cannot be made beside Path
  /// or Path is a directory; Unsupported for a method, header level or packing level that
  /// is not written.
  static TArchiveWriter Create(const std::string& Path, const TWriteOptions& Options = {});
  /// A new archive written to Out by Finish.
  /// @throws EArchiveError InputOutput when the temporary file cannot be made; Unsupported
  /// as Create(Path).
  static TArchiveWriter Create(std::ostream& Out, const TWriteOptions& Options = {});
  /// A new segment set, written by Finish: the archive is built as for a file, then cut
  /// into segments by TRavlin. A set's archive holds at most 2147483647 bytes and names of
  /// at most 255 bytes.
  /// @throws EArchiveError InputOutput when the temporary file cannot be made; Unsupported
  /// as Create(Path).
  static TArchiveWriter CreateSegments(const TSegmentOptions& Segments,
                                       const TWriteOptions& Options = {});

  TArchiveWriter(TArchiveWriter&&) noexcept;             ///< takes over the unfinished archive
  TArchiveWriter& operator=(TArchiveWriter&&) noexcept;  ///< takes over the unfinished archive
  ~TArchiveWriter();

  /// Adds the file at Path under StoredName ("/" delimiters; empty: the file's name).
  /// @return the entry as written.
  /// At level 2 with UnixMetadata a directory or symbolic link is stored as such; otherwise
  /// a link is followed and a directory refused.
  /// @throws EArchiveError NotFound when Path (or the file a followed link names) does not
  /// exist; InputOutput when it cannot be read, or is a directory, FIFO, socket or device
  /// that cannot be stored; Unsupported for a name that AddBytes refuses or a file too large
  /// for the header level; Cancelled.
  TArchiveEntry AddFile(const std::string& Path, const std::string& StoredName = {});
  /// Adds the tree below Directory, named from Directory's own name down ("src/a.c" for
  /// Directory "/home/u/src"), each directory before its contents and names in byte order.
  /// Filter, when set, is asked with each name, a directory's ending in "/" ("src/",
  /// "src/lib/"); false leaves the file out, or the directory with everything below it.
  /// Directories and links are entries as AddFile makes them; without UnixMetadata at
  /// level 2 directories are only walked, and a link to a directory fails.
  /// On a machine with more than one core several files are packed at once, each on a
  /// worker thread into a spool of its own (memory, or a private temporary file for a large
  /// one), and written in order; the archive is the one AddFile would make file by file.
  /// @return the entries written, in order.
  /// @throws as AddFile, for the first item that cannot be added; nothing of the tree is
  /// added then. Filter can leave such items out.
  std::vector<TArchiveEntry> AddTree(
      const std::string& Directory,
      const std::function<bool(const std::string& StoredName)>& Filter = {});
  /// Adds Data under Name ("/" delimiters) with Metadata.
  /// @throws EArchiveError Unsupported for a name that is no TPelkan::StorableName (empty,
  /// absolute, with a drive such as "C:", or with an empty, "." or ".." part, "\" delimiting
  /// as "/" does), or data too large for the header level; Cancelled; InputOutput.
  TArchiveEntry AddBytes(const std::string& Name, std::span<const uint8_t> Data,
                         const TEntryMetadata& Metadata = {});
  /// Adds the bytes of Text under Name, as the overload of a byte span does.
  /// @throws as that overload.
  TArchiveEntry AddBytes(const std::string& Name, std::string_view Text,
                         const TEntryMetadata& Metadata = {});

  /// Completes the archive: renames it into place (Path, taking the mode and owner of the
  /// archive it replaces, else 0644 less the umask), writes it to the stream, or splits it
  /// into segments. The writer takes no entries afterwards. A failure leaves no temporary
  /// file and no segment of the set behind; a stream may have received part of the archive.
  /// @throws EArchiveError InputOutput (Path cannot be replaced, the stream fails, a segment
  /// cannot be written), Unsupported (too large for a segment set), Cancelled (the stop
  /// token, or OnMedia returned false).
  void Finish();

private:
  struct TImpl;
  explicit TArchiveWriter(std::unique_ptr<TImpl> Impl);
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace pelkan
