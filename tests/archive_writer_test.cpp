/*
 * Tests TArchiveWriter, which builds LZH archives from memory, single files and directory trees,
 * and checks its output by reading it back through the TPelkan and TRavlin components, the listing
 * helper, TArchiveReader and, where installed, the lhasa extractor. Each test creates a writer
 * with Create (a path or an ostream) or CreateSegments, adds entries with AddBytes, AddFile or
 * AddTree, then calls Finish, which the tests require to be the only step that reaches the
 * destination. A failed or cancelled Add, a failed Finish, or a writer destroyed unfinished must
 * leave any old archive as it was and no temporary file behind. Errors are compared as
 * TArchiveErrorCode values obtained through CodeOf.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cli/listing.h"
#include "host/stream.h"
#include "pelkan/archive.h"
#include "ravlin/component.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/tree.h"

using namespace pelkan;
namespace fs = std::filesystem;

namespace {

using TListing = std::vector<std::pair<std::string, TPelkanFileInfo>>;

// The data of one entry as the component expands it.
std::string EntryData(const std::string& Archive, const std::string& StoredName,
                      const std::string& Password = {}) {
  // A new component with no owner is made for each call, so every read opens the archive anew; the
  // password is set even when empty, and a wrong one makes ExpandStreamFromArchive throw
  // EpelkanEncrypted, as ReadBackByTheComponent checks.
  TPelkan Reader(nullptr);
  Reader.SetReadExtendedFormats(true);
  Reader.SetPassword(Password);
  TMemoryStream Out;
  Reader.ExpandStreamFromArchive(Archive, Out, StoredName);
  // The bytes are copied into a string so EXPECT_EQ can compare them directly with the source
  // data.
  return {Out.Bytes().begin(), Out.Bytes().end()};
}

// Lists only the top level of Directory, without recursing; the names are sorted because
// directory_iterator gives no fixed order, and the tests compare the result with literal vectors.
std::vector<std::string> NamesIn(const std::string& Directory) {
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Directory))
    Names.push_back(Entry.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Formats a time_t in local time in the form the listing uses, so it can be compared with
// cli::FormatDosDateTime; DOS stamps carry local time, hence localtime_r and not gmtime.
std::string DosText(std::time_t Time) {
  std::tm Local{};
  ::localtime_r(&Time, &Local);
  // 32 bytes hold the 19 characters of "YYYY-mm-dd HH:MM:SS" plus the terminator.
  char Text[32];
  std::strftime(Text, sizeof Text, "%Y-%m-%d %H:%M:%S", &Local);
  return Text;
}

// A stream buffer that refuses every byte.
class TFailingBuffer : public std::streambuf {
protected:
  // The buffer has no put area, so every character the ostream writes reaches overflow, and
  // returning eof makes each write fail; StreamThatFailsRaisesAndLeavesNothing relies on this to
  // make Finish fail.
  int_type overflow(int_type /*C*/) override { return traits_type::eof(); }
};

// An even number of seconds, which DOS times hold exactly.
constexpr std::chrono::sys_seconds SomeTime{std::chrono::seconds(1715941230)};

// One parameter set for ReadBackByTheComponent; an empty Password is the unencrypted case, as the
// checks on Encrypted show.
struct TBytesCase {
  TPelkanArchiveType Level;
  TPelkanMethod Method;
  std::string Password;
};

// gtest finds this overload by argument-dependent lookup and uses it to name each failing
// parameter by level, method id and ", password" when one is set, instead of printing the struct's
// raw bytes.
void PrintTo(const TBytesCase& C, std::ostream* Out) {
  *Out << "level " << int{C.Level} << ", " << MethodIds[C.Method]
       << (C.Password.empty() ? "" : ", password");
}

// An empty fixture; each instance runs ReadBackByTheComponent with one TBytesCase from the list
// passed to INSTANTIATE_TEST_SUITE_P.
class ArchiveWriterBytes : public ::testing::TestWithParam<TBytesCase> {};

// Entries from memory, written to a stream and read back by the component: names, data,
// time, mode (level 2), method and password.
TEST_P(ArchiveWriterBytes, ReadBackByTheComponent) {
  const TBytesCase& C = GetParam();
  TTempDir Dir;
  const std::string Text = Prose(30000, 7);
  const std::string Noisy = Noise(5000, 8);
  // An ostringstream destination lets the test see that no byte is emitted until Finish.
  std::ostringstream Out;
  std::vector<TArchiveEntry> Written;
  {
    // The writer lives in the inner block, so it is destroyed right after Finish and before the
    // bytes are read back.
    TWriteOptions Options;
    Options.Method = C.Method;
    Options.HeaderLevel = C.Level;
    Options.Password = C.Password;
    TArchiveWriter Writer = TArchiveWriter::Create(Out, Options);
    // Each AddBytes returns the header it wrote. The three entries cover a name with a directory
    // and a space, data that does not pack, and an empty entry; the modes given are permission
    // bits only.
    Written.push_back(Writer.AddBytes("docs/read me.txt", Text, {SomeTime, 0640}));
    Written.push_back(Writer.AddBytes("noise.bin", Noisy, {SomeTime, 0600}));
    Written.push_back(Writer.AddBytes("empty", std::string_view(), {SomeTime, 0644}));
    EXPECT_TRUE(Out.str().empty()) << "nothing reaches the stream before Finish";
    Writer.Finish();
  }
  // Dir.Path() ends in a delimiter, which every path concatenation in this file relies on.
  const std::string Archive = Dir.Path() + "out.lzh";
  WriteTestFile(Archive, Out.str());
  // The listing keeps the order in which entries were added, which the index-based comparisons
  // below rely on.
  const TListing Listing = ListingOf(Archive, true);
  ASSERT_EQ(Listing.size(), 3u);
  const std::vector<std::string> Data = {Text, Noisy, ""};
  // Stored names use a backslash as the delimiter, so the "/" given to AddBytes becomes "\\" in
  // the header, while TArchiveEntry::Name keeps the form that was given.
  const std::vector<std::string> Names = {"docs\\read me.txt", "noise.bin", "empty"};
  // Level 2 stores the full st_mode, which is the regular-file bit 0100000 added to the given
  // permissions; for example 0640 becomes 0100640.
  const std::vector<uint16_t> Modes = {0100640, 0100600, 0100644};
  for (size_t I = 0; I < Listing.size(); ++I) {
    const auto& [Name, Info] = Listing[I];
    SCOPED_TRACE(Name);
    EXPECT_EQ(Name, Names[I]);
    // Reading each entry with the case's password checks decryption as well as decompression.
    EXPECT_EQ(EntryData(Archive, Name, C.Password), Data[I]);
    EXPECT_EQ(Info.Level, C.Level);
    EXPECT_EQ(Info.Encrypted, !C.Password.empty());
    // The entry returned is the header as written.
    const TArchiveEntry& Entry = Written[I];
    EXPECT_EQ(Entry.StoredName, Name);
    EXPECT_EQ(Entry.Method, Info.MethodId);
    EXPECT_EQ(Entry.OriginalSize, static_cast<int64_t>(Data[I].size()));
    EXPECT_EQ(Entry.PackedSize, Info.PackedSize64);
    EXPECT_EQ(Entry.CRC, Info.CRC);
    EXPECT_EQ(Entry.Time, SomeTime);
    EXPECT_EQ(Entry.Encrypted, !C.Password.empty());
    // Only level 2 carries a Unix time and mode in the listing. Levels 0 and 1 are checked through
    // the DOS date instead, and the returned entry has no Unix mode.
    if (C.Level == caLHA2) {
      EXPECT_EQ(Info.UnixTime, SomeTime.time_since_epoch().count());
      ASSERT_TRUE(Info.HasUnixMode);
      EXPECT_EQ(Info.UnixMode, Modes[I]);
      EXPECT_EQ(Entry.UnixMode, Modes[I]);
    } else {
      // SomeTime is even, so the DOS stamp formats to exactly the same second as the local time.
      EXPECT_EQ(cli::FormatDosDateTime(Info.DateTime),
                DosText(SomeTime.time_since_epoch().count()));
      EXPECT_FALSE(Entry.UnixMode);
    }
  }
  // Name keeps the "/" as given, while StoredName holds the header's backslash form checked in the
  // loop.
  EXPECT_EQ(Written[0].Name, "docs/read me.txt");
  // Text packs with every method but -lh0-; noise is stored whatever was asked for.
  EXPECT_EQ(Written[0].Method, MethodIds[C.Method]);
  EXPECT_EQ(Written[1].Method, "-lh0-");
  // A wrong password must raise the component's encryption exception rather than return wrong
  // data.
  if (!C.Password.empty()) {
    EXPECT_THROW(EntryData(Archive, Names[0], C.Password + "x"), EpelkanEncrypted);
  }
}

