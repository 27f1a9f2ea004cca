#include "pelkan/packing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/filesystem.h"

namespace pelkan {

namespace {

// Below this much data in all, starting threads costs more than it saves.
constexpr int64_t SmallestParallelJob = 256 * 1024;
// Each worker holds a coder's tables; with the spools this keeps an operation on all cores
// well under 16 MB.
constexpr unsigned MostWorkers = 8;
// Items opened ahead of the caller for each worker.
constexpr size_t ItemsPerWorker = 2;
// The spools held in memory together, at most.
constexpr int64_t SpoolMemory = 8 * 1024 * 1024;
constexpr int64_t LargestMemorySpool = 1024 * 1024;
// How often the caller hears of the item it waits for.
constexpr std::chrono::milliseconds WaitingInterval{50};

// Holds what is written in memory up to Limit bytes and in a file of its own beyond.
class TSpoolStream : public TStream {
public:
  TSpoolStream(int64_t Limit, std::function<std::string()> NewFile)
      : FLimit(Limit), FNewFile(std::move(NewFile)) {}
  ~TSpoolStream() override {
    if (!FFile) return;
    FFile.reset();
    std::error_code Ignored;
    std::filesystem::remove(FPath, Ignored);
  }

  int32_t Read(void* Buffer, int32_t Count) override { return Current().Read(Buffer, Count); }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (!FFile && FMemory.Position() + Count > FLimit) MoveToFile();
    return Current().Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    return Current().Seek(Offset, Origin);
  }
  void SetSize(int64_t NewSize) override { Current().SetSize(NewSize); }

private:
  TStream& Current() { return FFile ? static_cast<TStream&>(*FFile) : FMemory; }
  void MoveToFile() {
    FPath = FNewFile();
    FFile = std::make_unique<TFileStream>(FPath, fmOpenReadWrite | fmShareExclusive);
    const int64_t Position = FMemory.Position();
    const std::vector<uint8_t>& Bytes = FMemory.Bytes();
    if (!Bytes.empty()) FFile->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    FFile->SetPosition(Position);
    FMemory.Clear();
  }

  int64_t FLimit;
  std::function<std::string()> FNewFile;
  TMemoryStream FMemory;
  std::string FPath;
  std::unique_ptr<TFileStream> FFile;
};

struct TJob {
  size_t Index = 0;
  std::unique_ptr<TFileStream> Source;  // null: nothing to pack
  int64_t Size = 0;
  std::atomic<int64_t> Done = 0;
  bool Started = false;
  bool Finished = false;
  TPackedData Result;
  std::exception_ptr Failure;
};

}  // namespace

int64_t PackOrStore(TPelkan& Coder, TStream& Dest, TStream& Source, TPelkanMethod& Method,
                    uint16_t& CRC) {
  const int64_t DestStart = Dest.Position();
  const int64_t SourceStart = Source.Position();
  try {
    return Coder.DoCompress(Dest, Source, Method, CRC);
  } catch (const EUnableToCompress&) {
    // Bytes the packer wrote past the end of the stored data stay behind it: the entry's
    // packed size leaves them out, and an archive file is cut at its end byte.
    Dest.SetPosition(DestStart);
    Source.SetPosition(SourceStart);
    Method = colh0;
    return Coder.DoCompress(Dest, Source, colh0, CRC);
  }
}

struct TPackAhead::TImpl {
  TImpl(const TPelkan& Settings, TPelkanMethod Method, size_t Count, TOpen Open,
        unsigned Workers);
  ~TImpl();

  void Work(TPelkan& Coder);
  void Pack(TPelkan& Coder, TJob& Job);
  // Opens items until the window is full.
  void TopUp();
  std::string NewSpoolFile();
  TJob* NextWaiting();

  TPelkanMethod Method;
  size_t Count;
  TOpen Open;
  size_t Window;
  int64_t SpoolLimit;
  size_t NextOpen = 0;

  std::mutex SpoolLock;
  std::optional<TPrivateDirectory> SpoolDirectory;

  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<std::unique_ptr<TJob>> Jobs;  // opened and not yet taken, in order
  bool Stopping = false;

  std::vector<std::unique_ptr<TPelkan>> Coders;  // one for each worker
  std::vector<std::thread> Workers;
};

TPackAhead::TImpl::TImpl(const TPelkan& Settings, TPelkanMethod Method, size_t Count, TOpen Open,
                         unsigned WorkerCount)
    : Method(Method),
      Count(Count),
      Open(std::move(Open)),
      Window(ItemsPerWorker * WorkerCount),
      SpoolLimit(std::min<int64_t>(LargestMemorySpool,
                                   SpoolMemory / static_cast<int64_t>(Window))) {
  for (unsigned I = 0; I < WorkerCount; ++I) {
    Coders.push_back(std::make_unique<TPelkan>(nullptr));
    Coders.back()->SetPassword(Settings.Password());
    Coders.back()->SetPackingLevel(Settings.PackingLevel());
    // Each keeps PackingThreads at 1: the workers together already use every core.
  }
  for (const std::unique_ptr<TPelkan>& Coder : Coders)
    Workers.emplace_back([this, &Coder = *Coder] { Work(Coder); });
}

