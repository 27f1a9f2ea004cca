/*
 * Implements byte streams over a file descriptor, a growable vector and a borrowed span. TStream
 * builds Size, whole-buffer reads and writes, and chunked copying on the four virtual primitives
 * that every subclass defines. TFileStream opens with open, fstat and a non-blocking flock chosen
 * from the share bits. It caches the kernel offset in FPosition, which Read, Write, Seek and
 * SetSize keep in step. The two memory streams share ReadAt and SeekWithin, which allow positions
 * past the end; of the two, only TMemoryStream accepts writes.
 */
#include "host/stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/exceptions.h"

namespace pelkan {

// Finds the end by seeking there, then restores the caller's position; TFileStream overrides this
// with fstat, which leaves the offset untouched.
int64_t TStream::Size() {
  const int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t Result = Seek(0, TSeekOrigin::soEnd);
  Seek(Pos, TSeekOrigin::soBeginning);
  return Result;
}

// Read may return fewer bytes at the end of data, so a short count here becomes an exception; a
// Count of 0 never calls Read.
void TStream::ReadBuffer(void* Buffer, int32_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  constexpr int32_t MaxBufSize = 0xF000;
  if (Count < 0) throw EStreamError("Stream copy of a negative count");
  // Count 0 means all of Source from its start: a 100-byte Source positioned at 40 is rewound, and
  // 100 bytes are copied and returned.
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  const int64_t Result = Count;
  // The buffer is sized once to min(Count, MaxBufSize); a copy of 0x20000 bytes takes two passes
  // of 0xF000 and one of 0x2000.
  std::vector<uint8_t> Buffer(static_cast<size_t>(std::min<int64_t>(Count, MaxBufSize)));
  while (Count > 0) {
    const auto N = static_cast<int32_t>(std::min<int64_t>(Count, MaxBufSize));
    Source.ReadBuffer(Buffer.data(), N);
    WriteBuffer(Buffer.data(), N);
    Count -= N;
  }
  return Result;
}

namespace {

// Only the low two bits select access; the value 3 falls to the default, read-only.
int AccessFlags(uint16_t Mode) {
  switch (Mode & 0x0003) {
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return O_RDONLY;
  }
}

// Exclusive and deny-read modes keep every other opener out; the rest admit readers.
int LockFor(uint16_t Share) {
  // Only the share bits 0x00F0 count; a mode with none, such as plain fmOpenRead, has the value of
  // fmShareCompat and so takes LOCK_EX like fmShareExclusive.
  switch (Share & 0x00F0) {
    case fmShareDenyWrite:
    case fmShareDenyNone: return LOCK_SH;
    default: return LOCK_EX;
  }
}

}  // namespace

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : FFileName(FileName) {
  // The share mode comes from Mode; the fmShareExclusive passed as CreateShare applies only when
  // Mode is fmCreate.
  Open(Mode, fmShareExclusive, true);
}

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode, uint16_t CreateShare,
                         bool FollowLink)
    : FFileName(FileName) {
  Open(Mode, CreateShare, FollowLink);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Open(uint16_t Mode, uint16_t CreateShare, bool FollowLink) {
  const bool Creating = Mode == fmCreate;
  // Never O_TRUNC: a file that another opener holds must stay intact when the lock fails.
  const int Flags = (Creating ? (O_RDWR | O_CREAT) : AccessFlags(Mode)) | O_CLOEXEC |
                    (FollowLink ? 0 : O_NOFOLLOW);
  // The 0666 permissions matter only when O_CREAT makes a new file, and the process umask then
  // reduces them.
  FHandle = ::open(FFileName.c_str(), Flags, 0666);
  int Error = FHandle < 0 ? errno : 0;
  if (Error == 0) {
    struct stat St {};
    if (::fstat(FHandle, &St) != 0) {
      Error = errno;
    } else if (S_ISDIR(St.st_mode)) {
      Error = EISDIR;
    } else if (::flock(FHandle, LockFor(Creating ? CreateShare : Mode) | LOCK_NB) != 0) {
      Error = errno;
    } else if (Creating && ::ftruncate(FHandle, 0) != 0) {
      Error = errno;
    }
  }
  if (Error == 0) return;
  // Any failure after a successful open closes the descriptor, so no half-opened stream keeps a
  // handle.
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
  }
  // A failed create reports no system error text, while an open failure appends ErrorText of the
  // saved errno.
  if (Creating) throw EFCreateError("Cannot create file " + FFileName);
  throw EFOpenError("Cannot open file " + FFileName + ": " + ErrorText(Error));
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
  auto* Dest = static_cast<uint8_t*>(Buffer);
  int32_t Done = 0;
  // Loops because read may return fewer bytes than asked; EINTR retries, and only end of file (N
  // == 0) gives a short count.
  while (Done < Count) {
    const ssize_t N = ::read(FHandle, Dest + Done, static_cast<size_t>(Count - Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the failure already moved the kernel offset, so they are counted into
      // FPosition before throwing.
      FPosition += Done;
      throw EReadError("Stream read error: " + std::string(std::strerror(errno)));
    }
    if (N == 0) break;
    Done += static_cast<int32_t>(N);
  }
  FPosition += Done;
  return Done;
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
  const auto* Src = static_cast<const uint8_t*>(Buffer);
  int32_t Done = 0;
  while (Done < Count) {
    const ssize_t N = ::write(FHandle, Src + Done, static_cast<size_t>(Count - Done));
    if (N < 0 && errno == EINTR) continue;
    // A failed or zero-byte write ends the loop with a short count, which WriteBuffer turns into
    // EWriteError without the errno.
    if (N <= 0) break;
    Done += static_cast<int32_t>(N);
  }
  FPosition += Done;
  return Done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // A no-op request, as Position() or SetPosition to the current place, is answered from the cache
  // without lseek.
  if ((Origin == TSeekOrigin::soCurrent && Offset == 0) ||
      (Origin == TSeekOrigin::soBeginning && Offset == FPosition))
    return FPosition;
  const int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : Origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t Result = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  if (Result < 0) throw EStreamError("Stream seek error: " + std::string(std::strerror(errno)));
  FPosition = Result;
  return Result;
}

int64_t TFileStream::Size() {
  struct stat St {};
  if (::fstat(FHandle, &St) != 0)
    throw EStreamError("Stream seek error: " + std::string(std::strerror(errno)));
  return St.st_size;
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw InOutErrorFromErrno("Cannot set the size of " + FFileName);
  // ftruncate leaves the offset where it was: at 500, SetSize(200) moves the position to 200,
  // while SetSize(800) leaves it at 500.
  if (Position() > NewSize) SetPosition(NewSize);
}

namespace {

// What the memory streams share: reading at a position, and seeking within a size.
int32_t ReadAt(std::span<const uint8_t> Data, int64_t& Position, void* Buffer, int32_t Count) {
  // Available is negative when Position stands past the end; the clamp turns that, or a negative
  // Count, into 0. With 10 bytes, position 8 and Count 5, N is 2 and Position becomes 10.
  const int64_t Available = static_cast<int64_t>(Data.size()) - Position;
  const auto N = static_cast<int32_t>(std::clamp<int64_t>(Available, 0, std::max(Count, 0)));
  if (N > 0) std::memcpy(Buffer, Data.data() + Position, static_cast<size_t>(N));
  Position += N;
  return N;
}

int64_t SeekWithin(int64_t Size, int64_t& Position, int64_t Offset, TSeekOrigin Origin) {
  const int64_t Base = Origin == TSeekOrigin::soBeginning ? 0
                       : Origin == TSeekOrigin::soCurrent ? Position
                                                          : Size;
  // Positions past Size are allowed, and only a negative result is refused, leaving Position
  // unchanged: with Size 10, soEnd and Offset -12 throws, Offset 5 gives 15.
  if (Base + Offset < 0) throw EStreamError("Stream seek error: negative position");
  Position = Base + Offset;
  return Position;
}

}  // namespace

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  return ReadAt(FData, FPosition, Buffer, Count);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const auto End = static_cast<size_t>(FPosition + Count);
  // resize zero-fills any gap: with 10 bytes and position 12, writing 3 bytes makes 15, with bytes
  // 10 and 11 zero.
  if (End > FData.size()) FData.resize(End);
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return SeekWithin(static_cast<int64_t>(FData.size()), FPosition, Offset, Origin);
}

