#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/filesystem.h"
#include "host/text.h"
#include "pelkan/component.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

using namespace pelkan;
namespace fs = std::filesystem;

namespace {


constexpr mode_t TestMask = 027;

struct stat StatOf(const std::string& Path) {
  struct stat St {};
  if (::lstat(Path.c_str(), &St) != 0) ADD_FAILURE() << "no " << Path;
  return St;
}

// File type and permission bits of Path itself, in the form of a stored Unix mode.
uint32_t ModeOf(const std::string& Path) { return StatOf(Path).st_mode & 0177777; }

// Level-2 entries with a stored mode and, where given, ids (gid then uid in 0x51).
TWideEntry MetaEntry(const std::string& Name, const std::string& Data, uint16_t Mode,
                     int64_t Time, std::optional<std::pair<uint16_t, uint16_t>> Ids = {}) {
  TWideEntry Entry{Name, Data, (Mode & 0170000) == 0100000 ? "-lh0-" : "-lhd-", false,
                   {{0x50, Le(Mode, 2)}, {0x54, Le(static_cast<uint64_t>(Time), 4)}}};
  if (Ids) Entry.Extended.push_back({0x51, Le(Ids->second, 2) + Le(Ids->first, 2)});
  return Entry;
}

// A component that expands Archive below Out with the extended formats read.
struct TExpandSetup {
  TTempDir Work;
  std::string Out = Work.Path() + "out/";
  std::string ArchiveName = Work.Path() + "test.lzh";
  TPelkan Pelkan{nullptr};

  explicit TExpandSetup(const std::vector<uint8_t>& Archive, bool UnixMetadata = true) {
    fs::create_directory(Out);
    WriteBytes(ArchiveName, Archive);
    Pelkan.SetReadExtendedFormats(true);
    Pelkan.SetUnixMetadata(UnixMetadata);
    Pelkan.SetArchiveName(ArchiveName);
    Pelkan.SetTargetPath(Out);
    Pelkan.SetMakeDirectories(true);
    Pelkan.SetExceptionOnFileError(true);
  }
};

}  // namespace

// Archives of other writers: LHa for Unix stores modes (a 0555 directory holding a file among
// them), jlha stores none. With UnixMetadata the stored permission bits come back exactly,
// whatever the creation mask; without it, or where an entry has no mode, the mask decides
// as it always did.
TEST(UnixMetadata, ModesOfOtherWritersAreRestored) {
  const TUmaskScope Mask(TestMask);
  const uint32_t NewFile = 0100666 & ~TestMask;
  const uint32_t NewDir = 040777 & ~TestMask;
  struct TCase {
    const char* Archive;
    std::map<std::string, uint32_t> Modes;  // with UnixMetadata
    std::map<std::string, uint32_t> Plain;  // without
  };
  const std::vector<TCase> Cases = {
      {"corpus/lha_unix114i/h2_subdir.lzh",
       {{"subdir", 040700}, {"subdir/subdir2", 040555}, {"subdir/subdir2/hello.txt", 0100644}},
       {{"subdir", NewDir}, {"subdir/subdir2", NewDir}, {"subdir/subdir2/hello.txt", NewFile}}},
      {"corpus/lha_unix114i/h1_subdir.lzh",
       {{"subdir", 040700}, {"subdir/subdir2", 040555}, {"subdir/subdir2/hello.txt", 0100644}},
       {{"subdir", NewDir}, {"subdir/subdir2", NewDir}, {"subdir/subdir2/hello.txt", NewFile}}},
      {"corpus/lha_unix114i/h2_lh5.lzh", {{"gpl-2", 0100444}}, {{"gpl-2", NewFile}}},
      {"corpus/lha_unix114i/h0_lh0.lzh", {{"gpl-2.gz", 0100600}}, {{"gpl-2.gz", NewFile}}},
      {"jlha/matrix/h2_o5.lzh",
       {{"readme.txt", NewFile}, {"docs", NewDir}, {"docs/deep/more.txt", NewFile}},
       {{"readme.txt", NewFile}, {"docs", NewDir}, {"docs/deep/more.txt", NewFile}}},
  };
  for (const TCase& C : Cases) {
    for (const bool Unix : {true, false}) {
      for (const bool Safe : {false, true}) {
        SCOPED_TRACE(std::string(C.Archive) + (Unix ? " unix" : " plain") + (Safe ? " safe" : ""));
        const TTempDir Out;
        TPelkan Pelkan(nullptr);
        Pelkan.SetReadExtendedFormats(true);
        Pelkan.SetUnixMetadata(Unix);
        Pelkan.SetArchiveName(DataDir + C.Archive);
        Pelkan.SetTargetPath(Out.Path());
        Pelkan.SetMakeDirectories(true);
        Pelkan.SetSafeMode(Safe);
        Pelkan.SetExceptionOnFileError(true);
        Pelkan.Expand();
        for (const auto& [Path, Mode] : Unix ? C.Modes : C.Plain) {
          SCOPED_TRACE(Path);
          EXPECT_EQ(ModeOf(Out.Path() + Path), Mode);
        }
        // LHa for Unix wrote uid and gid 1000; only root gives them.
        if (std::string(C.Archive).find("subdir") != std::string::npos) {
          const struct stat St = StatOf(Out.Path() + "subdir/subdir2/hello.txt");
          const bool Owned = Unix && ::geteuid() == 0;
          EXPECT_EQ(St.st_uid, Owned ? 1000u : ::geteuid());
          EXPECT_EQ(St.st_gid, Owned ? 1000u : ::getegid());
        }
      }
    }
  }
}

