#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/dialogs.h"
#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/archive_builder.h"
#include "support/corpus_manifest.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

constexpr int32_t EntryDate = 0x5A216000;  // the date value archive_builder gives entries

enum class TMode { Plain, Safe, Verify };

const char* ModeName(TMode Mode) {
  return Mode == TMode::Plain ? "plain" : Mode == TMode::Safe ? "safe" : "verify";
}

// A component set up to expand ArchiveName into Out, which exists and starts empty.
struct TSetup {
  TTempDir Dir;
  std::string Out = Dir.Path() + "out/";
  std::string ArchiveName = Dir.Path() + "test.lzh";
  TPelkan Pelkan{nullptr};

  explicit TSetup(const std::vector<uint8_t>& Archive, TMode Mode = TMode::Plain) {
    std::filesystem::create_directory(Out);
    WriteBytes(ArchiveName, Archive);
    Pelkan.SetArchiveName(ArchiveName);
    Pelkan.SetTargetPath(Out);
    Pelkan.SetSafeMode(Mode == TMode::Safe);
    Pelkan.SetVerifyMode(Mode == TMode::Verify);
  }
  // Expand, or Verify in verify mode.
  void Run() { Pelkan.VerifyMode() ? Pelkan.Verify() : Pelkan.Expand(); }
  std::vector<std::string> Targets(const std::vector<std::string>& Names) const {
    std::vector<std::string> Paths;
    for (const std::string& Name : Names) Paths.push_back(Out + Name);
    return Paths;
  }
};

// Builds an archive whose entry Index has its first data byte changed after its CRC was
// taken.
std::vector<uint8_t> WithBadData(const std::vector<TTestEntry>& Entries, size_t Index) {
  TMemoryStream Stream;
  size_t DataStart = 0;
  for (size_t I = 0; I < Entries.size(); ++I) {
    AppendEntry(Stream, Entries[I]);
    if (I == Index) DataStart = static_cast<size_t>(Stream.Size()) - Entries[I].Data.size();
  }
  TPelkan::WriteArchiveEnd(Stream);
  std::vector<uint8_t> Bytes = Stream.Bytes();
  Bytes[DataStart] ^= 0x20;
  return Bytes;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> Bytes, size_t Length) {
  Bytes.resize(Length);
  return Bytes;
}

std::string Filler(size_t Size) {
  std::string Data(Size, ' ');
  for (size_t I = 0; I < Size; ++I) Data[I] = static_cast<char>('a' + I * 7 % 26);
  return Data;
}

}  // namespace

TEST(Extracting, StoredCorpusArchivesExtractWithTheirDirectories) {
  const std::vector<TManifestRow> Rows = ReadManifest();
  std::set<std::string> Archives, NotStored;
  for (const TManifestRow& Row : Rows) {
    Archives.insert(Row.Archive);
    if (Row.Method != "-lh0-") NotStored.insert(Row.Archive);
  }
  int Extracted = 0;
  for (const std::string& Archive : Archives) {
    if (NotStored.count(Archive) != 0) continue;
    SCOPED_TRACE(Archive);
    TTempDir Dir;
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(CorpusDir + Archive);
    Pelkan.SetTargetPath(Dir.Path() + "out");
    Pelkan.SetMakeDirectories(true);
    Pelkan.Expand();
    std::vector<std::string> Expected;
    for (const TManifestRow& Row : Rows) {
      if (Row.Archive != Archive) continue;
      const std::string Target = Dir.Path() + "out/" + TPelkan::PathFromStoredName(Row.Name);
      Expected.push_back(Target);
      const std::string Data = ContentOf(Target);
      EXPECT_EQ(static_cast<int32_t>(Data.size()), Row.Original) << Row.Name;
      EXPECT_EQ(CRC16(Data.data(), Data.size()), Row.CRC) << Row.Name;
      EXPECT_EQ(FileGetAttr(Target) & faReadOnly, Row.Attributes & faReadOnly) << Row.Name;
    }
    EXPECT_EQ(Pelkan.ProcessedFiles().Lines(), Expected);
    ++Extracted;
  }
  EXPECT_GE(Extracted, 8);
}

TEST(Extracting, ForeignStoredAndRunLengthEntries) {
  std::vector<uint8_t> Archive = BuildForeignArchive({{"STORED", "abc", 0}, {"RUNS", "A\x94\x03", 1}});
  // The check value of a foreign entry sums the expanded bytes: "AAA".
  const size_t RunsHeader = 21 + 25 + 6 + 3;
  PutLE16(&Archive[RunsHeader + 17], 3 * 'A');
  TSetup S(Archive);
  S.Pelkan.Expand();
  EXPECT_EQ(ContentOf(S.Out + "STORED"), "abc");
  EXPECT_EQ(ContentOf(S.Out + "RUNS"), "AAA");
  EXPECT_TRUE(S.Pelkan.DorvexArchive());
}