TPackAhead::TImpl::~TImpl() {
  {
    const std::lock_guard Guard(Lock);
    Stopping = true;
    for (const std::unique_ptr<TPelkan>& Coder : Coders) Coder->AbortRequested = 1;
  }
  Changed.notify_all();
  for (std::thread& Worker : Workers) Worker.join();
}

TJob* TPackAhead::TImpl::NextWaiting() {
  for (const std::unique_ptr<TJob>& Job : Jobs)
    if (!Job->Started) return Job.get();
  return nullptr;
}

void TPackAhead::TImpl::Work(TPelkan& Coder) {
  for (;;) {
    TJob* Job = nullptr;
    {
      std::unique_lock Guard(Lock);
      Changed.wait(Guard, [&] { return Stopping || NextWaiting() != nullptr; });
      if (Stopping) return;
      Job = NextWaiting();
      Job->Started = true;
    }
    Pack(Coder, *Job);
    {
      const std::lock_guard Guard(Lock);
      Job->Finished = true;
    }
    Changed.notify_all();
  }
}

void TPackAhead::TImpl::Pack(TPelkan& Coder, TJob& Job) {
  TFileStream& Source = *Job.Source;
  TPackedData& Result = Job.Result;
  try {
    const int64_t Start = Source.Position();
    Coder.SetOnShowProgress([&](int32_t& /*Percent*/) {
      Job.Done.store(std::min(Source.Position() - Start, Job.Size));
    });
    Result.Spool = std::make_unique<TSpoolStream>(SpoolLimit, [this] { return NewSpoolFile(); });
    Result.Method = Method;
    Result.Packed = PackOrStore(Coder, *Result.Spool, Source, Result.Method, Result.CRC);
    Result.Original = Source.Position() - Start;
    Result.Spool->SetPosition(0);
  } catch (...) {
    // Raised again on the caller's thread when the item's turn comes.
    Job.Failure = std::current_exception();
    Result.Spool.reset();
  }
  Coder.SetOnShowProgress(nullptr);
}

std::string TPackAhead::TImpl::NewSpoolFile() {
  const std::lock_guard Guard(SpoolLock);
  if (!SpoolDirectory) SpoolDirectory.emplace();
  return CreateTempFile(SpoolDirectory->Path(), "spool");
}

void TPackAhead::TImpl::TopUp() {
  for (;;) {
    {
      const std::lock_guard Guard(Lock);
      if (Jobs.size() >= Window || NextOpen >= Count) return;
    }
    auto Job = std::make_unique<TJob>();
    Job->Index = NextOpen++;
    Job->Source = Open(Job->Index);
    if (Job->Source)
      Job->Size = Job->Source->Size() - Job->Source->Position();
    else
      Job->Started = Job->Finished = true;
    {
      const std::lock_guard Guard(Lock);
      Jobs.push_back(std::move(Job));
    }
    Changed.notify_all();
  }
}

unsigned TPackAhead::WorkersFor(const TPelkan& Settings, size_t Files, int64_t Bytes,
                                int64_t ChunkedBytes) {
  if (Files < 2 || Bytes < SmallestParallelJob) return 0;
  // A file packed in chunks keeps every core busy by itself: where such files hold most of
  // the bytes, one file after another ends sooner than a few large ones on a core each.
  if (Settings.PackingThreads() != 1 && 2 * ChunkedBytes >= Bytes) return 0;
  const size_t Cores = std::thread::hardware_concurrency();
  const size_t Workers = std::min({Cores, Files, static_cast<size_t>(MostWorkers)});
  return Workers < 2 ? 0 : static_cast<unsigned>(Workers);
}

TPackAhead::TPackAhead(const TPelkan& Settings, TPelkanMethod Method, size_t Count, TOpen Open,
                       unsigned Workers)
    : FImpl(std::make_unique<TImpl>(Settings, Method, Count, std::move(Open), Workers)) {}

TPackAhead::~TPackAhead() = default;

std::optional<TPackedData> TPackAhead::Take(size_t Index, const TWaiting& Waiting) {
  TImpl& P = *FImpl;
  // Items never opened before Index are passed over without being opened.
  P.NextOpen = std::max(P.NextOpen, Index);
  std::unique_ptr<TJob> Job;
  for (;;) {
    P.TopUp();
    std::unique_lock Guard(P.Lock);
    if (P.Jobs.empty()) return std::nullopt;
    TJob& Front = *P.Jobs.front();
    if (Front.Index > Index) return std::nullopt;
    // A job passed over is dropped once its worker is done with its file; the one wanted
    // is reported while it is packed.
    if (!Front.Finished) {
      const bool Wanted = Front.Index == Index;
      const int64_t Done = Wanted ? Front.Done.load() : 0;
      const int64_t Size = Wanted ? Front.Size : 0;
      Guard.unlock();
      Waiting(Done, Size);
      Guard.lock();
      P.Changed.wait_for(Guard, WaitingInterval, [&] { return Front.Finished; });
      continue;
    }
    std::unique_ptr<TJob> Taken = std::move(P.Jobs.front());
    P.Jobs.pop_front();
    if (Taken->Index == Index) {
      Job = std::move(Taken);
      break;
    }
  }
  // The next item may start while this one is written.
  P.TopUp();
  if (Job->Failure) std::rethrow_exception(Job->Failure);
  if (!Job->Source) return std::nullopt;
  Job->Result.Source = std::move(Job->Source);
  return std::move(Job->Result);
}

}  // namespace pelkan
