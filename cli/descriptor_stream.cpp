#include "descriptor_stream.h"

#include <unistd.h>

#include <cerrno>

#include "host/exceptions.h"

namespace pelkan::cli {

int32_t TDescriptorStream::Read(void* /*Buffer*/, int32_t /*Count*/) {
  throw EReadError("Standard output cannot be read");
}

int32_t TDescriptorStream::Write(const void* Buffer, int32_t Count) {
  const auto* Bytes = static_cast<const char*>(Buffer);
  int32_t Done = 0;
  while (Done < Count) {
    const ssize_t Written = ::write(FDescriptor, Bytes + Done, static_cast<size_t>(Count - Done));
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) break;
    Done += static_cast<int32_t>(Written);
  }
  FPosition += Done;
  return Done;
}

int64_t TDescriptorStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  if (Offset == 0 && Origin != TSeekOrigin::soBeginning) return FPosition;
  if (Origin == TSeekOrigin::soBeginning && Offset == FPosition) return FPosition;
  throw EStreamError("Standard output cannot seek");
}

void TDescriptorStream::SetSize(int64_t /*NewSize*/) {
  throw EStreamError("Standard output cannot change its size");
}

}  // namespace pelkan::cli