TEST(Extracting, ModesOnAnEntryWithBadData) {
  struct Case {
    TMode Mode;
    std::string A, B;  // contents afterwards, "-" for no file
  };
  // The bad entry B would replace an old file of that name.
  for (const Case& C : {Case{TMode::Plain, "alpha", "old"}, Case{TMode::Safe, "alpha", "old"},
                        Case{TMode::Verify, "-", "old"}}) {
    SCOPED_TRACE(ModeName(C.Mode));
    TSetup S(WithBadData({{"A", "alpha"}, {"B", "bravo"}, {"C", "charlie"}}, 1), C.Mode);
    WriteTestFile(S.Out + "B", "old");
    EXPECT_THROW(S.Run(), EPelkanBadCRC);
    EXPECT_EQ(ContentOf(S.Out + "A"), C.A);
    EXPECT_EQ(ContentOf(S.Out + "B"), C.B);
    EXPECT_EQ(ContentOf(S.Out + "C"), "-");
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
    // No temporary file is left behind.
    EXPECT_EQ(TreeBelow(S.Out).size(), static_cast<size_t>(C.A != "-") + 1);
  }
}

TEST(Extracting, VerifyLeavesNothingAndReportsTheFirstBadEntry) {
  {
    TSetup S(BuildArchive({{"A", "alpha"}, {"B", ""}, {"C", Filler(20000)}}), TMode::Verify);
    S.Run();
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A", "B", "C"}));
    EXPECT_TRUE(TreeBelow(S.Out).empty());
  }
  struct Case {
    std::vector<uint8_t> Archive;
    std::string Password, Message;
  };
  const std::vector<TTestEntry> Scrambled = {{"A", "alpha"}, {"B", "bravo", "-lh0-", 0x80}, {"C", "c"}};
  const std::vector<Case> Cases = {
      {WithBadData({{"A", "alpha"}, {"B", "bravo"}, {"C", "c"}}, 1), "",
       "Bad CRC during expansion -- data may be invalid"},
      {BuildArchive(Scrambled), "", "File is encrypted -- password required"},
      {BuildArchive(Scrambled), "x", "Invalid password -- cannot decrypt file"},
      // Cut inside the second entry's data, and inside its header.
      {Cut(BuildArchive({{"A", "alpha"}, {"B", "bravo"}, {"C", "c"}}), 24 + 1 + 5 + 24 + 1 + 2),
       "", "Archive is truncated: B"},
      {Cut(BuildArchive({{"A", "alpha"}, {"B", "bravo"}}), 24 + 1 + 5 + 10), "",
       "Archive is truncated: entry header at offset 30"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    TSetup S(C.Archive, TMode::Verify);
    S.Pelkan.SetPassword(C.Password);
    EXPECT_EQ(MessageOf<Exception>([&] { S.Run(); }), C.Message);
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
    EXPECT_TRUE(TreeBelow(S.Out).empty());
  }
}

// Without safe mode too, an existing file is replaced only by an entry that decoded
// soundly; a new file that fails is the entry's own, and a cancel removes it.
TEST(Extracting, PlainModeKeepsAnExistingFileWhenAnEntryFails) {
  struct Case {
    const char* Title;
    std::vector<uint8_t> Archive;
    std::string Password;
    bool Existing;
  };
  const std::vector<TTestEntry> Scrambled = {{"A", "alpha"}, {"B", "bravo", "-lh0-", 0x80}};
  const std::vector<uint8_t> Damaged = WithBadData({{"A", "alpha"}, {"B", Filler(3000)}}, 1);
  const std::vector<Case> Cases = {
      {"wrong password", BuildArchive(Scrambled), "x", true},
      {"damaged data", Damaged, "", true},
      {"wrong password, new file", BuildArchive(Scrambled), "x", false},
      {"damaged data, new file", Damaged, "", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    TSetup S(C.Archive);
    S.Pelkan.SetPassword(C.Password);
    if (C.Existing) WriteTestFile(S.Out + "B", "old");
    EXPECT_THROW(S.Run(), Exception);
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
    if (C.Existing) {
      EXPECT_EQ(ContentOf(S.Out + "B"), "old");
      // Nothing but the two targets: no temporary file is left behind.
      EXPECT_EQ(TreeBelow(S.Out), (std::set<std::string>{"A", "B"}));
    }
  }
}

// Verifying writes nothing at the target path, so nothing there keeps an entry from being
// checked: a read-only file, a missing directory or a link on the way.
TEST(Extracting, VerifyChecksEveryEntryWhateverTheTargetPathHolds) {
  enum class TAt { ReadOnlyFile, MissingDirectory, LinkedDirectory };
  for (const TAt At : {TAt::ReadOnlyFile, TAt::MissingDirectory, TAt::LinkedDirectory}) {
    for (const bool Raise : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(At)) + (Raise ? " raising" : " skipping"));
      TSetup S(WithBadData({{"A", "alpha"}, {"d\\B", "bravo"}, {"C", "charlie"}}, 1),
               TMode::Verify);
      S.Pelkan.SetExceptionOnFileError(Raise);
      TTempDir Elsewhere;
      if (At == TAt::ReadOnlyFile) {
        std::filesystem::create_directory(S.Out + "d");
        WriteTestFile(S.Out + "d/B", "old");
        ASSERT_TRUE(FileSetAttr(S.Out + "d/B", faReadOnly));
      } else if (At == TAt::LinkedDirectory) {
        std::filesystem::create_directory_symlink(Elsewhere.Path(), S.Out + "d");
      }
      const std::set<std::string> Before = TreeBelow(S.Out);
      // The bad entry is found, where the target path would have had it skipped.
      EXPECT_THROW(S.Run(), EPelkanBadCRC);
      EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
      EXPECT_EQ(TreeBelow(S.Out), Before);
      EXPECT_TRUE(std::filesystem::is_empty(Elsewhere.Path()));
    }
  }
  // A sound archive is reported whole.
  TSetup S(BuildArchive({{"A", "alpha"}, {"d\\B", "bravo"}}), TMode::Verify);
  S.Run();
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A", "d/B"}));
  EXPECT_TRUE(TreeBelow(S.Out).empty());
}

