#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

using namespace pelkan;
namespace fs = std::filesystem;

namespace {


// Unix times of the hand-built entries; odd, so that a detour through a DOS time shows.
constexpr int64_t DirTime = 1500000001;
constexpr int64_t FileTime = 1400000003;
constexpr int64_t LinkTime = 1300000005;

enum class TKind { File, Directory, Link };

// What one path below the target directory is after extracting.
struct TMade {
  TKind Kind;
  std::string Size;     // of a file; "" otherwise
  uint16_t CRC = 0;     // of a file's bytes
  std::string Link;     // what a link holds
  int64_t Time = 0;     // seconds; 0: not checked (a directory made for a file)
  bool Local = false;   // Time is a DOS time: the wall clock of the local zone
};

int64_t MTimeOf(const std::string& Path, bool Local) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) return -1;
  if (!Local) return St.st_mtime;
  // The local wall-clock time, read as if it were UTC.
  std::tm Tm{};
  ::localtime_r(&St.st_mtime, &Tm);
  return ::timegm(&Tm);
}

// Every path below Root and what it is.
std::map<std::string, TMade> MadeBelow(const std::string& Root) {
  std::map<std::string, TMade> Result;
  for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
    const std::string Path = Entry.path().string();
    TMade Made{TKind::File, "", 0, ""};
    if (Entry.is_symlink()) {
      Made.Kind = TKind::Link;
      Made.Link = fs::read_symlink(Entry.path()).string();
    } else if (Entry.is_directory()) {
      Made.Kind = TKind::Directory;
    } else {
      const std::string Bytes = ReadTestFile(Path);
      Made.Size = std::to_string(Bytes.size());
      Made.CRC = CRC16(Bytes.data(), Bytes.size());
    }
    // Not fs::relative: it would resolve the links.
    Result[Path.substr(Root.size())] = Made;
  }
  return Result;
}

// Root holds exactly Expected: kinds, sizes, CRCs, link contents and times.
void ExpectTree(const std::string& Root, const std::map<std::string, TMade>& Expected) {
  const std::map<std::string, TMade> Made = MadeBelow(Root);
  std::vector<std::string> MadeNames, ExpectedNames;
  for (const auto& Item : Made) MadeNames.push_back(Item.first);
  for (const auto& Item : Expected) ExpectedNames.push_back(Item.first);
  ASSERT_EQ(MadeNames, ExpectedNames);
  for (const auto& [Name, E] : Expected) {
    SCOPED_TRACE(Name);
    const TMade& M = Made.at(Name);
    EXPECT_EQ(static_cast<int>(M.Kind), static_cast<int>(E.Kind));
    EXPECT_EQ(M.Size, E.Size);
    EXPECT_EQ(M.CRC, E.CRC);
    EXPECT_EQ(M.Link, E.Link);
    if (E.Time != 0) {
      EXPECT_EQ(MTimeOf(Root + Name, E.Local), E.Time);
    }
  }
}

TMade Dir(int64_t Time, bool Local = false) { return {TKind::Directory, "", 0, "", Time, Local}; }
TMade File(const char* Size, uint16_t CRC, int64_t Time, bool Local = false) {
  return {TKind::File, Size, CRC, "", Time, Local};
}
TMade Link(const char* Target, int64_t Time) { return {TKind::Link, "", 0, Target, Time}; }

// Level-2 entries of LHa for Unix's kind: a directory or a link carries a Unix mode and time.
TWideEntry DirEntry(const std::string& Name, int64_t Time = DirTime) {
  return {Name, "", "-lhd-", false, {{0x50, Le(040755, 2)}, {0x54, Le(Time, 4)}}};
}
TWideEntry LinkEntry(const std::string& Name, const std::string& Target) {
  return {Name + "|" + Target, "", "-lhd-", false,
          {{0x50, Le(0120777, 2)}, {0x54, Le(LinkTime, 4)}}};
}
TWideEntry FileEntry(const std::string& Name, const std::string& Data) {
  return {Name, Data, "-lh0-", false, {{0x54, Le(FileTime, 4)}}};
}

