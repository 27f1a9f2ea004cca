#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/dialogs.h"
#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "support/archive_builder.h"
#include "support/component_access.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/temp_dir.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

const TTestEntry A{"A.TXT", "alpha"};
const TTestEntry Keep{"KEEP", "kept"};
const TTestEntry B{"B.TXT", "bravo"};
const TTestEntry C{"C.TXT", ""};
const TTestEntry Tail{"TAIL", "tail", "-lh0-", 1, 0x01};

}  // namespace

TEST(Deleting, ListsAndPatternsChooseTheEntries) {
  TTempDir Dir;
  const TTestEntry Lower{"a.txt", "1"}, InDir{"dir\\a.txt", "2"}, Upper{"B.TXT", "3"},
      Doc{"c.doc", "4", "-lh0-", 1, 0x01};
  const std::vector<TTestEntry> All = {Lower, InDir, Upper, Doc};
  struct Case {
    std::vector<std::string> List;
    std::vector<TTestEntry> Left;
    std::vector<std::string> Deleted;
  };
  const std::vector<Case> Cases = {
      {{"*.txt"}, {InDir, Doc}, {"a.txt", "B.TXT"}},
      {{"DIR\\*.txt"}, {Lower, Upper, Doc}, {"dir\\a.txt"}},
      {{"*.*", "dir\\*"}, {}, {"a.txt", "dir\\a.txt", "B.TXT", "c.doc"}},
      {{"missing"}, All, {}},
  };
  for (const Case& Cs : Cases) {
    SCOPED_TRACE(Cs.List[0]);
    const std::string Archive = Dir.Path() + "arc.lzh";
    WriteBytes(Archive, BuildArchive(All));
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(Archive);
    Pelkan.SetFilesToProcess(ListOf(Cs.List));
    TPelkanTestAccess::ProcessedFiles(Pelkan).Add("from an earlier operation");
    Pelkan.Delete();
    EXPECT_EQ(ReadTestFile(Archive), AsString(BuildArchive(Cs.Left)));
    EXPECT_EQ(Pelkan.ProcessedFiles().Lines(), Cs.Deleted);
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
  }
}

TEST(Deleting, ConfirmationsNoYesCancelDeleteOnlyTheSecond) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  WriteBytes(Archive, BuildArchive({A, Keep, B, C, Tail}));
  TPelkan Pelkan(nullptr);
  auto Dialogs = std::make_shared<TScriptedDialogs>();
  for (TModalResult Answer : {TModalResult::mrNo, TModalResult::mrYes, TModalResult::mrCancel})
    Dialogs->AddAnswer(Answer);
  Pelkan.SetDialogs(Dialogs);
  Pelkan.SetConfirm(true);
  std::vector<int32_t> Indexes;
  Pelkan.SetOnCheckFile([&](const std::string& Original, std::string& Name, int32_t DateTime,
                            TPelkanProcessMode Mode) {
    EXPECT_EQ(Original, Name);
    EXPECT_EQ(DateTime, 0x5A216000);
    EXPECT_EQ(Mode, cmLHADelete);
    Indexes.push_back(Pelkan.FileInformationIndex());
  });
  Pelkan.DeleteFiles(Archive, ListOf({"*.txt", "tail"}));

  // The third answer keeps C.TXT and everything after it, and one end byte ends the archive.
  EXPECT_EQ(ReadTestFile(Archive), AsString(BuildArchive({A, Keep, C, Tail})));
  EXPECT_EQ(Pelkan.ProcessedFiles().Lines(), std::vector<std::string>{"B.TXT"});
  EXPECT_EQ(Indexes, (std::vector<int32_t>{0, 2, 3}));
  ASSERT_EQ(Dialogs->Calls.size(), 3u);
  EXPECT_EQ(Dialogs->Calls[1].Caption, "Please confirm");
  EXPECT_EQ(Dialogs->Calls[1].Text, "Delete B.TXT from the archive?");
}

TEST(Deleting, HandlerAnswersSkipRenameAndStop) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  WriteBytes(Archive, BuildArchive({A, B, Keep, C, Tail}));
  TPelkan Pelkan(nullptr);
  std::vector<std::string> Answers = {"", "renamed", "also renamed", "*"};
  Pelkan.SetOnCheckFile([&](const std::string&, std::string& Name, int32_t, TPelkanProcessMode) {
    Name = Answers.front();
    Answers.erase(Answers.begin());
  });
  std::vector<std::string> After;
  Pelkan.SetOnAfterProcessed([&](const std::string& Original, const std::string& Name, int32_t,
                                 TPelkanProcessMode) { After.push_back(Original + "|" + Name); });
  Pelkan.DeleteFiles(Archive, ListOf({"*"}));

  EXPECT_EQ(ReadTestFile(Archive), AsString(BuildArchive({A, C, Tail})));
  EXPECT_EQ(Pelkan.ProcessedFiles().Lines(), (std::vector<std::string>{"renamed", "also renamed"}));
  EXPECT_EQ(After, (std::vector<std::string>{"renamed|renamed", "also renamed|also renamed"}));
}

