#pragma once

#include <string>
#include <vector>

#include "corpus.h"
#include "pelkan/component.h"
#include "support/temp_dir.h"

namespace pelkan::bench {

// The method identifier without its dashes, for benchmark names: "lh5".
inline std::string MethodName(TPelkanMethod Method) {
  const std::string Id = MethodIds.at(Method);
  return Id.substr(1, Id.size() - 2);
}

// Encode and decode of every method on every corpus, in memory.
void RegisterCoderBenchmarks(const std::vector<TCorpus>& Corpora);

// The directory the operation benchmarks archive: 64 files of 128 KiB, half of them cut
// from each corpus, in Dir.Path() + "src/"; Dir.Path() + "out/" takes Verify's temporary
// files.
struct TSourceTree {
  static constexpr int FileCount = 64;
  static constexpr size_t FileSize = size_t{128} << 10;

  explicit TSourceTree(const std::vector<TCorpus>& Corpora);

  TTempDir Dir;
};

// Decoding of one text packed with -lh5-, -lh6- and -lh7- (the latter two from real archives
// of the test data), to compare the dictionaries.
void RegisterDictionaryBenchmarks();

// A whole Compress + Verify of the tree; both must outlive the run of the benchmarks.
void RegisterOperationBenchmarks(const TSourceTree& Tree);

}  // namespace pelkan::bench
