#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <string>
#include <vector>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/tree.h"

using namespace pelkan;

namespace {

int64_t SizeOf(const std::string& Path) {
  return static_cast<int64_t>(std::filesystem::file_size(Path));
}

std::vector<uint8_t> DosImage(uint16_t LastPage, uint16_t Pages, size_t FileSize) {
  std::vector<uint8_t> Bytes(FileSize, 0x90);
  Bytes[0] = 'M';
  Bytes[1] = 'Z';
  PutLE16(Bytes.data() + 2, LastPage);
  PutLE16(Bytes.data() + 4, Pages);
  return Bytes;
}

}  // namespace

TEST(ArchiveFiles, SelfExtractorImagesAreSkipped) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  struct Case {
    std::string Name;
    std::vector<uint8_t> Bytes;
    int64_t Start;
  };
  const std::vector<Case> Cases = {
      {"setup.exe", DosImage(0x10, 3, 2000), 1040},
      {"SETUP.EXE", DosImage(0, 3, 2000), 1536},
      {"setup.Exe", DosImage(0, 3, 1536), 1536},
      {"setup.bin", DosImage(0x10, 3, 2000), 0},
      {"plain.exe", std::vector<uint8_t>(2000, 'x'), 0},
      {"short.exe", DosImage(0, 10, 2000), 0},
      {"tiny.exe", {'M', 'Z', 0, 0, 1}, 0},
      {"zero.exe", DosImage(0, 0, 100), 0},
  };
  for (const Case& C : Cases) {
    WriteBytes(Dir.Path() + C.Name, C.Bytes);
    EXPECT_EQ(Pelkan.OpenArchiveForReading(Dir.Path() + C.Name)->Position(), C.Start) << C.Name;
  }
  // The corpus self-extractors list from right after their program image.
  TStringList List;
  Pelkan.ScanCompressedFile(CorpusDir + "lha213/sfx.exe", List);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_GT(static_cast<TPelkanFileInfo*>(List.Objects(0))->DataPosition, 1000);
}

// A Windows program image with an archive appended: an MS-DOS stub whose image ends inside
// the program, then bytes that resemble entry headers before the real one.
std::vector<uint8_t> WindowsProgram(const std::vector<uint8_t>& Archive, size_t& ArchiveStart) {
  std::vector<uint8_t> Bytes = DosImage(0x90, 1, 4000);
  const auto Put = [&](size_t At, const std::vector<uint8_t>& Piece) {
    std::copy(Piece.begin(), Piece.end(), Bytes.begin() + static_cast<ptrdiff_t>(At));
  };
  const std::string Strings = "\x1e\x1b-lh5-Bad table\0\0-lhd-\0\0\x05-lh5-";
  Put(200, std::vector<uint8_t>(Strings.begin(), Strings.end()));
  // A header whose sum is right but whose data would run past the end of the file.
  std::vector<uint8_t> Huge = BuildArchive({{"decoy.txt", "data"}}, false);
  PutLE32(Huge.data() + 7, 0x7FFFFFF0);
  uint8_t Sum = 0;
  for (size_t I = 2; I < 2u + Huge[0]; ++I) Sum = static_cast<uint8_t>(Sum + Huge[I]);
  Huge[1] = Sum;
  Put(400, Huge);
  // One whose sum is wrong.
  std::vector<uint8_t> Damaged = BuildArchive({{"decoy.txt", "data"}}, false);
  Damaged[22] ^= 1;
  Put(600, Damaged);
  ArchiveStart = Bytes.size();
  Bytes.insert(Bytes.end(), Archive.begin(), Archive.end());
  return Bytes;
}