// Set-id and sticky bits and owners are root's to give: run as root they come back with the
// stored ids (a link's own owner too); otherwise the set-id and sticky bits are dropped and
// everything belongs to the user who extracts.
TEST(UnixMetadata, SetIdBitsAndOwnersOnlyForRoot) {
  const TUmaskScope Mask(TestMask);
  const std::pair<uint16_t, uint16_t> Ids = {1234, 4321};  // uid, gid
  TExpandSetup S(WideArchive({MetaEntry("suid", "#!/bin/sh\n", 0106755, 1500000001, Ids),
                              MetaEntry("sticky\\", "", 041777, 1500000003, Ids),
                              MetaEntry("sticky\\f", "f", 0100640, 1500000005, Ids),
                              MetaEntry("ln|suid", "", 0120777, 1500000007, Ids)}));
  S.Pelkan.Expand();
  const bool Root = ::geteuid() == 0;
  EXPECT_EQ(ModeOf(S.Out + "suid"), Root ? 0106755u : 0100755u);
  EXPECT_EQ(ModeOf(S.Out + "sticky"), Root ? 041777u : 040777u);
  EXPECT_EQ(ModeOf(S.Out + "sticky/f"), 0100640u);
  EXPECT_EQ(ModeOf(S.Out + "ln"), 0120777u);
  for (const char* Path : {"suid", "sticky", "sticky/f", "ln"}) {
    SCOPED_TRACE(Path);
    const struct stat St = StatOf(S.Out + Path);
    EXPECT_EQ(St.st_uid, Root ? Ids.first : ::geteuid());
    EXPECT_EQ(St.st_gid, Root ? Ids.second : ::getegid());
  }
  EXPECT_EQ(StatOf(S.Out + "sticky").st_mtime, 1500000003);
  EXPECT_EQ(StatOf(S.Out + "ln").st_mtime, 1500000007);
}

