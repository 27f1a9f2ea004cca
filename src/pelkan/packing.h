#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan {

// An entry's data packed before its turn came, with what its header needs.
struct TPackedData {
  std::unique_ptr<TFileStream> Source;  // handed back, read as far as the packing went
  std::unique_ptr<TStream> Spool;       // the packed data, from its start
  TPelkanMethod Method = colh0;         // the method used: lh0 where packing did not pay
  int64_t Original = 0;
  int64_t Packed = 0;
  uint16_t CRC = 0;
};

// Packs the rest of Source into Dest with Method on Coder, as an entry's data is added: where
// packing does not pay, Dest and Source go back to where they were and the data is stored,
// Method becoming lh0. Returns the bytes written to Dest.
int64_t PackOrStore(TPelkan& Coder, TStream& Dest, TStream& Source, TPelkanMethod& Method,
                    uint16_t& CRC);

// Packs the files of a list on worker threads, a few items ahead of the caller, who takes
// them in the list's order on its own thread and writes them. Each item is packed into a
// spool of its own, in memory while it is small and in a private temporary file beyond.
// Whatever was not taken goes with the object: its workers are stopped and joined first.
class TPackAhead {
public:
  // Opens item Index on the caller's thread; null for an item with no data to pack, or one
  // that cannot be opened now (its turn tries again and fails as it would have).
  using TOpen = std::function<std::unique_ptr<TFileStream>(size_t Index)>;
  // Called on the caller's thread while it waits for an item, with the bytes of it read so
  // far and its size (both 0 while an item passed over finishes); it raises to cancel.
  using TWaiting = std::function<void(int64_t Done, int64_t Size)>;

  // The workers worth starting for Files files of Bytes bytes in all, ChunkedBytes of them in
  // files that Settings packs in chunks with Method; below 2 one thread does as well.
  static unsigned WorkersFor(const TPelkan& Settings, size_t Files, int64_t Bytes,
                             int64_t ChunkedBytes);

  // Packs with Settings' password and Method, as TPelkan::CompressStreamToArchiveStream.
  TPackAhead(const TPelkan& Settings, TPelkanMethod Method, size_t Count, TOpen Open,
             unsigned Workers);
  ~TPackAhead();
  TPackAhead(const TPackAhead&) = delete;
  TPackAhead& operator=(const TPackAhead&) = delete;

  // Item Index, once it is packed; nullopt where Open gave nothing. Items are taken in
  // increasing order, and those passed over are dropped. Raises what packing it raised.
  std::optional<TPackedData> Take(size_t Index, const TWaiting& Waiting);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace pelkan