TEST(ArchiveFiles, OtherSelfExtractorsAreSearchedForTheirFirstHeader) {
  TTempDir Dir;
  const std::vector<uint8_t> Archive =
      BuildArchive({{"one.txt", "first entry", "-lh0-", 0}, {"two.txt", "second", "-lh0-", 1}});
  size_t ProgramStart = 0;
  const std::vector<uint8_t> Program = WindowsProgram(Archive, ProgramStart);
  std::vector<uint8_t> Com(3000, 0xE9);
  Com.insert(Com.end(), Archive.begin(), Archive.end());
  // Past the bounded search the archive is not looked for.
  std::vector<uint8_t> Far((1u << 20) + 10, '-');
  Far.insert(Far.end(), Archive.begin(), Archive.end());
  std::vector<uint8_t> Dos = DosImage(0x10, 3, 1040);
  Dos.insert(Dos.end(), Archive.begin(), Archive.end());
  struct Case {
    std::string Name;
    const std::vector<uint8_t>& Bytes;
    int64_t Before;  // where reading starts without the extended formats
    int64_t Found;   // and with them
  };
  const std::vector<Case> Cases = {
      {"setup.exe", Program, 0x90, static_cast<int64_t>(ProgramStart)},
      {"sfx.com", Com, 0, 3000},
      {"SFX.COM", Com, 0, 3000},
      {"sfx.bin", Com, 0, 3000},
      {"far.com", Far, 0, 0},
      // The archive right after an MS-DOS image is taken as before.
      {"dos.exe", Dos, 1040, 1040},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    WriteBytes(Dir.Path() + C.Name, C.Bytes);
    TPelkan Pelkan(nullptr);
    EXPECT_EQ(Pelkan.OpenArchiveForReading(Dir.Path() + C.Name)->Position(), C.Before);
    Pelkan.SetReadExtendedFormats(true);
    EXPECT_EQ(Pelkan.OpenArchiveForReading(Dir.Path() + C.Name)->Position(), C.Found);
  }
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TStringList List;
  Pelkan.ScanCompressedFile(Dir.Path() + "setup.exe", List);
  EXPECT_EQ(List.Lines(), (std::vector<std::string>{"one.txt", "two.txt"}));
  TMemoryStream Out;
  Pelkan.ExpandStreamFromArchive(Dir.Path() + "setup.exe", Out, "two.txt");
  const std::vector<uint8_t> Second = Out.Bytes();
  EXPECT_EQ(AsString(Second), "second");
}

// Amiga (.run), Atari (.tos) and X68000 (.x) self-extractors are found whatever their name;
// the archive is the one whose entries run to the end of the file, not the program's usage
// text stored as an archive in front of it.
TEST(ArchiveFiles, SelfExtractorsOfEveryPlatformAreReadFromTheArchiveAtTheirEnd) {
  TTempDir Dir;
  const std::vector<uint8_t> Archive =
      BuildArchive({{"one.txt", "first entry", "-lh0-", 0}, {"two.txt", "second", "-lh0-", 1}});
  std::vector<uint8_t> Padded = Archive;
  Padded.insert(Padded.end(), {0x1A, 0x1A, 0});
  std::vector<uint8_t> NoEndByte = Archive;
  NoEndByte.pop_back();
  struct Case {
    std::string Name;
    const std::vector<uint8_t>& Archive;
    size_t Before;  // program bytes before the usage text
  };
  const Case Cases[] = {
      {"amiga.run", Archive, 5596}, {"atari.tos", Archive, 60},  {"x68000.x", Archive, 3422},
      {"windows.exe", Archive, 800}, {"padded.run", Padded, 100}, {"cut.run", NoEndByte, 100},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TSelfExtractor Program = SelfExtractor(C.Archive, C.Before);
    const std::string Path = Dir.Path() + C.Name;
    WriteBytes(Path, Program.Bytes);
    TPelkan Pelkan(nullptr);
    EXPECT_EQ(Pelkan.OpenArchiveForReading(Path)->Position(), 0);
    Pelkan.SetReadExtendedFormats(true);
    EXPECT_EQ(Pelkan.OpenArchiveForReading(Path)->Position(), Program.ArchiveStart);
    TStringList List;
    Pelkan.ScanCompressedFile(Path, List);
    EXPECT_EQ(List.Lines(), (std::vector<std::string>{"one.txt", "two.txt"}));
  }
}