// Directories take their modes and times when the walk ends, the deepest first: a
// directory without write or search permission still takes its files and directories, a
// directory stored twice keeps what its later entry says, and a stop or a failure part way
// still leaves the directories made so far with their modes.
TEST(UnixMetadata, DirectoriesTakeTheirModesAfterTheirContents) {
  const std::vector<TWideEntry> Entries = {
      MetaEntry("ro\\", "", 040555, 1500000001), MetaEntry("ro\\f", "f", 0100444, 1500000003),
      MetaEntry("locked\\", "", 040000, 1500000005),
      MetaEntry("locked\\inner\\", "", 040750, 1500000007),
      MetaEntry("locked\\inner\\g", "g", 0100600, 1500000009),
      MetaEntry("twice\\", "", 040700, 1500000011), MetaEntry("twice\\", "", 040751, 1500000013),
      MetaEntry("late\\h", "h", 0100640, 1500000015), MetaEntry("late\\", "", 040511, 1500000017)};
  TExpandSetup S(WideArchive(Entries));
  S.Pelkan.Expand();
  const std::map<std::string, std::pair<uint32_t, int64_t>> Expected = {
      {"ro", {040555, 1500000001}},           {"ro/f", {0100444, 1500000003}},
      {"locked", {040000, 1500000005}},       {"locked/inner", {040750, 1500000007}},
      {"locked/inner/g", {0100600, 1500000009}}, {"twice", {040751, 1500000013}},
      {"late/h", {0100640, 1500000015}},      {"late", {040511, 1500000017}}};
  // "locked" lets nobody else in: open it for the checks below it, then look at it alone.
  ::chmod((S.Out + "locked").c_str(), 0100);
  for (const auto& [Path, Want] : Expected) {
    SCOPED_TRACE(Path);
    if (Path != "locked") {
      EXPECT_EQ(ModeOf(S.Out + Path), Want.first);
    }
    EXPECT_EQ(StatOf(S.Out + Path).st_mtime, Want.second);
  }
  ::chmod((S.Out + "locked").c_str(), 0);
  EXPECT_EQ(ModeOf(S.Out + "locked"), 040000u);

  // A failure after the first directory: it keeps its mode all the same.
  std::vector<uint8_t> Failing = WideArchive({Entries[0], Entries[1]});
  Failing[Failing.size() - 2] ^= 0x20;  // the file's data: a CRC failure
  TExpandSetup F(Failing);
  EXPECT_THROW(F.Pelkan.Expand(), EPelkanBadCRC);
  EXPECT_EQ(ModeOf(F.Out + "ro"), 040555u);
}

// Nothing is changed through a link: not a file's mode where a link was planted at the
// entry's name, not a directory's when a later entry put a link in its place, not what a
// link entry points to.
TEST(UnixMetadata, NothingIsChmodedThroughALink) {
  enum class TPlant { None, LinkToFile, LinkToDir };
  struct TCase {
    const char* What;
    std::vector<TWideEntry> Entries;
    TPlant Plant;
  };
  const std::vector<TCase> Cases = {
      {"file over a planted link", {MetaEntry("p", "new", 0100700, 1500000001)},
       TPlant::LinkToFile},
      {"directory over a planted link", {MetaEntry("p\\", "", 040700, 1500000001)},
       TPlant::LinkToDir},
      {"directory replaced by a later link",
       {MetaEntry("p\\", "", 040700, 1500000001),
        MetaEntry("p|../outside", "", 0120777, 1500000003)},
       TPlant::None},
      {"directory named with a last \".\" replaced by a later link",
       {MetaEntry("p\\.\\", "", 040777, 1500000001, {{4321, 4321}}),
        MetaEntry("p|../outside", "", 0120777, 1500000003)},
       TPlant::None},
      {"link entry to a file", {MetaEntry("p|../outside/file", "", 0120777, 1500000003)},
       TPlant::None},
  };
  for (const TCase& C : Cases) {
    for (const bool Safe : {false, true}) {
      SCOPED_TRACE(std::string(C.What) + (Safe ? " safe" : " plain"));
      TExpandSetup S(WideArchive(C.Entries));
      S.Pelkan.SetSafeMode(Safe);
      const std::string Outside = S.Work.Path() + "outside";
      fs::create_directory(Outside);
      WriteTestFile(Outside + "/file", "outside");
      ::chmod(Outside.c_str(), 0755);
      ::chmod((Outside + "/file").c_str(), 0644);
      if (C.Plant == TPlant::LinkToFile) fs::create_symlink(Outside + "/file", S.Out + "p");
      if (C.Plant == TPlant::LinkToDir) fs::create_directory_symlink(Outside, S.Out + "p");
      const struct stat Before = StatOf(Outside);
      S.Pelkan.Expand();
      EXPECT_EQ(StatOf(Outside).st_uid, Before.st_uid);
      EXPECT_EQ(StatOf(Outside).st_mtime, Before.st_mtime);
      EXPECT_EQ(ModeOf(Outside), 040755u);
      EXPECT_EQ(ModeOf(Outside + "/file"), 0100644u);
      EXPECT_EQ(ReadTestFile(Outside + "/file"), "outside");
      EXPECT_EQ(std::distance(fs::directory_iterator(Outside), fs::directory_iterator()), 1);
    }
  }
}