TEST(Extracting, ReadOnlyTargetIsSkippedOrRaises) {
  for (const TMode Mode : {TMode::Plain, TMode::Safe}) {
    for (const bool Raise : {false, true}) {
      SCOPED_TRACE(std::string(ModeName(Mode)) + (Raise ? " raising" : " skipping"));
      TSetup S(BuildArchive({{"A", "alpha"}, {"B", "bravo"}, {"C", "charlie"}}), Mode);
      S.Pelkan.SetExceptionOnFileError(Raise);
      WriteTestFile(S.Out + "B", "old");
      ASSERT_TRUE(FileSetAttr(S.Out + "B", faReadOnly));
      if (Raise && Mode == TMode::Plain) {
        EXPECT_THROW(S.Run(), EFCreateError);
      } else if (Raise) {
        EXPECT_THROW(S.Run(), EFOpenError);
      } else {
        S.Run();
      }
      EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets(Raise ? std::vector<std::string>{"A"}
                                                                 : std::vector<std::string>{"A", "C"}));
      EXPECT_EQ(ContentOf(S.Out + "B"), "old");
      EXPECT_EQ(TreeBelow(S.Out).size(), Raise ? 2u : 3u);
    }
  }
}

// With ReplaceReadOnly, safe mode renames the new file over a read-only one; a file that
// another opener holds is still skipped.
TEST(Extracting, ReplaceReadOnlyTakesTheReadOnlyTargetsPlace) {
  enum class TOld { ReadOnly, Held };
  for (const TOld Old : {TOld::ReadOnly, TOld::Held}) {
    SCOPED_TRACE(Old == TOld::ReadOnly ? "read-only" : "held");
    TSetup S(BuildArchive({{"A", "alpha"}, {"B", "bravo", "-lh0-", 0, faReadOnly}}), TMode::Safe);
    S.Pelkan.SetReplaceReadOnly(true);
    WriteTestFile(S.Out + "B", "old");
    std::unique_ptr<TFileStream> Holder;
    if (Old == TOld::ReadOnly)
      ASSERT_TRUE(FileSetAttr(S.Out + "B", faReadOnly));
    else
      Holder = std::make_unique<TFileStream>(S.Out + "B", fmOpenRead | fmShareExclusive);
    S.Run();
    Holder.reset();
    const bool Replaced = Old == TOld::ReadOnly;
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(),
              S.Targets(Replaced ? std::vector<std::string>{"A", "B"} : std::vector<std::string>{"A"}));
    EXPECT_EQ(ContentOf(S.Out + "B"), Replaced ? "bravo" : "old");
    EXPECT_EQ(FileGetAttr(S.Out + "B") & faReadOnly, Replaced ? faReadOnly : 0);
    EXPECT_EQ(TreeBelow(S.Out), (std::set<std::string>{"A", "B"}));
  }
}

TEST(Extracting, DatesAndReadOnlyAttribute) {
  for (const TMode Mode : {TMode::Plain, TMode::Safe}) {
    SCOPED_TRACE(ModeName(Mode));
    TSetup S(BuildArchive({{"RO", "locked", "-lh0-", 0, 0x01}, {"RW", "open", "-lh0-", 1, 0x20}}),
             Mode);
    S.Run();
    for (const std::string Name : {"RO", "RW"}) {
      EXPECT_EQ(FileAge(S.Out + Name), EntryDate) << Name;
      EXPECT_EQ(FileGetAttr(S.Out + Name) & faReadOnly, Name == "RO" ? faReadOnly : 0) << Name;
    }
  }
}