// Bytes that only hold what looks like an archive stay no archive: an archive that ends
// inside them, one cut inside them, a method id alone.
TEST(ArchiveFiles, HeadersInsideOtherDataMakeNoArchive) {
  TTempDir Dir;
  const auto Around = [](const std::vector<uint8_t>& Middle) {
    std::vector<uint8_t> Bytes = ProgramBytes(3000, 3);
    Bytes.insert(Bytes.end(), Middle.begin(), Middle.end());
    const std::vector<uint8_t> After = ProgramBytes(2000, 4);
    Bytes.insert(Bytes.end(), After.begin(), After.end());
    return Bytes;
  };
  const std::vector<uint8_t> Ended = Around(BuildArchive({{"usage.txt", "Usage: sfx"}}));
  const std::vector<uint8_t> Unended = Around(BuildArchive({{"usage.txt", "Usage: sfx"}}, false));
  const std::string Id = "\x05-lh5-";
  const std::vector<uint8_t> MethodId = Around({Id.begin(), Id.end()});
  const std::vector<uint8_t> Cases[] = {Ended, Unended, MethodId};
  for (const std::vector<uint8_t>& Bytes : Cases) {
    for (const std::string Name : {"data.exe", "data.run", "data"}) {
      SCOPED_TRACE(Name + " of " + std::to_string(&Bytes - Cases));
      const std::string Path = Dir.Path() + Name;
      WriteBytes(Path, Bytes);
      TPelkan Pelkan(nullptr);
      Pelkan.SetReadExtendedFormats(true);
      EXPECT_EQ(Pelkan.OpenArchiveForReading(Path)->Position(), 0);
      TStringList List;
      EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { Pelkan.ScanCompressedFile(Path, List); }),
                "Not an LHA archive");
      EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(Path); }), TArchiveErrorCode::Damaged);
    }
  }
}

// A program followed by tens of thousands of headers that read well, whose entries end
// inside other data: only a few of them are followed to their end, not each.
TEST(ArchiveFiles, ManyHeadersBeforeOtherDataCostABoundedSearch) {
  TTempDir Dir;
  const std::vector<uint8_t> Entry = BuildArchive({{"a", "x"}}, false);
  std::vector<uint8_t> Bytes = ProgramBytes(100, 7);
  for (int I = 0; I < 20000; ++I) Bytes.insert(Bytes.end(), Entry.begin(), Entry.end());
  Bytes.push_back(0);
  const std::vector<uint8_t> After = ProgramBytes(100, 8);
  Bytes.insert(Bytes.end(), After.begin(), After.end());
  const std::string Path = Dir.Path() + "many.run";
  WriteBytes(Path, Bytes);
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  const auto Began = std::chrono::steady_clock::now();
  EXPECT_EQ(Pelkan.OpenArchiveForReading(Path)->Position(), 0);
  // Following each would take minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - Began, std::chrono::seconds(60));
}

TEST(ArchiveFiles, CorpusSelfExtractorsOfOtherKindsList) {
  struct Case {
    const char* Archive;
    const char* Name;
    int32_t Original;
    uint16_t CRC;
  };
  // explzh's Windows programs hold a level-1 archive; LArc's .COM a -lz4- entry.
  const Case Cases[] = {
      {"explzh_723/declha_sfx_ansi.exe", "gpl-2", 18092, 0xa33a},
      {"explzh_723/declha_sfx_unicode.exe", "gpl-2", 18092, 0xa33a},
      {"larc333/sfx.com", "GPL-2.GZ", 6829, 0xb6d5},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Archive);
    const std::string Path = CorpusDir + C.Archive;
    TPelkan Pelkan(nullptr);
    TStringList List;
    try {
      Pelkan.ScanCompressedFile(Path, List);
    } catch (const Exception&) {
      // Read from the end of the MS-DOS stub, as before: nothing or something unreadable.
    }
    EXPECT_EQ(List.Count(), 0);
    Pelkan.SetReadExtendedFormats(true);
    List.Clear();
    Pelkan.ScanCompressedFile(Path, List);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], C.Name);
    TMemoryStream Out;
    Pelkan.ExpandStreamFromArchive(Path, Out, C.Name);
    const std::vector<uint8_t> Data = Out.Bytes();
    EXPECT_EQ(static_cast<int32_t>(Data.size()), C.Original);
    EXPECT_EQ(CRC16(Data.data(), Data.size()), C.CRC);
  }
}