// A component with the extended formats, set to expand Archive below Out.
struct TSetup {
  TTempDir Work;
  std::string Out = Work.Path() + "out/";
  std::string ArchiveName = Work.Path() + "test.lzh";
  TPelkan Pelkan{nullptr};

  explicit TSetup(const std::vector<uint8_t>& Archive) {
    fs::create_directory(Out);
    WriteBytes(ArchiveName, Archive);
    Pelkan.SetReadExtendedFormats(true);
    Pelkan.SetArchiveName(ArchiveName);
    Pelkan.SetTargetPath(Out);
    Pelkan.SetMakeDirectories(true);
  }
};

}  // namespace

// The archives of today with directories and links extract what lhasa extracts, times
// included (lhasa in UTC gave these). Differences on purpose: links get their stored time
// (lhasa leaves them at the time of extraction), modes are not restored, and the file of
// h0_subdir.lzh, whose directory entries have empty names, is extracted (lhasa extracts
// nothing of that archive).
TEST(Directories, CorpusArchivesExtractAsLhasaDoes) {
  const std::map<std::string, TMade> UnixSubdir = {
      {"subdir", Dir(1335295879)},
      {"subdir/subdir2", Dir(1335295879)},
      {"subdir/subdir2/hello.txt", File("12", 0x9778, 1262304000)}};
  const std::map<std::string, TMade> ExplzhSubdir = {
      {"subdir", Dir(1689541636, true)},
      {"subdir/subdir2", Dir(1689541636, true)},
      {"subdir/subdir2/hello.txt", File("12", 0x9778, 1262307600, true)}};
  const std::map<std::string, TMade> LinkInSubdir = {
      {"subdir", Dir(0)}, {"subdir/symlink", Link("/absolute/path", 1359929540)}};
  const std::vector<std::pair<const char*, std::map<std::string, TMade>>> Cases = {
      {"lha_unix114i/h0_subdir.lzh", {{"hello.txt", File("12", 0x9778, 1262304000)}}},
      {"lha_unix114i/h1_subdir.lzh", UnixSubdir},
      {"lha_unix114i/h2_subdir.lzh", UnixSubdir},
      {"lha_unix114i/h0_symlink.lzh", {{"symlink", Link("target", 1262304000)}}},
      {"lha_unix114i/h1_symlink.lzh", {{"symlink", Link("target", 1262304000)}}},
      {"lha_unix114i/h2_symlink.lzh", {{"symlink", Link("target", 1262304000)}}},
      {"lha_unix114i/h1_symlink2.lzh", {{"symlink", Link("path/to/target", 1359929509)}}},
      {"lha_unix114i/h2_symlink2.lzh", {{"symlink", Link("path/to/target", 1359929509)}}},
      {"lha_unix114i/h1_symlink3.lzh", LinkInSubdir},
      {"lha_unix114i/h2_symlink3.lzh", LinkInSubdir},
      {"explzh_723/h0_subdir.lzh", ExplzhSubdir},
      {"explzh_723/h1_subdir.lzh", ExplzhSubdir},
      {"explzh_723/h2_subdir.lzh",
       {{"subdir", Dir(1689556037)},
        {"subdir/subdir2", Dir(1689556037)},
        {"subdir/subdir2/hello.txt", File("12", 0x9778, 1262322000)}}},
      {"lha_os2_208/h3_subdir.lzh",
       {{"subdir", Dir(1322948876)},
        {"subdir/subdir2", Dir(1322948878)},
        {"subdir/subdir2/HELLO.TXT", File("14", 0x3197, 1322948330)}}},
      {"lha_os2_208/subdir.lzh",
       {{"subdir", Dir(1322930876, true)},
        {"subdir/subdir2", Dir(1322930878, true)},
        {"subdir/subdir2/HELLO.TXT", File("14", 0x3197, 1322930330, true)}}},
  };
  for (const auto& [Archive, Expected] : Cases) {
    for (const bool Safe : {false, true}) {
      SCOPED_TRACE(std::string(Archive) + (Safe ? " safe" : " plain"));
      const TTempDir Out;
      TPelkan Pelkan(nullptr);
      Pelkan.SetReadExtendedFormats(true);
      Pelkan.SetArchiveName(DataDir + "corpus/" + Archive);
      Pelkan.SetTargetPath(Out.Path());
      Pelkan.SetMakeDirectories(true);
      Pelkan.SetSafeMode(Safe);
      Pelkan.SetExceptionOnFileError(true);
      Pelkan.Expand();
      ExpectTree(Out.Path(), Expected);
    }
  }
}