// Nine cases cover the three header levels, the methods -lh0-, -lh1-, -lh5-, -lh6- and -lh7-, and
// encrypted entries at levels 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    ArchiveWriter, ArchiveWriterBytes,
    ::testing::Values(TBytesCase{caLHARC, colh0, ""}, TBytesCase{caLHARC, colh1, ""},
                      TBytesCase{caLHARC, colh5, ""}, TBytesCase{caLHA, colh5, ""},
                      TBytesCase{caLHA, colh6, ""}, TBytesCase{caLHA2, colh5, ""},
                      TBytesCase{caLHA2, colh7, ""}, TBytesCase{caLHA2, colh1, "secret"},
                      TBytesCase{caLHA, colh5, "secret"}));

// Create must refuse each of these methods with Unsupported before any entry is added.
TEST(ArchiveWriter, MethodsThatCannotBeWrittenAreRefused) {
  for (const TPelkanMethod Method : {coZub, colzs, colz4, colz5, colhd, copm0}) {
    TWriteOptions Options;
    Options.Method = Method;
    std::ostringstream Out;
    // The writer that Create would return is discarded, since only the error code matters here.
    EXPECT_EQ(CodeOf([&] { TArchiveWriter::Create(Out, Options); }), TArchiveErrorCode::Unsupported)
        << MethodIds[Method];
  }
}

// The writer packs at the middle level unless told otherwise; the classic level writes the
// component's default bytes, which the levels do not.
TEST(ArchiveWriter, PackingLevelsAndTheClassicStreams) {
  // The writer's options default to the middle level, while a freshly made component starts at
  // ClassicPacking; the component's output at that level is the reference size.
  EXPECT_EQ(TWriteOptions{}.Level, DefaultPackingLevel);
  TTempDir Dir;
  const std::string Data = Prose(120000, 21);
  WriteTestFile(Dir.Path() + "a.txt", Data);
  TPelkan Component(nullptr);
  EXPECT_EQ(Component.PackingLevel(), ClassicPacking);
  // The component rejects an out-of-range level with invalid_argument, whereas the writer reports
  // such levels as Unsupported, as the second loop checks.
  EXPECT_THROW(Component.SetPackingLevel(10), std::invalid_argument);
  Component.SetArchiveName(Dir.Path() + "component.lzh");
  Component.SetCompressionMethod(colh6);
  Component.SetReadExtendedFormats(true);
  TStringList Names;
  Names.Add(Dir.Path() + "a.txt");
  Component.SetFilesToProcess(Names);
  // Compress writes component.lzh with -lh6-, and Scan reads its headers back, so the packed size
  // of its single entry becomes the reference for ClassicPacking.
  Component.Compress();
  ASSERT_TRUE(Component.Scan());
  const int64_t ClassicSize = Component.FileInfoList().Items(0)->PackedSize64;

  // Four levels are measured against one reference. The classic level must reproduce the
  // component's size exactly, and every other level must differ from it, which shows that the
  // level reaches the coder. Every archive must still expand to the original data.
  for (const int32_t Level : {ClassicPacking, FastestPacking, DefaultPackingLevel, TightestPacking}) {
    SCOPED_TRACE(Level);
    TWriteOptions Options;
    Options.Method = colh6;
    Options.Level = Level;
    const std::string Archive = Dir.Path() + "level" + std::to_string(Level) + ".lzh";
    TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
    const TArchiveEntry Entry = Writer.AddBytes("a.txt", Data);
    Writer.Finish();
    EXPECT_EQ(EntryData(Archive, "a.txt"), Data);
    if (Level == ClassicPacking)
      EXPECT_EQ(Entry.PackedSize, ClassicSize);
    else
      EXPECT_NE(Entry.PackedSize, ClassicSize);
  }
  // -1 and 10 lie on either side of the accepted range, so Create refuses both.
  for (const int32_t Level : {-1, 10}) {
    TWriteOptions Options;
    Options.Level = Level;
    std::ostringstream Out;
    EXPECT_EQ(CodeOf([&] { TArchiveWriter::Create(Out, Options); }), TArchiveErrorCode::Unsupported)
        << Level;
  }
}