TEST(ArchiveFiles, ArchivesAreHeldExclusively) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  const std::string Name = Dir.Path() + "a.lzh";
  WriteBytes(Name, BuildArchive({{"A", "1"}}));
  const auto Reading = Pelkan.OpenArchiveForReading(Name);
  EXPECT_THROW(Pelkan.OpenArchiveForReading(Name), EFOpenError);
  int64_t Position = 0;
  EXPECT_THROW(Pelkan.OpenArchiveForAppend(Name, Position), EFOpenError);
  EXPECT_THROW(Pelkan.CreateNewArchive(Name), EFCreateError);
  EXPECT_THROW(Pelkan.OpenArchiveForReading(Dir.Path() + "missing.lzh"), EFOpenError);
}

// Front followed by Back.
std::vector<uint8_t> Joined(std::vector<uint8_t> Front, const std::vector<uint8_t>& Back) {
  Front.insert(Front.end(), Back.begin(), Back.end());
  return Front;
}

// New entries go right after the last entry, over the end byte and any padding (0 and 0x1A
// bytes) behind it, where every reader looks for them.
TEST(ArchiveFiles, AppendingGoesWhereTheEntriesEnd) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  const auto Entries = BuildArchive({{"A", "1"}, {"B", "22"}}, false);
  const auto End = static_cast<int64_t>(Entries.size());
  const std::vector<uint8_t> Padding(5, 0x1A);
  const std::vector<uint8_t> Image = DosImage(0x10, 3, 1040);
  struct Case {
    const char* What;
    std::string Name;
    std::vector<uint8_t> Bytes;
    int64_t Position;
  };
  const std::vector<Case> Cases = {
      {"end byte", "a.lzh", Joined(Entries, {0}), End},
      {"no end byte", "a.lzh", Entries, End},
      {"two end bytes", "a.lzh", Joined(Entries, {0, 0}), End},
      {"end byte and 0x1A padding", "a.lzh", Joined(Entries, Joined({0}, Padding)), End},
      {"0x1A padding alone", "a.lzh", Joined(Entries, Padding), End},
      {"self-extractor", "setup.exe", Joined(Image, Joined(Entries, {0, 0x1A})), 1040 + End},
      {"empty file", "a.lzh", {}, 0},
      {"empty archive", "a.lzh", {0}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Name = Dir.Path() + C.Name;
    WriteBytes(Name, C.Bytes);
    int64_t Position = -1;
    const auto Stream = Pelkan.OpenArchiveForAppend(Name, Position);
    EXPECT_EQ(Position, C.Position);
    EXPECT_EQ(Stream->Position(), C.Position);
  }
}