TEST(Deleting, EmptyListLeavesTheArchiveUnopened) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  Pelkan.DeleteFiles(Dir.Path() + "missing.lzh", TStringList());
  EXPECT_FALSE(FileExists(Dir.Path() + "missing.lzh"));
  EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
}

TEST(Deleting, FailuresLeaveTheArchiveUnchanged) {
  TTempDir Dir;
  std::vector<uint8_t> BadChecksum = BuildArchive({A, B});
  BadChecksum[BuildArchive({A}, false).size() + 3] ^= 1;
  struct Case {
    const char* Title;
    std::vector<uint8_t> Old;
    std::string Message;
  };
  const std::vector<Case> Cases = {
      {"foreign", BuildForeignArchive({{"A.TXT", "x"}}), "Cannot alter Dorvex archives!"},
      {"damaged", BadChecksum, "Bad checksum in LHARC archive header: "},
  };
  for (const Case& Cs : Cases) {
    SCOPED_TRACE(Cs.Title);
    const std::string Archive = Dir.Path() + "arc.lzh";
    WriteBytes(Archive, Cs.Old);
    TPelkan Pelkan(nullptr);
    try {
      Pelkan.DeleteFiles(Archive, ListOf({"*"}));
      ADD_FAILURE() << "no failure";
    } catch (const Exception& Error) {
      EXPECT_EQ(std::string(Error.what()).substr(0, Cs.Message.size()), Cs.Message);
    }
    EXPECT_EQ(ReadTestFile(Archive), AsString(Cs.Old));
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
  }
}

TEST(Deleting, SelfExtractorImageIsLeftBehind) {
  TTempDir Dir;
  std::vector<uint8_t> Bytes(1040, 0x90);
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  PutLE16(Bytes.data() + 2, 0x10);
  PutLE16(Bytes.data() + 4, 3);
  const std::vector<uint8_t> Entries = BuildArchive({A, B});
  Bytes.insert(Bytes.end(), Entries.begin(), Entries.end());
  WriteBytes(Dir.Path() + "setup.exe", Bytes);
  TPelkan Pelkan(nullptr);
  Pelkan.DeleteFiles(Dir.Path() + "setup.exe", ListOf({"B.TXT"}));
  EXPECT_EQ(ReadTestFile(Dir.Path() + "setup.exe"), AsString(BuildArchive({A})));
}

TEST(Deleting, TheTemporaryArchiveNeverReplacesTheArchive) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "b.txt", "new bee");
  const std::string Archive = Dir.Path() + "keep.$$$";
  WriteBytes(Archive, BuildArchive({A, B}));
  TPelkan Pelkan(nullptr);
  TStringList List = ListOf({Dir.Path() + "b.txt"});
  Pelkan.CompressFiles(Archive, List, colh0);
  TStringList Listing;
  Pelkan.ScanCompressedFile(Archive, Listing);
  EXPECT_EQ(Listing.Lines(), (std::vector<std::string>{"B.TXT", "A.TXT"}));
  EXPECT_EQ(static_cast<TPelkanFileInfo*>(Listing.Objects(0))->OriginalSize, 7);
  const std::string Added = ReadTestFile(Archive);
  Pelkan.DeleteFiles(Archive, ListOf({"A.TXT"}));
  const size_t OldEntry = BuildArchive({A}, false).size();
  EXPECT_EQ(ReadTestFile(Archive), Added.substr(0, Added.size() - OldEntry - 1) + '\0');

  // A file of the old temporary name, even one that cannot be removed, is neither built
  // upon nor touched.
  const std::string Other = Dir.Path() + "other.lzh";
  WriteBytes(Other, BuildArchive({A, B}));
  WriteBytes(Dir.Path() + "other.$$$", BuildArchive({Keep}));
  std::filesystem::permissions(Dir.Path() + "other.$$$", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  Pelkan.DeleteFiles(Other, ListOf({"A.TXT"}));
  EXPECT_EQ(ReadTestFile(Other), AsString(BuildArchive({B})));
  EXPECT_EQ(ReadTestFile(Dir.Path() + "other.$$$"), AsString(BuildArchive({Keep})));
}

