#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/classes.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"
#include "pelkan/engine/lh5.h"
#include "pelkan/packing.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

using namespace pelkan;
namespace fs = std::filesystem;

namespace {

// A tree worth packing on several threads: text that packs, noise that is stored (and whose
// spool outgrows memory), an empty and a tiny file. Paths below the tree's root, in the
// order a walk adds them.
const std::vector<TSampleFile>& TreeFiles() {
  static const std::vector<TSampleFile> Files = {{"t/a.txt", Prose(300000, 1)},
                                                 {"t/b.bin", Noise(1200000, 2)},
                                                 {"t/c/empty", ""},
                                                 {"t/c/small.txt", "small"},
                                                 {"t/d.txt", Prose(120000, 3)}};
  return Files;
}

struct TMethodCase {
  TPelkanMethod Method;
  TPelkanArchiveType Level;
};

std::vector<TMethodCase> MethodCases() {
  std::vector<TMethodCase> Cases;
  for (TPelkanMethod Method : {colh0, colh1, colh5, colh6, colh7})
    for (TPelkanArchiveType Level : {caLHARC, caLHA, caLHA2}) Cases.push_back({Method, Level});
  return Cases;
}

std::string CaseName(const TMethodCase& C) {
  return std::string(MethodIds.at(C.Method)) + " level " + std::to_string(C.Level);
}

// What the component's events said, in order; each event also checks it came on the
// thread that runs the operation.
struct TEvents {
  std::vector<std::string> Lines;
  std::vector<int32_t> LastProgress;  // before each OnAfterProcessed
  int32_t Progress = -2;
  bool ElsewhereToo = false;
};

void Record(TPelkan& Pelkan, TEvents& Events) {
  const std::thread::id Caller = std::this_thread::get_id();
  Pelkan.SetOnCheckFile([&, Caller](const std::string& /*Path*/, std::string& Name,
                                    int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    Events.ElsewhereToo |= std::this_thread::get_id() != Caller;
    Events.Lines.push_back("check " + Name);
  });
  Pelkan.SetOnShowProgress([&, Caller](int32_t& Percent) {
    Events.ElsewhereToo |= std::this_thread::get_id() != Caller;
    Events.Progress = Percent;
  });
  Pelkan.SetOnAfterProcessed([&, Caller](const std::string& /*Path*/, const std::string& Name,
                                         int32_t /*DateTime*/, TPelkanProcessMode /*Mode*/) {
    Events.ElsewhereToo |= std::this_thread::get_id() != Caller;
    Events.Lines.push_back("added " + Name + " " + std::to_string(Pelkan.PackedPercent()));
    Events.LastProgress.push_back(Events.Progress);
    Events.Progress = -2;
  });
}

// Adds the files of the tree below Root to Archive with the component.
void AddWithComponent(const std::string& Root, const std::string& Archive, const TMethodCase& C,
                      bool Parallel, TEvents& Events, const std::string& Password = {}) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetCompressionMethod(C.Method);
  Pelkan.SetArchiveType(C.Level);
  Pelkan.SetUnixMetadata(true);
  Pelkan.SetExceptionOnFileError(false);
  Pelkan.SetPassword(Password);
  Pelkan.SetStorePath(true);
  Pelkan.SetTargetPath(Root);
  Pelkan.SetPackInParallel(Parallel);
  TStringList Files;
  for (const TSampleFile& File : TreeFiles()) Files.Add(Root + File.Path);
  Pelkan.SetFilesToProcess(Files);
  Pelkan.SetArchiveName(Archive);
  Record(Pelkan, Events);
  Pelkan.Compress();
}

// The archive AddFile makes of the tree below Root, file by file: what one thread writes.
std::string FileByFile(const std::string& Root, const std::string& Name,
                       const TWriteOptions& Options) {
  TArchiveWriter Writer = TArchiveWriter::Create(Root + Name, Options);
  for (const TSampleFile& File : TreeFiles()) Writer.AddFile(Root + File.Path, File.Path);
  Writer.Finish();
  return ReadTestFile(Root + Name);
}

class ParallelPacking : public ::testing::Test {
protected:
  void SetUp() override { WriteSampleFiles(Dir.Path(), TreeFiles()); }

  TTempDir Dir;
};