// Directories are made, empty ones too, and keep their stored times however their contents
// are written: a directory stored before or after its files, a failing entry the walk goes
// on past, a failure that ends the walk. A Unix time reaches files exactly.
TEST(Directories, DirectoriesKeepTheirTimesAfterTheirContents) {
  const std::vector<uint8_t> Archive = WideArchive(
      {DirEntry("empty\\"), DirEntry("a\\"), FileEntry("a\\one.txt", "one"),
       FileEntry("a\\b\\two.txt", "two"), FileEntry("late\\x.txt", "x"),
       DirEntry("late\\", DirTime + 2)});
  const std::map<std::string, TMade> Expected = {
      {"empty", Dir(DirTime)},
      {"a", Dir(DirTime)},
      {"a/one.txt", File("3", CRC16("one", 3), FileTime)},
      {"a/b", Dir(0)},
      {"a/b/two.txt", File("3", CRC16("two", 3), FileTime)},
      {"late", Dir(DirTime + 2)},
      {"late/x.txt", File("1", CRC16("x", 1), FileTime)}};
  TSetup S(Archive);
  S.Pelkan.Expand();
  ExpectTree(S.Out, Expected);
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(),
            (std::vector<std::string>{S.Out + "empty/", S.Out + "a/", S.Out + "a/one.txt",
                                      S.Out + "a/b/two.txt", S.Out + "late/x.txt",
                                      S.Out + "late/"}));

  // A bad entry inside a directory, passed over or ending the walk.
  std::vector<uint8_t> WithBad = WideArchive(
      {DirEntry("a\\"), FileEntry("a\\one.txt", "one"), FileEntry("a\\bad.txt", "bad")});
  WithBad[WithBad.size() - 2] ^= 0x20;  // the last data byte, before the end byte
  for (const bool GoOn : {true, false}) {
    SCOPED_TRACE(GoOn ? "going on" : "ending");
    TSetup F(WithBad);
    F.Pelkan.SetOnEntryError(
        [GoOn](const std::string&, const Exception&, bool& Next) { Next = GoOn; });
    if (GoOn)
      F.Pelkan.Expand();
    else
      EXPECT_THROW(F.Pelkan.Expand(), EPelkanBadCRC);
    EXPECT_EQ(MTimeOf(F.Out + "a", false), DirTime);
    EXPECT_EQ(MTimeOf(F.Out + "a/one.txt", false), FileTime);
  }
}

