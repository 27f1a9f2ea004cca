#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/stream.h"
#include "pelkan/engine/lh5.h"
#include "pelkan/exceptions.h"

namespace pelkan::lh5 {

namespace {

// Each thread holds an engine and about two chunks' worth of input and output: with the
// chunks waiting, at most 8 keep an operation under 32 MB.
constexpr uint32_t MostThreads = 8;
// The near-optimal parser's tables are several times the hash chains': half as many threads
// keep the same bound.
constexpr uint32_t MostOptimalThreads = 4;
// How often the calling thread looks at the cancel flag while it waits for a chunk.
constexpr std::chrono::milliseconds CancelInterval{20};

struct TChunk {
  std::vector<uint8_t> Input;  // the history, then the chunk's own bytes
  int32_t History = 0;
  std::vector<uint8_t> Packed;  // the whole bytes of the chunk's bits
  uint8_t LastByte = 0;         // the bits after them, from the top
  int32_t LastBits = 0;
  bool Started = false;
  bool Done = false;
  std::exception_ptr Failure;
};

// Packs one chunk as a run of its own on Engine, from memory into memory.
void PackChunk(TPelkanThreadSafety& Engine, TChunk& Chunk, const TDictionary& Dictionary,
               int32_t Level, int64_t OutputLimit) {
  const auto Size = static_cast<int64_t>(Chunk.Input.size());
  TMemoryStream Source(std::move(Chunk.Input));
  // Room for a chunk that does not shrink, so that the output is not moved as it grows.
  std::vector<uint8_t> Room;
  Room.reserve(static_cast<size_t>(Size + Size / 16 + 4096));
  TMemoryStream Dest(std::move(Room));
  const TEngineRun Run(Engine);
  Engine.StartRun(Source, Dest, Size,
                  {.OutputLimit = OutputLimit,
                   .SumInputCRC = false,
                   .SumOutputCRC = false,
                   .SumOutputBytes = false});
  Engine.HistoryBytes = Chunk.History;
  Engine.PartOfStream = true;
  Engine.CompressLZH5(Dictionary, Level);
  Engine.FlushOutput();
  Chunk.Packed = Dest.TakeBytes();
  // A chunk that shrank is kept in as little memory while it waits its turn.
  if (Chunk.Packed.size() < Chunk.Packed.capacity() / 2) Chunk.Packed.shrink_to_fit();
  Chunk.LastByte = Engine.subBitBuf;
  Chunk.LastBits = 8 - Engine.bitCount;
}

// Writes the chunks' bit streams through the engine one after the other, each going on
// from the last bit of the one before; only the very end is padded to a byte, with zero
// bits as EndCodes pads.
class TBitJoiner {
public:
  explicit TBitJoiner(TPelkanThreadSafety& Engine) : E(Engine) {}

  // Shifts the chunk's bytes in place where its bits do not start a byte.
  void Append(TChunk& Chunk) {
    if (used != 0) {
      for (uint8_t& Byte : Chunk.Packed) {
        const uint8_t Next = static_cast<uint8_t>(Byte << (8 - used));
        Byte = static_cast<uint8_t>(pending | Byte >> used);
        pending = Next;
      }
    }
    E.PutBlock(Chunk.Packed.data(), static_cast<int32_t>(Chunk.Packed.size()));
    pending = static_cast<uint8_t>(pending | Chunk.LastByte >> used);
    used += Chunk.LastBits;
    if (used >= 8) {
      E.PutChar(pending);
      used -= 8;
      pending = static_cast<uint8_t>(Chunk.LastByte << (Chunk.LastBits - used));
    }
  }

  void Finish() {
    if (used != 0) E.PutChar(pending);
  }

private:
  TPelkanThreadSafety& E;
  uint8_t pending = 0;  // the top used bits are the stream's, not yet written
  int32_t used = 0;
};

// Reads the run's input a chunk at a time, each with the dictionary's worth of bytes before
// it as its history.
class TChunkReader {
public:
  TChunkReader(TPelkanThreadSafety& Engine, const TDictionary& Dictionary, int32_t ChunkBytes)
      : E(Engine), dictionarySize(Dictionary.Size()), chunkBytes(ChunkBytes) {}

  // Null at the end of the input.
  std::unique_ptr<TChunk> Next() {
    auto Chunk = std::make_unique<TChunk>();
    Chunk->History = static_cast<int32_t>(tail.size());
    Chunk->Input.resize(tail.size() + static_cast<size_t>(chunkBytes));
    std::copy(tail.begin(), tail.end(), Chunk->Input.begin());
    const int32_t Read = E.GetBlock(Chunk->Input.data() + tail.size(), chunkBytes);
    if (Read == 0) return nullptr;
    Chunk->Input.resize(tail.size() + static_cast<size_t>(Read));
    const size_t Kept = std::min(Chunk->Input.size(), static_cast<size_t>(dictionarySize));
    tail.assign(Chunk->Input.end() - static_cast<ptrdiff_t>(Kept), Chunk->Input.end());
    return Chunk;
  }

private:
  TPelkanThreadSafety& E;
  const int32_t dictionarySize;
  const int32_t chunkBytes;
  std::vector<uint8_t> tail;
};

// Worker threads that pack the chunks given to them, each on its own engine; the chunks are
// taken back in the order they were given. Its end stops and joins the threads, which drop
// what they are packing at their engine's next cancel check.
class TChunkPool {
public:
  TChunkPool(std::vector<std::unique_ptr<TPelkanThreadSafety>>& Engines, uint32_t Threads,
             const TDictionary& Dictionary, int32_t Level, int64_t OutputLimit)
      : dictionary(Dictionary), level(Level), outputLimit(OutputLimit) {
    for (uint32_t I = 0; I < Threads; ++I) engines.push_back(Engines[I].get());
    workers.reserve(Threads);
    try {
      for (TPelkanThreadSafety* const Engine : engines) {
        Engine->AbortFlag = &stop;
        Engine->ProgressHandler = nullptr;
        workers.emplace_back([this, Engine] { Work(*Engine); });
      }
    } catch (const std::system_error&) {
      // The threads started so far are joined before the failure goes on.
      StopAll();
      throw;
    }
  }