// An entry that names the target directory itself, however it spells it, changes nothing of
// it: it is no entry's to make.
TEST(UnixMetadata, TheTargetDirectoryKeepsItsModeOwnerAndTime) {
  for (const char* Name : {".\\", ".\\.\\", "./."}) {
    SCOPED_TRACE(Name);
    TExpandSetup S(WideArchive({MetaEntry(Name, "", 040777, 1500000001, {{4321, 4321}})}));
    ::chmod(S.Out.c_str(), 0750);
    const struct timespec Old[2] = {{1400000000, 0}, {1400000000, 0}};
    ::utimensat(AT_FDCWD, S.Out.c_str(), Old, 0);
    const struct stat Before = StatOf(S.Out);
    S.Pelkan.Expand();
    EXPECT_EQ(ModeOf(S.Out), 040750u);
    EXPECT_EQ(StatOf(S.Out).st_uid, Before.st_uid);
    EXPECT_EQ(StatOf(S.Out).st_mtime, Before.st_mtime);
  }
}

namespace {

// A tree of what Unix keeps of files: modes, an empty directory, a closed one, links to a
// file, to nothing and to a file outside the tree, a set-uid program, a non-ASCII name, all
// with odd-second times.
struct TTreeFile {
  const char* Path;      // below the tree; directories end in "/"
  std::string Contents;  // of a file; of a link, what it holds
  uint32_t Mode;         // with its file type
  int64_t Time;
};

const std::vector<TTreeFile> TreeFiles = {
    {"tree/", "", 040755, 1600000001},
    {"tree/run.sh", "#!/bin/sh\necho hi\n", 0100755, 1600000003},
    {"tree/empty.txt", "", 0100644, 1600000023},
    {"tree/prose.txt", Prose(150000, 7), 0100644, 1600000025},
    {"tree/program.bin", Noise(40000, 8) + Noise(40000, 8), 0100755, 1600000027},
    {"tree/secret.txt", "secret", 0100600, 1600000005},
    {"tree/suid", "#!/bin/sh\n", 0104755, 1600000007},
    {"tree/gr\xC3\xBC\xC3\x9F" "e.txt", "hallo", 0100644, 1600000009},
    {"tree/empty/", "", 040755, 1600000011},
    {"tree/private/", "", 040700, 1600000013},
    {"tree/private/inner.txt", "inner", 0100640, 1600000015},
    {"tree/link", "run.sh", 0120777, 1600000017},
    {"tree/dangling", "nowhere", 0120777, 1600000019},
    {"tree/passwd", "/etc/passwd", 0120777, 1600000021},
};

bool IsDirectoryPath(const TTreeFile& File) { return std::string(File.Path).back() == '/'; }

// A byte string read as Latin-1, in UTF-8: the name a reader that takes stored names for
// Latin-1 gives a file.
std::string Latin1AsUtf8(const std::string& Bytes) {
  std::string Result;
  for (const char C : Bytes) {
    const auto Byte = static_cast<uint8_t>(C);
    if (Byte < 0x80) {
      Result += C;
    } else {
      Result += static_cast<char>(0xC0 | Byte >> 6);
      Result += static_cast<char>(0x80 | (Byte & 0x3F));
    }
  }
  return Result;
}

// Makes the tree below Root; directories are dated last, after their contents.
void MakeTree(const std::string& Root) {
  for (const TTreeFile& File : TreeFiles) {
    const std::string Path = Root + File.Path;
    if (IsDirectoryPath(File)) {
      fs::create_directory(Path);
    } else if ((File.Mode & 0170000) == 0120000) {
      fs::create_symlink(File.Contents, Path);
    } else {
      WriteTestFile(Path, File.Contents);
    }
    if ((File.Mode & 0170000) != 0120000) ::chmod(Path.c_str(), File.Mode & 07777);
  }
  for (auto It = TreeFiles.rbegin(); It != TreeFiles.rend(); ++It) {
    const struct timespec Times[2] = {{It->Time, 0}, {It->Time, 0}};
    ::utimensat(AT_FDCWD, (Root + It->Path).c_str(), Times, AT_SYMLINK_NOFOLLOW);
  }
}

// The stored name of a tree file, as the reader gives it back.
std::string StoredName(const TTreeFile& File) {
  std::string Name = File.Path;
  std::replace(Name.begin(), Name.end(), '/', '\\');
  return Name;
}

std::vector<std::pair<std::string, TPelkanFileInfo>> Listing(const std::string& Archive) {
  return ListingOf(Archive, true);
}

// Adds the tree below Work/src ("tree" named, its contents searched for) to Work/test.lzh.
struct TAddSetup {
  TTempDir Work;
  std::string Source = Work.Path() + "src/";
  std::string ArchiveName = Work.Path() + "test.lzh";
  TPelkan Pelkan{nullptr};