// What is no archive, and an archive with other bytes behind its end, are never appended to:
// the bytes would be lost, or stand in front of entries that no reader finds.
TEST(ArchiveFiles, AppendingRefusesWhatItWouldSpoil) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  const std::string Name = Dir.Path() + "a.lzh";
  const auto Archive = BuildArchive({{"A", "1"}});
  std::vector<uint8_t> Font(4000, 0x41);
  Font[0] = 0;
  Font[1] = 1;
  Font[2] = 0;
  Font[3] = 0;
  const std::string NoArchive = "Not an LHA archive: " + Name;
  const std::string Behind = "Data after the end of the archive: " + Name;
  const struct {
    const char* What;
    std::vector<uint8_t> Bytes;
    std::string Message;
  } Cases[] = {
      {"first byte 0", Font, NoArchive},
      {"all zeros", std::vector<uint8_t>(4096, 0), NoArchive},
      {"two 0 bytes", {0, 0}, NoArchive},
      {"text", AsBytes("some words"), NoArchive},
      {"bytes after the end byte", Joined(Archive, AsBytes("signed")), Behind},
      {"end byte, padding, bytes", Joined(Archive, {0x1A, 0, 'x'}), Behind},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    WriteBytes(Name, C.Bytes);
    int64_t Position = -1;
    EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { Pelkan.OpenArchiveForAppend(Name, Position); }),
              C.Message);
    EXPECT_EQ(ReadBytes(Name), C.Bytes);
  }
}

TEST(ArchiveFiles, ForeignArchivesAreNeverAltered) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  const std::string Name = Dir.Path() + "old.arc";
  const auto Bytes = BuildForeignArchive({{"A", "x"}});
  WriteBytes(Name, Bytes);
  int64_t Position = 0;
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { Pelkan.OpenArchiveForAppend(Name, Position); }),
            "Cannot alter Dorvex archives!");
  EXPECT_EQ(ReadTestFile(Name), AsString(Bytes));
}

TEST(ArchiveFiles, CreateEmptiesAndMakesDirectories) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  const std::string Existing = Dir.Path() + "a.lzh";
  WriteTestFile(Existing, "old");
  EXPECT_EQ(Pelkan.CreateNewArchive(Existing)->Size(), 0);

  const std::string Deep = Dir.Path() + "x/y/z.lzh";
  EXPECT_THROW(Pelkan.CreateNewArchive(Deep), EFCreateError);
  Pelkan.SetMakeDirectories(true);
  {
    const auto Stream = Pelkan.CreateNewArchive(Deep);
    TPelkan::WriteArchiveEnd(*Stream);
  }
  EXPECT_EQ(ReadTestFile(Deep), std::string(1, '\0'));
}

TEST(ArchiveFiles, ForceDirectoriesCreatesEveryMissingLevel) {
  TTempDir Dir;
  TPelkan::ForceDirectories(Dir.Path() + "a/b/c/");
  EXPECT_TRUE(TPelkan::DirectoryExists(Dir.Path() + "a"));
  EXPECT_TRUE(TPelkan::DirectoryExists(Dir.Path() + "a/b/c"));
  TPelkan::ForceDirectories(Dir.Path() + "a/b/c");  // already there
  TPelkan::ForceDirectories("");
  TPelkan::ForceDirectories("/");
  // A name like "a:" is an ordinary directory here, not a drive.
  TPelkan::ForceDirectories(Dir.Path() + "a:/b/");
  EXPECT_TRUE(TPelkan::DirectoryExists(Dir.Path() + "a:/b"));
  WriteTestFile(Dir.Path() + "file", "x");
  EXPECT_THROW(TPelkan::ForceDirectories(Dir.Path() + "file/sub/"), EInOutError);
  EXPECT_FALSE(TPelkan::DirectoryExists(Dir.Path() + "file"));
}

TEST(ArchiveFiles, ReplaceFilePutsTheNewFileInPlace) {
  TTempDir Dir;
  const std::string Target = Dir.Path() + "a.lzh";
  const std::string Source = Dir.Path() + "a.$$$";
  WriteTestFile(Target, "old");
  WriteTestFile(Source, "new");
  TPelkan::ReplaceFile(Target, Source);
  EXPECT_EQ(ReadTestFile(Target), "new");
  EXPECT_FALSE(FileExists(Source));
  // A missing target is simply created.
  WriteTestFile(Source, "newer");
  TPelkan::ReplaceFile(Dir.Path() + "fresh.lzh", Source);
  EXPECT_EQ(ReadTestFile(Dir.Path() + "fresh.lzh"), "newer");
}

