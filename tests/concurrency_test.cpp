#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/classes.h"
#include "host/text.h"
#include "pelkan/component.h"
#include "ravlin/component.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

struct TJob {
  TPelkanMethod Method;
  TPelkanArchiveType Type;
  std::string Password;
  bool SafeMode;
};

// Every method, both levels, with and without a password.
const std::vector<TJob> Jobs = {{colh0, caLHARC, "", false},    {colh0, caLHA, "one", true},
                                {colh1, caLHARC, "", true},     {colh1, caLHA, "two", false},
                                {colh5, caLHARC, "", false},    {colh5, caLHA, "", true},
                                {colh5, caLHA, "three", false}, {coZub, caLHA, "", false}};

// What one job made: its archive and the files it expanded.
struct TOutcome {
  std::string Failure;
  std::string Archive;
  std::map<std::string, std::string> Expanded;
  int32_t Verified = 0;
  bool EventsOnOwnThread = true;
};

// The files below Directory by their names in lower case (level 0 stores upper case).
std::map<std::string, std::string> Contents(const std::string& Directory) {
  std::map<std::string, std::string> Result;
  for (const std::string& Name : FilesIn(Directory))
    Result[LowerCase(Name)] = ReadTestFile(Directory + Name);
  return Result;
}

// Adds the files below Source to a new archive in Work, expands it into Work + "out/" and
// verifies it there, each step with its own component.
TOutcome RunJob(const TJob& Job, const std::string& Source, const std::string& Work) {
  TOutcome Outcome;
  const std::thread::id Thread = std::this_thread::get_id();
  const auto Configure = [&](TPelkan& Pelkan) {
    Pelkan.SetArchiveName(Work + "job.lzh");
    Pelkan.SetCompressionMethod(Job.Method);
    Pelkan.SetArchiveType(Job.Type);
    Pelkan.SetPassword(Job.Password);
    Pelkan.SetSafeMode(Job.SafeMode);
    Pelkan.SetStorePath(true);
    Pelkan.SetMakeDirectories(true);
    Pelkan.SetTargetPath(Work + "out/");
    Pelkan.SetOnShowProgress([&](int32_t&) {
      if (std::this_thread::get_id() != Thread) Outcome.EventsOnOwnThread = false;
    });
  };
  Outcome.Failure = FailureOf([&] {
    TPelkan Adder(nullptr);
    Configure(Adder);
    Adder.SetTargetPath(Source);
    TStringList Files;
    Files.Add(Source + "*.*/S");
    Adder.SetFilesToProcess(Files);
    Adder.Compress();

    TPelkan Expander(nullptr);
    Configure(Expander);
    Expander.Expand();

    TPelkan Checker(nullptr);
    Configure(Checker);
    Checker.Verify();
    Outcome.Verified = Checker.ProcessedFiles().Count();
  });
  Outcome.Archive = ReadTestFile(Work + "job.lzh");
  Outcome.Expanded = Contents(Work + "out/");
  return Outcome;
}

}  // namespace

// Components share nothing: eight of them adding, verifying and expanding at once on eight
// threads make the same archives and files as the same work done one job after another.
TEST(Concurrency, EightComponentsOnEightThreadsMatchOneThread) {
  TTempDir Dir;
  std::vector<std::string> Sources;
  for (size_t I = 0; I < Jobs.size(); ++I) {
    const auto Seed = static_cast<uint32_t>(I * 10);
    Sources.push_back(Dir.Path() + "src" + std::to_string(I) + "/");
    WriteSampleFiles(Sources.back(), {{"book/chapter.txt", Prose(150000, Seed)},
                                      {"noise.bin", Noise(20000, Seed + 1)},
                                      {"note.txt", Prose(300, Seed + 2)}});
  }
  const auto WorkDir = [&](const std::string& Run, size_t I) {
    const std::string Path = Dir.Path() + Run + std::to_string(I) + "/";
    std::filesystem::create_directories(Path);
    return Path;
  };

  std::vector<TOutcome> Serial;
  for (size_t I = 0; I < Jobs.size(); ++I)
    Serial.push_back(RunJob(Jobs[I], Sources[I], WorkDir("serial", I)));

  std::vector<std::future<TOutcome>> Parallel;
  for (size_t I = 0; I < Jobs.size(); ++I)
    Parallel.push_back(
        std::async(std::launch::async, RunJob, Jobs[I], Sources[I], WorkDir("parallel", I)));

  for (size_t I = 0; I < Jobs.size(); ++I) {
    SCOPED_TRACE("job " + std::to_string(I) + " " + MethodIds[Jobs[I].Method]);
    const TOutcome Together = Parallel[I].get();
    EXPECT_EQ(Serial[I].Failure, "");
    EXPECT_EQ(Together.Failure, "");
    EXPECT_TRUE(Together.Archive == Serial[I].Archive) << "the archives differ";
    EXPECT_EQ(Together.Verified, 3);
    EXPECT_TRUE(Together.Expanded == Contents(Sources[I])) << "the expanded files differ";
    EXPECT_TRUE(Together.EventsOnOwnThread);
  }
}

namespace {

// A component whose progress handler, at its third call, lets another thread set
// AbortRequested and waits until it has. The engine reads the flag once per block of input,
// so at most one more block may be read after that.
class TCancelledRun {
public:
  explicit TCancelledRun(TPelkan& Pelkan) : FPelkan(Pelkan) {
    Pelkan.SetOnShowProgress([this](int32_t&) {
      if (++Calls != 3) return;
      FReached.set_value();
      FDone.get_future().wait();
    });
  }

