// Extracts an archive into a directory, showing progress; with --cancel-after-ms N another
// thread cancels the extraction after N milliseconds.
//
//   extract ARCHIVE DIRECTORY [--cancel-after-ms N]

#include <chrono>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>

#include "pelkan/archive.h"

int main(int argc, char** argv) {
  const bool Cancel = argc == 5 && std::string(argv[3]) == "--cancel-after-ms";
  if (argc != 3 && !Cancel) {
    std::cerr << "usage: extract ARCHIVE DIRECTORY [--cancel-after-ms N]\n";
    return 2;
  }
  std::stop_source Stop;
  std::jthread Canceller;
  if (Cancel)
    // Its own stop token tells it that the extraction ended first.
    Canceller = std::jthread([&Stop, Delay = std::stoi(argv[4])](std::stop_token Finished) {
      const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Delay);
      while (!Finished.stop_requested() && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!Finished.stop_requested()) Stop.request_stop();
    });

  pelkan::TExtractOptions Options;
  Options.KeepGoing = true;  // a damaged entry is reported and the others still come out
  Options.Stop = Stop.get_token();
  Options.Progress = [](const pelkan::TArchiveProgress& Progress) {
    std::cerr << "\r" << Progress.Done << "/" << Progress.Total << " bytes" << std::flush;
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
