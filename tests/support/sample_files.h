#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host/exceptions.h"
#include "file_bytes.h"
#include "generators.h"
#include "temp_dir.h"

// Sets the file-creation mask for one scope, so that modes that come from it show.
class TUmaskScope {
public:
  explicit TUmaskScope(mode_t Mask) : FSaved(::umask(Mask)) {}
  ~TUmaskScope() { ::umask(FSaved); }
  TUmaskScope(const TUmaskScope&) = delete;
  TUmaskScope& operator=(const TUmaskScope&) = delete;

private:
  mode_t FSaved;
};

// A Unix-domain socket file at Path (bound, then closed: the file stays).
inline void MakeSocketFile(const std::string& Path) {
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (Fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Path.size() >= sizeof Address.sun_path)
    throw std::length_error("socket path too long: " + Path);
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  const int Bound = ::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address);
  const int Error = errno;
  ::close(Fd);
  if (Bound != 0) throw std::system_error(Error, std::generic_category(), "bind " + Path);
}

struct TSampleFile {
  std::string Path;  // relative, with "/" between directories
  std::string Data;
};

inline void WriteSampleFiles(const std::string& Root, const std::vector<TSampleFile>& Files) {
  for (const TSampleFile& File : Files) {
    std::filesystem::create_directories(std::filesystem::path(Root + File.Path).parent_path());
    WriteTestFile(Root + File.Path, File.Data);
  }
}
