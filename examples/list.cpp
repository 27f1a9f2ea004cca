// Lists an archive: size, modification time (UTC) and name of each entry.
//
//   list ARCHIVE

#include <ctime>
#include <iomanip>
#include <iostream>

#include "pelkan/archive.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: list ARCHIVE\n";
    // Exit status 2 marks a usage error; status 1 marks an archive that could not be read.
    return 2;
  }
  try {
    const pelkan::TArchiveReader Reader = pelkan::TArchiveReader::Open(argv[1]);
    for (const pelkan::TArchiveEntry& Entry : Reader.Entries()) {
      // The tick count since the epoch is used directly as a time_t, and gmtime_r breaks it down
      // into UTC fields, which Utc holds zeroed until then.
      const std::time_t Time = Entry.Time.time_since_epoch().count();
      std::tm Utc{};
      gmtime_r(&Time, &Utc);
      std::cout << std::setw(10) << Entry.OriginalSize << ' '
                << std::put_time(&Utc, "%Y-%m-%d %H:%M:%S") << ' ' << Entry.Name << '\n';
    }
  } catch (const pelkan::EArchiveError& Error) {
    std::cerr << Error.what() << '\n';
    return 1;
  }
}