// An entry of several chunks is packed on as many threads as asked, into the same archive:
// plain, scrambled, and stored where packing does not pay.
TEST(ArchiveWriter, LargeEntriesMakeTheSameArchiveOnAnyNumberOfThreads) {
  // Threads defaults to 0, which the loop below tries alongside 1 and 2, requiring byte-identical
  // output from all three.
  EXPECT_EQ(TWriteOptions{}.Threads, 0u);
  struct TCase {
    const char* Name;
    TPelkanMethod Method;
    std::string Password;
    std::string Data;
    const char* Stored;
  };
  // Each input is over two million bytes, so the entry spans several chunks. The noise case must
  // fall back to -lh0- although -lh6- was asked for, and the encrypted case keeps -lh7-.
  const TCase Cases[] = {
      {"text", colh5, "", Prose(2500000, 31) + HeaderText(500000, 32), "-lh5-"},
      {"scrambled", colh7, "secret", Prose(2200000, 33), "-lh7-"},
      {"noise", colh6, "", Noise(2300000, 34), "-lh0-"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::string First;
    // The first run's archive becomes the reference, and the runs with 2 threads and with the
    // default must match it byte for byte.
    for (const unsigned Threads : {1u, 2u, 0u}) {
      SCOPED_TRACE(Threads);
      TWriteOptions Options;
      Options.Method = Case.Method;
      Options.Level = FastestPacking;
      Options.Password = Case.Password;
      Options.Threads = Threads;
      std::ostringstream Out;
      TArchiveWriter Writer = TArchiveWriter::Create(Out, Options);
      const TArchiveEntry Entry = Writer.AddBytes("big", Case.Data, {SomeTime});
      Writer.Finish();
      EXPECT_EQ(Entry.Method, Case.Stored);
      if (First.empty()) First = Out.str();
      // EXPECT_TRUE on == keeps gtest from printing multi-megabyte strings when they differ.
      EXPECT_TRUE(Out.str() == First);
    }
    const std::vector<uint8_t> Archive(First.begin(), First.end());
    TReadOptions Read;
    Read.Password = Case.Password;
    // The reference archive is read back from memory with the same password, and the data must
    // match the input exactly.
    const std::vector<uint8_t> Back = TArchiveReader::Open(Archive).ReadBytes("big", Read);
    EXPECT_TRUE(std::string(Back.begin(), Back.end()) == Case.Data);
  }
}

// Data from memory gets the current time unless told otherwise, and never the DOS date 0
// that lists as 1980-00-00: a time before 1980 is held at the first DOS date.
TEST(ArchiveWriter, BytesTimeIsNowAndNeverZero) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "times.lzh";
  // Before is floored to whole seconds, and the check below allows two seconds less, because a DOS
  // time can be rounded down to an even second.
  const auto Before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Both levels write to the same path, so the second Create replaces the first archive at its
  // Finish.
  for (const TPelkanArchiveType Level : {caLHARC, caLHA2}) {
    TWriteOptions Options;
    Options.HeaderLevel = Level;
    TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
    const TArchiveEntry Now = Writer.AddBytes("now.txt", "now");
    const TArchiveEntry Old =
        Writer.AddBytes("old.txt", "old", {std::chrono::sys_seconds(std::chrono::seconds(86400))});
    Writer.Finish();
    const auto After = std::chrono::system_clock::now();
    SCOPED_TRACE(Level);
    // DOS times have two-second steps.
    EXPECT_GE(Now.Time, Before - std::chrono::seconds(2));
    EXPECT_LE(Now.Time, After);
    const TListing Listing = ListingOf(Archive, true);
    ASSERT_EQ(Listing.size(), 2u);
    // Only the date part is compared, so the seconds that pass during the test do not matter.
    EXPECT_EQ(cli::FormatDosDateTime(Listing[0].second.DateTime).substr(0, 10),
              DosText(std::chrono::system_clock::to_time_t(After)).substr(0, 10));
    // The high 16 bits of the DOS stamp hold the date, and zero there is the date the writer must
    // never write.
    EXPECT_NE(Listing[1].second.DateTime >> 16, 0);
    EXPECT_EQ(cli::FormatDosDateTime(Listing[1].second.DateTime).substr(0, 10), "1980-01-01");
    if (Level == caLHA2) {
      // At level 2 the returned entry keeps the true Unix time without clamping; at level 0 the
      // returned time is not checked.
      EXPECT_EQ(Old.Time.time_since_epoch().count(), 86400);
    }
  }
}

TEST(ArchiveWriter, NamesOutsideTheTreeAreRefused) {
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out);
  // Each name is empty, absolute, climbs out with "..", has an empty or "." component, or ends in
  // a delimiter. Each refusal leaves the writer usable, so "kept" is still added afterwards.
  for (const std::string Name : {"", "/etc/passwd", "..", "a/../../b", "a//b", "./a", "dir/"}) {
    EXPECT_EQ(CodeOf([&] { Writer.AddBytes(Name, "x"); }), TArchiveErrorCode::Unsupported)
        << "'" << Name << "'";
  }
  Writer.AddBytes("kept", "x");
  Writer.Finish();
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "a.lzh", Out.str());
  const TListing Listing = ListingOf(Dir.Path() + "a.lzh", true);
  ASSERT_EQ(Listing.size(), 1u);
  EXPECT_EQ(Listing[0].first, "kept");
}

// Once stored, "\\" delimits as "/" does, and a drive is a root: names that reach outside
// the tree that way are refused too, whether given or taken from a file of a tree.
TEST(ArchiveWriter, BackslashesAndDrivesCannotLeaveTheTree) {
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "file.txt", "f");
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out);
  // Backslash forms of the same escapes and drive-letter roots, with and without a delimiter, must
  // be refused both by AddBytes and as the stored name given to AddFile.
  for (const std::string Name : {"..\\..\\x.txt", "\\etc\\x.txt", "a\\..\\..\\y.txt",
                                 "C:\\x.txt", "c:x.txt", "C:/x.txt", "a\\.\\b", "dir\\"}) {
    EXPECT_EQ(CodeOf([&] { Writer.AddBytes(Name, "x"); }), TArchiveErrorCode::Unsupported)
        << Name;
    EXPECT_EQ(CodeOf([&] { Writer.AddFile(Dir.Path() + "file.txt", Name); }),
              TArchiveErrorCode::Unsupported)
        << Name;
  }
  // On POSIX "..\\..\\evil" is a single file name, but once stored it would climb out of the tree,
  // so AddTree refuses the whole tree.
  WriteSampleFiles(Dir.Path() + "src/", {{"a.c", "a"}, {"..\\..\\evil", "e"}});
  EXPECT_EQ(CodeOf([&] { Writer.AddTree(Dir.Path() + "src"); }), TArchiveErrorCode::Unsupported);
  // A backslash inside the tree is a plain delimiter, and the name is stored as given.
  Writer.AddBytes("kept\\inner.txt", "x");
  Writer.Finish();
  WriteTestFile(Dir.Path() + "a.lzh", Out.str());
  const TListing Listing = ListingOf(Dir.Path() + "a.lzh", true);
  ASSERT_EQ(Listing.size(), 1u);
  EXPECT_EQ(Listing[0].first, "kept\\inner.txt");
}