// What an application sees of a directory or a link: the stored name (a link's without its
// target) and a target that ends in a delimiter for a directory; its answer is followed.
TEST(Directories, EventsNameDirectoriesAndLinks) {
  TSetup S(WideArchive({DirEntry("kept\\"), DirEntry("moved\\"), DirEntry("skipped\\"),
                        LinkEntry("ln", "kept"), FileEntry("kept\\f", "f")}));
  std::vector<std::string> Seen;
  S.Pelkan.SetOnCheckFile([&](const std::string& Name, std::string& Target, int32_t,
                              TPelkanProcessMode) {
    Seen.push_back(Name + " > " + Target.substr(S.Out.size()));
    if (Name == "moved\\") Target = S.Out + "elsewhere/";
    if (Name == "skipped\\") Target.clear();
  });
  std::vector<std::string> Done;
  S.Pelkan.SetOnAfterProcessed([&](const std::string& Name, const std::string& Target, int32_t,
                                   TPelkanProcessMode) {
    Done.push_back(Name + " > " + Target.substr(S.Out.size()));
  });
  S.Pelkan.Expand();
  EXPECT_EQ(Seen, (std::vector<std::string>{"kept\\ > kept/", "moved\\ > moved/",
                                            "skipped\\ > skipped/", "ln > ln",
                                            "kept\\f > kept/f"}));
  EXPECT_EQ(Done, (std::vector<std::string>{"kept\\ > kept/", "moved\\ > elsewhere/",
                                            "ln > ln", "kept\\f > kept/f"}));
  ExpectTree(S.Out, {{"kept", Dir(DirTime)},
                     {"kept/f", File("1", CRC16("f", 1), FileTime)},
                     {"elsewhere", Dir(DirTime)},
                     {"ln", Link("kept", LinkTime)}});
}

// Verifying makes nothing for directories and links and reports only files.
TEST(Directories, VerifyingPassesOverDirectoriesAndLinks) {
  for (const bool WithoutFiles : {false, true}) {
    SCOPED_TRACE(WithoutFiles ? "without files" : "through temporary files");
    TSetup S(WideArchive({DirEntry("d\\"), LinkEntry("ln", "x"), FileEntry("f", "f")}));
    S.Pelkan.SetVerifyWithoutFiles(WithoutFiles);
    int Events = 0;
    S.Pelkan.SetOnCheckFile(
        [&](const std::string&, std::string&, int32_t, TPelkanProcessMode) { ++Events; });
    S.Pelkan.Verify();
    EXPECT_EQ(Events, 1);
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), std::vector<std::string>{S.Out + "f"});
    EXPECT_TRUE(fs::is_empty(S.Out));
  }
}

// A link is made as stored, but nothing is ever written through it: an entry whose path
// passes through a link made by an earlier entry is refused, and nothing lands outside.
TEST(Directories, NothingIsWrittenThroughALinkFromTheArchive) {
  for (const bool Raise : {false, true}) {
    SCOPED_TRACE(Raise ? "raising" : "skipping");
    TTempDir Outside;
    TSetup S(WideArchive({LinkEntry("abs", Outside.Path()), LinkEntry("rel", "..\\"),
                          FileEntry("abs\\evil.txt", "evil"), DirEntry("rel\\sub\\"),
                          LinkEntry("abs\\ln", "x"), FileEntry("ok.txt", "ok")}));
    S.Pelkan.SetExceptionOnFileError(Raise);
    if (Raise) {
      EXPECT_EQ(FailureOf([&] { S.Pelkan.Expand(); }),
                "pelkan::EPelkanInvalidHeader: Path passes through a symbolic link: abs\\evil.txt");
    } else {
      S.Pelkan.Expand();
      EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(),
                (std::vector<std::string>{S.Out + "abs", S.Out + "rel", S.Out + "ok.txt"}));
    }
    EXPECT_TRUE(fs::is_empty(Outside.Path()));
    EXPECT_FALSE(fs::exists(S.Work.Path() + "sub"));
    EXPECT_EQ(fs::read_symlink(S.Out + "abs").string(), Outside.Path());
    EXPECT_EQ(fs::read_symlink(S.Out + "rel").string(), "../");
  }
}

