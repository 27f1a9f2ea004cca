#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pelkan {

inline constexpr char PathDelim = '/';

// DOS file attributes, as stored in archives and reported by FileGetAttr.
inline constexpr int32_t faReadOnly = 0x01;
inline constexpr int32_t faHidden = 0x02;
inline constexpr int32_t faSysFile = 0x04;
inline constexpr int32_t faVolumeID = 0x08;
inline constexpr int32_t faDirectory = 0x10;
inline constexpr int32_t faArchive = 0x20;
inline constexpr int32_t faAnyFile = 0x3F;

// Directory part of a host path, up to and including the last delimiter (or the ':' of a
// leading drive letter); empty when there is none.
std::string ExtractFilePath(const std::string& Path);
// File-name part: what follows the directory part.
std::string ExtractFileName(const std::string& Path);
std::string IncludeTrailingPathDelimiter(const std::string& Path);
// Extension: from the last '.' of the file-name part on, the dot included; empty if none.
std::string ExtractFileExt(const std::string& Path);
// Path with its extension replaced by Ext (or Ext appended when it has none).
std::string ChangeFileExt(const std::string& Path, const std::string& Ext);

// True for an existing entry that is not a directory (symbolic links are followed).
bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);
// True when Path itself is a symbolic link (dangling or not).
bool IsSymbolicLink(const std::string& Path);
// True when Path itself is a regular file; a link to one is not.
bool IsRegularFileNoFollow(const std::string& Path);
// True for a regular file (symbolic links are followed): not a directory, FIFO, socket or
// device.
bool IsRegularFile(const std::string& Path);

// DOS attributes of a file or directory, or -1 when it cannot be read.
int32_t FileGetAttr(const std::string& Path);
// Applies faReadOnly (clearing or restoring write permission) and ignores the other bits.
bool FileSetAttr(const std::string& Path, int32_t Attr);

// Deletes a file (never a directory). Like the desktop hosts, it refuses a read-only file
// and a file that another opener holds with a lock.
bool DeleteFile(const std::string& Path);
// Renames without ever replacing: fails when NewName exists.
bool RenameFile(const std::string& OldName, const std::string& NewName);
// Whether RenameFileOver may put a file in the place of a read-only one.
enum class TReadOnlyTarget : uint8_t { Refuse, Replace };
// Puts Source in the place of Target in one atomic step, so that Target is never missing:
// Source is flushed to disk, then renamed over Target. Where no Target exists there is
// nothing to keep whole, and Source is renamed without a flush. Refuses (false, both files kept)
// when Target is a directory, read-only (unless ReadOnly says Replace) or held with a lock
// by another opener. With KeepMode, Source first takes the permission bits of an existing
// Target, and its owner and group as far as the process may set them (a group that cannot
// be kept gets no permissions).
bool RenameFileOver(const std::string& Source, const std::string& Target, bool KeepMode = false,
                    TReadOnlyTarget ReadOnly = TReadOnlyTarget::Refuse);
// Creates a new empty file that only its owner may read and write; false when it cannot,
// also when something of that name exists.
bool CreatePrivateFile(const std::string& Path);
// The same with the permission bits Mode, less the file-creation mask.
bool CreateNewFile(const std::string& Path, uint32_t Mode = 0666);
bool CreateDir(const std::string& Path);
// Removes a directory only when it is empty.
bool RemoveDir(const std::string& Path);
// True when Path itself is a directory; a link to one is not.
bool IsDirectoryNoFollow(const std::string& Path);
// Puts a symbolic link holding Contents at Path in one step: it is made beside Path under a
// temporary name, then renamed over the file or link there (never a directory). False, with
// Path as it was, when it cannot.
bool CreateSymbolicLinkOver(const std::string& Contents, const std::string& Path);
// Empty when the current directory cannot be determined (it was deleted, say).
std::string GetCurrentDir();

