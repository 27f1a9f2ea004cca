#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/classes.h"
#include "host/stream.h"
#include "host/text.h"
#include "pelkan/component.h"
#include "support/failures.h"
#include "support/fault_injection.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

const std::string DiskFullWhileCopying =
    "pelkan::EPelkanInsufficientDiskSpace: Disk full or write error during compression";
const std::string ReadFailed = "pelkan::EReadError: Stream read error: injected fault";

struct TMethodCase {
  TPelkanMethod Method;
  TPelkanArchiveType Type;
  std::string Password;
};

const std::vector<TMethodCase> MethodCases = {
    {colh0, caLHARC, ""}, {colh1, caLHA, ""}, {colh5, caLHA, "key"}, {colh5, caLHARC, ""}};

std::string CaseName(const TMethodCase& Case) {
  return std::string(MethodIds[Case.Method]) + " level " + std::to_string(Case.Type) +
         (Case.Password.empty() ? "" : " with password");
}

// Every file below a directory with its content.
using TDirImage = std::map<std::string, std::string>;

TDirImage ImageOf(const std::string& Directory) {
  TDirImage Image;
  for (const std::string& Name : FilesIn(Directory)) Image[Name] = ReadTestFile(Directory + Name);
  return Image;
}

void RestoreImage(const std::string& Directory, const TDirImage& Image) {
  for (const std::string& Name : FilesIn(Directory)) std::filesystem::remove(Directory + Name);
  for (const auto& [Name, Content] : Image) WriteTestFile(Directory + Name, Content);
}

