#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelkan::bench {

// Every corpus has this size, so figures stay comparable between runs and corpora.
inline constexpr size_t CorpusSize = size_t{8} << 20;

struct TCorpus {
  std::string Name;
  std::string Sources;  // the directories it was read from, for the report
  std::vector<uint8_t> Data;
};

// A deterministic stream of the regular files under Roots: the roots in the order given
// (a later one only while the stream is short), each walked depth first in sorted order,
// symbolic links skipped, every file written as its path, NUL, its decimal size, NUL and
// its bytes. Cut to Size bytes; where the files hold less, the stream repeats. Throws
// std::runtime_error when nothing can be read.
TCorpus BuildCorpus(const std::string& Name, const std::vector<std::string>& Roots, size_t Size);

// "text" from /usr/include (then /usr/share) and "binary" from /usr/bin (then /usr/lib),
// CorpusSize bytes each.
std::vector<TCorpus> StandardCorpora();

}  // namespace pelkan::bench