// The archive at a path is replaced only by Finish, in one rename: before it the old archive
// is there as it was, beside one temporary file; afterwards nothing else is left.
TEST(ArchiveWriter, PathIsReplacedByFinishOnly) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "a.lzh";
  {
    TArchiveWriter Old = TArchiveWriter::Create(Archive);
    Old.AddBytes("old.txt", "old");
    Old.Finish();
  }
  ::chmod(Archive.c_str(), 0640);
  // The 0640 set just above differs from what the umask would give, so the test can check that
  // Finish carries the old archive's mode over to the replacement.
  const std::string OldBytes = ReadTestFile(Archive);
  TArchiveWriter Writer = TArchiveWriter::Create(Archive);
  Writer.AddBytes("new.txt", Prose(10000, 1));
  // After AddBytes the target still holds the old bytes, and the directory holds exactly one more
  // file, the archive being built.
  EXPECT_EQ(ReadTestFile(Archive), OldBytes);
  EXPECT_EQ(NamesIn(Dir.Path()).size(), 2u) << "the archive and the one being built";
  Writer.Finish();
  // Finish renamed the file being built over the archive, so only a.lzh remains.
  EXPECT_EQ(NamesIn(Dir.Path()), std::vector<std::string>{"a.lzh"});
  const TListing Listing = ListingOf(Archive, true);
  ASSERT_EQ(Listing.size(), 1u);
  EXPECT_EQ(Listing[0].first, "new.txt");
  struct stat St {};
  ASSERT_EQ(::stat(Archive.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u) << "the old archive's mode";
  // A finished writer refuses further Adds and a second Finish with Unsupported.
  EXPECT_EQ(CodeOf([&] { Writer.AddBytes("late.txt", "late"); }), TArchiveErrorCode::Unsupported);
  EXPECT_EQ(CodeOf([&] { Writer.Finish(); }), TArchiveErrorCode::Unsupported);
}

TEST(ArchiveWriter, NewArchiveModeFollowsTheUmask) {
  TTempDir Dir;
  // 0644 & ~Mask gives 0644 for umask 022 and 0600 for umask 077.
  for (const mode_t Mask : {022, 077}) {
    const TUmaskScope Umask(Mask);
    const std::string Archive = Dir.Path() + "new" + std::to_string(Mask) + ".lzh";
    TArchiveWriter Writer = TArchiveWriter::Create(Archive);
    Writer.AddBytes("a", "a");
    Writer.Finish();
    struct stat St {};
    ASSERT_EQ(::stat(Archive.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 07777, 0644u & ~Mask);
  }
}

// A writer destroyed without Finish, and one whose Finish fails, leave no file behind and
// the archive they were to replace as it was.
TEST(ArchiveWriter, UnfinishedOrFailedLeavesNothing) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "a.lzh";
  WriteTestFile(Archive, "the old archive");
  {
    // This writer goes out of scope without Finish; its temporary file must be gone and a.lzh
    // untouched.
    TArchiveWriter Writer = TArchiveWriter::Create(Archive);
    Writer.AddBytes("x", Prose(5000, 2));
  }
  EXPECT_EQ(NamesIn(Dir.Path()), std::vector<std::string>{"a.lzh"});
  EXPECT_EQ(ReadTestFile(Archive), "the old archive");

  // A directory that took the new archive's place since Create cannot be replaced.
  const std::string Taken = Dir.Path() + "taken.lzh";
  TArchiveWriter Writer = TArchiveWriter::Create(Taken);
  Writer.AddBytes("x", "x");
  // A directory made at the target after Create makes the final rename fail, since rename cannot
  // put a file in place of a directory.
  fs::create_directory(Taken);
  // The failure surfaces as InputOutput, the directory stays empty, and from then on the writer
  // refuses every Add with Unsupported.
  EXPECT_EQ(CodeOf([&] { Writer.Finish(); }), TArchiveErrorCode::InputOutput);
  EXPECT_EQ(NamesIn(Dir.Path()), (std::vector<std::string>{"a.lzh", "taken.lzh"}));
  EXPECT_TRUE(fs::is_empty(Taken));
  EXPECT_EQ(CodeOf([&] { Writer.AddBytes("y", "y"); }), TArchiveErrorCode::Unsupported);
}

TEST(ArchiveWriter, StreamThatFailsRaisesAndLeavesNothing) {
  TTempDir Tmp;
  // Pointing the temporary directory at Tmp lets the is_empty checks watch the writer's working
  // file appear and vanish.
  const TTmpDirScope Scope(Tmp.Path());
  TFailingBuffer Buffer;
  std::ostream Out(&Buffer);
  {
    // Even a stream destination has a file under Tmp before Finish, and the failing buffer then
    // makes Finish fail.
    TArchiveWriter Writer = TArchiveWriter::Create(Out);
    Writer.AddBytes("x", Prose(1000, 3));
    EXPECT_FALSE(fs::is_empty(Tmp.Path())) << "built in a private directory";
    EXPECT_EQ(CodeOf([&] { Writer.Finish(); }), TArchiveErrorCode::InputOutput);
    EXPECT_TRUE(fs::is_empty(Tmp.Path()));
  }
  {
    // In the second case a writer on a working stream, destroyed without Finish, must also remove
    // what it built.
    std::ostringstream Unfinished;
    TArchiveWriter Writer = TArchiveWriter::Create(Unfinished);
    Writer.AddBytes("x", "x");
  }
  EXPECT_TRUE(fs::is_empty(Tmp.Path()));
}

// Make builds the bad path inside the test directory and returns it; Code is the error that
// AddFile must raise for it.
struct TAddFileCase {
  const char* What;
  std::function<std::string(const std::string& Dir)> Make;  // the path to add
  TPelkanArchiveType Level;
  TArchiveErrorCode Code;
};

// Every file that cannot be added raises; none is skipped quietly, and the archive keeps
// only what was added.
TEST(ArchiveWriter, AddFileFailures) {
  // Missing paths and dangling links map to NotFound, while directories at level 1, FIFOs and
  // sockets map to InputOutput.
  const std::vector<TAddFileCase> Cases = {
      {"missing", [](const std::string& D) { return D + "missing.txt"; }, caLHA2,
       TArchiveErrorCode::NotFound},
      {"dangling link",
       [](const std::string& D) {
         // The link points at a name that never exists, so following it finds nothing.
         fs::create_symlink(D + "nowhere", D + "dangling");
         return D + "dangling";
       },
       caLHA, TArchiveErrorCode::NotFound},
      {"directory at level 1",
       [](const std::string& D) {
         fs::create_directory(D + "dir");
         return D + "dir";
       },
       caLHA, TArchiveErrorCode::InputOutput},
      {"FIFO",
       [](const std::string& D) {
         ::mkfifo((D + "fifo").c_str(), 0600);
         return D + "fifo";
       },
       caLHA2, TArchiveErrorCode::InputOutput},
      {"socket",
       [](const std::string& D) {
         MakeSocketFile(D + "sock");
         return D + "sock";
       },
       caLHA, TArchiveErrorCode::InputOutput},
  };
  // Each case gets a fresh directory. good.txt is added first so the test can check that the
  // failed Add left only that entry in the archive.
  for (const TAddFileCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TTempDir Dir;
    const std::string Path = C.Make(Dir.Path());
    WriteTestFile(Dir.Path() + "good.txt", "good");
    TWriteOptions Options;
    Options.HeaderLevel = C.Level;
    const std::string Archive = Dir.Path() + "a.lzh";
    TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
    Writer.AddFile(Dir.Path() + "good.txt");
    try {
      Writer.AddFile(Path);
      ADD_FAILURE() << "added";
    } catch (const EArchiveError& Error) {
      EXPECT_EQ(Error.Code(), C.Code) << Error.what();
      EXPECT_EQ(Error.ArchivePath(), Archive);
      EXPECT_EQ(Error.EntryName(), fs::path(Path).filename().string());
    }
    // Finish still succeeds after a refused file.
    Writer.Finish();
    const TListing Listing = ListingOf(Archive, true);
    ASSERT_EQ(Listing.size(), 1u);
    EXPECT_EQ(Listing[0].first, "good.txt");
  }
}

