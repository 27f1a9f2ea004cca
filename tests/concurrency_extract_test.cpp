// Extract and Test with entries decoded on several threads: the same files, results, events
// and failures as one entry after the other. Run under ThreadSanitizer with the other
// concurrency tests.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pelkan/archive.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/tree.h"

using namespace pelkan;
namespace fs = std::filesystem;

namespace {

// Enough threads that every entry of the archives below may be decoded apart.
constexpr unsigned ManyThreads = 4;

// What is below Directory, by relative path: kind, mode, time and contents or link target.
std::map<std::string, std::string> Snapshot(const std::string& Directory) {
  std::map<std::string, std::string> Result;
  for (const fs::directory_entry& Item : fs::recursive_directory_iterator(Directory)) {
    struct stat Status {};
    EXPECT_EQ(::lstat(Item.path().c_str(), &Status), 0);
    std::string What = std::to_string(Status.st_mode) + " ";
    if (!S_ISDIR(Status.st_mode)) What += std::to_string(Status.st_mtime) + " ";
    if (Item.is_symlink())
      What += fs::read_symlink(Item.path()).string();
    else if (Item.is_regular_file())
      What += ReadTestFile(Item.path().string());
    Result[fs::relative(Item.path(), Directory).string()] = What;
  }
  return Result;
}

// An archive of a tree: directories with their own modes, files of several sizes, an
// empty one and a link.
std::string TreeArchive(const std::string& Directory) {
  const std::string Src = Directory + "tree/";
  fs::create_directories(Src + "sub/deeper");
  const std::pair<const char*, std::string> Files[] = {
      {"a.txt", Prose(300000, 1)},     {"sub/b.bin", Noise(200000, 2)},
      {"sub/empty.txt", ""},           {"sub/deeper/c.txt", Prose(120000, 3)},
      {"z.txt", Prose(50000, 4)},
  };
  for (const auto& [Name, Data] : Files) WriteTestFile(Src + Name, Data);
  fs::create_symlink("a.txt", Src + "link");
  fs::permissions(Src + "sub/b.bin", fs::perms(0600));
  fs::permissions(Src + "sub/deeper/c.txt", fs::perms(0755));
  fs::permissions(Src + "sub/deeper", fs::perms(0750));
  const std::string Path = Directory + "tree.lzh";
  TArchiveWriter Writer = TArchiveWriter::Create(Path);
  Writer.AddTree(Src);
  Writer.Finish();
  return Path;
}

// One Extract or Test and what its callbacks saw.
struct TRun {
  TOperationResult Result;
  std::vector<std::string> Reported;  // names given to OnEntry
  std::vector<std::string> Progressed;  // entry names of progress reports, each once
  std::vector<int64_t> Done;
  int64_t Total = -1;
  bool OnCallingThread = true;
  bool DecodedAhead = false;  // a worker's file showed while OnEntry ran
};

TRun Watch(TArchiveReader& Reader, const std::string& Out, unsigned Threads,
         TExtractOptions Options = {}) {
  TRun Run;
  const std::thread::id Caller = std::this_thread::get_id();
  Options.Threads = Threads;
  Options.Progress = [&](const TArchiveProgress& Progress) {
    Run.OnCallingThread &= std::this_thread::get_id() == Caller;
    if (Run.Progressed.empty() || Run.Progressed.back() != Progress.EntryName)
      Run.Progressed.emplace_back(Progress.EntryName);
    Run.Done.push_back(Progress.Done);
    Run.Total = Progress.Total;
  };
  Options.OnEntry = [&](const TEntryResult& Result) {
    Run.OnCallingThread &= std::this_thread::get_id() == Caller;
    Run.Reported.push_back(Result.Entry.Name);
    // While the first entry is reported, the workers go on with the next ones.
    if (Threads > 1 && !Out.empty() && Run.Reported.size() == 1)
      for (int Try = 0; Try < 5000 && !Run.DecodedAhead; ++Try) {
        Run.DecodedAhead = HoldsExtension(Out, ".TMP");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
  };
  Run.Result = Out.empty() ? Reader.Test(Options) : Reader.Extract(Out, Options);
  return Run;
}

// Text with the output directory taken out, so that runs into two directories compare.
std::string Unplaced(std::string Text, const std::string& Out) {
  for (size_t At; !Out.empty() && (At = Text.find(Out)) != std::string::npos;)
    Text.erase(At, Out.size());
  return Text;
}

std::vector<std::string> Outcomes(const TOperationResult& Result, const std::string& Out) {
  std::vector<std::string> Lines;
  for (const TEntryResult& Entry : Result.Entries)
    Lines.push_back(Entry.Entry.Name + " " + std::to_string(static_cast<int>(Entry.Outcome)) +
                    " " + (Entry.Target.empty() ? "" : fs::relative(Entry.Target, Out).string()) +
                    " " + (Entry.Error ? Unplaced(Entry.Error->what(), Out) : ""));
  return Lines;
}

// Builds an archive of Entries into the file Path.
std::string WriteArchive(const std::string& Path, const std::vector<TTestEntry>& Entries) {
  const std::vector<uint8_t> Bytes = BuildArchive(Entries);
  WriteBytes(Path, Bytes);
  return Path;
}

int64_t FileBytes(const TArchiveReader& Reader) {
  int64_t Total = 0;
  for (const TArchiveEntry& Entry : Reader.Entries())
    if (Entry.Kind == ekFile) Total += Entry.OriginalSize;
  return Total;
}

}  // namespace

// The tree comes out the same, with the same result, events and progress, whether the
// entries are decoded one after the other or on several threads; so does Test.
TEST(ConcurrencyExtract, ManyThreadsMatchOne) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(TreeArchive(Dir.Path()));
  for (const bool Test : {false, true}) {
    const std::string One = Test ? "" : Dir.Path() + "one/";
    const std::string Many = Test ? "" : Dir.Path() + "many/";
    const TRun Sequential = Watch(Reader, One, 1);
    const TRun Parallel = Watch(Reader, Many, ManyThreads);
    EXPECT_TRUE(Parallel.Result.Succeeded()) << Test;
    EXPECT_EQ(Outcomes(Parallel.Result, Many), Outcomes(Sequential.Result, One)) << Test;
    EXPECT_EQ(Parallel.Result.Entries.size(), Reader.Entries().size()) << Test;
    std::vector<std::string> Names;
    for (const TEntryResult& Entry : Parallel.Result.Entries) Names.push_back(Entry.Entry.Name);
    EXPECT_EQ(Parallel.Reported, Names) << Test;
    EXPECT_EQ(Parallel.Progressed, Sequential.Progressed) << Test;
    EXPECT_TRUE(std::is_sorted(Parallel.Done.begin(), Parallel.Done.end())) << Test;
    ASSERT_FALSE(Parallel.Done.empty());
    EXPECT_EQ(Parallel.Done.back(), FileBytes(Reader)) << Test;
    EXPECT_EQ(Parallel.Total, FileBytes(Reader)) << Test;
    EXPECT_TRUE(Parallel.OnCallingThread) << Test;
    if (!Test) {
      EXPECT_TRUE(Parallel.DecodedAhead);
      EXPECT_EQ(Snapshot(Many), Snapshot(One));
      EXPECT_EQ(ReadTestFile(Many + "tree/sub/deeper/c.txt"), Prose(120000, 3));
    }
  }
}