TEST(Extracting, ConfirmationCancelStopsAfterTheFirstEntry) {
  for (const TMode Mode : {TMode::Plain, TMode::Verify}) {
    SCOPED_TRACE(ModeName(Mode));
    TSetup S(BuildArchive({{"A", "alpha"}, {"B", "bravo"}, {"C", "charlie"}}), Mode);
    auto Dialogs = std::make_shared<TScriptedDialogs>();
    Dialogs->AddAnswer(TModalResult::mrYes);
    Dialogs->AddAnswer(TModalResult::mrCancel);
    S.Pelkan.SetDialogs(Dialogs);
    S.Pelkan.SetConfirm(true);
    TStringList All;
    All.Add("*.*");
    S.Pelkan.SetFilesToProcess(All);
    S.Run();
    EXPECT_EQ(S.Pelkan.FilesToProcess().Lines(), S.Targets({"A"}));
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
    EXPECT_EQ(ContentOf(S.Out + "A"), Mode == TMode::Plain ? "alpha" : "-");
    EXPECT_EQ(ContentOf(S.Out + "B"), "-");
    ASSERT_EQ(Dialogs->Calls.size(), 2u);
    EXPECT_EQ(Dialogs->Calls[0].Caption, "Please confirm");
    EXPECT_EQ(Dialogs->Calls[0].Text, Mode == TMode::Plain
                                          ? "Expand A to " + S.Out + "A?"
                                          : std::string("Verify archive integrity of A?"));
  }
}

TEST(Extracting, CheckFileRenamesSkipsAndStops) {
  TSetup S(BuildArchive({{"A", "alpha"}, {"B", "bravo"}, {"C", "charlie"}, {"D", "delta"}}));
  std::vector<int32_t> Indexes;
  S.Pelkan.SetOnCheckFile([&](const std::string& Original, std::string& Target, int32_t Date,
                              TPelkanProcessMode Mode) {
    Indexes.push_back(S.Pelkan.FileInformationIndex());
    EXPECT_EQ(Target, S.Out + Original);
    EXPECT_EQ(Date, EntryDate);
    EXPECT_EQ(Mode, cmLHAExpand);
    if (Original == "A") Target = S.Out + "renamed";
    if (Original == "B") Target = "";
    if (Original == "C") Target = "*";
  });
  std::vector<std::string> After;
  S.Pelkan.SetOnAfterProcessed([&](const std::string& Original, const std::string& Target,
                                   int32_t, TPelkanProcessMode) { After.push_back(Original + ">" + Target); });
  S.Pelkan.Expand();
  EXPECT_EQ(Indexes, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"renamed"}));
  EXPECT_EQ(After, std::vector<std::string>{"A>" + S.Out + "renamed"});
  EXPECT_EQ(TreeBelow(S.Out), std::set<std::string>{"renamed"});
  EXPECT_EQ(ContentOf(S.Out + "renamed"), "alpha");
}

TEST(Extracting, ListSelectsEntriesWhileTheIndexCountsAll) {
  TSetup S(BuildArchive({{"A", "alpha"}, {"DIR\\B.TXT", "bravo"}, {"C", "charlie"}}));
  S.Pelkan.SetMakeDirectories(true);
  std::vector<int32_t> Indexes;
  S.Pelkan.SetOnCheckFile([&](const std::string&, std::string&, int32_t, TPelkanProcessMode) {
    Indexes.push_back(S.Pelkan.FileInformationIndex());
  });
  TStringList List;
  List.Add("dir\\*.txt");
  S.Pelkan.ExpandFiles(S.ArchiveName, &List);
  EXPECT_EQ(Indexes, std::vector<int32_t>{1});
  EXPECT_EQ(S.Pelkan.FileInformationIndex(), 2);
  EXPECT_EQ(List.Lines(), S.Targets({"DIR/B.TXT"}));
  EXPECT_EQ(TreeBelow(S.Out), (std::set<std::string>{"DIR", "DIR/B.TXT"}));
}

TEST(Extracting, CancelDuringDecodingEndsTheWalkQuietly) {
  for (const TMode Mode : {TMode::Plain, TMode::Safe}) {
    SCOPED_TRACE(ModeName(Mode));
    TSetup S(BuildArchive({{"A", "alpha"}, {"B", Filler(20000)}, {"C", "charlie"}}), Mode);
    // Only the large entry reports a share between 0 and 100; cancel there.
    S.Pelkan.SetOnShowProgress([](int32_t& Percent) {
      if (Percent > 0 && Percent < 100) Percent = -1;
    });
    S.Pelkan.AbortRequested = 1;  // left over from an earlier run: reset at the start
    S.Run();
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
    EXPECT_EQ(TreeBelow(S.Out), std::set<std::string>{"A"});
  }
}

