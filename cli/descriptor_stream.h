#pragma once

#include <cstdint>

#include "host/stream.h"

namespace pelkan::cli {

// Writes to an open file descriptor that may be a pipe or a terminal (standard output of
// `p`): it can only go forward. Seek reports the position and refuses everything else;
// reading and resizing are refused. The descriptor is not closed.
class TDescriptorStream : public TStream {
public:
  explicit TDescriptorStream(int Descriptor) : FDescriptor(Descriptor) {}

  int32_t Read(void* Buffer, int32_t Count) override;
  // Writes everything, retrying after interruptions; returns fewer bytes only on failure.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

private:
  int FDescriptor;
  int64_t FPosition = 0;
};

}  // namespace pelkan::cli