  ~TChunkPool() { StopAll(); }

  TChunkPool(const TChunkPool&) = delete;
  TChunkPool& operator=(const TChunkPool&) = delete;

  size_t InFlight() {
    const std::lock_guard Guard(lock);
    return chunks.size();
  }

  void Add(std::unique_ptr<TChunk> Chunk) {
    {
      const std::lock_guard Guard(lock);
      chunks.push_back(std::move(Chunk));
    }
    changed.notify_all();
  }

  // The oldest chunk once it is packed; null when none is left. A cancel through AbortFlag
  // is honoured while waiting, and a worker's failure is raised here.
  std::unique_ptr<TChunk> TakeFront(const std::atomic<uint8_t>* AbortFlag) {
    std::unique_lock Guard(lock);
    if (chunks.empty()) return nullptr;
    while (!chunks.front()->Done) {
      changed.wait_for(Guard, CancelInterval);
      if (AbortFlag != nullptr && AbortFlag->load(std::memory_order_relaxed) != 0)
        throw EPelkanOperationAborted("Operation cancelled");
    }
    std::unique_ptr<TChunk> Chunk = std::move(chunks.front());
    chunks.pop_front();
    if (Chunk->Failure) std::rethrow_exception(Chunk->Failure);
    return Chunk;
  }

private:
  void StopAll() noexcept {
    {
      const std::lock_guard Guard(lock);
      stopping = true;
      stop = 1;
    }
    changed.notify_all();
    for (std::thread& Worker : workers) Worker.join();
    for (TPelkanThreadSafety* const Engine : engines) Engine->AbortFlag = nullptr;
  }

  TChunk* NextWaiting() {
    for (const std::unique_ptr<TChunk>& Chunk : chunks)
      if (!Chunk->Started) return Chunk.get();
    return nullptr;
  }

  void Work(TPelkanThreadSafety& Engine) {
    for (;;) {
      TChunk* Chunk = nullptr;
      {
        std::unique_lock Guard(lock);
        changed.wait(Guard, [this] { return stopping || NextWaiting() != nullptr; });
        if (stopping) return;
        Chunk = NextWaiting();
        Chunk->Started = true;
      }
      try {
        PackChunk(Engine, *Chunk, dictionary, level, outputLimit);
      } catch (...) {
        // Raised again on the calling thread when the chunk's turn comes.
        Chunk->Failure = std::current_exception();
      }
      {
        const std::lock_guard Guard(lock);
        Chunk->Done = true;
      }
      changed.notify_all();
    }
  }

  std::vector<TPelkanThreadSafety*> engines;  // not owned
  const TDictionary& dictionary;
  const int32_t level;
  const int64_t outputLimit;
  std::atomic<uint8_t> stop = 0;
  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  std::deque<std::unique_ptr<TChunk>> chunks;  // given and not yet taken back, in order
  std::vector<std::thread> workers;            // last: joined before the rest goes
};

}  // namespace

void PackInChunks(TPelkanThreadSafety& E, const TDictionary& Dictionary, int32_t Level,
                  uint32_t Threads, int32_t ChunkBytes) {
  if (ChunkBytes < 1) throw std::invalid_argument("chunks of " + std::to_string(ChunkBytes) + " bytes");
  if (Threads == 0) Threads = std::max(1u, std::thread::hardware_concurrency());
  Threads = std::min(Threads, Level >= FirstOptimalLevel ? MostOptimalThreads : MostThreads);
  while (E.chunkEngines.size() < Threads)
    E.chunkEngines.push_back(std::make_unique<TPelkanThreadSafety>());
  // A chunk that would outgrow the whole entry's bound makes the joined stream outgrow it.
  const int64_t OutputLimit = E.OutLimit;
  TChunkReader Reader(E, Dictionary, ChunkBytes);
  TBitJoiner Joiner(E);
  if (Threads == 1) {
    TPelkanThreadSafety& Engine = *E.chunkEngines.front();
    Engine.AbortFlag = E.AbortFlag;
    Engine.ProgressHandler = nullptr;
    while (const std::unique_ptr<TChunk> Chunk = Reader.Next()) {
      PackChunk(Engine, *Chunk, Dictionary, Level, OutputLimit);
      Joiner.Append(*Chunk);
    }
  } else {
    TChunkPool Pool(E.chunkEngines, Threads, Dictionary, Level, OutputLimit);
    // One chunk more than the threads is read ahead, so that none waits for input.
    const size_t Window = Threads + 1;
    bool More = true;
    for (;;) {
      while (More && Pool.InFlight() < Window) {
        std::unique_ptr<TChunk> Chunk = Reader.Next();
        More = Chunk != nullptr;
        if (More) Pool.Add(std::move(Chunk));
      }
      const std::unique_ptr<TChunk> Chunk = Pool.TakeFront(E.AbortFlag);
      if (!Chunk) break;
      Joiner.Append(*Chunk);
    }
  }
  Joiner.Finish();
}

}  // namespace pelkan::lh5