// A file or a directory of a tree that cannot be read raises, where the component's own
// walk would see an empty directory.
TEST(ArchiveWriter, UnreadableFileOrDirectoryRaises) {
  // Permission bits do not stop root, so the test cannot make anything unreadable when run as
  // root.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
  TTempDir Dir;
  WriteSampleFiles(Dir.Path() + "tree/", {{"secret/a.txt", "a"}, {"b.txt", "b"}});
  WriteTestFile(Dir.Path() + "secret.txt", "secret");
  ::chmod((Dir.Path() + "secret.txt").c_str(), 0);
  ::chmod((Dir.Path() + "tree/secret").c_str(), 0);
  // With mode 0 on the file and on the subdirectory, reading the one and listing the other both
  // fail, and AddTree must raise instead of storing an empty directory.
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out);
  EXPECT_EQ(CodeOf([&] { Writer.AddFile(Dir.Path() + "secret.txt"); }),
            TArchiveErrorCode::InputOutput);
  EXPECT_EQ(CodeOf([&] { Writer.AddTree(Dir.Path() + "tree"); }), TArchiveErrorCode::InputOutput);
}

TEST(ArchiveWriter, FileTooLargeForTheLevel) {
  TTempDir Dir;
  const std::string Big = Dir.Path() + "big.bin";
  WriteTestFile(Big, "");
  // Sparse: nothing is read before the size is refused.
  fs::resize_file(Big, (int64_t{1} << 32) + 1);
  // The file is 2^32 + 1 = 4294967297 bytes, too large for a 32-bit size, and the writer must
  // refuse it at level 1 with Unsupported.
  TWriteOptions Options;
  Options.HeaderLevel = caLHA;
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out, Options);
  EXPECT_EQ(CodeOf([&] { Writer.AddFile(Big); }), TArchiveErrorCode::Unsupported);
}

// At level 2 with Unix metadata a file keeps its mode, and directories and links are
// entries of their own, as the component adds them.
TEST(ArchiveWriter, AddFileKeepsUnixMetadata) {
  TTempDir Dir;
  // "#!/bin/sh\n" is 10 bytes, the OriginalSize checked below both for the file and for the
  // followed link.
  WriteTestFile(Dir.Path() + "tool.sh", "#!/bin/sh\n");
  ::chmod((Dir.Path() + "tool.sh").c_str(), 0750);
  fs::create_directory(Dir.Path() + "dir");
  fs::create_symlink("tool.sh", Dir.Path() + "link");
  std::ostringstream Out;
  // These are the default options, which the checks below show keep Unix metadata.
  TArchiveWriter Writer = TArchiveWriter::Create(Out);
  // The second argument names the entry; without it the file's own name is used, as for dir/ and
  // link.
  const TArchiveEntry File = Writer.AddFile(Dir.Path() + "tool.sh", "bin/tool.sh");
  const TArchiveEntry Directory = Writer.AddFile(Dir.Path() + "dir/");
  const TArchiveEntry Link = Writer.AddFile(Dir.Path() + "link");
  Writer.Finish();
  EXPECT_EQ(File.Name, "bin/tool.sh");
  // 0100750 is the regular-file bit plus the 0750 set above.
  EXPECT_EQ(File.UnixMode, 0100750);
  EXPECT_EQ(File.Uid, ::geteuid());
  EXPECT_EQ(File.OriginalSize, 10);
  EXPECT_EQ(Directory.Kind, ekDirectory);
  EXPECT_EQ(Directory.Name, "dir/");
  EXPECT_EQ(Link.Kind, ekSymbolicLink);
  EXPECT_EQ(Link.Name, "link");
  // The link is stored, not followed, with its target text kept exactly as it was created.
  EXPECT_EQ(Link.LinkTarget, "tool.sh");

  // Without Unix metadata the link is followed and the directory refused.
  TWriteOptions Plain;
  Plain.UnixMetadata = false;
  std::ostringstream PlainOut;
  TArchiveWriter PlainWriter = TArchiveWriter::Create(PlainOut, Plain);
  // Without Unix metadata AddFile reads through the link, so the entry is the 10-byte file it
  // points to.
  const TArchiveEntry Followed = PlainWriter.AddFile(Dir.Path() + "link");
  EXPECT_EQ(Followed.Kind, ekFile);
  EXPECT_EQ(Followed.OriginalSize, 10);
  EXPECT_FALSE(Followed.UnixMode);
  EXPECT_EQ(CodeOf([&] { PlainWriter.AddFile(Dir.Path() + "dir"); }),
            TArchiveErrorCode::InputOutput);
}

// Names lists the entries AddTree must return, in the order it returns them.
struct TTreeCase {
  const char* What;
  bool UnixMetadata;
  std::vector<std::string> Names;  // the entries, in order
};

