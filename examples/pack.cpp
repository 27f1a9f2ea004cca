// Writes an LHA archive: two entries made in memory, then the files named after it.
//
//   pack ARCHIVE [FILE...]
//
// The archive appears only when everything was added; on a failure it is left as it was.

#include <chrono>
#include <iostream>
#include <optional>

#include "pelkan/archive.h"

namespace {

void Show(const pelkan::TArchiveEntry& Entry) {
  std::cout << "added " << Entry.Name << " (" << Entry.OriginalSize << " -> " << Entry.PackedSize
            << " bytes, " << Entry.Method << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pack ARCHIVE [FILE...]\n";
    return 2;
  }
  try {
    using namespace std::chrono;
    pelkan::TArchiveWriter Writer = pelkan::TArchiveWriter::Create(argv[1]);
    // A fixed time and mode; the second entry takes the current time.
    Show(Writer.AddBytes("README.txt", "Packed by the pelkan example.\n",
                         {sys_days{2024y / May / 17} + 10h, 0644}));
    Show(Writer.AddBytes("bin/hello.sh", "#!/bin/sh\necho hello\n", {std::nullopt, 0755}));
    for (int I = 2; I < argc; ++I) Show(Writer.AddFile(argv[I]));
    Writer.Finish();
  } catch (const pelkan::EArchiveError& Error) {
    std::cerr << "pack: " << Error.what() << '\n';
    return 1;
  }
  return 0;
}