// A link replaces a file, a link or an empty directory at its name, never what a link there
// points to nor a directory with contents; a directory replaces a link, never a file.
TEST(Directories, WhatStandsAtTheNameOfADirectoryOrLink) {
  enum class TThere { File, ReadOnlyFile, LinkOut, EmptyDir, FullDir };
  struct TCase {
    const char* What;
    TThere There;
    bool Directory;  // the entry: a directory, else a link to "new"
    const char* Failure;
  };
  const TCase Cases[] = {
      {"link over a file", TThere::File, false, nullptr},
      {"link over a link", TThere::LinkOut, false, nullptr},
      {"link over an empty directory", TThere::EmptyDir, false, nullptr},
      {"link over a directory with contents", TThere::FullDir, false,
       "pelkan::EFCreateError: Cannot create symbolic link %s: a directory is there"},
      {"link over a read-only file", TThere::ReadOnlyFile, false,
       "pelkan::EFOpenError: Cannot open file %s: read-only"},
      {"directory over a link", TThere::LinkOut, true, nullptr},
      {"directory over a file", TThere::File, true,
       "pelkan::EFCreateError: Cannot create directory %s"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TSetup S(WideArchive({C.Directory ? DirEntry("p\\") : LinkEntry("p", "new")}));
    S.Pelkan.SetExceptionOnFileError(true);
    const std::string At = S.Out + "p";
    const std::string Outside = S.Work.Path() + "outside/";
    fs::create_directory(Outside);
    switch (C.There) {
      case TThere::File: WriteTestFile(At, "old"); break;
      case TThere::ReadOnlyFile:
        WriteTestFile(At, "old");
        fs::permissions(At, fs::perms::owner_read);
        break;
      case TThere::LinkOut: fs::create_directory_symlink(Outside, At); break;
      case TThere::EmptyDir: fs::create_directory(At); break;
      case TThere::FullDir:
        fs::create_directory(At);
        WriteTestFile(At + "/kept", "kept");
        break;
    }
    const std::string Failure = FailureOf([&] { S.Pelkan.Expand(); });
    if (C.Failure == nullptr) {
      EXPECT_EQ(Failure, "");
      if (C.Directory) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(At)));
        EXPECT_EQ(MTimeOf(At, false), DirTime);
      } else {
        EXPECT_EQ(fs::read_symlink(At).string(), "new");
        EXPECT_EQ(MTimeOf(At, false), LinkTime);
      }
    } else {
      std::string Message = C.Failure;
      Message.replace(Message.find("%s"), 2, At);
      EXPECT_EQ(Failure, Message);
      EXPECT_TRUE(C.There == TThere::FullDir ? ReadTestFile(At + "/kept") == "kept"
                                             : ReadTestFile(At) == "old");
    }
    EXPECT_TRUE(fs::is_empty(Outside));
  }
}

// Unsafe names are refused for directories and links as for files; a link's target may
// climb, since nothing is written through it.
TEST(Directories, UnsafeNamesAreRefused) {
  TSetup S(WideArchive(
      {DirEntry("..\\up\\"), LinkEntry("..\\ln", "x"), LinkEntry("ok", "..\\..\\x")}));
  S.Pelkan.Expand();
  EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(), std::vector<std::string>{S.Out + "ok"});
  EXPECT_FALSE(fs::exists(S.Work.Path() + "up"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(S.Work.Path() + "ln")));
  S.Pelkan.SetExceptionOnFileError(true);
  EXPECT_EQ(FailureOf([&] { S.Pelkan.Expand(); }),
            "pelkan::EPelkanUnsafeName: Unsafe stored name in archive: ..\\up\\");
}

// A directory entry with no part left to its name once its root and "." parts are gone
// stands for the target directory, and is passed by like a nameless one: it never dates the
// target. One with a part left is that directory.
TEST(Directories, DotNamesNeverChangeTheTargetDirectory) {
  for (const std::string Name : {".", ".\\", "\\.\\", "./", "C:\\.\\"}) {
    SCOPED_TRACE(Name);
    TSetup S(WideArchive(
        {DirEntry(Name), DirEntry("sub\\.\\", DirTime + 2), FileEntry("sub\\.\\f", "f")}));
    S.Pelkan.Expand();
    EXPECT_NE(MTimeOf(S.Out, false), DirTime);
    ExpectTree(S.Out, {{"sub", Dir(DirTime + 2)}, {"sub/f", File("1", CRC16("f", 1), FileTime)}});
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Lines(),
              (std::vector<std::string>{S.Out + "sub/", S.Out + "sub/f"}));
  }
}