// A stop from another thread while workers decode ends the operation as Cancelled: the
// entries before the one in progress are extracted whole, nothing after it, and neither a
// target nor a worker's file is left half written. The workers may have decoded the entry
// in progress already; then its one report is the last.
TEST(ConcurrencyExtract, StopsPromptlyWithoutPartialFiles) {
  TTempDir Dir;
  std::vector<TTestEntry> Entries;
  for (int I = 0; I < 6; ++I)
    Entries.push_back({"big" + std::to_string(I) + ".bin", Noise(2 * 1024 * 1024, 10 + I)});
  TArchiveReader Reader = TArchiveReader::Open(WriteArchive(Dir.Path() + "big.lzh", Entries));
  for (const bool Test : {false, true}) {
    const std::string Out = Dir.Path() + (Test ? "tested/" : "out/");
    fs::create_directories(Out);
    std::stop_source Source;
    std::jthread Canceller;
    std::string StoppedIn;
    // The entries reported done; the one in progress may still finish its last buffer
    // before the coder looks at the stop.
    std::vector<std::string> Done;
    TExtractOptions Options;
    Options.Threads = ManyThreads;
    Options.Stop = Source.get_token();
    Options.OnEntry = [&](const TEntryResult& Result) {
      if (Result.Outcome == TEntryOutcome::Done) Done.push_back(Result.Entry.Name);
    };
    Options.Progress = [&](const TArchiveProgress& Progress) {
      if (Canceller.joinable() || Progress.EntryName != "big2.bin" || Progress.EntryDone == 0)
        return;
      StoppedIn = Progress.EntryName;
      Canceller = std::jthread([&Source] { Source.request_stop(); });
      // Nothing more is reported once the stop is seen.
      while (!Source.stop_requested()) std::this_thread::yield();
    };
    std::optional<TArchiveErrorCode> Code;
    try {
      Test ? Reader.Test(Options) : Reader.Extract(Out, Options);
    } catch (const EArchiveError& Error) {
      Code = Error.Code();
    }
    EXPECT_EQ(StoppedIn, "big2.bin") << Test;
    EXPECT_EQ(Code, TArchiveErrorCode::Cancelled) << Test;
    // An entry reported done is extracted, whatever comes after; one in progress is not.
    ASSERT_GE(Done.size(), 2u) << Test;
    EXPECT_LE(Done.size(), 3u) << Test;
    EXPECT_EQ(Done[0], "big0.bin");
    EXPECT_EQ(Done[1], "big1.bin");
    std::vector<std::string> Extracted;
    if (!Test) Extracted = Done;
    EXPECT_EQ(FilesIn(Out), Extracted) << Test;
    for (const std::string& Name : Extracted)
      EXPECT_EQ(ReadTestFile(Out + Name), Entries[Name[3] - '0'].Data) << Name;
  }
}