TEST(ArchiveFiles, ReplaceFileRefusesReadOnlyAndBusyTargets) {
  TTempDir Dir;
  const std::string Target = Dir.Path() + "a.lzh";
  const std::string Source = Dir.Path() + "a.$$$";
  WriteTestFile(Target, "old");
  WriteTestFile(Source, "new");
  const std::string Message = "Could not replace " + Target + " with " + Source;
  ASSERT_TRUE(FileSetAttr(Target, faReadOnly));
  EXPECT_EQ(MessageOf<EPelkanCouldNotRenameFile>([&] { TPelkan::ReplaceFile(Target, Source); }),
            Message);
  ASSERT_TRUE(FileSetAttr(Target, 0));
  {
    TFileStream Busy(Target, fmOpenRead | fmShareExclusive);
    EXPECT_THROW(TPelkan::ReplaceFile(Target, Source), EPelkanCouldNotRenameFile);
  }
  EXPECT_EQ(ReadTestFile(Target), "old");
  EXPECT_EQ(ReadTestFile(Source), "new");
  EXPECT_THROW(TPelkan::ReplaceFile(Target, Dir.Path() + "missing"), EPelkanCouldNotRenameFile);
  EXPECT_EQ(ReadTestFile(Target), "old");
}

TEST(ArchiveFiles, TruncateAndTemporaryNames) {
  TTempDir Dir;
  const std::string Name = Dir.Path() + "t.lzh";
  WriteTestFile(Name, "0123456789");
  TPelkan::Truncatefile(Name, 4);
  EXPECT_EQ(ReadTestFile(Name), "0123");
  EXPECT_THROW(TPelkan::Truncatefile(Dir.Path() + "missing", 0), EInOutError);

  struct Case {
    std::string In, Out;
  };
  for (const Case& C : {Case{"a.lzh", "a.$$$"}, Case{"dir.x/archive", "dir.x/archive.$$$"},
                        Case{"a.b.lzh", "a.b.$$$"}, Case{"noext", "noext.$$$"},
                        Case{"C:x.lzh", "C:x.$$$"}}) {
    EXPECT_EQ(TPelkan::TempArchiveName(C.In), C.Out);
  }
}

// Replacing and deleting rebuild the archive in a temporary file that only the owner can
// read, and the rebuilt archive takes the old one's mode, owner and group.
TEST(ArchiveFiles, RebuiltArchivesKeepTheirModeAndTemporariesArePrivate) {
  TTempDir Dir;
  std::filesystem::create_directory(Dir.Path() + "tmp");
  WriteTestFile(Dir.Path() + "a.txt", "new a");
  const mode_t Umask = ::umask(022);
  struct Case {
    const char* Title;
    mode_t Mode;
    bool Delete;
    bool TempPath;
  };
  for (const Case& C : {Case{"replace 0600", 0600, false, false},
                        Case{"replace 0640 through TempArchivePath", 0640, false, true},
                        Case{"delete 0600", 0600, true, false},
                        Case{"delete 0640", 0640, true, false}}) {
    SCOPED_TRACE(C.Title);
    const std::string Archive = Dir.Path() + "arc.lzh";
    WriteBytes(Archive, BuildArchive({{"a.txt", "old a"}, {"b.txt", "b"}}));
    ASSERT_EQ(::chmod(Archive.c_str(), C.Mode), 0);
    // As root the owner and group can be anything; they must come through the rebuild.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(Archive.c_str(), 12345, 23456), 0);
    }
    struct stat Old {};
    ASSERT_EQ(::stat(Archive.c_str(), &Old), 0);

    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveType(caLHA);
    if (C.TempPath) Pelkan.SetTempArchivePath(Dir.Path() + "tmp");
    const std::string TempDir = Dir.Path() + (C.TempPath ? "tmp" : "");
    std::vector<mode_t> TempModes;
    const auto Observe = [&] {
      struct stat St {};
      const std::string Temp = FileWithExtension(TempDir, ".$$$");
      if (!Temp.empty() && ::stat(Temp.c_str(), &St) == 0) TempModes.push_back(St.st_mode & 07777);
    };
    Pelkan.SetOnShowProgress([&](int32_t&) { Observe(); });
    Pelkan.SetOnAfterProcessed(
        [&](const std::string&, const std::string&, int32_t, TPelkanProcessMode) { Observe(); });
    TStringList List;
    if (C.Delete) {
      List.Add("b.txt");
      Pelkan.DeleteFiles(Archive, List);
    } else {
      List.Add(Dir.Path() + "a.txt");
      Pelkan.CompressFiles(Archive, List, colh0);
    }

    ASSERT_FALSE(TempModes.empty());
    EXPECT_EQ(TempModes, std::vector<mode_t>(TempModes.size(), 0600));
    EXPECT_FALSE(HoldsExtension(Dir.Path(), ".$$$"));
    struct stat New {};
    ASSERT_EQ(::stat(Archive.c_str(), &New), 0);
    EXPECT_NE(New.st_ino, Old.st_ino);  // really rebuilt
    EXPECT_EQ(New.st_mode & 07777, C.Mode);
    EXPECT_EQ(New.st_uid, Old.st_uid);
    EXPECT_EQ(New.st_gid, Old.st_gid);
  }

  ::umask(Umask);
}

