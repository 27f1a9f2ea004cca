/*
 * Times the expansion of one text at three dictionary sizes. DecodeLong fills a TPackedEntry
 * before timing, either by packing the text with -lh5- or through LoadArchiveEntry from an -lh6-
 * or -lh7- archive. It then expands that entry into a presized stream on each iteration.
 * RegisterDictionaryBenchmarks adds one benchmark per method.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks.h"
#include "host/stream.h"
#include "pelkan/component.h"

namespace pelkan::bench {

namespace {

const std::string DataDir = std::string(PELKAN_TEST_DATA) + "/corpus/";

std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// One packed entry and what it expands to.
struct TPackedEntry {
  TPelkanMethod Method = colh5;
  TMemoryStream Packed;
  int64_t PackedSize = 0;
  int64_t OriginalSize = 0;
  uint16_t CRC = 0;
};

// The only entry of an archive of the corpus, read with today's formats.
void LoadArchiveEntry(TPackedEntry& Entry, const std::string& Archive) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TStringList Listing;
  Pelkan.ScanCompressedFile(Archive, Listing);
  // The first entry's information; the archive is expected to hold just one entry.
  const auto& Info = *static_cast<const TPelkanFileInfo*>(Listing.Objects(0));
  const std::vector<uint8_t> Bytes = ReadAll(Archive);
  Entry.Method = Info.Method;
  Entry.PackedSize = Info.PackedSize64;
  Entry.OriginalSize = Info.OriginalSize64;
  Entry.CRC = Info.CRC;
  // Only the entry's data, found at DataPosition in the raw bytes, goes into Packed, so DoExpand
  // reads it from position 0.
  Entry.Packed.WriteBuffer(Bytes.data() + Info.DataPosition,
                           static_cast<int32_t>(Entry.PackedSize));
}

// The same 1.2 MB text three ways: packed here with -lh5-, and the -lh6- and -lh7- entries
// LHa for Unix made of it; bytes are those of the output.
void DecodeLong(benchmark::State& State, TPelkanMethod Method) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TPackedEntry Entry;
  try {
    if (Method == colh5) {
      TMemoryStream Source(ReadAll(DataDir + "golden/long.txt"));
      Entry.OriginalSize = Source.Size();
      Entry.PackedSize = Pelkan.DoCompress(Entry.Packed, Source, colh5, Entry.CRC);
    } else {
      // For -lh6- this opens lha_unix114i/lh6_long.lzh.
      LoadArchiveEntry(Entry, DataDir + "lha_unix114i/" + MethodName(Method) + "_long.lzh");
    }
  } catch (const std::exception& Error) {
    // A file that cannot be read skips this benchmark instead of ending the whole run.
    State.SkipWithError(Error.what());
    return;
  }
  TMemoryStream Output;
  // Sized once, so each iteration writes over the same bytes instead of growing the stream.
  Output.SetSize(Entry.OriginalSize);
  for (auto _ : State) {
    Entry.Packed.SetPosition(0);
    Output.SetPosition(0);
    try {
      Pelkan.DoExpand(Output, Entry.Packed, Entry.PackedSize, Entry.OriginalSize, Entry.CRC,
                      Entry.Method, false);
    } catch (const Exception& Error) {
      State.SkipWithError(Error.what());
      break;
    }
  }
  if (State.error_occurred()) return;
  // Throughput counts the expanded bytes, so the three methods compare on the same text.
  State.SetBytesProcessed(State.iterations() * Entry.OriginalSize);
}

}  // namespace

void RegisterDictionaryBenchmarks() {
  for (const TPelkanMethod Method : {colh5, colh6, colh7})
    benchmark::RegisterBenchmark(("DecodeLong/" + MethodName(Method)).c_str(),
                                 [Method](benchmark::State& State) { DecodeLong(State, Method); })
        ->Unit(benchmark::kMillisecond);
}

}  // namespace pelkan::bench
