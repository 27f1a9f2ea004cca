#pragma once

#include <cxxabi.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "host/exceptions.h"
#include "support/generators.h"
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

// "<exception class>: <message>" of what Run raises, or "" when it raises nothing: one
// string that a test compares with the failure it expects.
// The message of an exception of class E that Run raises, or "(nothing raised)".
template <class E>
std::string MessageOf(const std::function<void()>& Run) {
  try {
    Run();
  } catch (const E& Error) {
    return Error.what();
  }
  return "(nothing raised)";
}

inline std::string FailureOf(const std::function<void()>& Run) {
  try {
    Run();
  } catch (const pelkan::Exception& Error) {
    int Status = 0;
    const std::unique_ptr<char, decltype(&std::free)> Name(
        abi::__cxa_demangle(typeid(Error).name(), nullptr, nullptr, &Status), &std::free);
    return std::string(Status == 0 ? Name.get() : typeid(Error).name()) + ": " + Error.what();
  }
  return "";
}