// A file that happens to bear an archive's ".$$$" name is somebody's file: rebuilding the
// archive neither takes nor removes it. A rebuild that cannot replace a read-only archive
// leaves nothing behind.
TEST(ArchiveFiles, RebuildingLeavesOtherFilesAndNoTemporaryFile) {
  for (const bool Delete : {false, true}) {
    SCOPED_TRACE(Delete ? "delete" : "add");
    TTempDir Dir;
    WriteTestFile(Dir.Path() + "g.txt", "g");
    WriteTestFile(Dir.Path() + "k.$$$", "data");
    const std::string Archive = Dir.Path() + "k.lzh";
    WriteBytes(Archive, BuildArchive({{"a.txt", "a"}, {"b.txt", "b"}}));
    const auto Rebuild = [&] {
      TPelkan Pelkan(nullptr);
      TStringList List;
      if (Delete) {
        List.Add("b.txt");
        Pelkan.DeleteFiles(Archive, List);
      } else {
        List.Add(Dir.Path() + "g.txt");
        Pelkan.CompressFiles(Archive, List, colh0);
      }
    };
    const std::vector<std::string> Files = {"g.txt", "k.$$$", "k.lzh"};
    Rebuild();
    EXPECT_EQ(ReadTestFile(Dir.Path() + "k.$$$"), "data");
    EXPECT_EQ(FilesIn(Dir.Path()), Files);
    ASSERT_EQ(::chmod(Archive.c_str(), 0444), 0);
    const std::string Before = ReadTestFile(Archive);
    EXPECT_THROW(Rebuild(), EPelkanCouldNotRenameFile);
    EXPECT_EQ(ReadTestFile(Archive), Before);
    EXPECT_EQ(ReadTestFile(Dir.Path() + "k.$$$"), "data");
    EXPECT_EQ(FilesIn(Dir.Path()), Files);
  }
}

TEST(ArchiveFiles, ReplaceFileWorksAcrossFileSystems) {
  TTempDir Dir;
  struct stat Here {}, Shm {};
  if (::stat(Dir.Path().c_str(), &Here) != 0 || ::stat("/dev/shm", &Shm) != 0 ||
      Here.st_dev == Shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string Target = Dir.Path() + "a.lzh";
  const std::string Source = "/dev/shm/pelkan-replace-" + std::to_string(::getpid()) + ".$$$";
  WriteTestFile(Target, "old");
  WriteTestFile(Source, "new content");
  ::chmod(Source.c_str(), 0640);
  const mode_t Umask = ::umask(022);
  TPelkan::ReplaceFile(Target, Source);
  ::umask(Umask);
  EXPECT_EQ(ReadTestFile(Target), "new content");
  EXPECT_FALSE(FileExists(Source));
  // The copy made on the target's file system keeps the source's mode.
  struct stat Replaced {};
  ASSERT_EQ(::stat(Target.c_str(), &Replaced), 0);
  EXPECT_EQ(Replaced.st_mode & 07777, 0640u);
  size_t Entries = 0;
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Dir.Path())) ++Entries;
  EXPECT_EQ(Entries, 1u);  // no copy left beside the target
}