  TAddSetup(TPelkanArchiveType Type, bool UnixMetadata) {
    fs::create_directory(Source);
    MakeTree(Source);
    Pelkan.SetArchiveType(Type);
    Pelkan.SetUnixMetadata(UnixMetadata);
    Pelkan.SetStorePath(true);
    Pelkan.SetTargetPath(Source);
    Pelkan.SetExceptionOnFileError(true);
  }
  void Add(TPelkanMethod Method = colh5) {
    TStringList Files;
    Files.Add(Source + "tree");
    Files.Add(Source + "tree/*/S");
    Pelkan.CompressFiles(ArchiveName, Files, Method);
  }
};

}  // namespace

// At level 2 with UnixMetadata every file, directory (empty ones too, each before its
// contents) and link (to a file, to nothing, out of the tree) is an entry with its mode,
// ids, names and exact time; a link is "name|target" of method -lhd- without data, never
// what it points to.
TEST(UnixMetadata, AddingKeepsTheTree) {
  TAddSetup S(caLHA2, true);
  S.Add();
  const auto Entries = Listing(S.ArchiveName);
  ASSERT_EQ(Entries.size(), TreeFiles.size());
  std::map<std::string, size_t> Position;
  for (size_t I = 0; I < Entries.size(); ++I) Position[Entries[I].first] = I;
  const std::string User = UserName(::geteuid());
  for (const TTreeFile& File : TreeFiles) {
    SCOPED_TRACE(File.Path);
    const std::string Name = StoredName(File);
    ASSERT_EQ(Position.count(Name), 1u);
    const TPelkanFileInfo& Info = Entries[Position[Name]].second;
    const bool Link = (File.Mode & 0170000) == 0120000;
    EXPECT_EQ(Info.Level, 2);
    EXPECT_EQ(Info.Kind, Link ? ekSymbolicLink : IsDirectoryPath(File) ? ekDirectory : ekFile);
    EXPECT_TRUE(Info.HasUnixMode);
    EXPECT_EQ(Info.UnixMode, File.Mode);
    EXPECT_TRUE(Info.HasUnixTime);
    EXPECT_EQ(Info.UnixTime, File.Time);
    EXPECT_TRUE(Info.HasUnixIds);
    EXPECT_EQ(Info.UnixUid, ::geteuid());
    EXPECT_EQ(Info.UnixGid, ::getegid());
    EXPECT_EQ(Info.UnixUser, User);
    EXPECT_EQ(Info.UnixGroup, GroupName(::getegid()));
    if (Info.Kind == ekFile) {
      EXPECT_EQ(Info.OriginalSize64, static_cast<int64_t>(File.Contents.size()));
    } else {
      EXPECT_EQ(Info.MethodId, "-lhd-");
      EXPECT_EQ(Info.PackedSize64, 0);
      EXPECT_EQ(Info.OriginalSize64, 0);
      EXPECT_EQ(Info.CRC, 0);
    }
    EXPECT_EQ(Info.LinkTarget, Link ? StoredName({File.Contents.c_str(), "", 0, 0}) : "");
    // A directory comes before what it holds.
    const std::string Parent = Name.substr(0, Name.find_last_of('\\', Name.size() - 2) + 1);
    if (!Parent.empty()) {
      EXPECT_LT(Position[Parent], Position[Name]);
    }
  }
}