// A damaged entry among sound ones fails as it does on one thread: with KeepGoing the others
// are extracted, without it the walk ends there with its error.
TEST(ConcurrencyExtract, DamagedEntryAmongSoundOnes) {
  TTempDir Dir;
  const std::vector<TTestEntry> Entries = {{"first.txt", Prose(400000, 5)},
                                           {"bad.txt", Prose(300000, 6), "-lh0-", 0, 0, -1, 0x1234},
                                           {"second.txt", Prose(200000, 7)},
                                           {"third.txt", Prose(100000, 8)}};
  TArchiveReader Reader = TArchiveReader::Open(WriteArchive(Dir.Path() + "a.lzh", Entries));
  for (const bool KeepGoing : {true, false}) {
    std::map<unsigned, std::vector<std::string>> Results;
    for (const unsigned Threads : {1u, ManyThreads}) {
      const std::string Out =
          Dir.Path() + std::to_string(KeepGoing) + "-" + std::to_string(Threads) + "/";
      fs::create_directories(Out);
      TExtractOptions Options;
      Options.KeepGoing = KeepGoing;
      try {
        Results[Threads] = Outcomes(Watch(Reader, Out, Threads, Options).Result, Out);
      } catch (const EArchiveError& Error) {
        Results[Threads] = {Unplaced(Error.what(), Out),
                            std::to_string(static_cast<int>(Error.Code()))};
      }
      EXPECT_EQ(FilesIn(Out), KeepGoing ? (std::vector<std::string>{"first.txt", "second.txt",
                                                                    "third.txt"})
                                        : std::vector<std::string>{"first.txt"})
          << Threads;
      EXPECT_EQ(ReadTestFile(Out + "first.txt"), Entries[0].Data);
    }
    EXPECT_EQ(Results[ManyThreads], Results[1]) << KeepGoing;
    EXPECT_EQ(Results[1].size(), KeepGoing ? 4u : 2u);
  }
}

// Existing targets are kept, refused or replaced as the options say, the question asked on
// the calling thread in archive order, exactly as on one thread.
TEST(ConcurrencyExtract, ExistingTargets) {
  TTempDir Dir;
  const std::vector<TTestEntry> Entries = {{"a.txt", Prose(300000, 1)},
                                           {"b.txt", Prose(300000, 2)},
                                           {"c.txt", Prose(300000, 3)},
                                           {"d.txt", Prose(300000, 4)}};
  TArchiveReader Reader = TArchiveReader::Open(WriteArchive(Dir.Path() + "a.lzh", Entries));
  struct TCase {
    const char* What;
    TOverwrite Overwrite;
    bool Ask;  // OnExisting answers: keep b.txt, replace d.txt
    bool KeepGoing;
  } Cases[] = {{"keep", TOverwrite::Keep, false, true},
               {"fail", TOverwrite::Fail, false, true},
               {"fail-stop", TOverwrite::Fail, false, false},
               {"ask", TOverwrite::Fail, true, false}};
  for (const TCase& Case : Cases) {
    std::map<unsigned, std::vector<std::string>> Seen;
    std::map<unsigned, std::map<std::string, std::string>> Left;
    for (const unsigned Threads : {1u, ManyThreads}) {
      const std::string Out = Dir.Path() + Case.What + std::to_string(Threads) + "/";
      fs::create_directories(Out);
      WriteTestFile(Out + "b.txt", "old b");
      WriteTestFile(Out + "d.txt", "old d");
      TExtractOptions Options;
      Options.Overwrite = Case.Overwrite;
      Options.KeepGoing = Case.KeepGoing;
      const std::thread::id Caller = std::this_thread::get_id();
      std::vector<std::string> Asked;
      if (Case.Ask)
        Options.OnExisting = [&](const TArchiveEntry& Entry, const std::string&) {
          Asked.push_back(Entry.Name + (std::this_thread::get_id() == Caller ? "" : " elsewhere"));
          return Entry.Name == "b.txt" ? TOverwrite::Keep : TOverwrite::Replace;
        };
      try {
        Seen[Threads] = Outcomes(Watch(Reader, Out, Threads, Options).Result, Out);
      } catch (const EArchiveError& Error) {
        Seen[Threads] = {Unplaced(Error.what(), Out)};
      }
      Seen[Threads].insert(Seen[Threads].end(), Asked.begin(), Asked.end());
      for (const std::string& Name : FilesIn(Out)) Left[Threads][Name] = ReadTestFile(Out + Name);
    }
    EXPECT_EQ(Seen[ManyThreads], Seen[1]) << Case.What;
    EXPECT_EQ(Left[ManyThreads], Left[1]) << Case.What;
    EXPECT_EQ(Left[1]["b.txt"], "old b") << Case.What;
    EXPECT_EQ(Left[1]["d.txt"], Case.Ask ? Entries[3].Data : "old d") << Case.What;
  }
}