// Packed DOS date-time in local time: date in the high 16 bits, time in the low ones.
// Times outside the DOS range clamp to its first or last representable second.
int32_t DateTimeToFileDate(std::time_t Time);
// -1 when DosDateTime is not a valid date and time.
std::time_t FileDateToDateTime(int32_t DosDateTime);
// DOS date-time of the modification time of a file, or -1.
int32_t FileAge(const std::string& Path);
// The modification time in seconds since 1970 UTC, links followed; nullopt when missing.
std::optional<std::time_t> FileModificationTime(const std::string& Path);
int32_t FileGetDate(int Handle);
// Sets the access and modification times of an open file.
bool FileSetDate(int Handle, int32_t DosDateTime);
// Sets them to Time exactly, in seconds since 1970 UTC.
bool FileSetTime(int Handle, std::time_t Time);
// The same for Path itself: a symbolic link gets its own times, its target keeps its own.
bool SetTimeNoFollow(const std::string& Path, std::time_t Time);

// An open file descriptor, closed on every way out of its scope; negative for none.
class TDescriptor {
public:
  explicit TDescriptor(int Descriptor) : FDescriptor(Descriptor) {}
  ~TDescriptor();
  TDescriptor(TDescriptor&& Other) noexcept : FDescriptor(Other.FDescriptor) {
    Other.FDescriptor = -1;
  }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  TDescriptor& operator=(TDescriptor&& Other) noexcept;
  int Get() const { return FDescriptor; }

private:
  int FDescriptor;
};

// How OpenDirectoryBelow treats the parts of its path.
enum class TMissingPart : uint8_t { Fail, Create };
enum class TLinkPart : uint8_t { Refuse, Follow };

// A directory opened by OpenDirectoryBelow; on failure Directory is negative, Error holds the
// system's error number and Reached the length of the relative path up to and including the
// part that failed.
struct TDirectoryWalk {
  TDescriptor Directory{-1};
  int Error = 0;
  size_t Reached = 0;
  // With Refuse: the walk stopped at a symbolic link.
  bool AtLink = false;
  // How many parts other than "." were passed: none for Base itself.
  size_t Parts = 0;
};

// Opens Base, then each part of Relative from the handle of the one before, so that no
// length limit of the system's paths applies and the work grows with the path alone. Empty
// and "." parts are skipped. With Refuse no part is a symbolic link or "..", which keeps the
// walk inside Base even when a directory is swapped for a link meanwhile; with Create a
// missing part is made. The handle serves only as the start of other calls (O_PATH):
// ReopenDirectory opens it for reading.
TDirectoryWalk OpenDirectoryBelow(const std::string& Base, const std::string& Relative,
                                  TMissingPart Missing, TLinkPart Links);

// A name for Path that the system takes however long Path is: Path itself where it fits the
// system's limit, else its last part under a handle of its directory (reached part by part,
// as OpenDirectoryBelow does with Follow), which this object holds open. Where that cannot be
// had, Path itself, which then fails with the system's reason.
class TReachablePath {
public:
  explicit TReachablePath(const std::string& Path);
  const std::string& Get() const { return FPath; }

private:
  TDescriptor FDirectory{-1};
  std::string FPath;
};

// What adding takes of a file, read without following a symbolic link.
enum TFileKind : uint8_t { fkRegular, fkDirectory, fkSymbolicLink, fkOther };
struct TFileMetadata {
  TFileKind Kind = fkOther;
  uint32_t Mode = 0;  // st_mode: file type and permission bits (0100755, 040700, 0120777)
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::time_t Time = 0;  // modification, seconds since 1970 UTC
};
// Of Path itself: a symbolic link is described, not what it points to. False when Path
// cannot be read.
bool GetMetadataNoFollow(const std::string& Path, TFileMetadata& Metadata);
// Of an open file.
bool FileGetMetadata(int Handle, TFileMetadata& Metadata);
// What the symbolic link Path holds; false when Path is no link or cannot be read.
bool ReadSymbolicLink(const std::string& Path, std::string& Contents);
// Names of a user and a group id; empty when the system knows no such id.
std::string UserName(uint32_t Uid);
std::string GroupName(uint32_t Gid);
// True when the process may give files any owner and the set-id bits: it runs as root.
bool IsSuperUser();