TEST(Extracting, CancelAfterAnEntryKeepsThatEntry) {
  TSetup S(BuildArchive({{"A", "alpha"}, {"B", "bravo"}}));
  S.Pelkan.SetOnAfterProcessed([](const std::string&, const std::string&, int32_t,
                                  TPelkanProcessMode) {
    throw EPelkanOperationAborted("Operation cancelled");
  });
  S.Pelkan.Expand();
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
  EXPECT_EQ(TreeBelow(S.Out), std::set<std::string>{"A"});
}

TEST(Extracting, FailuresKnownBeforeDecodingLeaveAnExistingTargetAlone) {
  struct TCase {
    TTestEntry B;
    std::string Failure;
  };
  const std::vector<TCase> Cases = {
      {{"B", "bravo", "-lh6-"},
       "pelkan::EPelkanUnrecognizedCompressionMethod: Unrecognized compression method: \"-lh6-\" in "
       "header"},
      {{"B", "bravo", "-lh5-", 0x80}, "pelkan::EpelkanEncrypted: File is encrypted -- password required"},
      {{"B", "brav", "-lh0-", 0, 0, 5}, "pelkan::EPelkanUnexpectedEnd: Unexpected end of packed data"},
      {{"B", "", "-lh5-", 0, 0, 5}, "pelkan::EPelkanUnexpectedEnd: Unexpected end of packed data"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Failure);
    TSetup S(BuildArchive({{"A", "alpha"}, C.B}));
    WriteTestFile(S.Out + "B", "old");
    const std::string Failure = FailureOf([&] { S.Pelkan.Expand(); });
    EXPECT_EQ(Failure, C.Failure);
    EXPECT_EQ(ContentOf(S.Out + "B"), "old");
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
  }
}

// A name with a root (a leading "\\" or "/", a drive) lies below TargetPath like any other;
// AbsoluteNames puts it at its own place, from the root on.
TEST(Extracting, AbsoluteStoredNamesStayBelowTargetPathUnlessAsked) {
  for (const bool Absolute : {false, true}) {
    SCOPED_TRACE(Absolute ? "absolute names" : "below the target");
    TTempDir Place;
    const std::string Rooted = TPelkan::StoredNameFromPath(Place.Path() + "abs/x.txt");
    ASSERT_EQ(Rooted[0], '\\');
    // Some archivers wrote "/" as the delimiter: such a name is just as absolute.
    const std::string Slashed = Place.Path() + "slash/y.txt";
    const std::string Drive = "C:" + TPelkan::StoredNameFromPath(Place.Path() + "drive/z.txt");
    TSetup S(BuildArchive(
        {{Rooted, "xyz"}, {Slashed, "uvw"}, {Drive, "rst"}, {"data\\a.txt", "abc"}}));
    S.Pelkan.SetMakeDirectories(true);
    S.Pelkan.SetAbsoluteNames(Absolute);
    S.Pelkan.Expand();
    const std::string Base = Absolute ? Place.Path() : S.Out + Place.Path().substr(1);
    EXPECT_EQ(ContentOf(Base + "abs/x.txt"), "xyz");
    EXPECT_EQ(ContentOf(Base + "slash/y.txt"), "uvw");
    EXPECT_EQ(ContentOf(Base + "drive/z.txt"), "rst");
    EXPECT_EQ(ContentOf(S.Out + "data/a.txt"), "abc");
    EXPECT_EQ(FilesIn(Place.Path()).size(), Absolute ? 3u : 0u);
  }
}

TEST(Extracting, HostileNamesWriteNothing) {
  const std::vector<std::string> Hostile = {"..\\..\\evil1", "../evil2", "ok\\..\\..\\evil3",
                                            "\\..\\evil4", std::string("nul\0name", 8)};
  std::vector<TTestEntry> Entries;
  for (const std::string& Name : Hostile) Entries.push_back({Name, "evil"});
  Entries.push_back({"sub\\good", "good"});
  for (const bool Raise : {false, true}) {
    SCOPED_TRACE(Raise ? "raising" : "skipping");
    TSetup S(BuildArchive(Entries));
    S.Pelkan.SetTargetPath(S.Dir.Path() + "a/b/");
    S.Pelkan.SetMakeDirectories(true);
    S.Pelkan.SetExceptionOnFileError(Raise);
    if (Raise) {
      EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { S.Pelkan.Expand(); }),
                "Unsafe stored name in archive: ..\\..\\evil1");
      EXPECT_EQ(TreeBelow(S.Dir.Path()), (std::set<std::string>{"out", "test.lzh"}));
    } else {
      S.Pelkan.Expand();
      EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(),
                std::vector<std::string>{S.Dir.Path() + "a/b/sub/good"});
      EXPECT_EQ(TreeBelow(S.Dir.Path()),
                (std::set<std::string>{"out", "test.lzh", "a", "a/b", "a/b/sub", "a/b/sub/good"}));
    }
  }
}

