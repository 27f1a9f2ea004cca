#include "reasons.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "host/exceptions.h"
#include "host/filesystem.h"

namespace pelkan::cli {

namespace {

// The directory that a new file at Path goes into, or the nearest one above it that
// exists (the component makes the rest). Found in one walk from the top, however deep Path.
std::string NearestDirectory(const std::string& Path) {
  const size_t Last = Path.rfind(PathDelim);
  if (Last == std::string::npos) return ".";
  const std::string Parent = Last == 0 ? std::string(1, PathDelim) : Path.substr(0, Last);
  const bool Absolute = Parent[0] == PathDelim;
  const std::string Relative = Absolute ? Parent.substr(1) : Parent;
  const TDirectoryWalk Walk =
      OpenDirectoryBelow(Absolute ? std::string(1, PathDelim) : std::string(), Relative,
                         TMissingPart::Fail, TLinkPart::Follow);
  if (Walk.Directory.Get() >= 0) return Parent;
  // A missing part: the directory above it. Anything else there is named itself, so that
  // its own reason is given.
  size_t End = Walk.Reached;
  if (Walk.Error == ENOENT) {
    const size_t Delim = End == 0 ? std::string::npos : Relative.rfind(PathDelim, End - 1);
    End = Delim == std::string::npos ? 0 : Delim;
  }
  const std::string Nearest = (Absolute ? std::string(1, PathDelim) : std::string()) +
                              Relative.substr(0, End);
  return Nearest.empty() ? "." : Nearest;
}

}  // namespace

std::string CannotRead(const std::string& Path) {
  // Not blocking: a FIFO's open would wait for a writer.
  const TDescriptor File(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (File.Get() < 0) return ErrorText(errno);
  struct stat Status {};
  const bool Directory = ::fstat(File.Get(), &Status) == 0 && S_ISDIR(Status.st_mode);
  return Directory ? ErrorText(EISDIR) : std::string();
}

std::string CannotMakeIn(const std::string& Directory) {
  struct stat Status {};
  if (::stat(Directory.c_str(), &Status) != 0) return ErrorText(errno);
  if (!S_ISDIR(Status.st_mode)) return ErrorText(ENOTDIR);
  if (::access(Directory.c_str(), W_OK | X_OK) != 0) return ErrorText(errno);
  return {};
}

std::string CannotWriteArchive(const std::string& Path) {
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) == 0) {
    if (S_ISDIR(Status.st_mode)) return ErrorText(EISDIR);
    if ((Status.st_mode & S_IWUSR) == 0 || ::access(Path.c_str(), W_OK) != 0)
      return ErrorText(EACCES);
  }
  const std::string Parent = std::filesystem::path(Path).parent_path().string();
  return CannotMakeIn(Parent.empty() ? "." : Parent);
}

std::string CannotWriteTarget(const std::string& Target) {
  const bool DirectoryEntry = !Target.empty() && Target.back() == PathDelim;
  const std::string Path = DirectoryEntry ? Target.substr(0, Target.size() - 1) : Target;
  struct stat Status {};
  const bool Exists = ::lstat(Path.c_str(), &Status) == 0;
  // A part of the name, or the whole path, longer than the system takes.
  if (!Exists && errno == ENAMETOOLONG) return ErrorText(ENAMETOOLONG);
  if (Exists && S_ISDIR(Status.st_mode) && !DirectoryEntry) return ErrorText(EISDIR);
  if (Exists && !S_ISDIR(Status.st_mode) && DirectoryEntry) return ErrorText(EEXIST);
  const std::string Reason = CannotMakeIn(NearestDirectory(Path));
  if (!Reason.empty()) return Reason;
  // A read-only file is replaced all the same; one that another opener holds is not.
  if (!Exists || !S_ISREG(Status.st_mode)) return {};
  const TDescriptor File(::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (File.Get() < 0) return ErrorText(errno);
  const bool InUse = ::flock(File.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  return InUse ? ErrorText(EWOULDBLOCK) : "";
}

std::string CommandStyle(std::string Message) {
  if (Message.size() > 1 && Message[0] >= 'A' && Message[0] <= 'Z' && Message[1] >= 'a' &&
      Message[1] <= 'z')
    Message[0] = static_cast<char>(Message[0] - 'A' + 'a');
  std::replace(Message.begin(), Message.end(), '\\', '/');
  if (Message.ends_with('!')) Message.pop_back();
  return Message;
}

}  // namespace pelkan::cli
