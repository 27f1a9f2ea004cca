#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/exceptions.h"
#include "host/stream.h"

// What a write past the limit ends in, as FailureOf of failures.h gives it: while adding
// files, and in any other write.
inline const std::string DiskFullWhileAdding =
    "pelkan::EPelkanInsufficientDiskSpace: Disk protected or full during compression";
inline const std::string WriteFailed = "pelkan::EWriteError: Stream write error";

// Makes every write of this process past byte Limit of any regular file fail, as a full
// disk does: the system refuses the bytes (EFBIG rather than ENOSPC) and the library's own
// file streams see a short write. Nothing in the library is changed for it, so the files
// the library opens itself fail exactly as they would in the field. SIGXFSZ, which would
// otherwise end the process, is ignored meanwhile. Both are restored on destruction.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(uint64_t Limit) {
    if (::getrlimit(RLIMIT_FSIZE, &FSavedLimit) != 0)
      throw std::runtime_error("cannot read the file size limit");
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&Ignore.sa_mask);
    ::sigaction(SIGXFSZ, &Ignore, &FSavedAction);
    rlimit Lowered = FSavedLimit;
    Lowered.rlim_cur = static_cast<rlim_t>(Limit);
    if (::setrlimit(RLIMIT_FSIZE, &Lowered) != 0) {
      ::sigaction(SIGXFSZ, &FSavedAction, nullptr);
      throw std::runtime_error("cannot set the file size limit");
    }
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FSavedLimit);
    ::sigaction(SIGXFSZ, &FSavedAction, nullptr);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
  rlimit FSavedLimit{};
  struct sigaction FSavedAction {};
};

// File size limits to try in [From, To): each of the first Dense, then every Step-th, the
// Extra ones, and To - 1, where only the last byte is refused. A Step no larger than the
// smallest write of an operation gives each of its writes a limit inside it.
inline std::vector<uint64_t> FileSizeLimits(uint64_t From, uint64_t To, uint64_t Step,
                                            uint64_t Dense = 0, std::vector<uint64_t> Extra = {}) {
  std::vector<uint64_t> Result;
  for (uint64_t Limit = From; Limit < To; Limit += Limit < From + Dense ? 1 : Step)
    Result.push_back(Limit);
  Extra.push_back(To - 1);
  for (const uint64_t Limit : Extra)
    if (Limit >= From && Limit < To) Result.push_back(Limit);
  std::sort(Result.begin(), Result.end());
  Result.erase(std::unique(Result.begin(), Result.end()), Result.end());
  return Result;
}

// A stream over another one whose Nth read call (counted from 0) raises the host's read
// error, as a file stream does on an I/O error. Reads() tells how many calls were made, so
// a run without a fault shows which positions there are to fail.
class TFailingReadStream : public pelkan::TStream {
public:
  static constexpr int64_t Never = -1;

  TFailingReadStream(pelkan::TStream& Inner, int64_t FailingRead)
      : FInner(Inner), FFailingRead(FailingRead) {}

  int32_t Read(void* Buffer, int32_t Count) override {
    if (FReads++ == FFailingRead) throw pelkan::EReadError("Stream read error: injected fault");
    return FInner.Read(Buffer, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override { return FInner.Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, pelkan::TSeekOrigin Origin) override {
    return FInner.Seek(Offset, Origin);
  }
  void SetSize(int64_t NewSize) override { FInner.SetSize(NewSize); }

  int64_t Reads() const { return FReads; }

private:
  pelkan::TStream& FInner;
  int64_t FFailingRead;
  int64_t FReads = 0;
};
