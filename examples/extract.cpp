// Extracts an archive into a directory, showing progress. With --cancel-after-bytes N a
// second thread plays the user who presses Cancel once N bytes are done; the extraction
// waits for that press, so that the demonstration ends the same way every time.
//
//   extract ARCHIVE DIRECTORY [--cancel-after-bytes N]

#include <atomic>
#include <cstdint>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>

#include "pelkan/archive.h"

int main(int argc, char** argv) {
  const bool Cancel = argc == 5 && std::string(argv[3]) == "--cancel-after-bytes";
  if (argc != 3 && !Cancel) {
    std::cerr << "usage: extract ARCHIVE DIRECTORY [--cancel-after-bytes N]\n";
    return 2;
  }
  const int64_t CancelAfter = Cancel ? std::stoll(argv[4]) : -1;
  std::stop_source Stop;
  std::atomic<bool> Pressed = false;
  // The "user": waits to be woken, then cancels from its own thread. Its own token ends
  // the wait when the extraction finished first.
  std::jthread User([&](std::stop_token Finished) {
    while (!Pressed.load() && !Finished.stop_requested()) std::this_thread::yield();
    if (Pressed.load()) Stop.request_stop();
  });

  pelkan::TExtractOptions Options;
  Options.KeepGoing = true;  // a damaged entry is reported and the others still come out
  Options.Stop = Stop.get_token();
  Options.Progress = [&](const pelkan::TArchiveProgress& Progress) {
    std::cerr << "\r" << Progress.Done << "/" << Progress.Total << " bytes" << std::flush;
    if (CancelAfter >= 0 && Progress.Done >= CancelAfter && !Pressed.exchange(true))
      while (!Stop.stop_requested()) std::this_thread::yield();
  };
  try {
    pelkan::TArchiveReader Reader = pelkan::TArchiveReader::Open(argv[1]);
    const pelkan::TOperationResult Result = Reader.Extract(argv[2], Options);
    std::cerr << '\n';
    for (const pelkan::TEntryResult& Entry : Result.Entries)
      if (Entry.Outcome == pelkan::TEntryOutcome::Failed) std::cerr << Entry.Error->what() << '\n';
    return Result.Succeeded() ? 0 : 1;
  } catch (const pelkan::EArchiveError& Error) {
    std::cerr << '\n' << Error.what() << '\n';
    return 1;
  }
}