int32_t TReadOnlyMemoryStream::Read(void* Buffer, int32_t Count) {
  return ReadAt(FData, FPosition, Buffer, Count);
}

int32_t TReadOnlyMemoryStream::Write(const void* /*Buffer*/, int32_t /*Count*/) {
  throw EWriteError("Stream write error: the memory is read-only");
}

int64_t TReadOnlyMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  return SeekWithin(static_cast<int64_t>(FData.size()), FPosition, Offset, Origin);
}

void TReadOnlyMemoryStream::SetSize(int64_t /*NewSize*/) {
  throw EWriteError("Stream write error: the memory is read-only");
}

void TMemoryStream::SetSize(int64_t NewSize) {
  // A negative size empties the data, and the position is then pulled back within the new length.
  FData.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0)));
  FPosition = std::min<int64_t>(FPosition, static_cast<int64_t>(FData.size()));
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
  FPosition = 0;
  return std::exchange(FData, {});
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  // fmShareDenyWrite takes a shared lock, so loading fails while another stream holds the file
  // exclusively, but not while others read it.
  TFileStream File(FileName, fmOpenRead | fmShareDenyWrite);
  const int64_t Size = File.Size();
  std::vector<uint8_t> Data(static_cast<size_t>(Size));
  File.ReadBuffer(Data.data(), static_cast<int32_t>(Size));
  // The bytes replace FData only after ReadBuffer succeeded, so a failed load leaves the stream's
  // data and position unchanged.
  FData = std::move(Data);
  FPosition = 0;
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
  // fmCreate through this constructor locks exclusively and follows links; an empty stream still
  // yields an empty file, as WriteBuffer skips a zero count.
  TFileStream File(FileName, fmCreate);
  File.WriteBuffer(FData.data(), static_cast<int32_t>(FData.size()));
}

}  // namespace pelkan