// Archives past 2 and 4 GiB (sparse files of large stored entries): an appended entry lands
// after every old one, lists with its 64-bit position and extracts; the rebuild of a
// replacement appends the old entries after new ones that pass 4 GiB.
TEST(ArchiveFiles, ArchivesPastTwoAndFourGiBKeepEveryEntry) {
  constexpr int32_t EntrySize = 1300000000;
  for (const int Count : {2, 4}) {
    SCOPED_TRACE(Count);
    TTempDir Dir;
    const std::string Name = Dir.Path() + "big.lzh";
    WriteSparseArchive(Name, Count, EntrySize);
    const int64_t OldSize = SizeOf(Name);
    ASSERT_GT(OldSize, int64_t{EntrySize} * Count);

    TPelkan Pelkan(nullptr);
    Pelkan.SetAllowDuplicates(true);
    const std::string Text = "appended past the 32-bit positions";
    TMemoryStream Source(std::vector<uint8_t>(Text.begin(), Text.end()));
    Pelkan.CompressStreamToArchive(Name, Source, "NEW.TXT", colh5);
    EXPECT_GT(SizeOf(Name), OldSize);

    TStringList List;
    Pelkan.ScanCompressedFile(Name, List);
    ASSERT_EQ(List.Count(), Count + 1);
    int64_t Expected = 0;
    for (int32_t I = 0; I < List.Count(); ++I) {
      const auto& Info = *static_cast<const TPelkanFileInfo*>(List.Objects(I));
      EXPECT_GT(Info.DataPosition, Expected) << I;
      Expected = Info.DataPosition + Info.PackedSize;
      if (I < Count) {
        EXPECT_EQ(List[I], "ZEROS\\" + std::to_string(I) + ".BIN");
        EXPECT_EQ(Info.OriginalSize, EntrySize);
      }
    }
    EXPECT_EQ(List[Count], "NEW.TXT");
    EXPECT_EQ(Expected + 1, SizeOf(Name));  // the end byte follows the new entry

    TMemoryStream Out;
    Pelkan.ExpandStreamFromArchive(Name, Out, "NEW.TXT");
    EXPECT_EQ(std::string(Out.Bytes().begin(), Out.Bytes().end()), Text);
    TStringList Only;
    Only.Add("NEW.TXT");
    Pelkan.SetArchiveName(Name);
    Pelkan.SetFilesToProcess(Only);
    Pelkan.SetTargetPath(Dir.Path());
    Pelkan.Expand();
    EXPECT_EQ(ReadTestFile(Dir.Path() + "NEW.TXT"), Text);

    // The second step of a replacement: old entries appended to the rebuilt archive.
    const std::string Old = Dir.Path() + "old.lzh";
    WriteBytes(Old, BuildArchive({{"OLD1.TXT", "first"}, {"OLD2.TXT", "second"}}));
    Pelkan.AppendFilesExcept(Name, Old, false, TStringList());
    TStringList After;
    Pelkan.ScanCompressedFile(Name, After);
    ASSERT_EQ(After.Count(), Count + 3);
    EXPECT_EQ(After[Count], "NEW.TXT");
    EXPECT_EQ(After[Count + 2], "OLD2.TXT");
    TMemoryStream Second;
    Pelkan.ExpandStreamFromArchive(Name, Second, "OLD2.TXT");
    EXPECT_EQ(std::string(Second.Bytes().begin(), Second.Bytes().end()), "second");
  }
}
