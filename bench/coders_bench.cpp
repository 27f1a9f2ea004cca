#include <benchmark/benchmark.h>

#include <string>

#include "benchmarks.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"

namespace pelkan::bench {

namespace {

// DoCompress of the whole corpus at a packing level. A coder that gives up on
// incompressible data raises EUnableToCompress, after which callers store the data:
// counted, not a failure.
void Encode(benchmark::State& State, const TCorpus& Corpus, TPelkanMethod Method,
            int32_t Level = ClassicPacking) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetPackingLevel(Level);
  TMemoryStream Source(Corpus.Data);
  TMemoryStream Packed;
  // Room for the most a coder may write, so the timed runs overwrite it in place.
  Packed.SetSize(static_cast<int64_t>(Corpus.Data.size()) + EngineBufferSize);
  uint16_t CRC = 0;
  int64_t PackedSize = 0;
  int64_t Consumed = 0;
  int64_t GaveUp = 0;
  for (auto _ : State) {
    Source.SetPosition(0);
    Packed.SetPosition(0);
    try {
      PackedSize = Pelkan.DoCompress(Packed, Source, Method, CRC);
    } catch (const EUnableToCompress&) {
      ++GaveUp;
    } catch (const Exception& Error) {
      State.SkipWithError(Error.what());
      break;
    }
    // A coder that gave up stopped reading early: count only what it read.
    Consumed += Source.Position();
  }
  if (State.error_occurred()) return;
  State.SetBytesProcessed(Consumed);
  if (GaveUp > 0) {
    State.SetLabel("incompressible: callers store it");
    State.counters["gave_up"] =
        static_cast<double>(GaveUp) / static_cast<double>(State.iterations());
  } else {
    State.counters["packed_ratio"] =
        static_cast<double>(PackedSize) / static_cast<double>(Corpus.Data.size());
  }
}

// DoExpand of the corpus packed once before timing; bytes are those of the output.
void Decode(benchmark::State& State, const TCorpus& Corpus, TPelkanMethod Method) {
  TPelkan Pelkan(nullptr);
  TMemoryStream Packed;
  uint16_t CRC = 0;
  int32_t PackedSize = 0;
  try {
    TMemoryStream Source(Corpus.Data);
    PackedSize = Pelkan.DoCompress(Packed, Source, Method, CRC);
  } catch (const EUnableToCompress&) {
    State.SkipWithError("incompressible: stored, nothing to decode");
    return;
  } catch (const Exception& Error) {
    State.SkipWithError(Error.what());
    return;
  }
  const auto OriginalSize = static_cast<int32_t>(Corpus.Data.size());
  TMemoryStream Output;
  Output.SetSize(OriginalSize);
  for (auto _ : State) {
    Packed.SetPosition(0);
    Output.SetPosition(0);
    try {
      // Checks the CRC, so a wrong decode does not pass for a fast one.
      Pelkan.DoExpand(Output, Packed, PackedSize, OriginalSize, CRC, Method, false);
    } catch (const Exception& Error) {
      State.SkipWithError(Error.what());
      break;
    }
  }
  if (State.error_occurred()) return;
  State.SetBytesProcessed(State.iterations() * OriginalSize);
}

}  // namespace

void RegisterCoderBenchmarks(const std::vector<TCorpus>& Corpora) {
  for (const TPelkanMethod Method : {colh0, colh1, colh5, colh6, colh7}) {
    for (const TCorpus& Corpus : Corpora) {
      const std::string Suffix = MethodName(Method) + "/" + Corpus.Name;
      // The lambdas hold the corpus by reference: it outlives the run.
      benchmark::RegisterBenchmark(("Encode/" + Suffix).c_str(),
                                   [&Corpus, Method](benchmark::State& State) {
                                     Encode(State, Corpus, Method);
                                   })
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Decode/" + Suffix).c_str(),
                                   [&Corpus, Method](benchmark::State& State) {
                                     Decode(State, Corpus, Method);
                                   })
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The hash-chain levels beside the classic packer above.
  for (const TPelkanMethod Method : {colh5, colh6, colh7}) {
    for (const int32_t Level : {FastestPacking, DefaultPackingLevel, TightestPacking}) {
      for (const TCorpus& Corpus : Corpora) {
        const std::string Name =
            "Encode/" + MethodName(Method) + "-level" + std::to_string(Level) + "/" + Corpus.Name;
        benchmark::RegisterBenchmark(Name.c_str(),
                                     [&Corpus, Method, Level](benchmark::State& State) {
                                       Encode(State, Corpus, Method, Level);
                                     })
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  // One small entry: what each of many small files costs a coder beyond its bytes.
  const std::string Line = "a small file of forty bytes, or nearly\n";
  const TCorpus Small{"40-bytes", "", std::vector<uint8_t>(Line.begin(), Line.end())};
  for (const TPelkanMethod Method : {colh5, colh6, colh7}) {
    const std::string Suffix = MethodName(Method) + "/" + Small.Name;
    benchmark::RegisterBenchmark(("Encode/" + Suffix).c_str(),
                                 [Small, Method](benchmark::State& State) {
                                   Encode(State, Small, Method);
                                 })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("Decode/" + Suffix).c_str(),
                                 [Small, Method](benchmark::State& State) {
                                   Decode(State, Small, Method);
                                 })
        ->Unit(benchmark::kMicrosecond);
    const std::string Level = std::to_string(DefaultPackingLevel);
    benchmark::RegisterBenchmark(
        ("Encode/" + MethodName(Method) + "-level" + Level + "/" + Small.Name).c_str(),
        [Small, Method](benchmark::State& State) {
          Encode(State, Small, Method, DefaultPackingLevel);
        })
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace pelkan::bench