// Packed on several threads or on one, the component makes the same archive, byte for
// byte, with the same events in the same order, all on the caller's thread.
TEST_F(ParallelPacking, ComponentMakesTheArchiveOfOneThread) {
  ASSERT_GT(std::thread::hardware_concurrency(), 1u) << "a machine with one core packs alone";
  for (const TMethodCase& C : MethodCases()) {
    SCOPED_TRACE(CaseName(C));
    TEvents One;
    TEvents Several;
    AddWithComponent(Dir.Path(), Dir.Path() + "one.lzh", C, false, One);
    AddWithComponent(Dir.Path(), Dir.Path() + "several.lzh", C, true, Several);
    EXPECT_EQ(ReadTestFile(Dir.Path() + "several.lzh"), ReadTestFile(Dir.Path() + "one.lzh"));
    EXPECT_EQ(Several.Lines, One.Lines);
    EXPECT_EQ(Several.Lines.size(), 2 * TreeFiles().size());
    // Each entry's progress ends at 100 before the entry is reported added.
    EXPECT_EQ(Several.LastProgress, One.LastProgress);
    EXPECT_FALSE(One.ElsewhereToo || Several.ElsewhereToo);
    fs::remove(Dir.Path() + "one.lzh");
    fs::remove(Dir.Path() + "several.lzh");
  }
  // A password scrambles alike on every thread.
  TEvents One;
  TEvents Several;
  AddWithComponent(Dir.Path(), Dir.Path() + "one.lzh", {colh5, caLHA2}, false, One, "secret");
  AddWithComponent(Dir.Path(), Dir.Path() + "several.lzh", {colh5, caLHA2}, true, Several,
                   "secret");
  EXPECT_EQ(ReadTestFile(Dir.Path() + "several.lzh"), ReadTestFile(Dir.Path() + "one.lzh"));
}

// AddTree packs on several threads and makes the archive AddFile makes file by file, with
// its progress in archive order on the caller's thread.
TEST_F(ParallelPacking, AddTreeMakesTheArchiveOfAddFile) {
  for (const TMethodCase& C : MethodCases()) {
    SCOPED_TRACE(CaseName(C));
    TWriteOptions Options;
    Options.Method = C.Method;
    Options.HeaderLevel = C.Level;
    // Without Unix metadata the tree's directories are walked, as AddFile's names say.
    Options.UnixMetadata = false;
    const std::string Expected = FileByFile(Dir.Path(), "one.lzh", Options);

    const std::thread::id Caller = std::this_thread::get_id();
    std::vector<std::string> Order;
    int64_t Done = 0;
    int64_t Total = -1;
    bool Elsewhere = false;
    Options.Progress = [&](const TArchiveProgress& Progress) {
      Elsewhere |= std::this_thread::get_id() != Caller;
      if (Order.empty() || Order.back() != Progress.EntryName)
        Order.emplace_back(Progress.EntryName);
      EXPECT_GE(Progress.Done, Done);
      Done = Progress.Done;
      Total = Progress.Total;
    };
    TArchiveWriter Writer = TArchiveWriter::Create(Dir.Path() + "tree.lzh", Options);
    const std::vector<TArchiveEntry> Entries = Writer.AddTree(Dir.Path() + "t");
    Writer.Finish();
    EXPECT_EQ(ReadTestFile(Dir.Path() + "tree.lzh"), Expected);
    ASSERT_EQ(Entries.size(), TreeFiles().size());
    for (size_t I = 0; I < Entries.size(); ++I) EXPECT_EQ(Entries[I].Name, TreeFiles()[I].Path);
    std::vector<std::string> Files;
    for (const TSampleFile& File : TreeFiles()) Files.push_back(File.Path);
    EXPECT_EQ(Order, Files);
    EXPECT_EQ(Done, Total);
    EXPECT_FALSE(Elsewhere);
  }
}

// A cancel while files are packed ahead leaves the archive being replaced as it was, and
// no temporary file or spool anywhere.
TEST_F(ParallelPacking, CancelLeavesNothingBehind) {
  const TTempDir Tmp;
  const TTmpDirScope Scope(Tmp.Path());
  const std::string Old = Dir.Path() + "old.lzh";
  WriteTestFile(Old, "");
  {
    TArchiveWriter Writer = TArchiveWriter::Create(Old);
    Writer.AddBytes("kept.txt", "kept");
    Writer.Finish();
  }
  const std::string Before = ReadTestFile(Old);
  const auto Names = [&] {
    std::vector<std::string> Found;
    for (const auto& Entry : fs::recursive_directory_iterator(Dir.Path()))
      Found.push_back(Entry.path().string());
    std::sort(Found.begin(), Found.end());
    return Found;
  };
  const std::vector<std::string> Present = Names();

  // The writer, stopped as its second file is waited for.
  std::stop_source Stop;
  TWriteOptions Options;
  Options.Stop = Stop.get_token();
  Options.Progress = [&](const TArchiveProgress& Progress) {
    if (Progress.EntryName == "t/b.bin") Stop.request_stop();
  };
  {
    TArchiveWriter Writer = TArchiveWriter::Create(Old, Options);
    try {
      Writer.AddTree(Dir.Path() + "t");
      ADD_FAILURE() << "not cancelled";
    } catch (const EArchiveError& Error) {
      EXPECT_EQ(Error.Code(), TArchiveErrorCode::Cancelled) << Error.what();
    }
  }
  EXPECT_EQ(ReadTestFile(Old), Before);
  EXPECT_EQ(Names(), Present);
  EXPECT_TRUE(fs::is_empty(Tmp.Path()));

  // The component, cancelled once its first file is added: the rebuild goes.
  TPelkan Pelkan(nullptr);
  Pelkan.SetPackInParallel(true);
  Pelkan.SetArchiveType(caLHA2);
  TStringList Files;
  for (const TSampleFile& File : TreeFiles()) Files.Add(Dir.Path() + File.Path);
  Pelkan.SetFilesToProcess(Files);
  Pelkan.SetArchiveName(Old);
  Pelkan.SetOnAfterProcessed([&](const std::string&, const std::string&, int32_t,
                                 TPelkanProcessMode) { Pelkan.AbortRequested = 1; });
  EXPECT_THROW(Pelkan.Compress(), EPelkanOperationAborted);
  EXPECT_EQ(ReadTestFile(Old), Before);
  EXPECT_EQ(Names(), Present);
  EXPECT_TRUE(fs::is_empty(Tmp.Path()));
}

