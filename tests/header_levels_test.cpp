/*
 * Checks how TPelkan reads and writes LHA headers of levels 0 to 3 and their extended headers. One
 * table of expected entries drives listing and verifying of archives made by real archivers; the
 * other tests build archives in memory with the support helpers and run them through ListExtended
 * or a full TPelkan. Most tests turn on SetReadExtendedFormats, and those that leave it off check
 * that the classic reader still refuses what it refused before. Two tests run the command-line
 * tool through popen, and the last two rewrite archives and round-trip PutFileHeader against
 * GetFileHeader.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/filesystem.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

using namespace pelkan;

namespace {


// One entry as lhasa lists and extracts it (its names with "\" delimiters).
struct TExpectedEntry {
  // Path below DataDir. Rows of one archive sit together, because the test rescans and re-verifies
  // whenever this differs from the previous row.
  const char* Archive;
  // Position in the listing. The rows of one archive must cover every index, since the listing's
  // count is asserted equal to the number of rows for that archive.
  int Index;
  // Listed name with "\" delimiters. The level-0 directory rows of the first archive expect an
  // empty name.
  const char* Name;
  TPelkanEntryKind Kind;
  // Empty except for symbolic links. Targets keep "\" and may start with it.
  const char* LinkTarget;
  // Compared both with MethodId and with MethodIds[Method], so the id must be one the library
  // knows.
  const char* Method;
  // Each size is compared with the 64-bit and the 32-bit field alike, so every value in the table
  // fits in int32.
  int64_t Packed, Original;
  // Data CRC16 from the header; 0 for directories and empty files.
  uint16_t CRC;
  int Level;
  // OS id byte; 0 where the header carries none.
  uint8_t SystemId;
  bool HasUnixTime;
  // Checked even when HasUnixTime is false, so those rows expect 0.
  int64_t UnixTime;
  bool HasUnixMode;
  // As with the time, 0 is expected when HasUnixMode is false. When true, the test also expects
  // uid and gid 1000.
  uint16_t UnixMode;
};

// Rows are grouped by archive and ordered by listing index within each archive.
const TExpectedEntry ExpectedEntries[] = {
    {"corpus/lha_unix114i/h0_subdir.lzh", 0, "", ekDirectory, "", "-lhd-", 0, 0, 0, 0, 'U', true, 1335295879, true, 040700},
    {"corpus/lha_unix114i/h0_subdir.lzh", 1, "", ekDirectory, "", "-lhd-", 0, 0, 0, 0, 'U', true, 1335295879, true, 040555},
    {"corpus/lha_unix114i/h0_subdir.lzh", 2, "hello.txt", ekFile, "", "-lh0-", 12, 12, 0x9778, 0, 'U', true, 1262304000, true, 0100644},
    {"corpus/lha_unix114i/h0_symlink.lzh", 0, "symlink", ekSymbolicLink, "target", "-lhd-", 0, 0, 0, 0, 'U', true, 1262304000, true, 0120777},
    {"corpus/lha_unix114i/h1_subdir.lzh", 0, "subdir\\", ekDirectory, "", "-lhd-", 0, 0, 0, 1, 'U', true, 1335295879, true, 040700},
    {"corpus/lha_unix114i/h1_subdir.lzh", 1, "subdir\\subdir2\\", ekDirectory, "", "-lhd-", 0, 0, 0, 1, 'U', true, 1335295879, true, 040555},
    {"corpus/lha_unix114i/h1_subdir.lzh", 2, "subdir\\subdir2\\hello.txt", ekFile, "", "-lh0-", 12, 12, 0x9778, 1, 'U', true, 1262304000, true, 0100644},
    {"corpus/lha_unix114i/h1_symlink.lzh", 0, "symlink", ekSymbolicLink, "target", "-lhd-", 0, 0, 0, 1, 'U', true, 1262304000, true, 0120777},
    {"corpus/lha_unix114i/h1_symlink2.lzh", 0, "symlink", ekSymbolicLink, "path\\to\\target", "-lhd-", 0, 0, 0, 1, 'U', true, 1359929509, true, 0120777},
    {"corpus/lha_unix114i/h1_symlink3.lzh", 0, "subdir\\symlink", ekSymbolicLink, "\\absolute\\path", "-lhd-", 0, 0, 0, 1, 'U', true, 1359929540, true, 0120777},
    {"corpus/lha_unix114i/h2_subdir.lzh", 0, "subdir\\", ekDirectory, "", "-lhd-", 0, 0, 0, 2, 'U', true, 1335295879, true, 040700},
    {"corpus/lha_unix114i/h2_subdir.lzh", 1, "subdir\\subdir2\\", ekDirectory, "", "-lhd-", 0, 0, 0, 2, 'U', true, 1335295879, true, 040555},
    {"corpus/lha_unix114i/h2_subdir.lzh", 2, "subdir\\subdir2\\hello.txt", ekFile, "", "-lh0-", 12, 12, 0x9778, 2, 'U', true, 1262304000, true, 0100644},
    {"corpus/lha_unix114i/h2_symlink.lzh", 0, "symlink", ekSymbolicLink, "target", "-lhd-", 0, 0, 0, 2, 'U', true, 1262304000, true, 0120777},
    {"corpus/lha_unix114i/h2_symlink2.lzh", 0, "symlink", ekSymbolicLink, "path\\to\\target", "-lhd-", 0, 0, 0, 2, 'U', true, 1359929509, true, 0120777},
    {"corpus/lha_unix114i/h2_symlink3.lzh", 0, "subdir\\symlink", ekSymbolicLink, "\\absolute\\path", "-lhd-", 0, 0, 0, 2, 'U', true, 1359929540, true, 0120777},
    {"corpus/lha_unix114i/h2_lh0.lzh", 0, "gpl-2.gz", ekFile, "", "-lh0-", 6829, 6829, 0xb6d5, 2, 'U', true, 1262304000, true, 0100600},
    {"corpus/lha_unix114i/h2_lh5.lzh", 0, "gpl-2", ekFile, "", "-lh5-", 6996, 18092, 0xa33a, 2, 'U', true, 1262304000, true, 0100444},
    {"corpus/explzh_723/h0_subdir.lzh", 0, "subdir\\", ekDirectory, "", "-lhd-", 0, 0, 0, 0, 0, false, 0, false, 0},
    {"corpus/explzh_723/h0_subdir.lzh", 1, "subdir\\subdir2\\", ekDirectory, "", "-lhd-", 0, 0, 0, 0, 0, false, 0, false, 0},
    {"corpus/explzh_723/h0_subdir.lzh", 2, "subdir\\subdir2\\hello.txt", ekFile, "", "-lh0-", 12, 12, 0x9778, 0, 0, false, 0, false, 0},
    {"corpus/explzh_723/h1_lh0.lzh", 0, "gpl-2.gz", ekFile, "", "-lh0-", 6829, 6829, 0xb6d5, 1, 'M', false, 0, false, 0},
    {"corpus/explzh_723/h1_lh5.lzh", 0, "gpl-2", ekFile, "", "-lh5-", 6996, 18092, 0xa33a, 1, 'M', false, 0, false, 0},
    {"corpus/explzh_723/h1_subdir.lzh", 0, "subdir\\", ekDirectory, "", "-lhd-", 0, 0, 0, 1, 'M', false, 0, false, 0},
    {"corpus/explzh_723/h1_subdir.lzh", 1, "subdir\\subdir2\\", ekDirectory, "", "-lhd-", 0, 0, 0, 1, 'M', false, 0, false, 0},
    {"corpus/explzh_723/h1_subdir.lzh", 2, "subdir\\subdir2\\hello.txt", ekFile, "", "-lh0-", 12, 12, 0x9778, 1, 'M', false, 0, false, 0},
    {"corpus/explzh_723/h2_lh0.lzh", 0, "gpl-2.gz", ekFile, "", "-lh0-", 6829, 6829, 0xb6d5, 2, 'M', true, 1262322000, false, 0},
    {"corpus/explzh_723/h2_lh5.lzh", 0, "gpl-2", ekFile, "", "-lh5-", 6996, 18092, 0xa33a, 2, 'M', true, 1262322000, false, 0},
    {"corpus/explzh_723/h2_subdir.lzh", 0, "subdir\\", ekDirectory, "", "-lhd-", 0, 0, 0, 2, 'M', true, 1689556037, false, 0},
    {"corpus/explzh_723/h2_subdir.lzh", 1, "subdir\\subdir2\\", ekDirectory, "", "-lhd-", 0, 0, 0, 2, 'M', true, 1689556037, false, 0},
    {"corpus/explzh_723/h2_subdir.lzh", 2, "subdir\\subdir2\\hello.txt", ekFile, "", "-lh0-", 12, 12, 0x9778, 2, 'M', true, 1262322000, false, 0},
    {"corpus/lha_os2_208/h3_lfn.lzh", 0, "Long Filename.txt", ekFile, "", "-lh0-", 14, 14, 0x3197, 3, '2', true, 1322948330, false, 0},
    {"corpus/lha_os2_208/h3_lh0.lzh", 0, "GPL-2.gz", ekFile, "", "-lh0-", 6829, 6829, 0xb6d5, 3, '2', true, 1322948122, false, 0},
    {"corpus/lha_os2_208/h3_lh5.lzh", 0, "GPL-2", ekFile, "", "-lh5-", 7004, 18092, 0xa33a, 3, '2', true, 1322947746, false, 0},
    {"corpus/lha_os2_208/h3_subdir.lzh", 0, "subdir\\", ekDirectory, "", "-lhd-", 0, 0, 0, 3, '2', true, 1322948876, false, 0},
    {"corpus/lha_os2_208/h3_subdir.lzh", 1, "subdir\\subdir2\\", ekDirectory, "", "-lhd-", 0, 0, 0, 3, '2', true, 1322948878, false, 0},
    {"corpus/lha_os2_208/h3_subdir.lzh", 2, "subdir\\subdir2\\HELLO.TXT", ekFile, "", "-lh0-", 14, 14, 0x3197, 3, '2', true, 1322948330, false, 0},
    {"corpus/lha_os2_208/lfn.lzh", 0, "Long Filename.txt", ekFile, "", "-lh0-", 14, 14, 0x3197, 1, '2', false, 0, false, 0},
    {"corpus/lha_os2_208/lh0.lzh", 0, "GPL-2.gz", ekFile, "", "-lh0-", 6829, 6829, 0xb6d5, 1, '2', false, 0, false, 0},
    {"corpus/lha_os2_208/lh1.lzh", 0, "GPL-2", ekFile, "", "-lh1-", 7208, 18092, 0xa33a, 0, 0, false, 0, false, 0},
    {"corpus/lha_os2_208/lh5.lzh", 0, "GPL-2", ekFile, "", "-lh5-", 7004, 18092, 0xa33a, 1, '2', false, 0, false, 0},
    {"corpus/lha_os2_208/subdir.lzh", 0, "subdir\\", ekDirectory, "", "-lhd-", 0, 0, 0, 1, '2', false, 0, false, 0},
    {"corpus/lha_os2_208/subdir.lzh", 1, "subdir\\subdir2\\", ekDirectory, "", "-lhd-", 0, 0, 0, 1, '2', false, 0, false, 0},
    {"corpus/lha_os2_208/subdir.lzh", 2, "subdir\\subdir2\\HELLO.TXT", ekFile, "", "-lh0-", 14, 14, 0x3197, 1, '2', false, 0, false, 0},
    {"jlha/h1_lh5.lzh", 0, "readme.txt", ekFile, "", "-lh5-", 437, 2359, 0x700c, 1, 0, false, 0, false, 0},
    {"jlha/h1_lh5.lzh", 1, "docs\\notes.txt", ekFile, "", "-lh5-", 24, 158, 0x337c, 1, 0, false, 0, false, 0},
    {"jlha/h1_lh5.lzh", 2, "empty.txt", ekFile, "", "-lh0-", 0, 0, 0, 1, 0, false, 0, false, 0},
    {"jlha/h2_lh0.lzh", 0, "readme.txt", ekFile, "", "-lh0-", 2359, 2359, 0x700c, 2, 0, true, 1614834367, false, 0},
    {"jlha/h2_lh0.lzh", 1, "docs\\notes.txt", ekFile, "", "-lh0-", 158, 158, 0x337c, 2, 0, true, 1614834367, false, 0},
    {"jlha/h2_lh5.lzh", 0, "readme.txt", ekFile, "", "-lh5-", 437, 2359, 0x700c, 2, 0, true, 1614834367, false, 0},
    {"jlha/h2_lh5.lzh", 1, "docs\\notes.txt", ekFile, "", "-lh5-", 24, 158, 0x337c, 2, 0, true, 1614834367, false, 0},
    {"jlha/h2_lh5.lzh", 2, "empty.txt", ekFile, "", "-lh0-", 0, 0, 0, 2, 0, true, 1614834367, false, 0},
};

// Lists an in-memory archive with the extended reader on. Exceptions reach the caller, which the
// malformed-header tests rely on. Each list line carries the entry's TPelkanFileInfo, read back
// with InfoOf or Objects.
void ListExtended(const std::vector<uint8_t>& Archive, TStringList& List) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TMemoryStream Stream(Archive);
  Pelkan.ScanCompressedStream(Stream, List);
}

}  // namespace

// Every entry of archives from LHa for Unix, explzh, LHA for OS/2 and jlha, at header levels
// 0 to 3, as lhasa lists them; verifying decodes each file and checks its CRC.
TEST(HeaderLevels, RealArchivesListAndVerifyAsLhasaReadsThem) {
  // Archive of the previous row. Empty at first, so the first row always triggers a scan.
  std::string Current;
  TStringList List;
  // One reader serves every archive; ScanCompressedFile takes its path directly, while Verify uses
  // the name set just below.
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  for (const TExpectedEntry& E : ExpectedEntries) {
    SCOPED_TRACE(std::string(E.Archive) + " #" + std::to_string(E.Index));
    if (E.Archive != Current) {
      Current = E.Archive;
      // Cleared before each scan, so Index counts from 0 within the current archive only.
      List.Clear();
      Pelkan.ScanCompressedFile(DataDir + E.Archive, List);
      int32_t Entries = 0;
      int32_t Files = 0;
      // Counts this archive's rows. Only ekFile rows count as files, because directories and links
      // are expected to be absent from ProcessedFiles after Verify.
      for (const TExpectedEntry& Other : ExpectedEntries) {
        Entries += Other.Archive == Current;
        Files += Other.Archive == Current && Other.Kind == ekFile;
      }
      // ASSERT stops the test, so InfoOf below is never asked for an index the listing lacks.
      ASSERT_EQ(List.Count(), Entries);
      Pelkan.SetArchiveName(DataDir + E.Archive);
      Pelkan.SetVerifyWithoutFiles(true);
      // Decodes every file entry and checks it against the CRC in its header.
      Pelkan.Verify();
      EXPECT_EQ(Pelkan.ProcessedFiles().Count(), Files);
    }
    const TPelkanFileInfo& Info = InfoOf(List, E.Index);
    EXPECT_EQ(List[E.Index], E.Name);
    EXPECT_EQ(Info.Kind, E.Kind);
    EXPECT_EQ(Info.LinkTarget, E.LinkTarget);
    EXPECT_EQ(Info.MethodId, E.Method);
    EXPECT_TRUE(Info.MethodKnown);
    // Method is an index into MethodIds that must map back to the same id string.
    EXPECT_EQ(std::string(MethodIds[Info.Method]), E.Method);
    EXPECT_EQ(Info.PackedSize64, E.Packed);
    EXPECT_EQ(Info.PackedSize, E.Packed);
    EXPECT_EQ(Info.OriginalSize64, E.Original);
    EXPECT_EQ(Info.OriginalSize, E.Original);
    EXPECT_EQ(Info.CRC, E.CRC);
    EXPECT_EQ(Info.Level, E.Level);
    EXPECT_EQ(Info.SystemId, E.SystemId);
    EXPECT_EQ(Info.HasUnixTime, E.HasUnixTime);
    EXPECT_EQ(Info.UnixTime, E.UnixTime);
    EXPECT_EQ(Info.HasUnixMode, E.HasUnixMode);
    EXPECT_EQ(Info.UnixMode, E.UnixMode);
    // Every row with a mode expects uid and gid 1000, so the ids are checked only there and are
    // not stored per row.
    if (Info.HasUnixMode) {
      EXPECT_TRUE(Info.HasUnixIds);
      EXPECT_EQ(Info.UnixUid, 1000);
      EXPECT_EQ(Info.UnixGid, 1000);
    }
  }
}

// Levels 2 and 3 carry no DOS time: the listing's DOS field is the Unix time in local time.
TEST(HeaderLevels, DosTimeOfWideHeadersFollowsTheUnixTime) {
  TStringList List;
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  Pelkan.ScanCompressedFile(DataDir + "jlha/h2_lh5.lzh", List);
  ASSERT_EQ(List.Count(), 3);
  // Compared with the library's own conversion rather than a fixed number, so the check holds in
  // whatever time zone the tests run.
  EXPECT_EQ(InfoOf(List, 0).DateTime, DateTimeToFileDate(1614834367));
}

// Without the property, what the classic reader refuses is refused as before.
TEST(HeaderLevels, WithoutExtendedFormatsTheOldRefusalsStand) {
  // Each message is compared whole. A new TPelkan per case keeps the default properties, the
  // extended reader off.
  struct Case {
    const char* Archive;
    std::string Message;
  };
  // Covers levels 2 and 3, level-1 headers with OS ids the classic reader refuses, and "-lhd-"
  // entries, which it refuses for directories and links alike.
  const Case Cases[] = {
      {"corpus/lha_unix114i/h2_lh0.lzh", "Unsupported header level in archive: 2"},
      {"jlha/h2_lh5.lzh", "Unsupported header level in archive: 2"},
      {"corpus/lha_os2_208/h3_lh0.lzh", "Unsupported header level in archive: 3"},
      // The message ends in the NUL byte of the OS id.
      {"jlha/h1_lh5.lzh", "Unsupported OS mode in archive: "},
      {"corpus/lha_os2_208/lh0.lzh", "Unsupported OS mode in archive: 2"},
      {"corpus/lha_unix114i/h1_subdir.lzh", "Unrecognized compression method: \"-lhd-\" in header"},
      {"corpus/lha_unix114i/h0_symlink.lzh", "Unrecognized compression method: \"-lhd-\" in header"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Archive);
    TPelkan Pelkan(nullptr);
    TStringList List;
    EXPECT_EQ(MessageOf<Exception>([&] { Pelkan.ScanCompressedFile(DataDir + C.Archive, List); }),
              C.Message);
  }
  // Small archives: the level is refused before a name that such a header has not got would
  // be read past their end, and a level-2 header that begins with 0 is no end byte.
  TWideEntry Padded{"name.txt", "data"};
  // The size of WideEntry includes the 4 data bytes, as FullSize further down relies on. So this
  // padding brings the header alone to 256 bytes, and the low byte of its little-endian size, its
  // first byte, becomes 0.
  Padded.Padding = 256 - WideEntry(Padded).size() + 4;
  std::vector<uint8_t> Level4 = WideArchive({{"a.txt", "data"}});
  // Byte 20 of the base header is the level field. Level 4 is refused even with extended formats
  // on, as the table below expects.
  Level4[20] = 4;
  const struct {
    const char* What;
    std::vector<uint8_t> Bytes;
    bool Extended;
    std::string Message;
  } Small[] = {
      {"level 2", WideArchive({{"a.txt", "data"}}), false, "Unsupported header level in archive: 2"},
      {"level 3", WideArchive({{"a.txt", "data", "-lh0-", true}}), false,
       "Unsupported header level in archive: 3"},
      {"level 2 starting with 0", WideArchive({Padded}), false,
       "Unsupported header level in archive: 2"},
      {"level 4", Level4, true, "Unsupported header level in archive: 4"},
  };
  // All four must throw EPelkanInvalidHeaderLevel specifically. Only the level-4 case turns the
  // extended reader on.
  for (const auto& C : Small) {
    SCOPED_TRACE(C.What);
    TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(C.Extended);
    TMemoryStream Stream(C.Bytes);
    TStringList List;
    EXPECT_EQ(MessageOf<EPelkanInvalidHeaderLevel>([&] { Pelkan.ScanCompressedStream(Stream, List); }),
              C.Message);
  }
}

// Extended headers of every kind, and the padding byte of level 2.
TEST(HeaderLevels, ExtendedHeadersOfHandBuiltEntries) {
  // The 0x41 body is three 8-byte FILETIMEs, counts of 100 ns since 1601, which lies 11644473600
  // seconds before the Unix epoch. Only the second is set, to Unix time 1700000000.
  const std::string FileTime = Le(0, 8) + Le((1700000000 + 11644473600LL) * 10000000, 8) + Le(0, 8);
  TStringList List;
  // For a.txt, 0xFF in 0x02 is the directory delimiter and 0x7E is a type the reader must skip.
  // The 0x51 body stores the group id first, hence gid 20 and uid 10 below; the trailing 1 is the
  // padding the test comment names. b.txt is level 3 with "/" delimiters stored literally and
  // attributes in 0x40. c.txt carries 64-bit sizes in 0x42.
  ListExtended(WideArchive({
                   {"a.txt", "alpha", "-lh0-", false,
                    {{0x02, "dir\xFFsub"}, {0x3F, "a comment"}, {0x7E, "unknown"},
                     {0x50, Le(0100640, 2)}, {0x51, Le(20, 2) + Le(10, 2)},
                     {0x52, "staff"}, {0x53, "joe"}, {0x54, Le(1500000000, 4)}},
                    1},
                   {"b.txt", "beta", "-lh0-", true, {{0x02, "x/y/"}, {0x40, Le(0x21, 2)}}},
                   {"c.txt", "gamma", "-lh0-", false, {{0x42, Le(5, 8) + Le(5, 8)}, {0x41, FileTime}}},
               }),
               List);
  ASSERT_EQ(List.Count(), 3);
  const TPelkanFileInfo& A = InfoOf(List, 0);
  // The 0xFF delimiters turn into "\" and the directory goes before the file name.
  EXPECT_EQ(List[0], "dir\\sub\\a.txt");
  EXPECT_EQ(A.UnixMode, 0100640);
  EXPECT_EQ(A.UnixUid, 10);
  EXPECT_EQ(A.UnixGid, 20);
  EXPECT_EQ(A.UnixGroup, "staff");
  EXPECT_EQ(A.UnixUser, "joe");
  EXPECT_EQ(A.UnixTime, 1500000000);  // 0x54 wins over the base header's time
  EXPECT_EQ(A.Kind, ekFile);
  // A 0x02 body without 0xFF keeps its "/" as stored.
  EXPECT_EQ(List[1], "x/y/b.txt");
  EXPECT_EQ(InfoOf(List, 1).Level, 3);
  EXPECT_EQ(InfoOf(List, 1).Attributes, 0x21);
  EXPECT_EQ(List[2], "c.txt");
  EXPECT_EQ(InfoOf(List, 2).UnixTime, 1600000000);  // the base time wins over FILETIME
  // Comes from 0x42, not from the base header's 32-bit field.
  EXPECT_EQ(InfoOf(List, 2).PackedSize64, 5);
  // The data of each lies right after its header.
  const std::vector<uint8_t> Archive = WideArchive({{"c.txt", "gamma"}});
  // The CRC in the header is that of the stored data, as WideArchive writes it.
  EXPECT_EQ(InfoOf(List, 2).CRC, CRC16("gamma", 5));
  TStringList One;
  ListExtended(Archive, One);
  // The data are the last 5 bytes before the single end byte, so they start at size - 1 - 5.
  EXPECT_EQ(InfoOf(One, 0).DataPosition, static_cast<int64_t>(Archive.size() - 1 - 5));
}

// A level-2 header whose total size is a multiple of 256 begins with a 0 byte.
TEST(HeaderLevels, HeaderSizeOfAMultipleOf256IsNoArchiveEnd) {
  TWideEntry Entry{"name.txt", "data"};
  Entry.Padding = 256 - WideEntry(Entry).size() + 4;
  const std::vector<uint8_t> Archive = WideArchive({Entry, {"next.txt", "more"}});
  // Proves the padding worked: the first byte is 0, which a reader that takes a leading 0 as the
  // archive end would stop at.
  ASSERT_EQ(Archive[0], 0);
  TStringList List;
  ListExtended(Archive, List);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List[1], "next.txt");
  // The second entry's CRC is read from the header that follows the padded one, so the first
  // header's length was honoured.
  EXPECT_EQ(InfoOf(List, 1).CRC, CRC16("more", 4));
}

TEST(HeaderLevels, MalformedHeadersEndInClearErrors) {
  struct Case {
    const char* What;
    std::vector<uint8_t> Archive;
    std::string Message;
    // True for cases that must throw EPelkanBadChecksum. Their message is matched only as a
    // prefix, since it goes on past the shown text.
    bool Checksum = false;
  };
  std::vector<Case> Cases;
  {
    TWideEntry Entry{"a.txt", "alpha"};
    Entry.CorruptCRC = true;
    Cases.push_back({"header CRC mismatch", WideArchive({Entry}),
                     "Bad header CRC in archive, entry header at offset 0: ", true});
  }
  {
    // Bytes are built once and edited, then copied into the case by push_back.
    std::vector<uint8_t> Bytes = WideArchive({{"a.txt", "alpha", "-lh0-", false, {{0x3F, "note"}}}});
    // The 26-byte base header, the 5-byte header-CRC extended header (type, CRC, next size), then
    // the type byte and 5 bytes of the name header. Setting the low byte to 0xF0 makes the comment
    // header longer than what is left.
    Bytes[26 + 5 + 1 + 5] = 0xF0;  // the size of the comment header, after the CRC and name
    Cases.push_back({"extended size past the header", Bytes,
                     "Extended header runs past the entry header at offset 0"});
  }
  {
    std::vector<uint8_t> Bytes = WideArchive({{"a.txt", "alpha", "-lh0-", true}});
    // Level 3 keeps the whole header size as 4 bytes at offset 24. 100000 lies past the end of
    // this small archive.
    PutSize(Bytes, 24, 100000, 4);
    Cases.push_back({"level-3 size past the archive", Bytes,
                     "Archive is truncated: entry header at offset 0"});
    // Changes the same vector after its copy was pushed. A size this large is refused as invalid
    // rather than as truncated.
    PutSize(Bytes, 24, 0xFFFFFFF0u, 4);
    Cases.push_back({"absurd level-3 size", Bytes, "Invalid header size in entry header at offset 0"});
  }
  // As a signed 64-bit value this size is negative, which gets its own message naming the entry.
  Cases.push_back({"0x42 size with its top bit set",
                   WideArchive({{"a.txt", "alpha", "-lh0-", false,
                                 {{0x42, Le(0x8000000000000005ull, 8) + Le(5, 8)}}}}),
                   "Invalid entry size in archive header: a.txt"});
  // The largest positive size passes the sign check but runs past the archive, so it is reported
  // as truncated, like the 1000 below.
  Cases.push_back({"absurd 0x42 size",
                   WideArchive({{"a.txt", "alpha", "-lh0-", false,
                                 {{0x42, Le(0x7FFFFFFFFFFFFFFFull, 8) + Le(5, 8)}}}}),
                   "Archive is truncated: a.txt"});
  Cases.push_back({"0x42 size past the archive",
                   WideArchive({{"a.txt", "alpha", "-lh0-", false, {{0x42, Le(1000, 8) + Le(5, 8)}}}}),
                   "Archive is truncated: a.txt"});
  // A level-2 header whose size field says 0x40 bytes, though only 23 bytes follow; it must end in
  // a truncation error, not a read past the vector.
  Cases.push_back({"cut level-2 base header", {0x40, 0x00, '-', 'l', 'h', '0', '-', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 2, 0, 0},
                   "Archive is truncated: entry header at offset 0"});
  // An exception of any other type escapes the loop and fails the test, as does a listing that
  // throws nothing.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    TStringList List;
    try {
      ListExtended(C.Archive, List);
      ADD_FAILURE() << "listed";
    } catch (const EPelkanBadChecksum& Error) {
      EXPECT_TRUE(C.Checksum);
      EXPECT_TRUE(std::string(Error.what()).starts_with(C.Message)) << Error.what();
    } catch (const EPelkanInvalidHeader& Error) {
      EXPECT_FALSE(C.Checksum);
      EXPECT_EQ(std::string(Error.what()), C.Message);
    }
  }
}

// Only OS id 'K', and only where the chain of extended headers ends exactly two bytes past
// the length field, reads the header as that longer one; the data follow it.
TEST(HeaderLevels, OS9LevelTwoLengthsLeaveOutTheirOwnField) {
  const TWideEntry First{"first.txt", "alpha"};
  const TWideEntry Second{"second.txt", "beta"};
  const std::string RunsPast = "Extended header runs past the entry header at offset 0";
  struct Case {
    const char* What;
    std::vector<uint8_t> Entry;
    std::string Failure;  // empty: both entries read
  };
  // Bytes of the header alone, without First's data.
  const size_t FullSize = WideEntry(First).size() - First.Data.size();
  // The third argument is how many bytes the length field falls short of the header's true size. 0
  // is the correct size and 2 leaves out the field itself. The optional fourth gives the span the
  // header CRC is computed over.
  const std::vector<Case> Cases = {
      {"OS-9/68K", ShortLengthEntry(First, 'K', 2), ""},
      {"OS-9/68K, length right", ShortLengthEntry(First, 'K', 0), ""},
      {"Unix", ShortLengthEntry(First, 'U', 2), RunsPast},
      {"OS-9/68K, one byte short", ShortLengthEntry(First, 'K', 1), RunsPast},
      {"OS-9/68K, three bytes short", ShortLengthEntry(First, 'K', 3), RunsPast},
      {"OS-9/68K, CRC over the stated length", ShortLengthEntry(First, 'K', 2, FullSize - 2),
       "Bad header CRC in archive, entry header at offset 0: "},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<uint8_t> Archive = C.Entry;
    // The second entry and its end byte follow the first, so a reader that misjudges the first
    // header's length does not find second.txt.
    const std::vector<uint8_t> Rest = WideArchive({Second});
    Archive.insert(Archive.end(), Rest.begin(), Rest.end());
    TStringList List;
    // FailureOf returns an empty string when nothing is thrown.
    const std::string Failure = FailureOf([&] { ListExtended(Archive, List); });
    if (!C.Failure.empty()) {
      // The text FailureOf returns puts something before the message, so the message is looked for
      // after ": ".
      EXPECT_NE(Failure.find(": " + C.Failure), std::string::npos) << Failure;
      continue;
    }
    ASSERT_EQ(Failure, "");
    EXPECT_EQ(List.Lines(), (std::vector<std::string>{"first.txt", "second.txt"}));
    const auto& Info = *static_cast<TPelkanFileInfo*>(List.Objects(0));
    EXPECT_EQ(Info.SystemId, 'K');
    // Even with the length field short by 2, the data start after the full header.
    EXPECT_EQ(Info.DataPosition, static_cast<int64_t>(FullSize));
    // Extracting both entries checks that the data of each come from where the listing puts them.
    const TArchiveReader Reader = TArchiveReader::Open(Archive);
    EXPECT_EQ(AsString(Reader.ReadBytes("first.txt")), "alpha");
    EXPECT_EQ(AsString(Reader.ReadBytes("second.txt")), "beta");
  }
}

// Sizes of 0x42 past 4 GiB: the entry lists with them (its data holes of a sparse file), and
// the entry after it is found 5 GiB further on.
TEST(HeaderLevels, SizesFromExtendedHeaderPassFourGiB) {
  // 5 GiB, beyond both 32-bit and 4 GiB limits.
  constexpr int64_t Huge = int64_t{5} << 30;
  const TTempDir Dir;
  const std::string Name = Dir.Path() + "huge.lzh";
  {
    // Header only, since Data is empty. The 0x42 sizes give a packed size of Huge and an original
    // size one byte more.
    const std::vector<uint8_t> Head = WideEntry(
        {"huge.bin", "", "-lh0-", false, {{0x42, Le(Huge, 8) + Le(Huge + 1, 8)}}});
    const std::vector<uint8_t> Tail = WideArchive({{"next.txt", "more"}});
    TFileStream File(Name, fmCreate);
    File.WriteBuffer(Head.data(), static_cast<int32_t>(Head.size()));
    // Seeking past the end and writing leaves Huge bytes of hole, which read as zeros, without
    // writing 5 GiB.
    File.Seek(Huge, TSeekOrigin::soCurrent);
    File.WriteBuffer(Tail.data(), static_cast<int32_t>(Tail.size()));
  }
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TStringList List;
  Pelkan.ScanCompressedFile(Name, List);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List[0], "huge.bin");
  EXPECT_EQ(InfoOf(List, 0).PackedSize64, Huge);
  EXPECT_EQ(InfoOf(List, 0).OriginalSize64, Huge + 1);
  // Sizes that do not fit the 32-bit fields are clamped to INT32_MAX there.
  EXPECT_EQ(InfoOf(List, 0).PackedSize, INT32_MAX);
  EXPECT_EQ(InfoOf(List, 0).OriginalSize, INT32_MAX);
  EXPECT_EQ(List[1], "next.txt");
  // With empty data, WideEntry's size is the header of next.txt alone.
  const auto NextHeader = static_cast<int64_t>(WideEntry({"next.txt", ""}).size());
  EXPECT_EQ(InfoOf(List, 1).DataPosition, InfoOf(List, 0).DataPosition + Huge + NextHeader);
  TMemoryStream Next;
  // Expands only next.txt, which needs its offset past the 5 GiB of the first entry but no
  // decoding of them.
  Pelkan.ExpandStreamFromArchive(Name, Next, "next.txt");
  EXPECT_EQ(Next.Size(), 4);
}

// A name with NUL or ".." is listed as stored; extraction refuses it by the unsafe-name rule.
TEST(HeaderLevels, UnsafeNamesFromExtendedHeadersAreRefusedAtExtraction) {
  const TTempDir Dir;
  const std::string ArchivePath = Dir.Path() + "unsafe.lzh";
  // One name has an embedded NUL, 7 bytes long. The other is a ".." directory given in extended
  // header 0x02, ended by the 0xFF delimiter.
  for (const std::string& Name : {std::string("a\0b.txt", 7), std::string("..\xFF")}) {
    // The last byte picks the case: 0xFF means the name goes into a 0x02 header in front of
    // "evil.txt".
    const std::vector<uint8_t> Bytes =
        Name.back() == '\xFF'
            ? WideArchive({{"evil.txt", "x", "-lh0-", false, {{0x02, Name}}}})
            : WideArchive({{Name, "x"}});
    WriteBytes(ArchivePath, Bytes);
    TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(true);
    Pelkan.SetArchiveName(ArchivePath);
    Pelkan.SetTargetPath(Dir.Path() + "out/");
    Pelkan.SetMakeDirectories(true);
    Pelkan.SetExceptionOnFileError(true);
    // Scanning does not refuse the name; only extraction does.
    ASSERT_TRUE(Pelkan.Scan());
    ASSERT_EQ(Pelkan.FileList().Count(), 1);
    EXPECT_THROW(Pelkan.Expand(), EPelkanInvalidHeader);
    // Neither the output directory nor a file one level above it is created, so the refusal comes
    // before anything is written.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "out"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "evil.txt"));
  }
}

// An entry of a method this library does not decode is listed; expanding it fails alone.
TEST(HeaderLevels, UnknownMethodsAreListedAndFailAlone) {
  const TTempDir Dir;
  const std::string ArchivePath = Dir.Path() + "mixed.lzh";
  // "-lhx-" is a method id the library does not decode, set between two stored entries.
  const std::vector<uint8_t> Bytes = WideArchive(
      {{"a.txt", "alpha"}, {"b.bin", "packed?", "-lhx-"}, {"c.txt", "gamma"}});
  WriteBytes(ArchivePath, Bytes);
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  Pelkan.SetArchiveName(ArchivePath);
  ASSERT_TRUE(Pelkan.Scan());
  ASSERT_EQ(Pelkan.FileList().Count(), 3);
  const auto& B = *static_cast<TPelkanFileInfo*>(Pelkan.FileList().Objects(1));
  EXPECT_FALSE(B.MethodKnown);
  EXPECT_EQ(B.MethodId, "-lhx-");
  EXPECT_TRUE(static_cast<TPelkanFileInfo*>(Pelkan.FileList().Objects(2))->MethodKnown);

  std::vector<std::string> Failures;
  // Setting GoOn to true lets Expand carry on with the entries after a failed one instead of
  // throwing.
  Pelkan.SetOnEntryError([&](const std::string& Name, const Exception& Error, bool& GoOn) {
    Failures.push_back(Name + ": " + Error.what());
    GoOn = true;
  });
  Pelkan.SetTargetPath(Dir.Path() + "out/");
  Pelkan.SetMakeDirectories(true);
  // Does not throw, because the callback lets the run go on.
  Pelkan.Expand();
  EXPECT_EQ(Failures, std::vector<std::string>{
                          "b.bin: Unrecognized compression method: \"-lhx-\" in header"});
  EXPECT_EQ(ReadTestFile(Dir.Path() + "out/a.txt"), "alpha");
  EXPECT_EQ(ReadTestFile(Dir.Path() + "out/c.txt"), "gamma");
  // The failed entry leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(Dir.Path() + "out/b.bin"));

  // Without the property the level-2 archive is refused as before.
  TPelkan Classic(nullptr);
  Classic.SetArchiveName(ArchivePath);
  // The same file is refused at Scan by the level check, before any method is looked at.
  EXPECT_THROW(Classic.Scan(), EPelkanInvalidHeaderLevel);
}

namespace {

// Runs the command with its output and errors together; the exit status goes to Status.
std::string RunCli(const std::string& Args, int& Status) {
  // PELKAN_CLI_PATH names the tool. "2>&1" merges its error output into what is read here.
  FILE* Pipe = ::popen((std::string(PELKAN_CLI_PATH) + " " + Args + " 2>&1").c_str(), "r");
  std::string Out;
  char Buffer[4096];
  // Reads until fread returns 0, at end of output or on error.
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) Out.append(Buffer, Got);
  // pclose gives the wait status rather than the bare exit code. The tests only compare it with 0.
  Status = ::pclose(Pipe);
  return Out;
}

}  // namespace

// The command lists an entry of an unknown method with its own id and tests the others.
TEST(HeaderLevels, CommandListsUnknownMethodsAndTestsTheRest) {
  const TTempDir Dir;
  const std::string ArchivePath = Dir.Path() + "mixed.lzh";
  const std::vector<uint8_t> Bytes = WideArchive(
      {{"a.txt", "alpha"}, {"b.bin", "packed?", "-lh2-"}, {"c.txt", "gamma"}});
  WriteBytes(ArchivePath, Bytes);
  int Status = 0;
  const std::string Listing = RunCli("l --tsv " + ArchivePath, Status);
  EXPECT_EQ(Status, 0);
  // The two 7s are the 7 data bytes of "packed?", given for both size columns.
  EXPECT_NE(Listing.find("b.bin\t7\t7\t-lh2-\t"), std::string::npos) << Listing;
  const std::string Test = RunCli("t " + ArchivePath, Status);
  // A single failed entry is enough to make the test command end with a non-zero status.
  EXPECT_NE(Status, 0);
  EXPECT_NE(Test.find("tested a.txt"), std::string::npos) << Test;
  EXPECT_NE(Test.find("tested c.txt"), std::string::npos) << Test;
  // The tool prints the library's message starting in lower case.
  EXPECT_NE(Test.find("b.bin: unrecognized compression method: \"-lh2-\" in header"),
            std::string::npos)
      << Test;
}

// The command reads an Amiga archive as its archivers meant it: the name ends at the 0 byte,
// v shows the comment after it, and an empty entry named with a delimiter is a directory.
TEST(HeaderLevels, CommandReadsAmigaCommentsAndDirectories) {
  const TTempDir Dir;
  const std::string ArchivePath = Dir.Path() + "amiga.lzh";
  // An empty entry whose name ends in "\", and a name with a NUL followed by a comment.
  WriteBytes(ArchivePath, BuildArchive({{"02_EmptyDir\\", ""},
                                        {std::string("hello.txt\0a file comment", 24), "hi\n"}}));
  int Status = 0;
  const std::string Listing = RunCli("v " + ArchivePath, Status);
  EXPECT_EQ(Status, 0);
  // The tool shows the directory with "/" in place of the stored "\".
  EXPECT_NE(Listing.find(" 02_EmptyDir/\n"), std::string::npos) << Listing;
  EXPECT_NE(Listing.find(" hello.txt\n  Comment: a file comment\n"), std::string::npos)
      << Listing;
  const std::string Test = RunCli("t " + ArchivePath, Status);
  EXPECT_EQ(Status, 0) << Test;
  // Extracts into Dir/out; both the directory and the file are checked below.
  const std::string Extract = RunCli("x -C " + Dir.Path() + "out " + ArchivePath, Status);
  EXPECT_EQ(Status, 0) << Extract;
  EXPECT_TRUE(std::filesystem::is_directory(Dir.Path() + "out/02_EmptyDir"));
  EXPECT_EQ(ReadTestFile(Dir.Path() + "out/hello.txt"), "hi\n");
}

// A level-1 header may leave its name empty and carry it in extended header 0x01; its
// packed-size field counts the extended headers too. A FILETIME gives the exact time.
TEST(HeaderLevels, LevelOneNameAndTimeFromExtendedHeaders) {
  const std::string Data = "payload";
  const std::vector<std::pair<uint8_t, std::string>> Extended = {
      {0x01, "long name.txt"},
      {0x02, "dir\xFF"},
      {0x41, Le(0, 8) + Le((1700000000 + 11644473600LL) * 10000000 + 1234567, 8) + Le(0, 8)}};
  // The 22 bytes up to the name length; byte 21, the name length, stays 0 for an empty name.
  std::vector<uint8_t> Bytes(22, 0);
  std::memcpy(&Bytes[2], "-lh0-", 5);
  Bytes[19] = 0x20;
  Bytes[20] = 1;
  // The data CRC goes low byte first, right after the empty name.
  Bytes.push_back(static_cast<uint8_t>(CRC16(Data.data(), Data.size())));
  Bytes.push_back(static_cast<uint8_t>(CRC16(Data.data(), Data.size()) >> 8));
  Bytes.push_back('w');
  // Two bytes for the first extended header's size, filled in by the first pass of the loop.
  Bytes.resize(Bytes.size() + 2);
  size_t ExtendedBytes = 0;
  for (const auto& [Type, Body] : Extended) {
    // Writes this header's size into the two bytes reserved before it: 3 + body, covering its type
    // byte, its body and its own next-size field. For "long name.txt" that is 16.
    PutSize(Bytes, Bytes.size() - 2, 3 + Body.size(), 2);
    Bytes.push_back(Type);
    Bytes.insert(Bytes.end(), Body.begin(), Body.end());
    // Reserves the next size field. After the last header it stays 0 and ends the chain.
    Bytes.resize(Bytes.size() + 2);
    ExtendedBytes += 3 + Body.size();
  }
  // The packed size of level 1 counts the extended headers too, here 7 + 16 + 7 + 27.
  PutSize(Bytes, 7, Data.size() + ExtendedBytes, 4);
  PutSize(Bytes, 11, Data.size(), 4);
  PutSize(Bytes, 15, 0x5A216000, 4);
  Bytes[0] = static_cast<uint8_t>(22 + 5);  // up to the first extended header's size
  uint32_t Sum = 0;
  // The header checksum is the low byte of the sum of the bytes from offset 2, over the count the
  // size byte gives.
  for (size_t I = 2; I < 2u + Bytes[0]; ++I) Sum += Bytes[I];
  Bytes[1] = static_cast<uint8_t>(Sum);
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  // The archive's end byte.
  Bytes.push_back(0);

  TStringList List;
  ListExtended(Bytes, List);
  ASSERT_EQ(List.Count(), 1);
  const TPelkanFileInfo& Info = InfoOf(List, 0);
  // The 0x02 directory goes in front of the name from 0x01, its 0xFF turned into "\".
  EXPECT_EQ(List[0], "dir\\long name.txt");
  EXPECT_EQ(Info.SystemId, 'w');
  // 7 once the extended headers' bytes are taken out of the stored packed size.
  EXPECT_EQ(Info.PackedSize64, 7);
  EXPECT_EQ(Info.DataPosition, static_cast<int64_t>(Bytes.size() - 1 - Data.size()));
  EXPECT_TRUE(Info.HasUnixTime);
  // The added 1234567 units of 100 ns are dropped; only whole seconds remain.
  EXPECT_EQ(Info.UnixTime, 1700000000);
  EXPECT_EQ(Info.DateTime, 0x5A216000);  // the DOS field stays as stored
}

// Replacing and deleting entries of a level-2 archive copy the other entries' headers as
// they stand, every extended header kept: what follows the first entry comes back byte for
// byte behind a new first entry, or with nothing before it.
TEST(HeaderLevels, RewritingAWideArchiveKeepsTheOtherEntriesByteForByte) {
  const TTempDir Dir;
  const std::string Archive = Dir.Path() + "wide.lzh";
  const std::string Before = ReadTestFile(DataDir + "jlha/h2_lh5.lzh");
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TStringList List;
  Pelkan.ScanCompressedFile(DataDir + "jlha/h2_lh5.lzh", List);
  ASSERT_EQ(List[0], "readme.txt");
  // Everything after the first entry's data: the other two entries and the end byte.
  const auto Rest = Before.substr(static_cast<size_t>(InfoOf(List, 0).DataPosition +
                                                      InfoOf(List, 0).PackedSize64));

  // caLHA writes the new first entry at level 1, caLHA2 at level 2, as checked below.
  for (const TPelkanArchiveType Type : {caLHA, caLHA2}) {
    SCOPED_TRACE(static_cast<int>(Type));
    // Each pass starts again from the original archive, so the second pass does not work on the
    // first one's result.
    WriteTestFile(Archive, Before);
    WriteTestFile(Dir.Path() + "readme.txt", "new readme");
    Pelkan.SetArchiveType(Type);
    TStringList Files;
    // Added by full path, but it is listed as readme.txt and replaces the entry of that name, so
    // the count stays 3.
    Files.Add(Dir.Path() + "readme.txt");
    Pelkan.CompressFiles(Archive, Files, colh5);
    TStringList After;
    Pelkan.ScanCompressedFile(Archive, After);
    ASSERT_EQ(After.Count(), 3);
    EXPECT_EQ(InfoOf(After, 0).Level, Type == caLHA ? 1 : 2);
    const std::string Replaced = ReadTestFile(Archive);
    // Whatever level the new header has, the bytes after its data match the original tail exactly.
    EXPECT_EQ(Replaced.substr(static_cast<size_t>(InfoOf(After, 0).DataPosition +
                                                  InfoOf(After, 0).PackedSize64)),
              Rest);
    TMemoryStream Readme;
    Pelkan.ExpandStreamFromArchive(Archive, Readme, "readme.txt");
    EXPECT_EQ(std::string(Readme.Bytes().begin(), Readme.Bytes().end()), "new readme");
  }

  WriteTestFile(Archive, Before);
  TStringList Names;
  Names.Add("readme.txt");
  Pelkan.DeleteFiles(Archive, Names);
  // Deleting the first entry leaves the file equal to its tail, with nothing added in front.
  EXPECT_EQ(ReadTestFile(Archive), Rest);
}

// Level-2 headers as written read back field for field, their header CRC checked on the
// way; a header whose size would be a multiple of 256 gets a padding byte, so that it does
// not begin with the end byte, and the entry behind it is still found.
TEST(HeaderLevels, WrittenLevelTwoHeadersReadBack) {
  struct Case {
    std::string Name;
    const char* Method;
    uint8_t Attributes = 0;
    uint8_t Level = 2;
    std::optional<uint16_t> Mode = {};
    std::optional<uint16_t> Uid = {}, Gid = {};
    std::string User = {}, Group = {};
    // Every case but two carries 4 bytes of data; the two "-lhd-" entries have none.
    std::string Data = "data";
  };
  const std::vector<Case> Cases = {
      {.Name = "readme.txt", .Method = "-lh0-", .Mode = 0100755, .Uid = 1000, .Gid = 100,
       .User = "ann", .Group = "staff"},
      {.Name = "docs\\sub\\notes.txt", .Method = "-lh0-", .Attributes = 0x21},
      {.Name = "docs\\", .Method = "-lhd-", .Mode = 040700, .Data = ""},
      {.Name = "docs\\ln|..\\target\\x", .Method = "-lhd-", .Mode = 0120777, .Data = ""},
      {.Name = std::string(222, 'n'), .Method = "-lh0-"},
      {.Name = "secret.txt", .Method = "-lh0-", .Level = 2 | EncryptedLevelBit},
  };
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TMemoryStream Archive;
  std::vector<int64_t> HeaderSizes;
  for (size_t I = 0; I < Cases.size(); ++I) {
    const Case& C = Cases[I];
    TPelkanFileHeader Header;
    std::memcpy(Header.Method.data(), C.Method, 5);
    Header.Attributes = C.Attributes;
    Header.Level = C.Level;
    TPelkanHeaderExtras Extras;
    Extras.PackedSize = Extras.OriginalSize = static_cast<int64_t>(C.Data.size());
    Extras.UnixTime = 1700000001 + static_cast<int64_t>(I);
    Extras.UnixMode = C.Mode;
    Extras.UnixUid = C.Uid;
    Extras.UnixGid = C.Gid;
    Extras.UnixUser = C.User;
    Extras.UnixGroup = C.Group;
    const int64_t Start = Archive.Position();
    // The CRC passed is that of the data written right after the header.
    Pelkan.PutFileHeader(Archive, Header, C.Name, CRC16(C.Data.data(), C.Data.size()), Extras);
    // No header may begin with 0, the end byte, the padded one included.
    EXPECT_NE(Archive.Bytes()[static_cast<size_t>(Start)], 0) << C.Name;
    // Data are not yet written, so the difference is the header's size alone.
    HeaderSizes.push_back(Archive.Position() - Start);
    Archive.WriteBuffer(C.Data.data(), static_cast<int32_t>(C.Data.size()));
  }
  // The long name makes 256 bytes of header, and one of padding.
  EXPECT_EQ(HeaderSizes[4], 257);
  // The end byte after the last entry, at which GetFileHeader returns false.
  TPelkan::WriteArchiveEnd(Archive);

  Archive.SetPosition(0);
  for (size_t I = 0; I < Cases.size(); ++I) {
    const Case& C = Cases[I];
    SCOPED_TRACE(C.Name);
    TPelkanFileHeader Header;
    TPelkanHeaderExtras Extras;
    std::string Name;
    uint16_t CRC = 0;
    // Returns true for each header read. It leaves the stream at the entry's data, which the Seek
    // at the end of this loop skips.
    ASSERT_TRUE(Pelkan.GetFileHeader(Archive, Header, Name, CRC, Extras));
    EXPECT_EQ(Name, C.Name);
    EXPECT_EQ(HeaderMethodId(Header), C.Method);
    EXPECT_EQ(Header.Level, C.Level);
    // Every case expects bit 0x20 set in the attributes read back, whether or not it was given.
    EXPECT_EQ(Header.Attributes, C.Attributes | 0x20);
    // PutFileHeader writes 'U' as the OS id for every case.
    EXPECT_EQ(Extras.SystemId, 'U');
    EXPECT_EQ(Extras.UnixTime, 1700000001 + static_cast<int64_t>(I));
    EXPECT_EQ(Extras.UnixMode, C.Mode);
    EXPECT_EQ(Extras.UnixUid, C.Uid);
    EXPECT_EQ(Extras.UnixGid, C.Gid);
    EXPECT_EQ(Extras.UnixUser, C.User);
    EXPECT_EQ(Extras.UnixGroup, C.Group);
    EXPECT_EQ(Extras.OriginalSize, static_cast<int64_t>(C.Data.size()));
    EXPECT_EQ(CRC, CRC16(C.Data.data(), C.Data.size()));
    // Skipping by the packed size read from the header lands on the next header, padding included.
    Archive.Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
  }
  TPelkanFileHeader Header;
  TPelkanHeaderExtras Extras;
  std::string Name;
  uint16_t CRC = 0;
  // At the end byte no header is read.
  EXPECT_FALSE(Pelkan.GetFileHeader(Archive, Header, Name, CRC, Extras));
}