// A tree is named from its directory's own name down; the filter leaves out files and whole
// directories; directories and links are entries only with Unix metadata.
TEST(ArchiveWriter, AddTreeWithFilter) {
  TTempDir Dir;
  WriteSampleFiles(Dir.Path() + "src/", {{"a.c", "int a;"},
                                         {"a.o", "object"},
                                         {"sub/c.c", Prose(3000, 4)},
                                         {"sub/d.o", "object"},
                                         {"build/e.c", "int e;"}});
  // A relative link from src/sub to src/a.c, kept as a link with Unix metadata and read through
  // without it.
  fs::create_symlink("../a.c", Dir.Path() + "src/sub/link.c");
  const std::vector<TTreeCase> Cases = {
      {"with Unix metadata",
       true,
       {"src/", "src/a.c", "src/sub/", "src/sub/c.c", "src/sub/link.c"}},
      {"without", false, {"src/a.c", "src/sub/c.c", "src/sub/link.c"}},
  };
  for (const TTreeCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TWriteOptions Options;
    Options.UnixMetadata = C.UnixMetadata;
    std::vector<std::string> Asked;
    // The filter is asked about every name under the tree, with directories ending in "/".
    // Rejecting src/build/ keeps its contents from being asked about at all, so build/e.c never
    // appears in Asked.
    const auto Filter = [&](const std::string& Name) {
      Asked.push_back(Name);
      return !Name.ends_with(".o") && Name != "src/build/";
    };
    const std::string Archive = Dir.Path() + "tree.lzh";
    TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
    // A trailing delimiter changes nothing.
    const std::vector<TArchiveEntry> Entries = Writer.AddTree(Dir.Path() + "src/", Filter);
    Writer.Finish();
    std::vector<std::string> Names;
    for (const TArchiveEntry& Entry : Entries) Names.push_back(Entry.Name);
    EXPECT_EQ(Names, C.Names);
    // The walk asks in name order within each directory, and about each directory before its
    // contents, whatever the metadata setting.
    EXPECT_EQ(Asked,
              (std::vector<std::string>{"src/", "src/a.c", "src/a.o", "src/build/", "src/sub/",
                                        "src/sub/c.c", "src/sub/d.o", "src/sub/link.c"}));
    const TListing Listing = ListingOf(Archive, true);
    ASSERT_EQ(Listing.size(), C.Names.size());
    // The entry is read back by its stored name, with backslashes.
    EXPECT_EQ(EntryData(Archive, "src\\sub\\c.c"), Prose(3000, 4));
    // The last entry is link.c, stored as a link with metadata and as the file it points to
    // without.
    EXPECT_EQ(Entries.back().Kind, C.UnixMetadata ? ekSymbolicLink : ekFile);
  }
}

TEST(ArchiveWriter, AddTreeFailsWholeAndAddsNothing) {
  TTempDir Dir;
  WriteSampleFiles(Dir.Path() + "src/", {{"a.c", "int a;"}, {"z.c", "int z;"}});
  ::mkfifo((Dir.Path() + "src/m.fifo").c_str(), 0600);
  // The FIFO makes the first AddTree fail as a whole, so even a.c, which comes before it, is not
  // kept: the final count of 3 is the src/ directory entry plus a.c and z.c from the second,
  // filtered walk.
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out);
  EXPECT_EQ(CodeOf([&] { Writer.AddTree(Dir.Path() + "src"); }), TArchiveErrorCode::InputOutput);
  // A tree that does not exist is NotFound.
  EXPECT_EQ(CodeOf([&] { Writer.AddTree(Dir.Path() + "none"); }), TArchiveErrorCode::NotFound);
  // The filter may leave out what cannot be added.
  const auto Entries = Writer.AddTree(
      Dir.Path() + "src", [](const std::string& Name) { return !Name.ends_with(".fifo"); });
  EXPECT_EQ(Entries.size(), 3u);
  Writer.Finish();
  WriteTestFile(Dir.Path() + "a.lzh", Out.str());
  EXPECT_EQ(ListingOf(Dir.Path() + "a.lzh", true).size(), 3u);
}

// The archive may be written into the tree it takes in: the file it is built in is left out.
TEST(ArchiveWriter, TreeHoldingTheArchiveLeavesItOut) {
  TTempDir Dir;
  WriteSampleFiles(Dir.Path() + "src/", {{"a.c", "int a;"}});
  WriteTestFile(Dir.Path() + "src/a.lzh", "the old archive");
  TWriteOptions Options;
  Options.UnixMetadata = false;
  // The archive is built inside src. The old a.lzh there is an ordinary file of the tree and is
  // added with its old contents, while the file being built is left out.
  TArchiveWriter Writer = TArchiveWriter::Create(Dir.Path() + "src/a.lzh", Options);
  std::vector<std::string> Names;
  for (const TArchiveEntry& Entry : Writer.AddTree(Dir.Path() + "src")) Names.push_back(Entry.Name);
  Writer.Finish();
  EXPECT_EQ(Names, (std::vector<std::string>{"src/a.c", "src/a.lzh"}));
  EXPECT_EQ(EntryData(Dir.Path() + "src/a.lzh", "src\\a.lzh"), "the old archive");
}

// Progress names the entry and counts its bytes; the totals of a tree are the tree's bytes.
TEST(ArchiveWriter, ProgressTotals) {
  TTempDir Dir;
  const std::vector<TSampleFile> Files = {
      {"a.txt", Prose(100000, 1)}, {"b.bin", Noise(50000, 2)}, {"c.txt", ""}};
  WriteSampleFiles(Dir.Path() + "t/", Files);
  std::vector<TArchiveProgress> Calls;
  std::vector<std::string> Names;
  TWriteOptions Options;
  Options.UnixMetadata = false;
  Options.Progress = [&](const TArchiveProgress& P) {
    Calls.push_back(P);
    Names.emplace_back(P.EntryName);
  };
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out, Options);
  Writer.AddTree(Dir.Path() + "t");
  ASSERT_FALSE(Calls.empty());
  // Total is the sum of the tree's file sizes: 100000 + 50000 + 0.
  const int64_t Total = 150000;
  int64_t Done = 0;
  // Done never decreases from call to call, every call carries the same Total, and each call's
  // EntryTotal is its own file's size.
  for (size_t I = 0; I < Calls.size(); ++I) {
    const TArchiveProgress& P = Calls[I];
    EXPECT_EQ(P.Total, Total);
    EXPECT_GE(P.Done, Done);
    Done = P.Done;
    const int64_t Size = Names[I] == "t/a.txt" ? 100000 : Names[I] == "t/b.bin" ? 50000 : 0;
    EXPECT_EQ(P.EntryTotal, Size) << Names[I];
    EXPECT_LE(P.EntryDone, P.EntryTotal);
  }
  EXPECT_EQ(Calls.back().Done, Total);
  // a.txt comes first in the walk, so the first report names it.
  EXPECT_EQ(Names.front(), "t/a.txt");
  EXPECT_NE(std::find(Names.begin(), Names.end(), "t/b.bin"), Names.end());

  // The totals of a single AddBytes are that entry's own 20000 bytes and do not carry over from
  // the tree.
  Calls.clear();
  Names.clear();
  Writer.AddBytes("one", Prose(20000, 3));
  ASSERT_FALSE(Calls.empty());
  EXPECT_EQ(Calls.back().Done, 20000);
  EXPECT_EQ(Calls.back().Total, 20000);
  EXPECT_EQ(Calls.back().EntryDone, 20000);
}

TEST(ArchiveWriter, StopBeforeWritesNothing) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "a.lzh";
  WriteTestFile(Archive, "the old archive");
  WriteTestFile(Dir.Path() + "f.txt", "f");
  std::stop_source Stop;
  TWriteOptions Options;
  Options.Stop = Stop.get_token();
  bool Asked = false;
  Options.Progress = [&](const TArchiveProgress&) { Asked = true; };
  TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
  // The stop is requested after Create but before any Add, so every call raises Cancelled without
  // calling Progress and without touching the directory.
  Stop.request_stop();
  EXPECT_EQ(CodeOf([&] { Writer.AddBytes("x", "x"); }), TArchiveErrorCode::Cancelled);
  EXPECT_EQ(CodeOf([&] { Writer.AddFile(Dir.Path() + "f.txt"); }), TArchiveErrorCode::Cancelled);
  EXPECT_EQ(CodeOf([&] { Writer.AddTree(Dir.Path()); }), TArchiveErrorCode::Cancelled);
  EXPECT_EQ(CodeOf([&] { Writer.Finish(); }), TArchiveErrorCode::Cancelled);
  EXPECT_FALSE(Asked);
  EXPECT_EQ(ReadTestFile(Archive), "the old archive");
  EXPECT_EQ(NamesIn(Dir.Path()), (std::vector<std::string>{"a.lzh", "f.txt"}));
}