// A file that cannot be read fails at its turn as it does on one thread: the component
// leaves it out and adds the others, AddTree adds nothing and names it.
TEST_F(ParallelPacking, UnreadableFileFailsAtItsTurn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string Unreadable = Dir.Path() + "t/c/small.txt";
  ASSERT_EQ(::chmod(Unreadable.c_str(), 0), 0);
  TEvents One;
  TEvents Several;
  AddWithComponent(Dir.Path(), Dir.Path() + "one.lzh", {colh5, caLHA}, false, One);
  AddWithComponent(Dir.Path(), Dir.Path() + "several.lzh", {colh5, caLHA}, true, Several);
  EXPECT_EQ(ReadTestFile(Dir.Path() + "several.lzh"), ReadTestFile(Dir.Path() + "one.lzh"));
  EXPECT_EQ(Several.Lines, One.Lines);
  EXPECT_EQ(std::count(Several.Lines.begin(), Several.Lines.end(), "check t\\c\\small.txt"), 1);

  TWriteOptions Options;
  Options.UnixMetadata = false;
  TArchiveWriter Writer = TArchiveWriter::Create(Dir.Path() + "tree.lzh", Options);
  try {
    Writer.AddTree(Dir.Path() + "t");
    ADD_FAILURE() << "the unreadable file was added";
  } catch (const EArchiveError& Error) {
    EXPECT_EQ(Error.Code(), TArchiveErrorCode::InputOutput) << Error.what();
    EXPECT_EQ(Error.EntryName(), "t/c/small.txt");
  }
  Writer.AddBytes("after.txt", "after");
  Writer.Finish();
  TArchiveReader Reader = TArchiveReader::Open(Dir.Path() + "tree.lzh");
  ASSERT_EQ(Reader.Entries().size(), 1u);
  EXPECT_EQ(Reader.Entries()[0].Name, "after.txt");
}

// For ThreadSanitizer: another thread stops the workers mid-tree, and a tree packed to the
// end makes the archive of AddFile.
// A file larger than a chunk packs on every core by itself: where such files hold most of
// the bytes they are packed one after another, each on all cores, rather than a file a core
// (which leaves cores idle once the smaller ones are done); many small files still go a
// file a core, and so does everything packed in one piece.
TEST(PackingThreads, FilesPackedInChunksGoOneAfterAnother) {
  const int64_t Chunk = lh5::ChunkSize;
  TPelkan Settings(nullptr);
  Settings.SetPackingLevel(DefaultPackingLevel);
  Settings.SetPackingThreads(0);
  EXPECT_TRUE(Settings.PacksInChunks(colh7, Chunk + 1));
  EXPECT_FALSE(Settings.PacksInChunks(colh7, Chunk));
  EXPECT_FALSE(Settings.PacksInChunks(colh1, 100 * Chunk));
  EXPECT_FALSE(Settings.PacksInChunks(colh0, 100 * Chunk));

  const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
  const auto AFileACore = [Cores](size_t Files) {
    const size_t Workers = std::min<size_t>({Cores, Files, 8});
    return Workers < 2 ? 0u : static_cast<unsigned>(Workers);
  };
  // Two files of 12 and 8 chunks, and the same with many small files beside them.
  EXPECT_EQ(TPackAhead::WorkersFor(Settings, 2, 20 * Chunk, 20 * Chunk), 0u);
  EXPECT_EQ(TPackAhead::WorkersFor(Settings, 1002, 30 * Chunk, 20 * Chunk), 0u);
  EXPECT_EQ(TPackAhead::WorkersFor(Settings, 2002, 50 * Chunk, 20 * Chunk), AFileACore(2002));
  EXPECT_EQ(TPackAhead::WorkersFor(Settings, 2000, 20 * Chunk, 0), AFileACore(2000));
  // A chunk at a time on one thread, or the classic packer, which packs in one piece.
  TPelkan OneThread(nullptr);
  OneThread.SetPackingLevel(DefaultPackingLevel);
  EXPECT_EQ(TPackAhead::WorkersFor(OneThread, 2, 20 * Chunk, 20 * Chunk), AFileACore(2));
  TPelkan Classic(nullptr);
  Classic.SetPackingThreads(0);
  EXPECT_FALSE(Classic.PacksInChunks(colh5, 20 * Chunk));
}