// The directory the stored names are relative to has no name of its own: naming it, with
// or without a final "/", gives no entry for it, and never one under its absolute path.
TEST(UnixMetadata, TheBaseDirectoryGetsNoEntry) {
  for (const std::string Suffix : {"", "/"}) {
    SCOPED_TRACE("base named with \"" + Suffix + "\"");
    TAddSetup S(caLHA2, true);
    TStringList Files;
    Files.Add(S.Source.substr(0, S.Source.size() - 1) + Suffix);
    Files.Add(S.Source + "*/S");
    S.Pelkan.CompressFiles(S.ArchiveName, Files, colh5);
    const auto Entries = Listing(S.ArchiveName);
    EXPECT_EQ(Entries.size(), TreeFiles.size());
    for (const auto& [Name, Info] : Entries) EXPECT_NE(Name.front(), '\\') << Name;
  }
}

// What was added, with every method, comes back as it was: bytes, modes exactly (the
// creation mask plays no part; set-id bits only for root), times to the second, links as
// links, directories with their modes and times, the empty one too.
TEST(UnixMetadata, TreesComeBackAsTheyWere) {
  for (const TPelkanMethod Method : {colh0, colh5, colh6, colh7}) {
    SCOPED_TRACE(MethodIds[Method]);
    TAddSetup S(caLHA2, true);
    S.Add(Method);
    const TUmaskScope Mask(TestMask);
    TExpandSetup X(std::vector<uint8_t>{});
    X.Pelkan.SetArchiveName(S.ArchiveName);
    X.Pelkan.Expand();
    for (const TTreeFile& File : TreeFiles) {
      SCOPED_TRACE(File.Path);
      std::string Path = X.Out + File.Path;
      if (IsDirectoryPath(File)) Path.pop_back();
      const bool Link = (File.Mode & 0170000) == 0120000;
      const uint32_t Mode = ::geteuid() == 0 ? File.Mode : File.Mode & ~07000u;
      EXPECT_EQ(ModeOf(Path), Mode);
      EXPECT_EQ(StatOf(Path).st_mtime, File.Time);
      if (Link) {
        EXPECT_EQ(fs::read_symlink(Path).string(), File.Contents);
      } else if (!IsDirectoryPath(File)) {
        EXPECT_EQ(ReadTestFile(Path), File.Contents);
      }
    }
    EXPECT_TRUE(fs::is_empty(X.Out + "tree/empty"));
  }
}

// Without UnixMetadata, and at levels 0 and 1 with it, adding is what it always was: links
// are followed (their targets' contents stored, a dangling one left out), directories give
// no entries, and no entry carries a mode.
TEST(UnixMetadata, WithoutItAddingFollowsLinksAndStoresFilesOnly) {
  const std::string Passwd = ReadTestFile("/etc/passwd");
  for (const auto& [Type, Unix] : {std::pair{caLHA2, false}, std::pair{caLHA, true},
                                   std::pair{caLHARC, true}}) {
    SCOPED_TRACE(std::to_string(Type) + (Unix ? " unix" : ""));
    TAddSetup S(Type, Unix);
    S.Pelkan.SetForceUpperCase(false);
    S.Add();
    std::map<std::string, TPelkanFileInfo> Entries;
    for (const auto& [Name, Info] : Listing(S.ArchiveName)) Entries[LowerCase(Name)] = Info;
    std::map<std::string, int64_t> Sizes;
    for (const auto& [Name, Info] : Entries) {
      EXPECT_EQ(Info.Kind, ekFile);
      EXPECT_EQ(Info.HasUnixMode, false);
      Sizes[Name] = Info.OriginalSize64;
    }
    EXPECT_EQ(Sizes, (std::map<std::string, int64_t>{
                         {"tree\\run.sh", 18},
                         {"tree\\empty.txt", 0},
                         {"tree\\prose.txt", 150000},
                         {"tree\\program.bin", 80000},
                         {"tree\\secret.txt", 6},
                         {"tree\\suid", 10},
                         {LowerCase("tree\\gr\xC3\xBC\xC3\x9F" "e.txt"), 5},
                         {"tree\\private\\inner.txt", 5},
                         {"tree\\link", 18},
                         {"tree\\passwd", static_cast<int64_t>(Passwd.size())}}));
  }
}