// Equal images; otherwise which files are missing, surplus or changed.
::testing::AssertionResult SameFiles(const TDirImage& Actual, const TDirImage& Expected) {
  std::string Differences;
  for (const auto& [Name, Content] : Expected) {
    const auto Found = Actual.find(Name);
    if (Found == Actual.end())
      Differences += " missing " + Name + ";";
    else if (Found->second != Content)
      Differences += " changed " + Name + " (" + std::to_string(Found->second.size()) +
                     " bytes, expected " + std::to_string(Content.size()) + ");";
  }
  for (const auto& [Name, Content] : Actual)
    if (Expected.count(Name) == 0)
      Differences += " surplus " + Name + " (" + std::to_string(Content.size()) + " bytes);";
  if (Differences.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Differences;
}

// Stored names with the decoded data of their entries.
using TEntries = std::vector<std::pair<std::string, std::string>>;

std::string Described(const TEntries& Entries) {
  std::string Text;
  for (const auto& [Name, Data] : Entries)
    Text += " " + Name + " (" + std::to_string(Data.size()) + " bytes)";
  return Text;
}

::testing::AssertionResult SameEntries(const TEntries& Actual, const TEntries& Expected) {
  if (Actual == Expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "entries" << Described(Actual) << "; expected" << Described(Expected);
}

uint64_t SizeOf(const std::string& Path) { return std::filesystem::file_size(Path); }

// The archives here are written in pieces of at least this many bytes (whole headers, packed
// data), apart from the end byte: trying every WriteStep-th limit fails every write.
constexpr uint64_t WriteStep = 3;

// The archive of the work directory, the files that go into it and the files an older
// version of it held. Work also holds the directory for temporary archives, so a look at
// Work shows every file an operation leaves behind.
class FaultInjection : public ::testing::Test {
protected:
  void SetUp() override {
    WriteSampleFiles(Src, NewFiles);
    WriteSampleFiles(OldSrc, OldFiles);
    std::filesystem::create_directories(Tmp);
  }

  std::unique_ptr<TPelkan> MakePelkan(const TMethodCase& Case, const std::string& Root) {
    auto Pelkan = std::make_unique<TPelkan>(nullptr);
    Pelkan->SetArchiveName(Archive);
    Pelkan->SetCompressionMethod(Case.Method);
    Pelkan->SetArchiveType(Case.Type);
    Pelkan->SetPassword(Case.Password);
    Pelkan->SetStorePath(true);
    Pelkan->SetTargetPath(Root);
    TStringList Files;
    Files.Add(Root + "*.*/S");
    Pelkan->SetFilesToProcess(Files);
    return Pelkan;
  }

  // The archive as an earlier version of the sources made it.
  void WriteOldArchive(const TMethodCase& Case) { MakePelkan(Case, OldSrc)->Compress(); }

  // Runs Operation without a fault, checks what it made and puts the work directory back.
  // Returns the size the archive grew to: every smaller file size limit must fail.
  uint64_t CleanRun(const std::function<void()>& Operation,
                    const std::function<void()>& CheckResult) {
    const TDirImage Before = ImageOf(Work);
    Operation();
    CheckResult();
    const uint64_t Size = SizeOf(Archive);
    RestoreImage(Work, Before);
    return Size;
  }

  // Runs Operation once under each file size limit. Each run must fail as Expected(limit)
  // says and leave the work directory as it was: the archive byte for byte (or still
  // missing), and no other file. Stops at the first limit that breaks this.
  void ExpectEveryWriteFailureHarmless(const std::vector<uint64_t>& FileSizeLimits,
                                       const std::function<void()>& Operation,
                                       const std::function<std::string(uint64_t)>& Expected) {
    const TDirImage Before = ImageOf(Work);
    for (const uint64_t Limit : FileSizeLimits) {
      std::string Failure;
      {
        const TFileSizeLimit Full(Limit);
        Failure = FailureOf(Operation);
      }
      EXPECT_EQ(Failure, Expected(Limit)) << "file size limit " << Limit;
      EXPECT_TRUE(SameFiles(ImageOf(Work), Before)) << "file size limit " << Limit;
      if (HasFailure()) return;
    }
  }

  // Each entry of the archive, decoded (which checks its CRC), as stored name and content;
  // sorted, since the order of a directory search is the file system's.
  TEntries DecodedEntries(const TMethodCase& Case) {
    const std::unique_ptr<TPelkan> Pelkan = MakePelkan(Case, Src);
    EXPECT_TRUE(Pelkan->Scan());
    TMemoryStream Stream;
    Stream.LoadFromFile(Archive);
    TEntries Entries;
    for (int32_t I = 0; I < Pelkan->FileList().Count(); ++I) {
      const TPelkanFileInfo& Info = *Pelkan->FileInfoList().Items(I);
      Stream.SetPosition(Info.DataPosition);
      TMemoryStream Data;
      Pelkan->DoExpand(Data, Stream, Info.PackedSize, Info.OriginalSize, Info.CRC, Info.Method,
                       Info.Encrypted);
      Entries.emplace_back(Pelkan->FileList()[I],
                           std::string(Data.Bytes().begin(), Data.Bytes().end()));
    }
    std::sort(Entries.begin(), Entries.end());
    return Entries;
  }

  // The entries that adding the files of these sets makes, sorted.
  static TEntries EntriesOf(const TMethodCase& Case,
                            const std::vector<std::vector<TSampleFile>>& Sets) {
    TEntries Entries;
    for (const std::vector<TSampleFile>& Files : Sets) {
      for (const TSampleFile& File : Files) {
        std::string Name = TPelkan::StoredNameFromPath(File.Path);
        Entries.emplace_back(Case.Type == caLHARC ? UpperCase(Name) : Name, File.Data);
      }
    }
    std::sort(Entries.begin(), Entries.end());
    return Entries;
  }

  const std::vector<TSampleFile> NewFiles = {
      {"docs/guide.txt", Prose(2500, 1)}, {"data.bin", Noise(400, 2)}, {"empty.txt", ""}};
  const std::vector<TSampleFile> OldFiles = {{"docs/guide.txt", Prose(1800, 3)},
                                             {"old/kept.txt", Prose(1500, 4)},
                                             {"old/raw.bin", Noise(300, 5)}};
  TTempDir Dir;
  const std::string Src = Dir.Path() + "src/";
  const std::string OldSrc = Dir.Path() + "old-src/";
  const std::string Work = Dir.Path() + "work/";
  const std::string Tmp = Work + "tmp/";
  const std::string Archive = Work + "files.lzh";
};

TEST_F(FaultInjection, AddingToANewArchiveLeavesNoArchive) {
  for (const TMethodCase& Case : MethodCases) {
    SCOPED_TRACE(CaseName(Case));
    const auto Add = [&] { MakePelkan(Case, Src)->Compress(); };
    const uint64_t Size = CleanRun(
        Add, [&] { EXPECT_TRUE(SameEntries(DecodedEntries(Case), EntriesOf(Case, {NewFiles}))); });
    ExpectEveryWriteFailureHarmless(FileSizeLimits(0, Size, WriteStep), Add,
                                    [](uint64_t) { return DiskFullWhileAdding; });
    if (HasFailure()) return;
  }
}

// The new entries go to a temporary archive first (phase 1), the old entries of other
// names are copied behind them (phase 2); each phase reports a full disk in its own words.
TEST_F(FaultInjection, ReplacingEntriesLeavesTheOldArchive) {
  struct TReplaceCase {
    TMethodCase Method;
    bool TempPath;  // the temporary archive goes to TempArchivePath, not beside the archive
  };
  std::vector<TReplaceCase> Cases;
  for (const TMethodCase& Case : MethodCases) Cases.push_back({Case, false});
  Cases.push_back({MethodCases.back(), true});
  for (const TReplaceCase& Case : Cases) {
    SCOPED_TRACE(CaseName(Case.Method) + (Case.TempPath ? ", temporary archive elsewhere" : ""));
    WriteOldArchive(Case.Method);
    const auto Replace = [&] {
      const std::unique_ptr<TPelkan> Pelkan = MakePelkan(Case.Method, Src);
      if (Case.TempPath) Pelkan->SetTempArchivePath(Tmp);
      Pelkan->Compress();
    };
    // Phase 1 alone makes what adding the same files to a new archive makes.
    const std::unique_ptr<TPelkan> Phase1 = MakePelkan(Case.Method, Src);
    Phase1->SetArchiveName(Dir.Path() + "phase1.lzh");
    Phase1->Compress();
    const uint64_t Phase1Size = SizeOf(Phase1->ArchiveName());

    const uint64_t Size = CleanRun(Replace, [&] {
      // The new docs/guide.txt replaces the old one.
      TEntries Expected =
          EntriesOf(Case.Method, {NewFiles, {OldFiles.begin() + 1, OldFiles.end()}});
      EXPECT_TRUE(SameEntries(DecodedEntries(Case.Method), Expected));
    });
    ExpectEveryWriteFailureHarmless(
        FileSizeLimits(0, Size, WriteStep, 0, {Phase1Size - 1, Phase1Size}), Replace,
        [&](uint64_t Limit) {
          return Limit < Phase1Size ? DiskFullWhileAdding : DiskFullWhileCopying;
        });
    if (HasFailure()) return;
    std::filesystem::remove(Archive);
  }
}

TEST_F(FaultInjection, AppendingCutsTheArchiveBack) {
  for (const TMethodCase& Case : MethodCases) {
    SCOPED_TRACE(CaseName(Case));
    WriteOldArchive(Case);
    const auto Append = [&] {
      const std::unique_ptr<TPelkan> Pelkan = MakePelkan(Case, Src);
      Pelkan->SetAllowDuplicates(true);
      Pelkan->Compress();
    };
    const uint64_t Size = CleanRun(Append, [&] {
      EXPECT_TRUE(SameEntries(DecodedEntries(Case), EntriesOf(Case, {OldFiles, NewFiles})));
    });
    // Appending overwrites the end byte; a limit below the old size would also refuse the
    // byte that puts it back, which no full disk does to bytes a file already has.
    ExpectEveryWriteFailureHarmless(FileSizeLimits(SizeOf(Archive), Size, WriteStep), Append,
                                    [](uint64_t) { return DiskFullWhileAdding; });
    if (HasFailure()) return;
    std::filesystem::remove(Archive);
  }
}

TEST_F(FaultInjection, AddingAStreamRestoresTheArchive) {
  const TMethodCase Case = {colh5, caLHA, ""};
  // Noise does not pack: the "-lh5-" attempt fails after its first output buffer, and the
  // entry is stored instead, reading the source a second time.
  const std::string Data = Noise(12000, 7);
  for (const bool Existing : {false, true}) {
    SCOPED_TRACE(Existing ? "existing archive" : "new archive");
    if (Existing) WriteOldArchive(Case);
    const auto AddFrom = [&](TStream& Source) {
      MakePelkan(Case, Src)->CompressStreamToArchive(Archive, Source, "stream.dat", colh5);
    };
    TMemoryStream Clean(std::vector<uint8_t>(Data.begin(), Data.end()));
    TFailingReadStream Counting(Clean, TFailingReadStream::Never);
    const uint64_t Size = CleanRun([&] { AddFrom(Counting); },
                                   [&] {
                                     TEntries Expected =
                                         Existing ? EntriesOf(Case, {OldFiles}) : TEntries();
                                     Expected.emplace_back("stream.dat", Data);
                                     std::sort(Expected.begin(), Expected.end());
                                     EXPECT_TRUE(SameEntries(DecodedEntries(Case), Expected));
                                   });
    const auto Add = [&] {
      TMemoryStream Source(std::vector<uint8_t>(Data.begin(), Data.end()));
      AddFrom(Source);
    };
    // One header of more than 29 bytes and data in pieces of up to 8192 bytes.
    ExpectEveryWriteFailureHarmless(FileSizeLimits(Existing ? SizeOf(Archive) : 0, Size, 29), Add,
                                    [](uint64_t) { return DiskFullWhileAdding; });

    // Reading the source fails at each of its read calls in turn: the failure passes
    // unchanged and the archive is put back as well.
    const TDirImage Before = ImageOf(Work);
    ASSERT_GT(Counting.Reads(), 2);
    for (int64_t Failing = 0; Failing < Counting.Reads() && !HasFailure(); ++Failing) {
      TMemoryStream Source(std::vector<uint8_t>(Data.begin(), Data.end()));
      TFailingReadStream Faulty(Source, Failing);
      EXPECT_EQ(FailureOf([&] { AddFrom(Faulty); }), ReadFailed) << "read " << Failing;
      EXPECT_TRUE(SameFiles(ImageOf(Work), Before)) << "read " << Failing;
    }
    if (HasFailure()) return;
  }
}

TEST_F(FaultInjection, DeletingLeavesTheArchive) {
  for (const TMethodCase& Case : MethodCases) {
    SCOPED_TRACE(CaseName(Case));
    WriteOldArchive(Case);
    const auto Delete = [&] {
      const std::unique_ptr<TPelkan> Pelkan = MakePelkan(Case, OldSrc);
      TStringList Names;
      Names.Add("docs\\guide.txt");
      Pelkan->SetFilesToProcess(Names);
      Pelkan->Delete();
    };
    const uint64_t Size = CleanRun(Delete, [&] {
      // Without docs/guide.txt.
      EXPECT_TRUE(SameEntries(DecodedEntries(Case),
                              EntriesOf(Case, {{OldFiles.begin() + 1, OldFiles.end()}})));
    });
    ExpectEveryWriteFailureHarmless(FileSizeLimits(0, Size, WriteStep), Delete,
                                    [](uint64_t) { return WriteFailed; });
    if (HasFailure()) return;
    std::filesystem::remove(Archive);
  }
}

// Safe mode decodes into a temporary file beside the target and puts it in the target's
// place only when the entry is complete: a failure at any point leaves each target either
// as it was or fully expanded, and no temporary file.
class SafeExpandFaults : public FaultInjection {
protected:
  void SetUp() override {
    FaultInjection::SetUp();
    const std::vector<TSampleFile> Entries = {
        {"a.txt", Prose(3000, 8)}, {"sub/b.bin", Noise(1000, 9)}, {"c.txt", Prose(12000, 10)}};
    WriteSampleFiles(Packed, Entries);
    const std::unique_ptr<TPelkan> Pelkan = MakePelkan({colh5, caLHA, ""}, Packed);
    Pelkan->SetArchiveName(Dir.Path() + "entries.lzh");
    // Named one by one, so that the entries stand in this order.
    TStringList Files;
    for (const TSampleFile& Entry : Entries) Files.Add(Packed + Entry.Path);
    Pelkan->SetFilesToProcess(Files);
    Pelkan->Compress();
    for (const TSampleFile& Entry : Entries) {
      New.push_back({Entry.Path, Entry.Data});
      Old.push_back({Entry.Path, "old content of " + Entry.Path});
      OldImage[Entry.Path] = Old.back().Data;
    }
    WriteSampleFiles(Out, Old);
  }

  std::unique_ptr<TPelkan> Expander() {
    auto Pelkan = std::make_unique<TPelkan>(nullptr);
    Pelkan->SetSafeMode(true);
    Pelkan->SetTargetPath(Out);
    return Pelkan;
  }

  // The first Done targets hold their new content, the others their old one, and the
  // target directory holds nothing else. Then the old targets are put back.
  void ExpectTargets(size_t Done) {
    TDirImage Expected;
    for (size_t I = 0; I < New.size(); ++I)
      Expected[New[I].Path] = I < Done ? New[I].Data : Old[I].Data;
    EXPECT_TRUE(SameFiles(ImageOf(Out), Expected));
    RestoreImage(Out, OldImage);
  }

  const std::string Packed = Dir.Path() + "packed/";
  const std::string Out = Dir.Path() + "out/";
  std::vector<TSampleFile> New;
  std::vector<TSampleFile> Old;
  TDirImage OldImage;
};

TEST_F(SafeExpandFaults, WriteFailuresKeepEveryTargetWhole) {
  const std::string ArchiveName = Dir.Path() + "entries.lzh";
  // Each output file is written a buffer of 8192 bytes at a time: every 61st limit, and
  // those at the ends of the files and of the first buffer.
  std::vector<uint64_t> Extra = {8191, 8192, 8193};
  for (const TSampleFile& Entry : New) {
    Extra.push_back(Entry.Data.size() - 1);
    Extra.push_back(Entry.Data.size());
  }
  for (const uint64_t Limit : FileSizeLimits(0, New.back().Data.size() + 1, 61, 0, Extra)) {
    if (HasFailure()) return;
    // Entries are expanded in order; the first that does not fit fails.
    size_t Done = 0;
    while (Done < New.size() && New[Done].Data.size() <= Limit) ++Done;
    std::string Failure;
    {
      const TFileSizeLimit Full(Limit);
      Failure = FailureOf([&] { Expander()->ExpandFiles(ArchiveName, nullptr); });
    }
    EXPECT_EQ(Failure, Done == New.size() ? "" : WriteFailed) << "file size limit " << Limit;
    SCOPED_TRACE("file size limit " + std::to_string(Limit));
    ExpectTargets(Done);
  }
}

TEST_F(SafeExpandFaults, ReadFailuresKeepEveryTargetWhole) {
  TMemoryStream Archive;
  Archive.LoadFromFile(Dir.Path() + "entries.lzh");
  TFailingReadStream Counting(Archive, TFailingReadStream::Never);
  Expander()->ExpandFilesFromStream(Counting, nullptr);
  ExpectTargets(New.size());
  for (int64_t Failing = 0; Failing < Counting.Reads() && !HasFailure(); ++Failing) {
    SCOPED_TRACE("read " + std::to_string(Failing));
    Archive.SetPosition(0);
    TFailingReadStream Faulty(Archive, Failing);
    const std::unique_ptr<TPelkan> Pelkan = Expander();
    EXPECT_EQ(FailureOf([&] { Pelkan->ExpandFilesFromStream(Faulty, nullptr); }), ReadFailed);
    // The entries finished before the failure are named in ProcessedFiles.
    ExpectTargets(static_cast<size_t>(Pelkan->ProcessedFiles().Count()));
  }
}

// Source files are opened with full sharing, so another program may cut one short while it
// is packed: the entry must hold what was read, and the archive must stay whole, also for
// entries added to it later.
TEST_F(FaultInjection, SourceCutShortWhilePackedGivesAWholeEntry) {
  struct TCut {
    const char* When;
    std::string Data;
    int32_t ZeroCall;  // the source is cut at the start of this coder run (counted from 1)...
    int32_t Call;      // ...or at this progress call, after that many blocks were read
    size_t Size;
  };
  const std::vector<TCut> Cuts = {
      {"while packed", Prose(100000, 11), 0, 2, 10000},
      // Noise does not pack: the packer gives up after writing most of its size, and the
      // file is stored instead, by a second run over a now shorter file.
      {"before it is stored instead", Noise(100000, 12), 2, 0, 50000}};
  const std::string Path = Src + "shrinking.log";
  for (const TMethodCase& Case : MethodCases) {
    for (const TCut& Cut : Cuts) {
      if (Case.Method == colh0 && Cut.ZeroCall > 0) continue;  // stored at once
      SCOPED_TRACE(CaseName(Case) + ", cut " + Cut.When);
      WriteTestFile(Path, Cut.Data);
      const std::unique_ptr<TPelkan> Pelkan = MakePelkan(Case, Src);
      int32_t Calls = 0;
      int32_t Starts = 0;
      Pelkan->SetOnShowProgress([&](int32_t& Percent) {
        ++Calls;
        if (Percent == 0) ++Starts;
        if ((Percent == 0 && Starts == Cut.ZeroCall) || Calls == Cut.Call)
          std::filesystem::resize_file(Path, Cut.Size);
      });
      std::string Name = Path;
      Pelkan->CompressFile(Archive, Name, Case.Method);
      Pelkan->SetOnShowProgress(nullptr);
      // An entry added afterwards must be found behind it.
      Pelkan->SetAllowDuplicates(true);
      Name = Src + "data.bin";
      Pelkan->CompressFile(Archive, Name, Case.Method);

      const TEntries Expected =
          EntriesOf(Case, {{{"shrinking.log", Cut.Data.substr(0, Cut.Size)}, NewFiles[1]}});
      TEntries Actual;
      EXPECT_NO_THROW(Actual = DecodedEntries(Case));
      EXPECT_TRUE(SameEntries(Actual, Expected));
      ASSERT_TRUE(Pelkan->Scan());
      EXPECT_EQ(Pelkan->FileInfoList().Items(0)->OriginalSize, static_cast<int32_t>(Cut.Size));
      std::filesystem::remove(Archive);
    }
  }
}

}  // namespace