// A stop in the middle of the writer's work cancels it for good: the Add running raises
// Cancelled, every Add and Finish after it as well, and the old archive stays as it was with
// no temporary file beside it.
TEST(ArchiveWriter, AStopCancelsTheWriterForGood) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "a.lzh";
  WriteTestFile(Archive, "the old archive");
  std::stop_source Stop;
  TWriteOptions Options;
  Options.Stop = Stop.get_token();
  // The stop comes only once second.txt has begun to be packed, after first.txt is complete.
  Options.Progress = [&](const TArchiveProgress& Progress) {
    if (Progress.EntryName == "second.txt" && Progress.EntryDone > 0) Stop.request_stop();
  };
  TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
  Writer.AddBytes("first.txt", "one");
  // 3 << 20 is 3145728 bytes; this Add is the one running when the stop arrives.
  EXPECT_EQ(CodeOf([&] { Writer.AddBytes("second.txt", Prose(3 << 20, 2)); }),
            TArchiveErrorCode::Cancelled);
  // The cancel sticks: a later Add and Finish fail the same way, and no temporary file is left
  // beside a.lzh.
  EXPECT_EQ(CodeOf([&] { Writer.AddBytes("third.txt", "three"); }),
            TArchiveErrorCode::Cancelled);
  EXPECT_EQ(CodeOf([&] { Writer.Finish(); }), TArchiveErrorCode::Cancelled);
  EXPECT_EQ(ReadTestFile(Archive), "the old archive");
  EXPECT_EQ(NamesIn(Dir.Path()), (std::vector<std::string>{"a.lzh"}));
}

// A stop that comes with the last bytes of an entry, after the coder's last look at it,
// cancels all the same: a cancel never ends as a normal return.
TEST(ArchiveWriter, StopAtTheLastProgressCancels) {
  // Sizes 0, 100 and 20000; for 0 the condition already holds at the first report, where both
  // counts are zero.
  for (const size_t Size : {size_t{0}, size_t{100}, size_t{20000}}) {
    SCOPED_TRACE(Size);
    std::stop_source Stop;
    TWriteOptions Options;
    Options.Stop = Stop.get_token();
    Options.Progress = [&](const TArchiveProgress& P) {
      // The stop arrives with the report of the final bytes, after the coder has nothing left to
      // look at, and AddBytes must still raise Cancelled.
      if (P.EntryDone == P.EntryTotal) Stop.request_stop();
    };
    std::ostringstream Out;
    TArchiveWriter Writer = TArchiveWriter::Create(Out, Options);
    EXPECT_EQ(CodeOf([&] { Writer.AddBytes("x", Prose(Size, 1)); }), TArchiveErrorCode::Cancelled);
  }
}

