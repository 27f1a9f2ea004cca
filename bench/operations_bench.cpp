#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "benchmarks.h"
#include "host/filesystem.h"
#include "pelkan/component.h"
#include "support/file_bytes.h"

namespace pelkan::bench {

namespace {

constexpr int64_t TreeBytes = int64_t{TSourceTree::FileCount} * TSourceTree::FileSize;

// One Compress of the tree into a new archive and one Verify of it, each by a fresh
// component as an application would run them. Returns the archive's size.
int64_t CompressAndVerify(const TSourceTree& Tree, TPelkanMethod Method) {
  const std::string Archive = Tree.Dir.Path() + "bench.lzh";
  DeleteFile(Archive);
  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveName(Archive);
  Pelkan.SetArchiveType(caLHA);
  Pelkan.SetCompressionMethod(Method);
  TStringList Files;
  Files.Add(Tree.Dir.Path() + "src/*.*");
  Pelkan.SetFilesToProcess(Files);
  Pelkan.Compress();
  if (Pelkan.FilesToProcess().Count() != TSourceTree::FileCount)
    throw std::runtime_error("Compress added " + std::to_string(Pelkan.FilesToProcess().Count()) +
                             " files");

  Pelkan.SetFilesToProcess(TStringList());
  Pelkan.SetTargetPath(Tree.Dir.Path() + "out");
  Pelkan.Verify();
  if (Pelkan.ProcessedFiles().Count() != TSourceTree::FileCount)
    throw std::runtime_error("Verify passed " + std::to_string(Pelkan.ProcessedFiles().Count()) +
                             " files");
  return static_cast<int64_t>(std::filesystem::file_size(Archive));
}

int64_t MaxRSSKiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss;
}

// How far one call of Operation raises the process's peak resident set, in bytes; nullopt
// where the kernel does not let the peak be reset. Free heap pages go back to the system
// first, so whatever the operation allocates must be faulted in again and is counted; only
// the unused ends of pages still in use escape. The kernel folds its resident-page counts
// in per-CPU batches, so the result moves in steps of about 128 KiB.
std::optional<int64_t> PeakRSSGrowth(const std::function<void()>& Operation) {
  malloc_trim(0);
  {
    std::ofstream ClearRefs("/proc/self/clear_refs");
    ClearRefs << "5";  // sets the peak back to the current resident set
    ClearRefs.flush();
    if (!ClearRefs) return std::nullopt;
  }
  const int64_t Before = MaxRSSKiB();
  Operation();
  return (MaxRSSKiB() - Before) * 1024;
}

// Bytes are those of the files archived; each iteration compresses and verifies them all.
void CompressVerify(benchmark::State& State, const TSourceTree& Tree, TPelkanMethod Method) {
  int64_t ArchiveSize = 0;
  for (auto _ : State) {
    try {
      ArchiveSize = CompressAndVerify(Tree, Method);
    } catch (const std::exception& Error) {
      State.SkipWithError(Error.what());
      break;
    }
  }
  if (State.error_occurred()) return;
  State.SetBytesProcessed(State.iterations() * TreeBytes);
  State.counters["archive_ratio"] =
      static_cast<double>(ArchiveSize) / static_cast<double>(TreeBytes);
  // Measured on a run of its own, after the timed ones have warmed up the code.
  const std::optional<int64_t> Growth =
      PeakRSSGrowth([&Tree, Method] { CompressAndVerify(Tree, Method); });
  if (Growth)
    State.counters["peak_rss_growth"] = benchmark::Counter(
        static_cast<double>(*Growth), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
  else
    State.SetLabel("peak RSS unknown: /proc/self/clear_refs is not writable");
}

std::string SourceName(const TCorpus& Corpus, int Index) {
  char Number[8];
  std::snprintf(Number, sizeof Number, "%02d", Index);
  return Corpus.Name + Number + ".dat";
}

}  // namespace

TSourceTree::TSourceTree(const std::vector<TCorpus>& Corpora) {
  static_assert(FileCount * FileSize <= CorpusSize, "the files must fit in one corpus");
  const std::string Source = Dir.Path() + "src/";
  std::filesystem::create_directory(Source);
  std::filesystem::create_directory(Dir.Path() + "out");
  const auto Count = static_cast<int>(Corpora.size());
  for (int I = 0; I < FileCount; ++I) {
    const TCorpus& Corpus = Corpora[static_cast<size_t>(I % Count)];
    const auto Start = Corpus.Data.begin() + static_cast<std::ptrdiff_t>(I / Count * FileSize);
    WriteTestFile(Source + SourceName(Corpus, I / Count),
                  std::string(Start, Start + static_cast<std::ptrdiff_t>(FileSize)));
  }
}

void RegisterOperationBenchmarks(const TSourceTree& Tree) {
  for (const TPelkanMethod Method : {colh0, colh5}) {
    benchmark::RegisterBenchmark(("CompressVerify/" + MethodName(Method)).c_str(),
                                 [&Tree, Method](benchmark::State& State) {
                                   CompressVerify(State, Tree, Method);
                                 })
        ->Unit(benchmark::kMillisecond)
        // Waiting for the file system is part of the operation.
        ->UseRealTime();
  }
}

}  // namespace pelkan::bench