TEST(Extracting, StreamFromArchiveAndExpandFile) {
  TSetup S(BuildArchive({{"DIR\\Name.txt", "first"}, {"other.txt", "second"}}));
  TMemoryStream Found;
  S.Pelkan.ExpandStreamFromArchive(S.ArchiveName, Found, "dir\\NAME.TXT");
  EXPECT_EQ(std::string(Found.Bytes().begin(), Found.Bytes().end()), "first");

  TMemoryStream Untouched(std::vector<uint8_t>{'k'});
  S.Pelkan.ExpandStreamFromArchive(S.ArchiveName, Untouched, "*.txt");
  EXPECT_EQ(Untouched.Bytes(), std::vector<uint8_t>{'k'});
  EXPECT_EQ(Untouched.Position(), 0);

  std::string Name = "OTHER.TXT";
  S.Pelkan.ExpandFile(Name, S.ArchiveName);
  EXPECT_EQ(Name, S.Out + "other.txt");
  EXPECT_EQ(ContentOf(Name), "second");
  Name = "missing";
  S.Pelkan.ExpandFile(Name, S.ArchiveName);
  EXPECT_EQ(Name, "");
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"other.txt"}));
}

TEST(Extracting, ExpandAndVerifyRestoreVerifyMode) {
  for (const bool Initial : {false, true}) {
    SCOPED_TRACE(Initial);
    TSetup S(BuildArchive({{"A", "alpha"}}));
    S.Pelkan.SetVerifyMode(Initial);
    // Verify with VerifyMode off leaves no file; Expand with it on writes one.
    Initial ? S.Pelkan.Expand() : S.Pelkan.Verify();
    EXPECT_EQ(S.Pelkan.VerifyMode(), Initial);
    EXPECT_EQ(ContentOf(S.Out + "A"), Initial ? "alpha" : "-");
    S.Pelkan.SetArchiveName(S.Dir.Path() + "missing.lzh");
    EXPECT_THROW(S.Pelkan.Verify(), EFOpenError);
    EXPECT_EQ(S.Pelkan.VerifyMode(), Initial);
    EXPECT_THROW(S.Pelkan.Expand(), EFOpenError);
    EXPECT_EQ(S.Pelkan.VerifyMode(), Initial);
  }
}

TEST(Extracting, CheckDiskSpace) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  const std::string Missing = Dir.Path() + "not/yet/there";
  EXPECT_EQ(Pelkan.CheckDiskSpace(Missing), 2147483647);
  Pelkan.SetCheckSpaceBeforeExpand(true);
  const int32_t Free = Pelkan.CheckDiskSpace(Missing);
  EXPECT_GT(Free, 0);
  const std::string Existing = Dir.Path() + "existing";
  WriteTestFile(Existing, std::string(100000, 'x'));
  const int32_t WithFile = Pelkan.CheckDiskSpace(Existing);
  if (Free == 2147483647) {
    EXPECT_EQ(WithFile, 2147483647);
  } else {
    // Single precision and other writers on the volume allow some slack.
    EXPECT_NEAR(WithFile - Free, 100000, 70000);
  }
  EXPECT_GT(TPelkan::DiskFree(0), 0.0f);
  EXPECT_EQ(TPelkan::DiskFree(3), -1.0f);
}

TEST(Extracting, MakeTempFileNameCreatesEmptyFiles) {
  TTempDir Dir;
  const std::string First = TPelkan::MakeTempFileName(Dir.Path());
  const std::string Second = TPelkan::MakeTempFileName(Dir.Path());
  EXPECT_NE(First, Second);
  for (const std::string& Name : {First, Second}) {
    EXPECT_EQ(ExtractFilePath(Name), Dir.Path());
    EXPECT_EQ(ExtractFileName(Name).substr(0, 3), "LHA");
    EXPECT_EQ(ContentOf(Name), "");
  }
  EXPECT_THROW(TPelkan::MakeTempFileName(Dir.Path() + "missing/"), EFCreateError);
}

// With an OnEntryError handler that says go on, a bad entry ends only itself: its output
// is dealt with as in the walk that ends, and the entries after it are expanded.
TEST(Extracting, EntryErrorHandlerLetsTheWalkGoOn) {
  struct Case {
    TMode Mode;
    std::string B;  // content of B afterwards
  };
  for (const Case& C : {Case{TMode::Plain, "old"}, Case{TMode::Safe, "old"},
                        Case{TMode::Verify, "old"}}) {
    SCOPED_TRACE(ModeName(C.Mode));
    TSetup S(WithBadData({{"A", "alpha"}, {"B", "bravo"}, {"C", "charlie"}}, 1), C.Mode);
    WriteTestFile(S.Out + "B", "old");
    std::vector<std::string> Failed;
    S.Pelkan.SetOnEntryError([&](const std::string& Name, const Exception& Error, bool& GoOn) {
      Failed.push_back(Name + ": " + Error.what());
      GoOn = true;
    });
    S.Run();
    EXPECT_EQ(Failed, std::vector<std::string>{"B: Bad CRC during expansion -- data may be invalid"});
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A", "C"}));
    EXPECT_EQ(ContentOf(S.Out + "B"), C.B);
    EXPECT_EQ(TreeBelow(S.Out).size(), C.Mode == TMode::Verify ? 1u : 3u);  // no temporary file
  }
  // A handler that leaves GoOn false lets the failure end the operation, as without one.
  TSetup S(WithBadData({{"A", "alpha"}, {"B", "bravo"}, {"C", "charlie"}}, 1));
  S.Pelkan.SetOnEntryError([](const std::string&, const Exception&, bool&) {});
  EXPECT_THROW(S.Run(), EPelkanBadCRC);
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"A"}));
}