// A stop requested from another thread while a large entry is packed ends the coder within
// a buffer or so; the entry is taken back and the old archive stays.
TEST(ArchiveWriter, StopDuringALargeEntry) {
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "a.lzh";
  WriteTestFile(Archive, "the old archive");
  // 64 << 20 is 67108864 bytes; the check below requires that less than a quarter, 16 MiB, is
  // reported done before the stop takes effect.
  const int64_t Size = 64 << 20;
  WriteTestFile(Dir.Path() + "large.txt", Prose(static_cast<size_t>(Size), 5));
  std::stop_source Stop;
  // Started is atomic because the stopper thread polls it while the writer sets it from Progress.
  std::atomic<bool> Started = false;
  int64_t LastDone = 0;
  TWriteOptions Options;
  Options.Method = colh7;
  Options.Stop = Stop.get_token();
  Options.Progress = [&](const TArchiveProgress& P) {
    if (P.EntryName != "large.txt") return;
    LastDone = P.Done;
    if (P.EntryDone > 0) Started = true;
  };
  // The stopper waits until packing of large.txt has begun and then requests the stop from another
  // thread.
  std::thread Stopper([&] {
    while (!Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Stop.request_stop();
  });
  {
    TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
    Writer.AddBytes("small.txt", "small", {SomeTime});
    EXPECT_EQ(CodeOf([&] { Writer.AddFile(Dir.Path() + "large.txt"); }),
              TArchiveErrorCode::Cancelled);
    // Setting Started here lets the stopper finish even if no progress was reported, so join
    // cannot wait forever.
    Started = true;
    Stopper.join();
    EXPECT_LT(LastDone, Size / 4);
  }
  EXPECT_EQ(ReadTestFile(Archive), "the old archive");
  // large.txt is the test's input, not a leftover; nothing else is left beside a.lzh.
  EXPECT_EQ(NamesIn(Dir.Path()), (std::vector<std::string>{"a.lzh", "large.txt"}));
}

// An entry that fails halfway is taken back: the entries after it follow the ones before.
TEST(ArchiveWriter, FailedEntryIsTakenBack) {
  TWriteOptions Options;
  // Throwing from Progress aborts the running Add, and the exception reaches the caller as the
  // same runtime_error.
  Options.Progress = [](const TArchiveProgress& P) {
    if (P.EntryName == "big" && P.EntryDone > 0)
      throw std::runtime_error("the application gives up");
  };
  std::ostringstream Out;
  TArchiveWriter Writer = TArchiveWriter::Create(Out, Options);
  Writer.AddBytes("before", "before");
  EXPECT_THROW(Writer.AddBytes("big", Prose(100000, 6)), std::runtime_error);
  // The writer stays usable after the failure, and "after" follows "before" directly in the
  // archive.
  Writer.AddBytes("after", Prose(20000, 7));
  Writer.Finish();
  TTempDir Dir;
  const std::string Archive = Dir.Path() + "a.lzh";
  WriteTestFile(Archive, Out.str());
  const TListing Listing = ListingOf(Archive, true);
  ASSERT_EQ(Listing.size(), 2u);
  EXPECT_EQ(Listing[0].first, "before");
  EXPECT_EQ(Listing[1].first, "after");
  EXPECT_EQ(EntryData(Archive, "after"), Prose(20000, 7));
}

// A segment set is the archive cut by TRavlin: the set component reads it back.
TEST(ArchiveWriter, SegmentSetReadBackWithTheSetComponent) {
  TTempDir Dir;
  const std::string Segs = Dir.Path() + "segs/";
  const std::vector<std::pair<std::string, std::string>> Files = {{"noise.bin", Noise(40000, 1)},
                                                                  {"text.txt", Prose(20000, 2)}};
  TSegmentOptions Segments;
  Segments.Directory = Segs;
  Segments.BaseName = "backup";
  // At 10000 bytes per segment, 40000 bytes of noise, which is stored unpacked, plus the packed
  // text need at least five segments.
  Segments.SegmentSize = 10000;
  std::vector<uint16_t> Asked;
  // OnMedia is called once per segment with its number; names are BaseName plus a three-digit
  // number, for example backup.001 or backup.010.
  Segments.OnMedia = [&](std::string& Directory, const std::string& Name, uint16_t Number) {
    EXPECT_EQ(Directory, Segs);
    EXPECT_EQ(Name, "backup." + std::string(Number < 10 ? "00" : "0") + std::to_string(Number));
    Asked.push_back(Number);
    return true;
  };
  TWriteOptions Options;
  Options.Method = colh6;
  TArchiveWriter Writer = TArchiveWriter::CreateSegments(Segments, Options);
  for (const auto& [Name, Data] : Files) Writer.AddBytes(Name, Data, {SomeTime});
  // Not even the segment directory exists before Finish.
  EXPECT_FALSE(fs::exists(Segs)) << "nothing is written before Finish";
  Writer.Finish();
  const std::vector<std::string> Written = FilesIn(Segs);
  ASSERT_GE(Written.size(), 5u);
  EXPECT_EQ(Asked.size(), Written.size());
  EXPECT_EQ(Written.front(), "backup.001");

  // TRavlin reads the set from Segs, with Dir as its temporary archive path, and expands it into
  // out/.
  TRavlin Reader(nullptr);
  Reader.SetSegDir(Segs);
  Reader.SetSegBaseName("backup");
  Reader.SetTempArchivePath(Dir.Path());
  Reader.SetTargetPath(Dir.Path() + "out/");
  Reader.SetMakeDirectories(true);
  Reader.SetReadExtendedFormats(true);
  // The prompt does nothing, since every segment is already in place.
  Reader.SetOnSegPrompt([](std::string&, const std::string&, uint16_t) {});
  Reader.Expand();
  for (const auto& [Name, Data] : Files) EXPECT_EQ(ReadTestFile(Dir.Path() + "out/" + Name), Data);
}

struct TSetFailureCase {
  const char* What;
  std::string Name;   // of the one entry
  std::string Under;  // what stands in the way of the segments' directory: a file
  int GiveUpAt;       // the segment at which OnMedia returns false, 0 for never
  TArchiveErrorCode Code;
};

// A set that cannot be completed leaves none of its segments behind.
TEST(ArchiveWriter, SegmentSetFailuresLeaveNoSegment) {
  // Three ways to fail: OnMedia refusing segment 3 (Cancelled), a regular file where the segments'
  // directory must be made (InputOutput), and a 300-character name the set cannot hold
  // (Unsupported).
  const std::vector<TSetFailureCase> Cases = {
      {"media prompt gives up", "noise.bin", "", 3, TArchiveErrorCode::Cancelled},
      {"directory cannot be made", "noise.bin", "file", 0, TArchiveErrorCode::InputOutput},
      {"name too long for a set", std::string(300, 'n'), "", 0, TArchiveErrorCode::Unsupported},
  };
  for (const TSetFailureCase& C : Cases) {
    SCOPED_TRACE(C.What);
    TTempDir Dir;
    std::string Segs = Dir.Path() + "segs/";
    if (!C.Under.empty()) {
      WriteTestFile(Dir.Path() + C.Under, "in the way");
      // Segs lies under a regular file, so it cannot be created.
      Segs = Dir.Path() + C.Under + "/segs/";
    }
    TSegmentOptions Segments;
    Segments.Directory = Segs;
    Segments.BaseName = "set";
    Segments.SegmentSize = 8192;
    Segments.OnMedia = [&](std::string&, const std::string&, uint16_t Number) {
      // With GiveUpAt 0 every segment is accepted; otherwise only segments numbered below it are.
      return C.GiveUpAt == 0 || Number < C.GiveUpAt;
    };
    TArchiveWriter Writer = TArchiveWriter::CreateSegments(Segments);
    Writer.AddBytes(C.Name, Noise(40000, 3));
    EXPECT_EQ(CodeOf([&] { Writer.Finish(); }), C.Code);
    // The directory may have been made, but it must hold no segment.
    EXPECT_TRUE(!fs::is_directory(Segs) || FilesIn(Segs).empty()) << "part of a set is removed";
  }
}

// An independent reader takes what the writer wrote, at every level.
TEST(ArchiveWriter, OracleExtractsTheArchive) {
  // lhasa is an independent LHA extractor, and the test is skipped where it is not installed.
  if (std::system("command -v lhasa >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "lhasa is not installed";
  for (const TPelkanArchiveType Level : {caLHARC, caLHA, caLHA2}) {
    SCOPED_TRACE(Level);
    TTempDir Dir;
    WriteSampleFiles(Dir.Path() + "in/",
                     {{"docs/a.txt", Prose(30000, 1)}, {"b.bin", Noise(3000, 2)}});
    TWriteOptions Options;
    Options.HeaderLevel = Level;
    Options.Method = colh7;
    const std::string Archive = Dir.Path() + "a.lzh";
    TArchiveWriter Writer = TArchiveWriter::Create(Archive, Options);
    Writer.AddFile(Dir.Path() + "in/docs/a.txt", "docs/a.txt");
    Writer.AddFile(Dir.Path() + "in/b.bin");
    Writer.AddBytes("memo.txt", "from memory\n", {SomeTime, 0600});
    Writer.Finish();
    // Extraction runs in Dir into a fresh out/ directory; a nonzero exit status fails the test.
    const std::string Command = "cd '" + Dir.Path() + "' && mkdir out && lhasa xqw=out a.lzh";
    ASSERT_EQ(std::system(Command.c_str()), 0);
    EXPECT_EQ(ReadTestFile(Dir.Path() + "out/docs/a.txt"), Prose(30000, 1));
    EXPECT_EQ(ReadTestFile(Dir.Path() + "out/b.bin"), Noise(3000, 2));
    EXPECT_EQ(ReadTestFile(Dir.Path() + "out/memo.txt"), "from memory\n");
  }
}

// Moving a writer moves the archive under construction: Second's Finish writes both entries,
// including the one added through First.
TEST(ArchiveWriter, MovedWriterKeepsItsArchive) {
  std::ostringstream Out;
  TArchiveWriter First = TArchiveWriter::Create(Out);
  First.AddBytes("a", "a");
  TArchiveWriter Second = std::move(First);
  Second.AddBytes("b", "b");
  Second.Finish();
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "a.lzh", Out.str());
  EXPECT_EQ(ListingOf(Dir.Path() + "a.lzh", true).size(), 2u);
}

}  // namespace
