#include "host/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "host/exceptions.h"

namespace pelkan {

namespace {

size_t FilePathLength(const std::string& Path) {
  const size_t Delim = Path.rfind(PathDelim);
  if (Delim != std::string::npos) return Delim + 1;
  const bool Drive = Path.size() >= 2 && Path[1] == ':' &&
                     ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z'));
  return Drive ? 2 : 0;
}

// The name a path ends in, ignoring trailing delimiters ("dir/.cache/" names ".cache").
std::string LastName(std::string Path) {
  while (Path.size() > 1 && Path.back() == PathDelim) Path.pop_back();
  return ExtractFileName(Path);
}

int32_t AttrOf(const struct stat& St, const std::string& Name) {
  int32_t Attr = 0;
  if ((St.st_mode & S_IWUSR) == 0) Attr |= faReadOnly;
  if (!Name.empty() && Name[0] == '.' && Name != "." && Name != "..") Attr |= faHidden;
  if (S_ISDIR(St.st_mode)) {
    Attr |= faDirectory;
  } else if (S_ISREG(St.st_mode)) {
    Attr |= faArchive;
  }
  return Attr;
}

// True when another opener holds a flock on the file.
bool IsLocked(const std::string& Path) {
  const TDescriptor File(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (File.Get() < 0) return false;
  return ::flock(File.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Gives the open file Fd the owner, group and permission bits described by From. Owner and
// group are kept as far as the process may set them; when the group cannot be kept, the
// group the file has instead gets no permissions.
bool TakeOwnerAndMode(int Fd, const struct stat& From) {
  mode_t Mode = From.st_mode & 07777;
  if (::fchown(Fd, From.st_uid, From.st_gid) != 0) {
    if (errno != EPERM) return false;
    if (::fchown(Fd, static_cast<uid_t>(-1), From.st_gid) != 0) {
      if (errno != EPERM) return false;
      Mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
    }
  }
  return ::fchmod(Fd, Mode) == 0;
}

// Copies Source to a new file Dest with Source's owner and mode and flushes it to disk;
// false (Dest possibly partial) on any failure.
bool CopyFileDurably(const std::string& Source, const std::string& Dest) {
  const TDescriptor In(::open(Source.c_str(), O_RDONLY | O_CLOEXEC));
  const TDescriptor Out(::open(Dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (In.Get() < 0 || Out.Get() < 0) return false;
  struct stat St {};
  if (::fstat(In.Get(), &St) != 0 || !TakeOwnerAndMode(Out.Get(), St)) return false;
  char Buffer[65536];
  for (;;) {
    const ssize_t Count = ::read(In.Get(), Buffer, sizeof Buffer);
    if (Count < 0 && errno == EINTR) continue;
    if (Count < 0) return false;
    if (Count == 0) break;
    for (ssize_t Done = 0; Done < Count;) {
      const ssize_t Written = ::write(Out.Get(), Buffer + Done, static_cast<size_t>(Count - Done));
      if (Written < 0 && errno == EINTR) continue;
      if (Written <= 0) return false;
      Done += Written;
    }
  }
  return ::fsync(Out.Get()) == 0;
}

std::string ParentDir(std::string Path) {
  while (Path.size() > 1 && Path.back() == PathDelim) Path.pop_back();
  const size_t Delim = Path.rfind(PathDelim);
  if (Delim == std::string::npos) return ".";
  if (Delim == 0) return std::string(1, PathDelim);
  return Path.substr(0, Delim);
}

constexpr uint32_t PackDosDateTime(int Year, int Month, int Day, int Hour, int Minute,
                                   int Second) {
  const auto Date = static_cast<uint32_t>(((Year - 1980) << 9) | (Month << 5) | Day);
  const auto Time = static_cast<uint32_t>((Hour << 11) | (Minute << 5) | (Second / 2));
  return Date << 16 | Time;
}

constexpr uint32_t FirstDosDateTime = PackDosDateTime(1980, 1, 1, 0, 0, 0);
constexpr uint32_t LastDosDateTime = PackDosDateTime(2107, 12, 31, 23, 59, 58);

constexpr int TempNameAttempts = 100;

// Prefix followed by six random letters or digits.
std::string RandomName(const std::string& Prefix) {
  constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One draw of the system's randomness per name: setting up a random device for each of
  // many small entries cost more than writing them.
  uint64_t Bits = 0;
  if (::getrandom(&Bits, sizeof Bits, 0) != static_cast<ssize_t>(sizeof Bits))
    Bits = std::random_device()();
  std::string Name = Prefix;
  for (int I = 0; I < 6; ++I, Bits /= sizeof(Letters) - 1) Name += Letters[Bits % (sizeof(Letters) - 1)];
  return Name;
}

TFileKind KindOf(mode_t Mode) {
  if (S_ISREG(Mode)) return fkRegular;
  if (S_ISDIR(Mode)) return fkDirectory;
  if (S_ISLNK(Mode)) return fkSymbolicLink;
  return fkOther;
}

TFileMetadata MetadataOf(const struct stat& St) {
  return {KindOf(St.st_mode), static_cast<uint32_t>(St.st_mode), static_cast<uint32_t>(St.st_uid),
          static_cast<uint32_t>(St.st_gid), St.st_mtime};
}

// Looks up one entry of the user or group database with a reentrant Get (getpwuid_r,
// getgrgid_r), growing the buffer while the system asks for more.
template <class TEntry, class TId, class TGet, class TName>
std::string LookUpName(TId Id, TGet Get, TName Name) {
  std::vector<char> Buffer(1024);
  for (;;) {
    TEntry Entry{};
    TEntry* Found = nullptr;
    const int Error = Get(Id, &Entry, Buffer.data(), Buffer.size(), &Found);
    if (Error == ERANGE && Buffer.size() < (size_t{1} << 20)) {
      Buffer.resize(Buffer.size() * 2);
      continue;
    }
    return Error == 0 && Found != nullptr ? std::string(Name(*Found)) : std::string();
  }
}

int DaysInMonth(int Year, int Month) {
  constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && Leap ? 29 : Days[Month - 1];
}

}  // namespace

TDescriptor::~TDescriptor() {
  if (FDescriptor >= 0) ::close(FDescriptor);
}

TDescriptor& TDescriptor::operator=(TDescriptor&& Other) noexcept {
  if (this != &Other) {
    if (FDescriptor >= 0) ::close(FDescriptor);
    FDescriptor = std::exchange(Other.FDescriptor, -1);
  }
  return *this;
}

std::string ExtractFilePath(const std::string& Path) {
  return Path.substr(0, FilePathLength(Path));
}

std::string ExtractFileName(const std::string& Path) {
  return Path.substr(FilePathLength(Path));
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (Path.empty() || Path.back() == PathDelim) return Path;
  return Path + PathDelim;
}

std::string ExtractFileExt(const std::string& Path) {
  const size_t NameStart = FilePathLength(Path);
  const size_t Dot = Path.rfind('.');
  if (Dot == std::string::npos || Dot < NameStart) return "";
  return Path.substr(Dot);
}

std::string ChangeFileExt(const std::string& Path, const std::string& Ext) {
  return Path.substr(0, Path.size() - ExtractFileExt(Path).size()) + Ext;
}

bool FileExists(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool IsSymbolicLink(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 && S_ISLNK(St.st_mode);
}

bool IsRegularFileNoFollow(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

int32_t FileGetAttr(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return -1;
  return AttrOf(St, LastName(Path));
}

bool FileSetAttr(const std::string& Path, int32_t Attr) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return false;
  mode_t Mode = St.st_mode & 07777;
  if ((Attr & faReadOnly) != 0) {
    Mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else {
    Mode |= S_IWUSR;
  }
  return Mode == (St.st_mode & 07777) || ::chmod(Path.c_str(), Mode) == 0;
}

bool IsRegularFile(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool DeleteFile(const std::string& Path) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0 || S_ISDIR(St.st_mode)) return false;
  if (S_ISREG(St.st_mode) && ((St.st_mode & S_IWUSR) == 0 || IsLocked(Path))) return false;
  return ::unlink(Path.c_str()) == 0;
}

bool RenameFile(const std::string& OldName, const std::string& NewName) {
  if (::renameat2(AT_FDCWD, OldName.c_str(), AT_FDCWD, NewName.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // File systems without RENAME_NOREPLACE: check first, then rename.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat St {};
  if (::lstat(NewName.c_str(), &St) == 0) return false;
  return ::rename(OldName.c_str(), NewName.c_str()) == 0;
}

bool RenameFileOver(const std::string& Source, const std::string& Target, bool KeepMode,
                    TReadOnlyTarget ReadOnly) {
  struct stat St {};
  const bool Replacing = ::lstat(Target.c_str(), &St) == 0;
  if (Replacing) {
    if (S_ISDIR(St.st_mode)) return false;
    const bool Refused = (St.st_mode & S_IWUSR) == 0 && ReadOnly == TReadOnlyTarget::Refuse;
    if (S_ISREG(St.st_mode) && (Refused || IsLocked(Target))) return false;
  }
  {
    const TDescriptor File(::open(Source.c_str(), O_RDONLY | O_CLOEXEC));
    if (File.Get() < 0) return false;
    // Only now, once the target is known to be replaceable: a refused Source stays private.
    struct stat Old {};
    if (KeepMode && ::stat(Target.c_str(), &Old) == 0 && !TakeOwnerAndMode(File.Get(), Old))
      return false;
    // A file replaced must be whole or untouched after a crash; a new name has nothing to
    // lose, and a flush for each of many small files would cost more than their writing.
    if (Replacing && ::fsync(File.Get()) != 0) return false;
  }
  if (::rename(Source.c_str(), Target.c_str()) != 0) {
    if (errno != EXDEV) return false;
    // Another file system: copy beside the target first, so that the last step is still
    // one rename and the target is never missing or half written.
    const std::string Beside = IncludeTrailingPathDelimiter(ParentDir(Target)) + "." +
                               ExtractFileName(Target) + ".pelkan-new";
    if (!CopyFileDurably(Source, Beside) || ::rename(Beside.c_str(), Target.c_str()) != 0) {
      ::unlink(Beside.c_str());
      return false;
    }
    ::unlink(Source.c_str());
  }
  if (!Replacing) return true;
  // Make the rename itself durable; a failure here no longer changes the outcome.
  const TDescriptor Dir(::open(ParentDir(Target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Get() >= 0) ::fsync(Dir.Get());
  return true;
}

TDirectoryWalk OpenDirectoryBelow(const std::string& Base, const std::string& Relative,
                                  TMissingPart Missing, TLinkPart Links) {
  TDirectoryWalk Walk;
  const int NoFollow = Links == TLinkPart::Refuse ? O_NOFOLLOW : 0;
  // Searched only: a directory without read permission is passed all the same.
  const auto Open = [&](int From, const char* Name) {
    return ::openat(From, Name, O_PATH | O_DIRECTORY | O_CLOEXEC | NoFollow);
  };
  const auto Fail = [&](size_t Reached) {
    Walk.Error = errno;
    Walk.Reached = Reached;
    Walk.Directory = TDescriptor(-1);
    return std::move(Walk);
  };
  // Where the next part other than "." begins, or npos.
  const auto NextPart = [&](size_t From) {
    for (From = Relative.find_first_not_of(PathDelim, From); From != std::string::npos;
         From = Relative.find_first_not_of(PathDelim, From)) {
      const size_t End = std::min(Relative.find(PathDelim, From), Relative.size());
      if (Relative.compare(From, End - From, ".") != 0) return From;
      From = End;
    }
    return std::string::npos;
  };
  size_t Start = NextPart(0);
  // Base itself is the caller's: a link there is followed.
  Walk.Directory = TDescriptor(::open(Base.empty() ? "." : Base.c_str(),
                                      O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Walk.Directory.Get() < 0) return Fail(0);
  std::string Name;
  while (Start != std::string::npos) {
    const size_t End = std::min(Relative.find(PathDelim, Start), Relative.size());
    Name.assign(Relative, Start, End - Start);
    if (Name == ".." && Links == TLinkPart::Refuse) {
      errno = EACCES;
      return Fail(End);
    }
    int Opened = Open(Walk.Directory.Get(), Name.c_str());
    if (Opened < 0 && errno == ENOENT && Missing == TMissingPart::Create) {
      // Another process may make it at the same moment.
      if (::mkdirat(Walk.Directory.Get(), Name.c_str(), 0777) != 0 && errno != EEXIST)
        return Fail(End);
      Opened = Open(Walk.Directory.Get(), Name.c_str());
    }
    if (Opened < 0) {
      const int Error = errno;
      struct stat St {};
      Walk.AtLink = Links == TLinkPart::Refuse &&
                    ::fstatat(Walk.Directory.Get(), Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(St.st_mode);
      errno = Error;
      return Fail(End);
    }
    Walk.Directory = TDescriptor(Opened);
    ++Walk.Parts;
    Start = NextPart(End);
  }
  Walk.Reached = Relative.size();
  return Walk;
}

TReachablePath::TReachablePath(const std::string& Path) : FPath(Path) {
  if (Path.size() < PATH_MAX) return;
  const size_t Last = Path.rfind(PathDelim);
  if (Last == std::string::npos || Path.size() - Last > NAME_MAX + 1) return;
  const bool Absolute = Path.starts_with(PathDelim);
  TDirectoryWalk Walk = OpenDirectoryBelow(Absolute ? std::string(1, PathDelim) : std::string(),
                                           Path.substr(0, Last), TMissingPart::Fail,
                                           TLinkPart::Follow);
  if (Walk.Directory.Get() < 0) return;
  // The system's own name of an open handle, which a lookup passes through to its directory.
  std::string Alias = "/proc/self/fd/" + std::to_string(Walk.Directory.Get());
  if (!IsDirectoryNoFollow(Alias + PathDelim + ".")) return;
  FDirectory = std::move(Walk.Directory);
  FPath = Alias + Path.substr(Last);
}

bool CreateNewFile(const std::string& Path, uint32_t Mode) {
  const TDescriptor File(::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                static_cast<mode_t>(Mode)));
  return File.Get() >= 0;
}

bool CreatePrivateFile(const std::string& Path) { return CreateNewFile(Path, 0600); }

bool CreateDir(const std::string& Path) { return ::mkdir(Path.c_str(), 0777) == 0; }

bool RemoveDir(const std::string& Path) { return ::rmdir(Path.c_str()) == 0; }

bool IsDirectoryNoFollow(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool CreateSymbolicLinkOver(const std::string& Contents, const std::string& Path) {
  if (IsDirectoryNoFollow(Path)) return false;
  const std::string Prefix =
      IncludeTrailingPathDelimiter(ParentDir(Path)) + "." + ExtractFileName(Path) + ".";
  for (int Attempt = 0; Attempt < TempNameAttempts; ++Attempt) {
    const std::string Temporary = RandomName(Prefix) + ".TMP";
    if (::symlink(Contents.c_str(), Temporary.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(Temporary.c_str(), Path.c_str()) == 0) return true;
    ::unlink(Temporary.c_str());
    return false;
  }
  return false;
}

std::string GetCurrentDir() {
  std::error_code Error;
  return std::filesystem::current_path(Error).string();
}

int32_t DateTimeToFileDate(std::time_t Time) {
  std::tm Local{};
  if (::localtime_r(&Time, &Local) == nullptr)
    return static_cast<int32_t>(Time < 0 ? FirstDosDateTime : LastDosDateTime);
  const int Year = Local.tm_year + 1900;
  if (Year < 1980) return static_cast<int32_t>(FirstDosDateTime);
  if (Year > 2107) return static_cast<int32_t>(LastDosDateTime);
  // A leap second (60) would not fit the 2-second field.
  return static_cast<int32_t>(PackDosDateTime(Year, Local.tm_mon + 1, Local.tm_mday,
                                              Local.tm_hour, Local.tm_min,
                                              std::min(Local.tm_sec, 59)));
}

std::time_t FileDateToDateTime(int32_t DosDateTime) {
  const auto Packed = static_cast<uint32_t>(DosDateTime);
  const int Second = static_cast<int>(Packed & 0x1F) * 2;
  const int Minute = static_cast<int>((Packed >> 5) & 0x3F);
  const int Hour = static_cast<int>((Packed >> 11) & 0x1F);
  const int Day = static_cast<int>((Packed >> 16) & 0x1F);
  const int Month = static_cast<int>((Packed >> 21) & 0x0F);
  const int Year = static_cast<int>(Packed >> 25) + 1980;
  if (Second > 58 || Minute > 59 || Hour > 23 || Month < 1 || Month > 12 || Day < 1 ||
      Day > DaysInMonth(Year, Month))
    return -1;
  std::tm Local{};
  Local.tm_year = Year - 1900;
  Local.tm_mon = Month - 1;
  Local.tm_mday = Day;
  Local.tm_hour = Hour;
  Local.tm_min = Minute;
  Local.tm_sec = Second;
  Local.tm_isdst = -1;
  return std::mktime(&Local);
}

int32_t FileAge(const std::string& Path) {
  const std::optional<std::time_t> Time = FileModificationTime(Path);
  return Time ? DateTimeToFileDate(*Time) : -1;
}

std::optional<std::time_t> FileModificationTime(const std::string& Path) {
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) return std::nullopt;
  return St.st_mtime;
}

int32_t FileGetDate(int Handle) {
  struct stat St {};
  if (::fstat(Handle, &St) != 0) return -1;
  return DateTimeToFileDate(St.st_mtime);
}

bool FileSetDate(int Handle, int32_t DosDateTime) {
  const std::time_t Time = FileDateToDateTime(DosDateTime);
  if (Time == -1) return false;
  return FileSetTime(Handle, Time);
}

bool FileSetTime(int Handle, std::time_t Time) {
  const struct timespec Times[2] = {{Time, 0}, {Time, 0}};
  return ::futimens(Handle, Times) == 0;
}

bool SetTimeNoFollow(const std::string& Path, std::time_t Time) {
  const struct timespec Times[2] = {{Time, 0}, {Time, 0}};
  return ::utimensat(AT_FDCWD, Path.c_str(), Times, AT_SYMLINK_NOFOLLOW) == 0;
}

uint32_t FileCreationMask() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.starts_with("Umask:"))
      return static_cast<uint32_t>(std::stoul(Line.substr(6), nullptr, 8));
  // No such report: the mask can only be read by setting it, so set it straight back.
  const mode_t Mask = ::umask(022);
  ::umask(Mask);
  return Mask;
}

uint32_t FileModeFor(const std::string& Path) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) == 0 && S_ISREG(St.st_mode)) return St.st_mode & 0777;
  return 0666 & ~FileCreationMask();
}

TDescriptor ReopenDirectory(const TDescriptor& Directory) {
  return TDescriptor(::openat(Directory.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool FileSetMode(int Handle, uint32_t Mode) {
  return ::fchmod(Handle, static_cast<mode_t>(Mode)) == 0;
}

bool SetModeNoFollow(const std::string& Path, uint32_t Mode) {
  return ::fchmodat(AT_FDCWD, Path.c_str(), static_cast<mode_t>(Mode), AT_SYMLINK_NOFOLLOW) == 0;
}

bool FileSetOwner(int Handle, uint32_t Uid, uint32_t Gid) {
  return ::fchown(Handle, static_cast<uid_t>(Uid), static_cast<gid_t>(Gid)) == 0;
}

bool SetOwnerNoFollow(const std::string& Path, uint32_t Uid, uint32_t Gid) {
  return ::fchownat(AT_FDCWD, Path.c_str(), static_cast<uid_t>(Uid), static_cast<gid_t>(Gid),
                    AT_SYMLINK_NOFOLLOW) == 0;
}

bool GetMetadataNoFollow(const std::string& Path, TFileMetadata& Metadata) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return false;
  Metadata = MetadataOf(St);
  return true;
}

bool FileGetMetadata(int Handle, TFileMetadata& Metadata) {
  struct stat St {};
  if (::fstat(Handle, &St) != 0) return false;
  Metadata = MetadataOf(St);
  return true;
}

bool ReadSymbolicLink(const std::string& Path, std::string& Contents) {
  std::vector<char> Buffer(256);
  for (;;) {
    const ssize_t Length = ::readlink(Path.c_str(), Buffer.data(), Buffer.size());
    if (Length < 0) return false;
    // A full buffer may have cut the contents short.
    if (static_cast<size_t>(Length) < Buffer.size()) {
      Contents.assign(Buffer.data(), static_cast<size_t>(Length));
      return true;
    }
    Buffer.resize(Buffer.size() * 2);
  }
}

std::string UserName(uint32_t Uid) {
  return LookUpName<struct passwd>(static_cast<uid_t>(Uid), ::getpwuid_r,
                                   [](const struct passwd& Entry) { return Entry.pw_name; });
}

std::string GroupName(uint32_t Gid) {
  return LookUpName<struct group>(static_cast<gid_t>(Gid), ::getgrgid_r,
                                  [](const struct group& Entry) { return Entry.gr_name; });
}

bool IsSuperUser() { return ::geteuid() == 0; }

struct TFindFiles::TDirectory {
  struct TCloser {
    void operator()(DIR* Dir) const { ::closedir(Dir); }
  };
  std::unique_ptr<DIR, TCloser> Stream;
};

TFindFiles::TFindFiles(const std::string& Directory) {
  DIR* Dir = ::opendir(Directory.empty() ? "." : Directory.c_str());
  if (Dir != nullptr) FDir = std::make_unique<TDirectory>(TDirectory{{Dir, {}}});
}

TFindFiles::~TFindFiles() = default;

bool TFindFiles::Next(TSearchRec& Rec) {
  if (!FDir) return false;
  const dirent* Entry = ::readdir(FDir->Stream.get());
  if (Entry == nullptr) {
    FDir.reset();
    return false;
  }
  Rec = TSearchRec{};
  Rec.Name = Entry->d_name;
  const int DirFd = ::dirfd(FDir->Stream.get());
  struct stat St {};
  if (::fstatat(DirFd, Entry->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0)
    Rec.SymLink = S_ISLNK(St.st_mode);
  if (::fstatat(DirFd, Entry->d_name, &St, 0) == 0) {
    Rec.Special = !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode);
    Rec.Attr = AttrOf(St, Rec.Name);
    Rec.Size = S_ISDIR(St.st_mode) ? 0 : static_cast<int64_t>(St.st_size);
    Rec.Time = DateTimeToFileDate(St.st_mtime);
  }
  return true;
}

std::string CreateTempFile(const std::string& Directory, const std::string& Prefix,
                           const std::string& Suffix) {
  const std::string Dir = IncludeTrailingPathDelimiter(Directory);
  // Our own O_EXCL loop rather than mkstemps, for the name's form. Owner only: whoever
  // renames it into place gives it its final mode first.
  for (int Attempt = 0; Attempt < TempNameAttempts; ++Attempt) {
    const std::string Path = RandomName(Dir + Prefix) + Suffix;
    const TDescriptor File(
        ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (File.Get() >= 0) return Path;
    if (errno != EEXIST) break;
  }
  throw EFCreateError("Cannot create file " + Dir + Prefix + "XXXXXX" + Suffix);
}

void TTemporaryFile::Remove() {
  // A file of our own: its mode, which may have been set for its final place, is no bar.
  if (!FPath.empty()) ::unlink(FPath.c_str());
  FPath.clear();
}

namespace {

std::optional<std::pair<dev_t, ino_t>> IdentityOf(int Result, const struct stat& St) {
  if (Result != 0) return std::nullopt;
  return std::pair{St.st_dev, St.st_ino};
}

}  // namespace

bool SameFile(const std::string& A, const std::string& B) {
  struct stat First {}, Second {};
  const auto Id = IdentityOf(::stat(A.c_str(), &First), First);
  return Id && Id == IdentityOf(::stat(B.c_str(), &Second), Second);
}

bool SameFile(const std::string& Path, int Handle) {
  struct stat First {}, Second {};
  const auto Id = IdentityOf(::stat(Path.c_str(), &First), First);
  return Id && Id == IdentityOf(::fstat(Handle, &Second), Second);
}

int64_t DiskFree(const std::string& Path) {
  std::string Probe = Path.empty() ? "." : Path;
  for (;;) {
    struct statvfs Vfs {};
    if (::statvfs(Probe.c_str(), &Vfs) == 0)
      return static_cast<int64_t>(Vfs.f_bavail) * static_cast<int64_t>(Vfs.f_frsize);
    std::string Parent = ParentDir(Probe);
    if (Parent == Probe) return -1;
    Probe = std::move(Parent);
  }
}

TPrivateDirectory::TPrivateDirectory() {
  std::error_code Error;
  const std::filesystem::path Temp = std::filesystem::temp_directory_path(Error);
  std::string Pattern = ((Error ? std::filesystem::path("/tmp") : Temp) / "pelkan-XXXXXX").string();
  if (::mkdtemp(Pattern.data()) == nullptr)
    throw InOutErrorFromErrno("Cannot create a temporary directory " + Pattern);
  FPath = Pattern + PathDelim;
}

TPrivateDirectory::~TPrivateDirectory() {
  // Only something outside the library changes this directory: a leftover is not worth
  // failing for, and a destructor cannot report it.
  std::error_code Ignored;
  std::filesystem::remove_all(FPath, Ignored);
}

}  // namespace pelkan