// The process's file-creation mask, read without changing it where the system reports it.
uint32_t FileCreationMask();
// The permission bits a file written at Path gets: those of the regular file there, else
// those of a new file (0666 less the creation mask).
uint32_t FileModeFor(const std::string& Path);
// The directory a handle of OpenDirectoryBelow stands for, opened for reading, so that its
// owner, mode and times can be set through the handle; negative when it cannot be.
TDescriptor ReopenDirectory(const TDescriptor& Directory);
// Sets the permission bits of an open file.
bool FileSetMode(int Handle, uint32_t Mode);
// Sets those of Path itself; false, changing nothing, when Path is a symbolic link.
bool SetModeNoFollow(const std::string& Path, uint32_t Mode);
// Sets the owner and group of an open file.
bool FileSetOwner(int Handle, uint32_t Uid, uint32_t Gid);
// The same for Path itself: a symbolic link gets them, never what it points to.
bool SetOwnerNoFollow(const std::string& Path, uint32_t Uid, uint32_t Gid);

struct TSearchRec {
  std::string Name;
  int32_t Attr = 0;
  int64_t Size = 0;
  int32_t Time = 0;
  // The entry itself is a symbolic link (Attr, Size and Time describe its target).
  bool SymLink = false;
  // Neither a regular file nor a directory: a FIFO, socket or device.
  bool Special = false;
};

// Every entry of a directory, "." and ".." included, in the order the system lists them.
// A directory that cannot be opened yields nothing.
class TFindFiles {
public:
  explicit TFindFiles(const std::string& Directory);
  ~TFindFiles();
  bool Next(TSearchRec& Rec);

private:
  // The system's directory stream: <dirent.h> stays out of this header.
  struct TDirectory;
  std::unique_ptr<TDirectory> FDir;
};

// Creates a new empty file "<Prefix>XXXXXX<Suffix>" in Directory (the current directory
// when empty), readable and writable by the owner only, and returns its path; raises
// EFCreateError when it cannot. Nothing that already exists is ever taken or replaced.
std::string CreateTempFile(const std::string& Directory, const std::string& Prefix,
                           const std::string& Suffix = ".TMP");

// A temporary file this process made: removed when the object dies, whatever its mode,
// unless it was released (renamed into place, say).
class TTemporaryFile {
public:
  TTemporaryFile() = default;
  explicit TTemporaryFile(std::string Path) : FPath(std::move(Path)) {}
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  ~TTemporaryFile() { Remove(); }

  void Take(std::string Path) {
    Remove();
    FPath = std::move(Path);
  }
  // Empty when there is none.
  const std::string& Path() const { return FPath; }
  // The file is somebody else's now.
  void Release() { FPath.clear(); }
  void Remove();

private:
  std::string FPath;
};

// True when A and B name the same existing file (device and inode), however they are
// spelled: through links, "." and ".." parts, other hard links.
bool SameFile(const std::string& A, const std::string& B);
// The same for the file open as Handle.
bool SameFile(const std::string& Path, int Handle);

// A fresh directory that only its owner may enter, under the system's temporary directory
// ($TMPDIR, else /tmp), removed with everything in it when the object dies. Raises
// EInOutError when it cannot be made.
class TPrivateDirectory {
public:
  TPrivateDirectory();
  ~TPrivateDirectory();
  TPrivateDirectory(const TPrivateDirectory&) = delete;
  TPrivateDirectory& operator=(const TPrivateDirectory&) = delete;

  // The directory, with a trailing delimiter.
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// Free bytes available to the caller on the volume holding Path, or on that of its nearest
// existing ancestor; -1 when none can be measured.
int64_t DiskFree(const std::string& Path);

}  // namespace pelkan