  // Runs Operation on this thread while another one cancels it; what it raised.
  std::string Run(const std::function<void()>& Operation) {
    auto Canceller = std::async(std::launch::async, [this] {
      FReached.get_future().wait();
      FPelkan.AbortRequested = 1;
      FDone.set_value();
    });
    std::string Failure = FailureOf(Operation);
    if (Calls < 3) FReached.set_value();  // ended early: let the other thread go
    Canceller.get();
    return Failure;
  }

  int Calls = 0;

private:
  TPelkan& FPelkan;
  std::promise<void> FReached;
  std::promise<void> FDone;
};

class ConcurrencyCancel : public ::testing::Test {
protected:
  void SetUp() override {
    WriteSampleFiles(Src, {{"big.txt", Prose(1 << 20, 7)}});
    WriteSampleFiles(OldSrc, {{"a.txt", Prose(5000, 8)}, {"b.bin", Noise(3000, 9)}});
    std::filesystem::create_directories(Work);
    TPelkan Pelkan(nullptr);
    Configure(Pelkan, OldSrc);
    Pelkan.Compress();
    // The big file as an entry of its own archive, for the expanding cases.
    Configure(Pelkan, Src);
    Pelkan.SetArchiveName(BigArchive);
    Pelkan.Compress();
  }

  void Configure(TPelkan& Pelkan, const std::string& Root) {
    Pelkan.SetArchiveName(Archive);
    Pelkan.SetCompressionMethod(colh5);
    Pelkan.SetArchiveType(caLHA);
    Pelkan.SetTargetPath(Root);
    Pelkan.SetStorePath(true);
    TStringList Files;
    Files.Add(Root + "*.*");
    Pelkan.SetFilesToProcess(Files);
  }

  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  const std::string OldSrc = Dir.Path() + "old/";
  const std::string Work = Dir.Path() + "work/";
  const std::string Archive = Work + "files.lzh";
  const std::string BigArchive = Dir.Path() + "big.lzh";
};

const std::string Cancelled = "pelkan::EPelkanOperationAborted: Operation cancelled";

}  // namespace

// A cancel while a large file is packed into an existing archive: whether the entries are
// being replaced (a temporary archive) or appended, the old archive comes back byte for byte.
TEST_F(ConcurrencyCancel, AddingLeavesTheArchiveAsItWas) {
  for (const bool AllowDuplicates : {false, true}) {
    SCOPED_TRACE(AllowDuplicates ? "appending" : "replacing");
    const std::map<std::string, std::string> Before = Contents(Work);
    TPelkan Pelkan(nullptr);
    Configure(Pelkan, Src);
    Pelkan.SetAllowDuplicates(AllowDuplicates);
    TCancelledRun Run(Pelkan);
    EXPECT_EQ(Run.Run([&] { Pelkan.Compress(); }), Cancelled);
    EXPECT_LE(Run.Calls, 4);
    EXPECT_TRUE(Contents(Work) == Before) << "archive changed or temporary file left";
  }
}

TEST_F(ConcurrencyCancel, AddingToANewArchiveLeavesNone) {
  std::filesystem::remove(Archive);
  TPelkan Pelkan(nullptr);
  Configure(Pelkan, Src);
  TCancelledRun Run(Pelkan);
  EXPECT_EQ(Run.Run([&] { Pelkan.Compress(); }), Cancelled);
  EXPECT_LE(Run.Calls, 4);
  EXPECT_TRUE(FilesIn(Work).empty());
}

// Expanding ends without an exception; an existing target is left as it was, in plain
// mode as in safe mode.
TEST_F(ConcurrencyCancel, ExpandingStopsWithoutAPartialTarget) {
  for (const bool SafeMode : {false, true}) {
    SCOPED_TRACE(SafeMode ? "safe mode" : "plain mode");
    WriteTestFile(Work + "big.txt", "the old big.txt");
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(BigArchive);
    Pelkan.SetTargetPath(Work);
    Pelkan.SetSafeMode(SafeMode);
    TCancelledRun Run(Pelkan);
    EXPECT_EQ(Run.Run([&] { Pelkan.Expand(); }), "");
    EXPECT_LE(Run.Calls, 4);
    EXPECT_EQ(Pelkan.ProcessedFiles().Count(), 0);
    const std::map<std::string, std::string> Expected = {{"files.lzh", ReadTestFile(Archive)},
                                                         {"big.txt", "the old big.txt"}};
    EXPECT_TRUE(Contents(Work) == Expected) << "target changed or temporary file left";
  }
}

// The segmented component cancelled while its parent builds the archive: no temporary
// file stays, and no segment is written.
TEST_F(ConcurrencyCancel, SegmentedCompressLeavesNoTemporaryFile) {
  TRavlin Ravlin(nullptr);
  Configure(Ravlin, Src);
  Ravlin.SetSegDir(Dir.Path() + "segs/");
  Ravlin.SetTempArchivePath(Dir.Path() + "tmp/");
  std::filesystem::create_directories(Dir.Path() + "tmp/");
  Ravlin.SetOnSegPrompt([](std::string&, const std::string&, uint16_t) {});
  TCancelledRun Run(Ravlin);
  EXPECT_EQ(Run.Run([&] { Ravlin.Compress(); }), Cancelled);
  EXPECT_LE(Run.Calls, 4);
  EXPECT_TRUE(FilesIn(Dir.Path() + "tmp/").empty());
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "segs/"));
}
