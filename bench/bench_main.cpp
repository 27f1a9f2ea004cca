/*
 * Builds the two corpora and the source tree cut from them, records each corpus's size and sources
 * in the report's context, then registers every benchmark and runs them. Corpora and Tree stay in
 * this scope through RunSpecifiedBenchmarks because the registered lambdas hold them by reference.
 */
#include <benchmark/benchmark.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "corpus.h"

int main(int argc, char** argv) {
  using namespace pelkan::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    // Built before any benchmark registers, and alive until the last has run.
    const std::vector<TCorpus> Corpora = StandardCorpora();
    // Sizes are shown in whole MiB, rounded down: 8 << 20 bytes shift down to 8.
    for (const TCorpus& Corpus : Corpora)
      benchmark::AddCustomContext("corpus " + Corpus.Name,
                                  std::to_string(Corpus.Data.size() >> 20) + " MiB from " +
                                      Corpus.Sources);
    const TSourceTree Tree(Corpora);
    RegisterCoderBenchmarks(Corpora);
    RegisterDictionaryBenchmarks();
    RegisterOperationBenchmarks(Tree);
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& Error) {
    std::cerr << "pelkan_bench: " << Error.what() << '\n';
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
