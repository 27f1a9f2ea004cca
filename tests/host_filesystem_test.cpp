#include "host/filesystem.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "host/exceptions.h"
#include "host/stream.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace pelkan {
namespace {

namespace fs = std::filesystem;

class HostFileSystem : public ::testing::Test {
protected:
  std::string At(const std::string& Name) const { return Dir.Path() + Name; }
  std::string MakeFile(const std::string& Name, const std::string& Content = "abc") const {
    WriteTestFile(At(Name), Content);
    return At(Name);
  }
  mode_t Mode(const std::string& Path) const {
    struct stat St {};
    EXPECT_EQ(::stat(Path.c_str(), &St), 0) << Path;
    return St.st_mode & 07777;
  }

  TTempDir Dir;
};

int32_t Dos(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  const auto Date = static_cast<uint32_t>((Year - 1980) << 9 | Month << 5 | Day);
  const auto Time = static_cast<uint32_t>(Hour << 11 | Minute << 5 | Second / 2);
  return static_cast<int32_t>(Date << 16 | Time);
}

std::time_t LocalTime(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm Tm{};
  Tm.tm_year = Year - 1900;
  Tm.tm_mon = Month - 1;
  Tm.tm_mday = Day;
  Tm.tm_hour = Hour;
  Tm.tm_min = Minute;
  Tm.tm_sec = Second;
  Tm.tm_isdst = -1;
  return std::mktime(&Tm);
}

TEST(HostPaths, SplitAndDelimiter) {
  struct TCase {
    std::string Path, Dir, Name;
  };
  const TCase Cases[] = {
      {"dir/sub/file.lzh", "dir/sub/", "file.lzh"},
      {"/file", "/", "file"},
      {"file", "", "file"},
      {"dir/", "dir/", ""},
      {"C:file", "C:", "file"},
      {"c:dir/file", "c:dir/", "file"},
      {"1:file", "", "1:file"},
      {"dir\\file", "", "dir\\file"},  // a backslash is an ordinary character here
      {"", "", ""},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(ExtractFilePath(C.Path), C.Dir) << C.Path;
    EXPECT_EQ(ExtractFileName(C.Path), C.Name) << C.Path;
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/"), "/");
}

TEST_F(HostFileSystem, ExistsFollowsLinks) {
  MakeFile("file");
  CreateDir(At("dir"));
  fs::create_symlink(At("file"), At("file-link"));
  fs::create_symlink(At("dir"), At("dir-link"));
  fs::create_symlink(At("missing"), At("dangling"));
  struct TCase {
    std::string Name;
    bool File, Directory;
  };
  const TCase Cases[] = {{"file", true, false},     {"dir", false, true},
                         {"file-link", true, false}, {"dir-link", false, true},
                         {"dangling", false, false}, {"missing", false, false}};
  for (const TCase& C : Cases) {
    EXPECT_EQ(FileExists(At(C.Name)), C.File) << C.Name;
    EXPECT_EQ(DirectoryExists(At(C.Name)), C.Directory) << C.Name;
  }
}

// Metadata describes a path itself, never what a link points to; a link's contents are read
// whole however long; modes and owners are set on a path only when it is no link.
TEST_F(HostFileSystem, MetadataAndRightsNeverFollowLinks) {
  const std::string File = MakeFile("file");
  ::chmod(File.c_str(), 04751);
  const struct timespec Times[2] = {{1500000001, 0}, {1500000001, 0}};
  ::utimensat(AT_FDCWD, File.c_str(), Times, 0);
  CreateDir(At("dir"));
  ::chmod(At("dir").c_str(), 0710);
  const std::string Long(300, 'x');
  fs::create_symlink(Long, At("dangling"));
  fs::create_symlink(File, At("link"));
  struct TCase {
    std::string Name;
    TFileKind Kind;
    uint32_t Mode;
  };
  for (const TCase& C : {TCase{"file", fkRegular, 0104751}, TCase{"dir", fkDirectory, 040710},
                         TCase{"dangling", fkSymbolicLink, 0120777},
                         TCase{"link", fkSymbolicLink, 0120777}}) {
    SCOPED_TRACE(C.Name);
    TFileMetadata Metadata;
    ASSERT_TRUE(GetMetadataNoFollow(At(C.Name), Metadata));
    EXPECT_EQ(Metadata.Kind, C.Kind);
    EXPECT_EQ(Metadata.Mode, C.Mode);
    EXPECT_EQ(Metadata.Uid, ::geteuid());
    EXPECT_EQ(Metadata.Gid, ::getegid());
  }
  TFileMetadata Metadata;
  EXPECT_FALSE(GetMetadataNoFollow(At("missing"), Metadata));
  const TFileStream Stream(File, fmOpenRead);
  ASSERT_TRUE(FileGetMetadata(Stream.Handle(), Metadata));
  EXPECT_EQ(Metadata.Time, 1500000001);
  EXPECT_EQ(Metadata.Mode, 0104751u);

  std::string Contents;
  ASSERT_TRUE(ReadSymbolicLink(At("dangling"), Contents));
  EXPECT_EQ(Contents, Long);
  EXPECT_FALSE(ReadSymbolicLink(File, Contents));

  EXPECT_FALSE(SetModeNoFollow(At("link"), 0600));
  EXPECT_EQ(Mode(File), 04751u);
  EXPECT_TRUE(SetModeNoFollow(At("dir"), 0500));
  EXPECT_EQ(Mode(At("dir")), 0500u);
  // Only root gives other owners; it gives them to the link, not to the file.
  EXPECT_EQ(IsSuperUser(), ::geteuid() == 0);
  const uint32_t Owner = IsSuperUser() ? 1234 : ::geteuid();
  EXPECT_TRUE(SetOwnerNoFollow(At("link"), Owner, ::getegid()));
  ASSERT_TRUE(GetMetadataNoFollow(At("link"), Metadata));
  EXPECT_EQ(Metadata.Uid, Owner);
  ASSERT_TRUE(GetMetadataNoFollow(File, Metadata));
  EXPECT_EQ(Metadata.Uid, ::geteuid());
}

// Names of ids: what the system's databases say, empty for an id they do not know.
TEST(HostUsers, NamesOfIds) {
  EXPECT_EQ(UserName(0), "root");
  EXPECT_EQ(GroupName(0), "root");
  EXPECT_EQ(UserName(3999999999u), "");
  EXPECT_EQ(GroupName(3999999999u), "");
}

TEST_F(HostFileSystem, GetAttrMapsPermissionsAndNames) {
  MakeFile("plain.txt");
  MakeFile(".profile");
  ::chmod(MakeFile("ro.txt").c_str(), 0444);
  CreateDir(At("sub"));
  CreateDir(At(".git"));
  struct TCase {
    std::string Name;
    int32_t Attr;
  };
  const TCase Cases[] = {
      {"plain.txt", faArchive},
      {".profile", faArchive | faHidden},
      {"ro.txt", faArchive | faReadOnly},
      {"sub", faDirectory},
      {"sub/", faDirectory},
      {".git/", faDirectory | faHidden},
      {"sub/.", faDirectory},
      {"sub/..", faDirectory},
      {"missing", -1},
  };
  for (const TCase& C : Cases) EXPECT_EQ(FileGetAttr(At(C.Name)), C.Attr) << C.Name;
}

TEST_F(HostFileSystem, SetAttrAppliesOnlyReadOnly) {
  const std::string File = MakeFile("file");
  ::chmod(File.c_str(), 0664);
  ASSERT_TRUE(FileSetAttr(File, faReadOnly | faHidden | faSysFile));
  EXPECT_EQ(Mode(File), 0444u);
  EXPECT_EQ(FileGetAttr(File), faArchive | faReadOnly);
  ASSERT_TRUE(FileSetAttr(File, faArchive));
  EXPECT_EQ(Mode(File), 0644u);
  EXPECT_FALSE(FileSetAttr(At("missing"), faReadOnly));
}

TEST_F(HostFileSystem, DeleteFile) {
  EXPECT_TRUE(DeleteFile(MakeFile("plain")));
  EXPECT_FALSE(FileExists(At("plain")));
  EXPECT_FALSE(DeleteFile(At("plain")));

  CreateDir(At("dir"));
  EXPECT_FALSE(DeleteFile(At("dir")));
  EXPECT_TRUE(DirectoryExists(At("dir")));

  // A link goes, its target stays, even when the target could not be deleted itself.
  ::chmod(MakeFile("target").c_str(), 0444);
  fs::create_symlink(At("target"), At("link"));
  EXPECT_TRUE(DeleteFile(At("link")));
  EXPECT_FALSE(fs::is_symlink(At("link")));
  EXPECT_TRUE(FileExists(At("target")));
}

TEST_F(HostFileSystem, DeleteFileRefusesReadOnly) {
  const std::string File = MakeFile("ro");
  ASSERT_TRUE(FileSetAttr(File, faReadOnly));
  EXPECT_FALSE(DeleteFile(File));
  EXPECT_TRUE(FileExists(File));
  ASSERT_TRUE(FileSetAttr(File, 0));
  EXPECT_TRUE(DeleteFile(File));
}

TEST_F(HostFileSystem, DeleteFileRefusesFilesHeldByAStream) {
  const std::string File = MakeFile("held");
  for (const uint16_t Mode : {fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone,
                              fmOpenReadWrite | fmShareDenyWrite}) {
    const TFileStream Holder(File, Mode);
    EXPECT_FALSE(DeleteFile(File)) << "mode " << Mode;
    EXPECT_TRUE(FileExists(File));
  }
  EXPECT_TRUE(DeleteFile(File));
}

TEST_F(HostFileSystem, RenameFileNeverReplaces) {
  MakeFile("old", "old");
  MakeFile("taken", "taken");
  EXPECT_FALSE(RenameFile(At("old"), At("taken")));
  EXPECT_EQ(ReadTestFile(At("old")), "old");
  EXPECT_EQ(ReadTestFile(At("taken")), "taken");

  EXPECT_TRUE(RenameFile(At("old"), At("new")));
  EXPECT_FALSE(FileExists(At("old")));
  EXPECT_EQ(ReadTestFile(At("new")), "old");
  EXPECT_FALSE(RenameFile(At("old"), At("other")));

  CreateDir(At("dir"));
  EXPECT_TRUE(RenameFile(At("dir"), At("dir2")));
  EXPECT_TRUE(DirectoryExists(At("dir2")));
}

TEST_F(HostFileSystem, CreateDirAndCurrentDir) {
  EXPECT_TRUE(CreateDir(At("new")));
  EXPECT_TRUE(DirectoryExists(At("new")));
  EXPECT_FALSE(CreateDir(At("new")));
  EXPECT_FALSE(CreateDir(At("missing/new")));

  const TCurrentDir Inside(At("new"));
  EXPECT_EQ(fs::path(GetCurrentDir()), fs::canonical(At("new")));
}

TEST(HostDosDateTime, RoundTripsLocalTime) {
  const std::time_t Time = LocalTime(2024, 6, 15, 13, 45, 30);
  EXPECT_EQ(DateTimeToFileDate(Time), Dos(2024, 6, 15, 13, 45, 30));
  EXPECT_EQ(FileDateToDateTime(Dos(2024, 6, 15, 13, 45, 30)), Time);
  // Two-second resolution: odd seconds round down.
  EXPECT_EQ(DateTimeToFileDate(Time + 1), Dos(2024, 6, 15, 13, 45, 30));
  EXPECT_EQ(FileDateToDateTime(Dos(2000, 2, 29, 0, 0, 0)), LocalTime(2000, 2, 29, 0, 0, 0));
}

TEST(HostDosDateTime, ClampsToTheDosRange) {
  const int32_t First = Dos(1980, 1, 1, 0, 0, 0);
  const int32_t Last = Dos(2107, 12, 31, 23, 59, 58);
  EXPECT_EQ(static_cast<uint32_t>(First), 0x00210000u);
  EXPECT_EQ(static_cast<uint32_t>(Last), 0xFF9FBF7Du);
  struct TCase {
    std::time_t Time;
    int32_t Expected;
  };
  const TCase Cases[] = {
      {0, First},
      {-100'000'000, First},
      {LocalTime(1979, 12, 31, 23, 59, 59), First},
      {LocalTime(1980, 1, 1, 0, 0, 0), First},
      {LocalTime(1980, 1, 1, 0, 0, 2), Dos(1980, 1, 1, 0, 0, 2)},
      {LocalTime(2107, 12, 31, 23, 59, 59), Last},
      {LocalTime(2108, 1, 1, 0, 0, 0), Last},
      {LocalTime(2500, 7, 1, 12, 0, 0), Last},
  };
  for (const TCase& C : Cases) EXPECT_EQ(DateTimeToFileDate(C.Time), C.Expected) << C.Time;
  EXPECT_EQ(FileDateToDateTime(Last), LocalTime(2107, 12, 31, 23, 59, 58));
}

TEST(HostDosDateTime, RejectsInvalidValues) {
  const int32_t Valid = Dos(2001, 2, 3, 4, 5, 6);
  const int32_t Cases[] = {
      Dos(2001, 0, 3, 4, 5, 6),    Dos(2001, 13, 3, 4, 5, 6), Dos(2001, 2, 0, 4, 5, 6),
      Dos(2001, 2, 29, 4, 5, 6),   Dos(2001, 4, 31, 4, 5, 6), Dos(2001, 2, 3, 24, 5, 6),
      Dos(2001, 2, 3, 4, 60, 6),   (Valid & ~0x1F) | 30,      0,
      -1,
  };
  for (const int32_t D : Cases) EXPECT_EQ(FileDateToDateTime(D), -1) << std::hex << D;
  EXPECT_EQ(FileDateToDateTime((Valid & ~0x1F) | 29), LocalTime(2001, 2, 3, 4, 5, 58));
}

TEST_F(HostFileSystem, FileDatesOfFilesAndHandles) {
  const std::string File = MakeFile("dated");
  const int32_t When = Dos(2001, 2, 3, 4, 5, 6);
  {
    const TFileStream Stream(File, fmOpenReadWrite);
    ASSERT_TRUE(FileSetDate(Stream.Handle(), When));
    EXPECT_EQ(FileGetDate(Stream.Handle()), When);
    EXPECT_FALSE(FileSetDate(Stream.Handle(), Dos(2001, 13, 1, 0, 0, 0)));
    EXPECT_EQ(FileGetDate(Stream.Handle()), When);
  }
  EXPECT_EQ(FileAge(File), When);
  struct stat St {};
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  EXPECT_EQ(St.st_mtime, LocalTime(2001, 2, 3, 4, 5, 6));
  EXPECT_EQ(St.st_atime, St.st_mtime);

  EXPECT_EQ(FileAge(At("missing")), -1);
  EXPECT_EQ(FileGetDate(-1), -1);
  EXPECT_FALSE(FileSetDate(-1, When));
}

TEST_F(HostFileSystem, FindFilesListsEveryEntry) {
  MakeFile("a.txt", "12345");
  MakeFile(".hid");
  CreateDir(At("sub"));
  fs::create_symlink(At("a.txt"), At("link"));
  fs::create_symlink(At("sub"), At("loop"));
  fs::create_symlink(At("missing"), At("dangling"));
  {
    const TFileStream Stream(At("a.txt"), fmOpenReadWrite);
    ASSERT_TRUE(FileSetDate(Stream.Handle(), Dos(2010, 5, 6, 7, 8, 10)));
  }

  std::map<std::string, TSearchRec> Found;
  TFindFiles Find(Dir.Path());
  TSearchRec Rec;
  while (Find.Next(Rec)) EXPECT_TRUE(Found.emplace(Rec.Name, Rec).second) << Rec.Name;
  EXPECT_FALSE(Find.Next(Rec));

  std::set<std::string> Names;
  for (const auto& [Name, R] : Found) Names.insert(Name);
  EXPECT_EQ(Names, (std::set<std::string>{".", "..", "a.txt", ".hid", "sub", "link", "loop",
                                          "dangling"}));
  struct TCase {
    std::string Name;
    int32_t Attr;
    bool SymLink;
  };
  const TCase Cases[] = {
      {".", faDirectory, false},      {"..", faDirectory, false},
      {"a.txt", faArchive, false},    {".hid", faArchive | faHidden, false},
      {"sub", faDirectory, false},    {"link", faArchive, true},
      {"loop", faDirectory, true},    {"dangling", 0, true},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Found[C.Name].Attr, C.Attr) << C.Name;
    EXPECT_EQ(Found[C.Name].SymLink, C.SymLink) << C.Name;
  }
  EXPECT_EQ(Found["a.txt"].Size, 5);
  EXPECT_EQ(Found["a.txt"].Time, Dos(2010, 5, 6, 7, 8, 10));
  EXPECT_EQ(Found["link"].Size, 5);
  EXPECT_EQ(Found["link"].Time, Found["a.txt"].Time);
}

TEST_F(HostFileSystem, FindFilesInAMissingDirectoryYieldsNothing) {
  TFindFiles Find(At("missing"));
  TSearchRec Rec;
  EXPECT_FALSE(Find.Next(Rec));
  TFindFiles OnAFile(MakeFile("file"));
  EXPECT_FALSE(OnAFile.Next(Rec));
}

TEST_F(HostFileSystem, CreateTempFileMakesNewEmptyFiles) {
  std::set<std::string> Paths;
  for (int I = 0; I < 20; ++I) {
    const std::string Path = CreateTempFile(Dir.Path(), "PLK");
    EXPECT_TRUE(Paths.insert(Path).second) << Path;
    EXPECT_EQ(ExtractFilePath(Path), Dir.Path());
    const std::string Name = ExtractFileName(Path);
    EXPECT_EQ(Name.size(), 3u + 6u + 4u) << Name;
    EXPECT_EQ(Name.substr(0, 3), "PLK");
    EXPECT_EQ(Name.substr(Name.size() - 4), ".TMP");
    EXPECT_TRUE(FileExists(Path));
    EXPECT_EQ(fs::file_size(Path), 0u);
    // Whatever the umask, only the owner may read what passes through it.
    EXPECT_EQ(fs::status(Path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // The delimiter is added to a directory given without one.
  const std::string NoDelim = Dir.Path().substr(0, Dir.Path().size() - 1);
  EXPECT_EQ(ExtractFilePath(CreateTempFile(NoDelim, "x")), Dir.Path());
}

TEST_F(HostFileSystem, CreateTempFileInTheCurrentDirectory) {
  const TCurrentDir Inside(Dir.Path());
  const std::string Path = CreateTempFile("", "cur");
  EXPECT_EQ(ExtractFilePath(Path), "");
  EXPECT_TRUE(FileExists(At(Path)));
}

TEST_F(HostFileSystem, CreateTempFileRaisesWhenItCannotCreate) {
  EXPECT_EQ(MessageOf<EFCreateError>([&] { CreateTempFile(At("missing"), "PLK"); }),
            "Cannot create file " + At("missing/PLKXXXXXX.TMP"));
}

TEST_F(HostFileSystem, DiskFreeMeasuresTheNearestExistingAncestor) {
  const int64_t Here = DiskFree(Dir.Path());
  ASSERT_GT(Here, 0);
  // Other processes write meanwhile: the same volume only has to be close.
  constexpr int64_t Slack = int64_t{64} << 20;
  EXPECT_NEAR(DiskFree(At("no/such/file.lzh")), Here, Slack);
  EXPECT_NEAR(DiskFree(MakeFile("file")), Here, Slack);
  const TCurrentDir Inside(Dir.Path());
  EXPECT_NEAR(DiskFree(""), Here, Slack);
  EXPECT_NEAR(DiskFree("no/such/dir/"), Here, Slack);
}

}  // namespace
}  // namespace pelkan