TEST(ConcurrencyPacking, StopFromAnotherThreadThenWholeTree) {
  const TTempDir Dir;
  WriteSampleFiles(Dir.Path(), TreeFiles());
  const TTempDir Tmp;
  const TTmpDirScope Scope(Tmp.Path());
  TWriteOptions Options;
  Options.UnixMetadata = false;
  {
    std::stop_source Stop;
    std::atomic<bool> Started = false;
    TWriteOptions Stopped = Options;
    Stopped.Stop = Stop.get_token();
    Stopped.Progress = [&](const TArchiveProgress& /*Progress*/) { Started = true; };
    TArchiveWriter Writer = TArchiveWriter::Create(Dir.Path() + "stopped.lzh", Stopped);
    std::jthread Stopper([&] {
      while (!Started) std::this_thread::yield();
      Stop.request_stop();
    });
    try {
      Writer.AddTree(Dir.Path() + "t");
      ADD_FAILURE() << "not cancelled";
    } catch (const EArchiveError& Error) {
      EXPECT_EQ(Error.Code(), TArchiveErrorCode::Cancelled) << Error.what();
    }
  }
  EXPECT_FALSE(fs::exists(Dir.Path() + "stopped.lzh"));
  EXPECT_TRUE(fs::is_empty(Tmp.Path()));

  TArchiveWriter Writer = TArchiveWriter::Create(Dir.Path() + "tree.lzh", Options);
  Writer.AddTree(Dir.Path() + "t");
  Writer.Finish();
  EXPECT_EQ(ReadTestFile(Dir.Path() + "tree.lzh"), FileByFile(Dir.Path(), "one.lzh", Options));
}

// The threads running now in this process.
size_t ThreadsRunning() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"),
                                           fs::directory_iterator()));
}

// The threads running once the count has come down to Expected, or after a while: a joined
// thread may stay listed for a moment after it returned.
size_t ThreadsSettlingAt(size_t Expected) {
  for (int Wait = 0; Wait < 200 && ThreadsRunning() != Expected; ++Wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ThreadsRunning();
}

// A cancel in the middle of an entry packed in chunks ends the run promptly with every
// thread of it joined, on one thread and on several, from the progress event and from
// another thread.
TEST(ConcurrencyPacking, CancelInTheMiddleOfALargeEntryStopsItsThreads) {
  const std::string Text = Prose(12 << 20, 41);
  // A sanitizer starts a thread of its own with the first thread a program makes.
  std::thread([] {}).join();
  for (const uint32_t Threads : {1u, 4u}) {
    for (const bool FromAnotherThread : {false, true}) {
      SCOPED_TRACE(std::to_string(Threads) +
                   (FromAnotherThread ? " threads, from another thread" : " threads"));
      const size_t Before = ThreadsRunning();
      TPelkan Pelkan(nullptr);
      Pelkan.SetPackingLevel(TightestPacking);
      Pelkan.SetPackingThreads(Threads);
      std::atomic<bool> Started = false;
      int32_t LastProgress = 0;
      Pelkan.SetOnShowProgress([&](int32_t& Percent) {
        LastProgress = Percent;
        if (Percent < 10) return;
        if (FromAnotherThread)
          Started = true;
        else
          Pelkan.AbortRequested = 1;
      });
      std::jthread Stopper;
      if (FromAnotherThread)
        Stopper = std::jthread([&] {
          while (!Started) std::this_thread::yield();
          Pelkan.AbortRequested = 1;
        });
      TMemoryStream Source(std::vector<uint8_t>(Text.begin(), Text.end())), Dest;
      uint16_t CRC = 0;
      EXPECT_THROW(Pelkan.DoCompress(Dest, Source, colh7, CRC), EPelkanOperationAborted);
      EXPECT_LT(LastProgress, 50);
      Started = true;
      if (Stopper.joinable()) Stopper.join();
      EXPECT_EQ(ThreadsSettlingAt(Before), Before);
    }
  }
}

}  // namespace