// Other readers, run as black boxes, read back what we write at level 2 with every method:
// the bytes of every file, and what each restores of the rest. bsdtar -xp and lhasa restore
// modes, file times, links and directories, the empty one too; unar the same but set-id
// bits and links, 7zz file times only. 7zz and unar take a link entry for a directory named
// "name|target", as they do with LHa for Unix's own archives. jlha restores bytes only,
// reads names as Latin-1, and is run on -lh6- and -lh7- only (it cuts long runs short in
// -lh5-).
TEST(UnixMetadata, OtherReadersReadTheTree) {
  struct TReader {
    const char* Tool;
    const char* Command;  // run in the output directory, the archive's path appended
    bool Modes, SetIdBits, Times, Links, Latin1Names;
    std::vector<TPelkanMethod> Methods = {colh0, colh5, colh6, colh7};
  };
  const std::vector<TReader> Readers = {
      {"bsdtar", "bsdtar -xpf ", true, true, true, true, false},
      {"lhasa", "lhasa xq ", true, true, true, true, false},
      {"7zz", "7zz x -y ", false, false, true, false, false},
      {"unar", "unar -q -e UTF-8 -D ", true, false, true, false, false},
      {"jlha", "jlha x ", false, false, false, false, true, {colh6, colh7}},
  };
  for (const TReader& Reader : Readers) {
    if (std::system((std::string("command -v ") + Reader.Tool + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << Reader.Tool << " is not installed";
    for (const TPelkanMethod Method : Reader.Methods) {
      SCOPED_TRACE(std::string(Reader.Tool) + " " + MethodIds[Method]);
      TAddSetup S(caLHA2, true);
      S.Add(Method);
      const std::string Out = S.Work.Path() + "out/";
      fs::create_directory(Out);
      const std::string Command = "cd '" + Out + "' && " + Reader.Command + "'" +
                                  S.ArchiveName + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(Command.c_str()), 0);
      for (const TTreeFile& File : TreeFiles) {
        SCOPED_TRACE(File.Path);
        std::string Path = Out + File.Path;
        if (Reader.Latin1Names) Path = Out + Latin1AsUtf8(File.Path);
        if (IsDirectoryPath(File)) Path.pop_back();
        const bool Link = (File.Mode & 0170000) == 0120000;
        if (Link && !Reader.Links) continue;
        // What a reader does with set-id bits when not run as root is its own policy.
        const uint32_t Shown = Reader.SetIdBits && ::geteuid() == 0 ? 0177777 : 0170777;
        if (Reader.Modes) {
          EXPECT_EQ(ModeOf(Path) & Shown, File.Mode & Shown);
        }
        if (Link) {
          EXPECT_EQ(fs::read_symlink(Path).string(), File.Contents);
        } else if (!IsDirectoryPath(File)) {
          EXPECT_EQ(ReadTestFile(Path), File.Contents);
          if (Reader.Times) {
            EXPECT_EQ(StatOf(Path).st_mtime, File.Time);
          }
        }
      }
      EXPECT_TRUE(fs::is_empty(Out + "tree/empty"));
    }
  }
}

// A file that became a link to /etc/passwd after the search saw it (here: while the event
// has its say) is never read through the link: the entry is refused, or left out.
TEST(UnixMetadata, AFileSwappedForALinkIsNeverReadThroughIt) {
  for (const bool Raise : {true, false}) {
    SCOPED_TRACE(Raise ? "raising" : "leaving out");
    TAddSetup S(caLHA2, true);
    S.Pelkan.SetExceptionOnFileError(Raise);
    const std::string Secret = S.Source + "tree/secret.txt";
    S.Pelkan.SetOnCheckFile(
        [&](const std::string& Path, std::string&, int32_t, TPelkanProcessMode) {
          if (Path != Secret) return;
          fs::remove(Secret);
          fs::create_symlink("/etc/passwd", Secret);
        });
    const std::string Failure = FailureOf([&] { S.Add(); });
    if (Raise) {
      EXPECT_EQ(Failure.rfind("pelkan::EFOpenError: Cannot open file " + Secret, 0), 0u)
          << Failure;
      EXPECT_FALSE(fs::exists(S.ArchiveName));
    } else {
      EXPECT_EQ(Failure, "");
      const auto Entries = Listing(S.ArchiveName);
      EXPECT_EQ(Entries.size(), TreeFiles.size() - 1);
      for (const auto& [Name, Info] : Entries) EXPECT_NE(Name, "tree\\secret.txt");
    }
  }
}

// Adding the tree again replaces every entry, links included, which go by their names; so
// does deleting. Without stored paths the links are still links, under their file names,
// and directories, whose files lose their paths, give no entries.
TEST(UnixMetadata, LinksAreReplacedAndDeletedByTheirNames) {
  TAddSetup S(caLHA2, true);
  S.Pelkan.SetReadExtendedFormats(true);
  S.Add();
  S.Add();
  EXPECT_EQ(Listing(S.ArchiveName).size(), TreeFiles.size());
  TStringList Delete;
  Delete.Add("tree\\link");
  Delete.Add("tree\\private\\");
  S.Pelkan.DeleteFiles(S.ArchiveName, Delete);
  std::vector<std::string> Names;
  for (const auto& [Name, Info] : Listing(S.ArchiveName)) Names.push_back(Name);
  EXPECT_EQ(Names.size(), TreeFiles.size() - 2);
  EXPECT_EQ(std::count(Names.begin(), Names.end(), "tree\\link"), 0);
  EXPECT_EQ(std::count(Names.begin(), Names.end(), "tree\\private\\"), 0);
  EXPECT_EQ(std::count(Names.begin(), Names.end(), "tree\\private\\inner.txt"), 1);

  TAddSetup Flat(caLHA2, true);
  Flat.Pelkan.SetStorePath(false);
  Flat.Add();
  std::map<std::string, TPelkanEntryKind> Kinds;
  for (const auto& [Name, Info] : Listing(Flat.ArchiveName)) Kinds[Name] = Info.Kind;
  EXPECT_EQ(Kinds, (std::map<std::string, TPelkanEntryKind>{
                       {"run.sh", ekFile},
                       {"empty.txt", ekFile},
                       {"prose.txt", ekFile},
                       {"program.bin", ekFile},
                       {"secret.txt", ekFile},
                       {"suid", ekFile},
                       {"gr\xC3\xBC\xC3\x9F" "e.txt", ekFile},
                       {"inner.txt", ekFile},
                       {"link", ekSymbolicLink},
                       {"dangling", ekSymbolicLink},
                       {"passwd", ekSymbolicLink}}));
}

// Ids past 16 bits do not fit the header: they are left out rather than stored cut short,
// so that nobody's file gets another owner on the way back.
TEST(UnixMetadata, IdsPastSixteenBitsAreLeftOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file such an owner";
  TAddSetup S(caLHA2, true);
  ASSERT_EQ(::lchown((S.Source + "tree/secret.txt").c_str(), 70000, 70001), 0);
  S.Add();
  for (const auto& [Name, Info] : Listing(S.ArchiveName)) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Info.HasUnixIds, Name != "tree\\secret.txt");
    EXPECT_TRUE(Info.HasUnixMode);
  }
}