// Without the extended formats a directory or link entry is refused as an unknown method,
// as it always was, and nothing is made for it.
TEST(Directories, WithoutExtendedFormatsDirectoryEntriesAreRefused) {
  for (const char* Archive : {"lha_unix114i/h1_subdir.lzh", "lha_unix114i/h0_symlink.lzh"}) {
    SCOPED_TRACE(Archive);
    const TTempDir Out;
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(DataDir + "corpus/" + Archive);
    Pelkan.SetTargetPath(Out.Path());
    Pelkan.SetMakeDirectories(true);
    EXPECT_EQ(FailureOf([&] { Pelkan.Expand(); }),
              "pelkan::EPelkanUnrecognizedCompressionMethod: Unrecognized compression method: "
              "\"-lhd-\" in header");
    EXPECT_TRUE(fs::is_empty(Out.Path()));
  }
}

namespace {

// The directories "d", each in the one before, below Top, and what the last one holds: the
// file "f" and the directory "e". They are all removed. Handles go down and up the chain, as
// paths this long cannot.
struct TChain {
  int Depth = 0;
  std::string File;  // "f"'s contents
  bool HasDirectory = false;
};

TChain TakeDownChain(const std::string& Top) {
  TChain Chain;
  int Current = ::open(Top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int Next; (Next = ::openat(Current, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) >= 0;
       ++Chain.Depth) {
    ::close(Current);
    Current = Next;
  }
  if (const int File = ::openat(Current, "f", O_RDONLY | O_NOFOLLOW | O_CLOEXEC); File >= 0) {
    char Buffer[64];
    for (ssize_t Got; (Got = ::read(File, Buffer, sizeof Buffer)) > 0;)
      Chain.File.append(Buffer, static_cast<size_t>(Got));
    ::close(File);
  }
  ::unlinkat(Current, "f", 0);
  Chain.HasDirectory = ::unlinkat(Current, "e", AT_REMOVEDIR) == 0;
  for (int Level = 0; Level < Chain.Depth; ++Level) {
    const int Up = ::openat(Current, "..", O_RDONLY | O_DIRECTORY);
    ::close(Current);
    Current = Up;
    EXPECT_EQ(::unlinkat(Current, "d", AT_REMOVEDIR), 0);
  }
  ::close(Current);
  return Chain;
}

}  // namespace

// A name deeper than the system's limit on a path: every directory is made, one level at a
// time from the one above, and so are the file and the directory at the bottom, new or in
// place of what an earlier extraction left there; the entries after them are extracted.
TEST(Directories, NamesPastThePathLimitAreMadeWhole) {
  constexpr int Levels = 5000;
  std::string Deep;
  for (int Level = 0; Level < Levels; ++Level) Deep += "d\\";
  for (const bool Safe : {false, true}) {
    SCOPED_TRACE(Safe ? "safe mode" : "plain");
    TSetup S(WideArchive({FileEntry(Deep + "f", "deep"), DirEntry(Deep + "e\\"),
                          FileEntry("ok.txt", "ok")}));
    S.Pelkan.SetExceptionOnFileError(true);
    S.Pelkan.SetSafeMode(Safe);
    // The second time the file is there already, and is replaced.
    S.Pelkan.Expand();
    S.Pelkan.Expand();
    EXPECT_EQ(ReadTestFile(S.Out + "ok.txt"), "ok");
    EXPECT_EQ(S.Pelkan.ProcessedFiles().Count(), 3);
    const TChain Chain = TakeDownChain(S.Out);
    EXPECT_EQ(Chain.Depth, Levels);
    EXPECT_EQ(Chain.File, "deep");
    EXPECT_TRUE(Chain.HasDirectory);
  }
}
