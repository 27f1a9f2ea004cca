#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "host/exceptions.h"
#include "host/filesystem.h"
#include "interrupt.h"

namespace pelkan::cli {

namespace {

constexpr size_t BufferSize = 64 * 1024;

// Reads what there is, up to Size bytes; 0 at the end. A signal that broke the read is
// looked at: an interrupt cancels.
size_t ReadSome(int From, char* Buffer, size_t Size, const std::string& FromName) {
  for (;;) {
    const ssize_t Count = ::read(From, Buffer, Size);
    if (Count >= 0) return static_cast<size_t>(Count);
    if (errno != EINTR) throw InOutErrorFromErrno(FromName);
    CheckInterrupt();
  }
}

void WriteAll(int To, const char* Bytes, size_t Size, const std::string& ToName) {
  while (Size > 0) {
    const ssize_t Count = ::write(To, Bytes, Size);
    if (Count < 0 && errno == EINTR) {
      CheckInterrupt();
      continue;
    }
    if (Count < 0) throw InOutErrorFromErrno(ToName);
    Bytes += Count;
    Size -= static_cast<size_t>(Count);
  }
}

}  // namespace

void SpoolToFile(int From, const std::string& Path) {
  const std::string Copy = std::string(StandardInputName) + ": cannot keep a copy";
  const TDescriptor Out(::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (Out.Get() < 0) throw InOutErrorFromErrno(Copy);
  std::array<char, BufferSize> Buffer{};
  while (const size_t Count = ReadSome(From, Buffer.data(), Buffer.size(), StandardInputName)) {
    WriteAll(Out.Get(), Buffer.data(), Count, Copy);
    CheckInterrupt();
  }
}

void SendFile(const std::string& Path, int To) {
  const TDescriptor In(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (In.Get() < 0)
    throw InOutErrorFromErrno(std::string(StandardOutputName) + ": cannot read the archive made");
  std::array<char, BufferSize> Buffer{};
  while (const size_t Count = ReadSome(In.Get(), Buffer.data(), Buffer.size(), Path)) {
    WriteAll(To, Buffer.data(), Count, StandardOutputName);
    CheckInterrupt();
  }
}

}  // namespace pelkan::cli