// VerifyWithoutFiles decodes into nothing: a target directory that does not exist is no
// obstacle, no file is made, and a bad entry is still found.
TEST(Extracting, VerifyWithoutFilesMakesNoFile) {
  TSetup S(WithBadData({{"A", "alpha"}, {"B", Filler(20000)}, {"C", "charlie"}}, 2),
           TMode::Verify);
  const std::string Missing = S.Dir.Path() + "missing/";
  S.Pelkan.SetTargetPath(Missing);
  S.Pelkan.SetVerifyWithoutFiles(true);
  EXPECT_THROW(S.Run(), EPelkanBadCRC);
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(),
            (std::vector<std::string>{Missing + "A", Missing + "B"}));
  EXPECT_FALSE(std::filesystem::exists(Missing));
  EXPECT_TRUE(TreeBelow(S.Dir.Path()) == (std::set<std::string>{"out", "test.lzh"}));
}

namespace {

// An entry of each method that decodes: Data is packed, Plain what it gives.
struct TPackedEntry {
  const char* Method;
  std::string Data;
  std::string Plain;
};

std::vector<TPackedEntry> PackedEntries() {
  const std::string Plain = Prose(30000, 11);
  std::vector<TPackedEntry> Entries = {{"-lh0-", Plain, Plain}};
  for (const auto& [Id, Method] : {std::pair{"-lh1-", colh1}, std::pair{"-lh5-", colh5}}) {
    TPelkan Packer(nullptr);
    TMemoryStream Source(std::vector<uint8_t>(Plain.begin(), Plain.end())), Packed;
    uint16_t CRC = 0;
    Packer.DoCompress(Packed, Source, Method, CRC);
    Entries.push_back({Id, std::string(Packed.Bytes().begin(), Packed.Bytes().end()), Plain});
  }
  // Runs: a byte, the escape 0x94 and a count N stand for N copies of the byte.
  TPackedEntry Runs{"-rle-", "", ""};
  for (int I = 0; I < 600; ++I) {
    const char C = static_cast<char>('a' + I % 26);
    const int N = 2 + I % 50;
    Runs.Data += std::string{C, '\x94', static_cast<char>(N)};
    Runs.Plain += std::string(static_cast<size_t>(N), C);
  }
  Entries.push_back(Runs);
  return Entries;
}

}  // namespace

TEST(Extracting, PackedDataEndingBeforeTheOutputIsAnError) {
  for (const TPackedEntry& Entry : PackedEntries()) {
    const auto Plain = static_cast<int32_t>(Entry.Plain.size());
    const auto CRC = static_cast<int32_t>(CRC16(Entry.Plain.data(), Entry.Plain.size()));
    const std::vector<size_t> Cuts = {0, Entry.Data.size() / 2, Entry.Data.size() - 1};
    for (const size_t Cut : Cuts) {
      SCOPED_TRACE(std::string(Entry.Method) + " cut to " + std::to_string(Cut));
      // The header claims the whole entry and the data is short; the archive goes on.
      TSetup S(BuildArchive({{"SHORT", Entry.Data.substr(0, Cut), Entry.Method, 0, 0, Plain, CRC},
                             {"NEXT", "next"}}),
               TMode::Verify);
      EXPECT_EQ(FailureOf([&] { S.Run(); }),
                "pelkan::EPelkanUnexpectedEnd: Unexpected end of packed data");
    }
    SCOPED_TRACE(Entry.Method);
    TSetup Whole(BuildArchive({{"WHOLE", Entry.Data, Entry.Method, 0, 0, Plain, CRC}}));
    Whole.Pelkan.Expand();
    EXPECT_TRUE(ContentOf(Whole.Out + "WHOLE") == Entry.Plain);
    // Nothing, or one zero byte, claiming 64 MiB of zeros (whose CRC is 0): the decoder
    // gives up at once rather than make them up.
    for (const std::string& Data : {std::string(), std::string(1, '\0')}) {
      TSetup Zeros(BuildArchive({{"ZEROS", Data, Entry.Method, 0, 0, 64 << 20, 0}}),
                   TMode::Verify);
      EXPECT_EQ(FailureOf([&] { Zeros.Run(); }),
                "pelkan::EPelkanUnexpectedEnd: Unexpected end of packed data")
          << Data.size() << " packed bytes";
    }
  }
}