// Without DeleteMode the list is matched as Delete matches it, patterns and all; the
// entries it covers are left out without a question or a report.
TEST(Deleting, AppendFilesExceptMatchesPatternsWithoutDeleteMode) {
  struct Case {
    std::vector<std::string> Lines;
    std::vector<std::string> Kept;
  };
  const std::vector<Case> Cases = {
      {{"*.txt"}, {"KEEP.DAT", "TAIL"}},
      {{"a"}, {"B.TXT", "KEEP.DAT", "TAIL"}},
      {{"b.txt", "t*"}, {"A.TXT", "KEEP.DAT"}},
      {{"none"}, {"A.TXT", "B.TXT", "KEEP.DAT", "TAIL"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Lines.front());
    TTempDir Dir;
    const std::string Source = Dir.Path() + "source.lzh";
    const std::string Dest = Dir.Path() + "dest.lzh";
    WriteBytes(Source, BuildArchive({A, B, {"KEEP.DAT", "keep"}, {"TAIL", "tail"}}));
    TPelkan Pelkan(nullptr);
    int Asked = 0;
    Pelkan.SetOnCheckFile(
        [&](const std::string&, std::string&, int32_t, TPelkanProcessMode) { ++Asked; });
    Pelkan.AppendFilesExcept(Dest, Source, false, ListOf(C.Lines));
    TStringList Listing;
    Pelkan.ScanCompressedFile(Dest, Listing);
    EXPECT_EQ(Listing.Lines(), C.Kept);
    EXPECT_EQ(Asked, 0);
    EXPECT_TRUE(Pelkan.ProcessedFiles().Empty());
  }
}

// A cancel during the copy (no coder run notices it there) leaves the archive as it was
// and no temporary archive; one left over from an earlier operation does not stop Delete.
TEST(Deleting, CancelDuringTheCopyLeavesTheArchive) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  const std::string Before = AsString(BuildArchive({A, Keep, B, C, Tail}));
  WriteTestFile(Archive, Before);
  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveName(Archive);
  Pelkan.SetFilesToProcess(ListOf({"A.TXT"}));
  Pelkan.SetOnCheckFile([&](const std::string&, std::string&, int32_t, TPelkanProcessMode) {
    Pelkan.AbortRequested = 1;
  });
  EXPECT_THROW(Pelkan.Delete(), EPelkanOperationAborted);
  EXPECT_EQ(ReadTestFile(Archive), Before);
  EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));

  Pelkan.SetOnCheckFile(nullptr);
  Pelkan.Delete();
  EXPECT_EQ(ReadTestFile(Archive), AsString(BuildArchive({Keep, B, C, Tail})));
}

// Deleting copies the entries up to where readers find the end: padding behind it goes, also
// behind the entries that a "*" answer keeps as they are. What is no archive, or an archive
// with other bytes behind its end, is refused and stays as it was.
TEST(Deleting, TheCopyEndsWhereTheEntriesEnd) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "arc.lzh";
  const std::vector<uint8_t> Entries = BuildArchive({A, B, Tail}, false);
  for (const std::vector<uint8_t>& Padding :
       {std::vector<uint8_t>{0x1A, 0x1A, 0x1A}, std::vector<uint8_t>{0, 0}}) {
    for (const bool Stop : {false, true}) {
      SCOPED_TRACE(std::to_string(Padding.size()) + (Stop ? " stopped" : ""));
      std::vector<uint8_t> Bytes = Entries;
      Bytes.insert(Bytes.end(), Padding.begin(), Padding.end());
      WriteBytes(Archive, Bytes);
      TPelkan Pelkan(nullptr);
      // Stopped at B.TXT, which stays with all after it.
      if (Stop)
        Pelkan.SetOnCheckFile([](const std::string& Original, std::string& Name, int32_t,
                                 TPelkanProcessMode) {
          if (Original == "B.TXT") Name = "*";
        });
      Pelkan.DeleteFiles(Archive, ListOf({"*.TXT"}));
      EXPECT_EQ(ReadTestFile(Archive), AsString(BuildArchive(Stop ? std::vector<TTestEntry>{B, Tail}
                                                                  : std::vector<TTestEntry>{Tail})));
    }
  }
  std::vector<uint8_t> Signed = BuildArchive({A});
  for (const char C : std::string("signature")) Signed.push_back(static_cast<uint8_t>(C));
  const struct {
    std::vector<uint8_t> Bytes;
    std::string Message;
  } Refused[] = {
      {std::vector<uint8_t>(4096, 0), "Not an LHA archive: " + Archive},
      {Signed, "Data after the end of the archive: " + Archive},
  };
  for (const auto& R : Refused) {
    WriteBytes(Archive, R.Bytes);
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(Archive);
    Pelkan.SetFilesToProcess(ListOf({"*"}));
    EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { Pelkan.Delete(); }), R.Message);
    EXPECT_EQ(ReadBytes(Archive), R.Bytes);
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
  }
}