namespace {

mode_t ModeOf(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0 ? St.st_mode & 07777 : 0;
}

}  // namespace

TEST(Extracting, SafeModeGivesTheModeOfAPlainExtraction) {
  struct TCase {
    mode_t Umask;
    mode_t New, ReadOnly, Existing;  // a new file, a read-only entry, over an 0600 file
  };
  for (const TCase& C : {TCase{022, 0644, 0444, 0600}, TCase{027, 0640, 0440, 0600}}) {
    const TUmaskScope Umask(C.Umask);
    EXPECT_EQ(FileCreationMask(), C.Umask);
    for (const TMode Mode : {TMode::Plain, TMode::Safe}) {
      SCOPED_TRACE(std::string(ModeName(Mode)) + " umask " + std::to_string(C.Umask));
      TSetup S(BuildArchive({{"NEW", "n"}, {"RO", "r", "-lh0-", 0, faReadOnly}, {"OLD", "o"}}),
               Mode);
      WriteTestFile(S.Out + "OLD", "old");
      ASSERT_EQ(::chmod((S.Out + "OLD").c_str(), 0600), 0);
      S.Run();
      EXPECT_EQ(ModeOf(S.Out + "NEW"), C.New);
      EXPECT_EQ(ModeOf(S.Out + "RO"), C.ReadOnly);
      EXPECT_EQ(ModeOf(S.Out + "OLD"), C.Existing);
      EXPECT_EQ(ContentOf(S.Out + "OLD"), "o");
    }
  }
}

TEST(Extracting, LinkAtTheTargetIsReplacedNotWrittenThrough) {
  for (const TMode Mode : {TMode::Plain, TMode::Safe}) {
    SCOPED_TRACE(ModeName(Mode));
    TSetup S(BuildArchive({{"a.txt", "entry"}, {"dir", "entry2"}, {"gone", "entry3"}}), Mode);
    const std::string Outside = S.Dir.Path() + "outside.txt";
    WriteTestFile(Outside, "outside");
    ASSERT_EQ(::chmod(Outside.c_str(), 0640), 0);
    std::filesystem::create_directory(S.Dir.Path() + "outdir");
    std::filesystem::create_symlink(Outside, S.Out + "a.txt");
    std::filesystem::create_directory_symlink(S.Dir.Path() + "outdir", S.Out + "dir");
    std::filesystem::create_symlink(S.Dir.Path() + "missing", S.Out + "gone");
    S.Run();
    EXPECT_EQ(ContentOf(Outside), "outside");
    EXPECT_EQ(ModeOf(Outside), 0640u);
    EXPECT_TRUE(std::filesystem::is_empty(S.Dir.Path() + "outdir"));
    EXPECT_FALSE(std::filesystem::exists(S.Dir.Path() + "missing"));
    for (const auto& [Name, Data] : {std::pair{"a.txt", "entry"}, std::pair{"dir", "entry2"},
                                     std::pair{"gone", "entry3"}}) {
      EXPECT_TRUE(IsRegularFileNoFollow(S.Out + Name)) << Name;
      EXPECT_EQ(ContentOf(S.Out + Name), Data);
    }
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), S.Targets({"a.txt", "dir", "gone"}));
  }
}

TEST(Extracting, PathThroughALinkedDirectoryIsRefused) {
  for (const TMode Mode : {TMode::Plain, TMode::Safe}) {
    for (const bool Raise : {false, true}) {
      SCOPED_TRACE(std::string(ModeName(Mode)) + (Raise ? " raising" : " skipping"));
      TSetup S(BuildArchive({{"d\\x", "evil"}, {"d\\sub\\y", "evil"}, {"ok\\z", "good"}}),
               Mode);
      // The target directory itself is reached through a link: that is the caller's choice.
      std::filesystem::create_directory_symlink(S.Out, S.Dir.Path() + "via");
      S.Pelkan.SetTargetPath(S.Dir.Path() + "via");
      S.Pelkan.SetMakeDirectories(true);
      S.Pelkan.SetExceptionOnFileError(Raise);
      const std::string Elsewhere = S.Dir.Path() + "elsewhere/";
      std::filesystem::create_directory(Elsewhere);
      std::filesystem::create_directory_symlink(Elsewhere, S.Out + "d");
      if (Raise) {
        EXPECT_EQ(FailureOf([&] { S.Run(); }),
                  "pelkan::EPelkanInvalidHeader: Path passes through a symbolic link: d\\x");
        EXPECT_TRUE(S.Pelkan.ProcessedFiles().Empty());
      } else {
        S.Run();
        EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(),
                  std::vector<std::string>{S.Dir.Path() + "via/ok/z"});
        EXPECT_EQ(ContentOf(S.Out + "ok/z"), "good");
      }
      EXPECT_TRUE(std::filesystem::is_empty(Elsewhere));
      EXPECT_TRUE(std::filesystem::is_symlink(S.Out + "d"));
    }
  }
}
