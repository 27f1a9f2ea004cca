#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "pelkan/archive.h"
#include "pelkan/component.h"
#include "ravlin/component.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/ravlin_fixture.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/tree.h"

using namespace pelkan;
namespace fs = std::filesystem;

namespace {

using TFiles = std::vector<std::pair<std::string, std::string>>;

const TFiles SampleFiles = {{"a.txt", Prose(3000, 1)},
                            {"sub/b.txt", Prose(20000, 2)},
                            {"sub/deeper/c.bin", Noise(5000, 3)}};

// An archive the component makes of Files (names relative to a source directory).
std::string MakeArchive(const std::string& Directory, const TFiles& Files,
                        const std::string& Password = {}, TPelkanArchiveType Level = caLHA2) {
  const std::string Src = Directory + "src/";
  for (const auto& [Name, Data] : Files) {
    fs::create_directories(fs::path(Src + Name).parent_path());
    WriteTestFile(Src + Name, Data);
  }
  TPelkan Writer(nullptr);
  Writer.SetArchiveType(Level);
  Writer.SetStorePath(true);
  Writer.SetTargetPath(Src);
  Writer.SetPassword(Password);
  Writer.SetCompressionMethod(colh5);
  Writer.SetArchiveName(Directory + "test.lzh");
  TStringList Patterns;
  Patterns.Add(Src + "*.*/S");
  Writer.SetFilesToProcess(Patterns);
  Writer.Compress();
  return Writer.ArchiveName();
}

// Gives its text a few bytes at a time and cannot seek: a pipe.
class TPipeBuffer : public std::streambuf {
public:
  explicit TPipeBuffer(std::string Data) : FData(std::move(Data)) {}

protected:
  int_type underflow() override {
    if (FPosition >= FData.size()) return traits_type::eof();
    const size_t Count = std::min<size_t>(7, FData.size() - FPosition);
    setg(FData.data() + FPosition, FData.data() + FPosition, FData.data() + FPosition + Count);
    FPosition += Count;
    return traits_type::to_int_type(*gptr());
  }

private:
  std::string FData;
  size_t FPosition = 0;
};

// Every output fails.
class TFailingBuffer : public std::streambuf {
protected:
  int_type overflow(int_type /*Ch*/) override { return traits_type::eof(); }
  std::streamsize xsputn(const char* /*Data*/, std::streamsize /*Count*/) override { return 0; }
};

// An archive of three stored entries, the middle one damaged (its CRC does not match).
std::vector<uint8_t> ArchiveWithDamagedMiddle() {
  return BuildArchive({{"first.txt", "first entry"},
                       {"bad.txt", "damaged entry", "-lh0-", 0, 0, -1, 0x1234},
                       {"last.txt", "last entry"}});
}

// Points TMPDIR at a fresh directory for one scope.
class TTempDirScope {
public:
  // What the directory holds now.
  long Count() const {
    return std::distance(fs::directory_iterator(FDir.Path()), fs::directory_iterator());
  }

private:
  TTempDir FDir;
  TTmpDirScope FScope{FDir.Path()};
};

std::vector<std::string> NamesOf(const TOperationResult& Result) {
  std::vector<std::string> Names;
  for (const TEntryResult& Entry : Result.Entries) Names.push_back(Entry.Entry.Name);
  return Names;
}

std::vector<std::string> NamesOf(const std::vector<TArchiveEntry>& Entries) {
  std::vector<std::string> Names;
  for (const TArchiveEntry& Entry : Entries) Names.push_back(Entry.Name);
  return Names;
}

}  // namespace

// Path, memory, a seekable stream and a pipe give the same entries and the same data.
TEST(ArchiveReader, OpensFromPathSpanAndStreamAlike) {
  TTempDir Dir;
  const std::string Archive = MakeArchive(Dir.Path(), SampleFiles);
  const std::string Image = ReadTestFile(Archive);
  std::ifstream File(Archive, std::ios::binary);
  TPipeBuffer Pipe(Image);
  std::istream PipeStream(&Pipe);

  std::vector<TArchiveReader> Readers;
  Readers.push_back(TArchiveReader::Open(Archive));
  Readers.push_back(TArchiveReader::Open(std::span<const uint8_t>(AsBytes(Image))));
  Readers.push_back(TArchiveReader::Open(File));
  Readers.push_back(TArchiveReader::Open(PipeStream));
  EXPECT_EQ(Readers[0].Path(), Archive);
  EXPECT_EQ(Readers[1].Path(), "");
  // Noise is stored: packing would not make it smaller.
  EXPECT_EQ(Readers[0].Find("a.txt")->Method, "-lh5-");
  EXPECT_EQ(Readers[0].Find("sub/deeper/c.bin")->Method, "-lh0-");
  for (const TArchiveReader& Reader : Readers) {
    ASSERT_EQ(Reader.Entries().size(), SampleFiles.size());
    for (size_t I = 0; I < SampleFiles.size(); ++I) {
      const TArchiveEntry& First = Readers[0].Entries()[I];
      const TArchiveEntry& Entry = Reader.Entries()[I];
      EXPECT_EQ(Entry.Name, First.Name);
      EXPECT_EQ(Entry.PackedSize, First.PackedSize);
      EXPECT_EQ(Entry.Time, First.Time);
      EXPECT_EQ(Entry.Method, First.Method);
    }
    for (const auto& [Name, Data] : SampleFiles) {
      const TArchiveEntry* Entry = Reader.Find(Name);
      ASSERT_NE(Entry, nullptr) << Name;
      EXPECT_EQ(Entry->OriginalSize, static_cast<int64_t>(Data.size()));
      EXPECT_EQ(Entry->CRC, CRC16(Data.data(), Data.size()));
      EXPECT_TRUE(AsString(Reader.ReadBytes(Name)) == Data) << Name;
    }
  }
}

// Level 2 headers: Unix time, mode, ids, names, and directories and links as such.
TEST(ArchiveReader, EntryFieldsOfUnixMetadata) {
  const std::vector<uint8_t> Archive = WideArchive({
      {"dir\\", "", "-lhd-", false, {{0x50, Le(040750, 2)}, {0x54, Le(1700000000, 4)}}},
      {"dir\\file.txt", "contents", "-lh0-", false,
       {{0x50, Le(0100640, 2)},
        {0x54, Le(1700000100, 4)},
        {0x51, Le(100, 2) + Le(1000, 2)},
        {0x52, "staff"},
        {0x53, "alice"}}},
      {"link|dir/file.txt", "", "-lhd-", false, {{0x50, Le(0120777, 2)}}},
  });
  const TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(Archive));
  ASSERT_EQ(Reader.Entries().size(), 3u);
  const TArchiveEntry& Directory = Reader.Entries()[0];
  EXPECT_EQ(Directory.Name, "dir/");
  EXPECT_EQ(Directory.Kind, ekDirectory);
  EXPECT_EQ(Directory.UnixMode, 040750);
  const TArchiveEntry& File = Reader.Entries()[1];
  EXPECT_EQ(File.Name, "dir/file.txt");
  EXPECT_EQ(File.StoredName, "dir\\file.txt");
  EXPECT_EQ(File.Kind, ekFile);
  EXPECT_EQ(File.HeaderLevel, 2);
  EXPECT_EQ(File.Time.time_since_epoch().count(), 1700000100);
  EXPECT_EQ(File.UnixMode, 0100640);
  EXPECT_EQ(File.Gid, 100);
  EXPECT_EQ(File.Uid, 1000);
  EXPECT_EQ(File.Group, "staff");
  EXPECT_EQ(File.User, "alice");
  EXPECT_FALSE(File.Encrypted);
  const TArchiveEntry& Link = Reader.Entries()[2];
  EXPECT_EQ(Link.Name, "link");
  EXPECT_EQ(Link.Kind, ekSymbolicLink);
  EXPECT_EQ(Link.LinkTarget, "dir/file.txt");
  EXPECT_FALSE(Link.Uid.has_value());
  // A directory or a link has no data to give.
  EXPECT_TRUE(Reader.ReadBytes("dir/").empty());
  EXPECT_TRUE(Reader.ReadBytes("link").empty());
  EXPECT_EQ(AsString(Reader.ReadBytes("dir\\file.txt")), "contents");
}

// Without a Unix time the DOS time counts, as local time.
TEST(ArchiveReader, EntryTimeFromDosTime) {
  const TArchiveReader Reader =
      TArchiveReader::Open(std::span<const uint8_t>(BuildArchive({{"old.txt", "x"}})));
  std::tm Local{};
  Local.tm_year = 2025 - 1900;  // the builder's date 0x5A21 and time 0x6000
  Local.tm_mon = 0;
  Local.tm_mday = 1;
  Local.tm_hour = 12;
  Local.tm_isdst = -1;
  ASSERT_EQ(Reader.Entries().size(), 1u);
  EXPECT_EQ(Reader.Entries()[0].Time.time_since_epoch().count(), std::mktime(&Local));
  EXPECT_EQ(Reader.Entries()[0].HeaderLevel, 0);
  EXPECT_FALSE(Reader.Entries()[0].UnixMode.has_value());
}

TEST(ArchiveReader, ReadsEncryptedEntriesWithTheRightPasswordOnly) {
  TTempDir Dir;
  const std::string Data = Prose(10000, 7);
  const TArchiveReader Reader =
      TArchiveReader::Open(MakeArchive(Dir.Path(), {{"secret.txt", Data}}, "right"));
  ASSERT_EQ(Reader.Entries().size(), 1u);
  EXPECT_TRUE(Reader.Entries()[0].Encrypted);
  TReadOptions Options;
  Options.Password = "right";
  EXPECT_EQ(AsString(Reader.ReadBytes("secret.txt", Options)), Data);
  for (const std::string Password : {"wrong", ""}) {
    Options.Password = Password;
    std::ostringstream Out;
    EXPECT_EQ(CodeOf([&] { Reader.Read("secret.txt", Out, Options); }),
              TArchiveErrorCode::WrongPasswordOrDamaged)
        << Password;
    EXPECT_TRUE(Out.str().empty()) << Password;
  }
}

// Read and ReadBytes fail alike, with the archive and the entry named, and Read writes
// nothing of an entry that fails.
TEST(ArchiveReader, ReadFailures) {
  TTempDir Dir;
  const std::vector<uint8_t> Image =
      BuildArchive({{"good.txt", "good data"},
                    {"bad.txt", "damaged entry", "-lh0-", 0, 0, -1, 0x1234},
                    {"odd.txt", "whatever", "-lh9-"}});
  WriteBytes(Dir.Path() + "a.lzh", Image);
  const TArchiveReader Reader = TArchiveReader::Open(Dir.Path() + "a.lzh");
  EXPECT_FALSE(Reader.Find("odd.txt")->MethodSupported);
  struct TCase {
    std::string Name;
    TArchiveErrorCode Code;
    std::string EntryName;
  } Cases[] = {{"missing.txt", TArchiveErrorCode::NotFound, "missing.txt"},
               {"GOOD.TXT", TArchiveErrorCode::NotFound, "GOOD.TXT"},
               {"bad.txt", TArchiveErrorCode::Damaged, "bad.txt"},
               {"odd.txt", TArchiveErrorCode::Unsupported, "odd.txt"}};
  for (const TCase& Case : Cases) {
    std::ostringstream Out;
    try {
      Reader.Read(Case.Name, Out);
      ADD_FAILURE() << Case.Name << ": nothing raised";
    } catch (const EArchiveError& Error) {
      EXPECT_EQ(Error.Code(), Case.Code) << Case.Name;
      EXPECT_EQ(Error.ArchivePath(), Dir.Path() + "a.lzh");
      EXPECT_EQ(Error.EntryName(), Case.EntryName);
    }
    EXPECT_TRUE(Out.str().empty()) << Case.Name;
    EXPECT_EQ(CodeOf([&] { Reader.ReadBytes(Case.Name); }), Case.Code) << Case.Name;
  }
  TFailingBuffer Failing;
  std::ostream Broken(&Failing);
  EXPECT_EQ(CodeOf([&] { Reader.Read("good.txt", Broken); }), TArchiveErrorCode::InputOutput);
}

// An entry too large to keep in memory goes through a temporary file, all the same.
TEST(ArchiveReader, ReadsLargeEntriesThroughTemporaryFile) {
  const std::string Data = Noise(17 * 1024 * 1024, 5);
  const TArchiveReader Reader =
      TArchiveReader::Open(std::span<const uint8_t>(BuildArchive({{"big.bin", Data}})));
  std::ostringstream Out;
  Reader.Read("big.bin", Out);
  EXPECT_TRUE(Out.str() == Data);
}

TEST(ArchiveReader, OpenFailures) {
  TTempDir Dir;
  const std::vector<uint8_t> Good = BuildArchive({{"a.txt", Prose(500, 1)}});
  const std::string Random = Noise(3000, 9).replace(0, 1, "\x42");
  struct TCase {
    const char* What;
    std::optional<std::string> Contents;  // nullopt: no file at all
    TArchiveErrorCode Code;
  } Cases[] = {
      {"missing", std::nullopt, TArchiveErrorCode::NotFound},
      {"empty", "", TArchiveErrorCode::Damaged},
      {"random", Random, TArchiveErrorCode::Damaged},
      {"short garbage", "LHA?", TArchiveErrorCode::Damaged},
      // Many files begin with a 0 byte, like the end byte; disk images are all zeros.
      {"first byte 0", std::string(1, '\0') + Random.substr(1), TArchiveErrorCode::Damaged},
      {"all zeros", std::string(4096, '\0'), TArchiveErrorCode::Damaged},
      {"two end bytes", std::string(2, '\0'), TArchiveErrorCode::Damaged},
      {"truncated", AsString(Good).substr(0, Good.size() - 40), TArchiveErrorCode::Damaged},
      {"bad header checksum", AsString(Good).replace(1, 1, "\x00", 1), TArchiveErrorCode::Damaged},
  };
  for (const TCase& Case : Cases) {
    const std::string Path = Dir.Path() + Case.What;
    if (Case.Contents) WriteTestFile(Path, *Case.Contents);
    EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(Path); }), Case.Code) << Case.What;
    if (!Case.Contents) continue;
    const std::vector<uint8_t> Data = AsBytes(*Case.Contents);
    EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(std::span<const uint8_t>(Data)); }), Case.Code)
        << Case.What;
    std::istringstream In(*Case.Contents);
    EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(In); }), Case.Code) << Case.What;
  }
  EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(Dir.Path()); }), TArchiveErrorCode::InputOutput);
  std::istringstream Failed("whatever");
  Failed.setstate(std::ios::badbit);
  EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(Failed); }), TArchiveErrorCode::InputOutput);
  // The end mark alone is an empty archive.
  const std::vector<uint8_t> EndMark = {0};
  EXPECT_TRUE(TArchiveReader::Open(std::span<const uint8_t>(EndMark)).Entries().empty());
}

// An archive without its end byte may end in padding (0x1A bytes that file transfers add),
// or in fewer bytes than a header: it opens without damage, as other archivers read it. The
// start of a header there is a cut header.
// A self-extractor of any platform opens from the archive at its end, by path, from memory
// and from a stream alike, as the component finds it.
TEST(ArchiveReader, OpensSelfExtractorsOfEveryPlatform) {
  TTempDir Dir;
  const TSelfExtractor Program = SelfExtractor(
      BuildArchive({{"one.txt", "first entry", "-lh0-", 0}, {"two.txt", "second", "-lh0-", 1}}),
      5596);
  const std::string Path = Dir.Path() + "amiga.run";
  WriteBytes(Path, Program.Bytes);
  std::ifstream In(Path, std::ios::binary);
  const TArchiveReader Readers[] = {TArchiveReader::Open(Path),
                                    TArchiveReader::Open(std::span<const uint8_t>(Program.Bytes)),
                                    TArchiveReader::Open(In)};
  for (const TArchiveReader& Reader : Readers) {
    ASSERT_EQ(Reader.Entries().size(), 2u);
    EXPECT_EQ(Reader.Entries()[0].Name, "one.txt");
    EXPECT_EQ(AsString(Reader.ReadBytes("two.txt")), "second");
  }
}

// A PMarc self-extractor begins with what imitates a header, of a level no writer uses. Its
// entries are listed with their methods: -pm0- is stored data and reads; the packed ones
// fail alone, naming their method, and extraction goes on past them.
TEST(ArchiveReader, PMarcSelfExtractorReadsItsStoredEntries) {
  TTempDir Dir;
  const std::string Imitation = std::string("\x18\x1E-pms-", 7) + std::string(13, ' ') + "V2.0";
  std::vector<uint8_t> Bytes(Imitation.begin(), Imitation.end());
  const std::vector<uint8_t> Program = ProgramBytes(700, 5);
  Bytes.insert(Bytes.end(), Program.begin(), Program.end());
  const std::vector<uint8_t> Archive = BuildArchive({{"stored.txt", "kept as it is", "-pm0-"},
                                                     {"packed.bin", "\x01\x02\x03", "-pm2-"},
                                                     {"plain.txt", "plain", "-lh0-"}});
  Bytes.insert(Bytes.end(), Archive.begin(), Archive.end());
  const std::string Path = Dir.Path() + "pmsfx.com";
  WriteBytes(Path, Bytes);
  TArchiveReader Reader = TArchiveReader::Open(Path);
  std::vector<std::string> Methods;
  for (const TArchiveEntry& Entry : Reader.Entries()) Methods.push_back(Entry.Method);
  EXPECT_EQ(Methods, (std::vector<std::string>{"-pm0-", "-pm2-", "-lh0-"}));
  EXPECT_EQ(AsString(Reader.ReadBytes("stored.txt")), "kept as it is");
  TExtractOptions Options;
  Options.KeepGoing = true;
  const TOperationResult Result = Reader.Extract(Dir.Path() + "out", Options);
  ASSERT_EQ(Result.Entries.size(), 3u);
  EXPECT_EQ(Result.Count(TEntryOutcome::Done), 2u);
  ASSERT_TRUE(Result.Entries[1].Error.has_value());
  EXPECT_EQ(Result.Entries[1].Error->Code(), TArchiveErrorCode::Unsupported);
  EXPECT_NE(Result.Entries[1].Error->Reason().find("\"-pm2-\""), std::string::npos)
      << Result.Entries[1].Error->Reason();
  EXPECT_EQ(FilesIn(Dir.Path() + "out"), (std::vector<std::string>{"plain.txt", "stored.txt"}));
}

TEST(ArchiveReader, PaddingAfterTheLastEntryIsACleanEnd) {
  const std::vector<uint8_t> Entries = BuildArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}}, false);
  for (const std::string& Tail : {std::string(5, '\x1A'), std::string("\x1A\x1Ax")}) {
    std::vector<uint8_t> Padded = Entries;
    Padded.insert(Padded.end(), Tail.begin(), Tail.end());
    TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(Padded));
    EXPECT_EQ(NamesOf(Reader.Entries()), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_FALSE(Reader.Damage().has_value());
    EXPECT_TRUE(Reader.Test().Succeeded());
  }
  std::vector<uint8_t> Cut = Entries;
  Cut.insert(Cut.end(), Entries.begin(), Entries.begin() + 10);
  TArchiveReader Damaged = TArchiveReader::Open(std::span<const uint8_t>(Cut), {.AcceptDamage = true});
  EXPECT_EQ(Damaged.Entries().size(), 2u);
  ASSERT_TRUE(Damaged.Damage().has_value());
  EXPECT_TRUE(Damaged.Damage()->Reason().starts_with("Archive is truncated")) << Damaged.Damage()->Reason();
}

// A foreign archive that the component refuses says why, not that it is no archive.
TEST(ArchiveReader, RefusedForeignArchivesSayWhy) {
  const std::vector<uint8_t> Single = BuildForeignArchive({{"A.TXT", "alpha"}}, 0);
  const std::span<const uint8_t> Data(Single);
  try {
    TArchiveReader::Open(Data);
    ADD_FAILURE() << "opened";
  } catch (const EArchiveError& Error) {
    EXPECT_EQ(Error.Code(), TArchiveErrorCode::Damaged);
    EXPECT_EQ(Error.Reason(), "Dorvex archive type must be multi-file");
  }
  const TArchiveReader Reader = TArchiveReader::Open(Data, {.AcceptDamage = true});
  EXPECT_TRUE(Reader.Entries().empty());
  ASSERT_TRUE(Reader.Damage().has_value());
  EXPECT_EQ(Reader.Damage()->Reason(), "Dorvex archive type must be multi-file");
}

TEST(ArchiveReader, UnreadableFileIsInputOutput) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their modes";
  TTempDir Dir;
  WriteBytes(Dir.Path() + "a.lzh", BuildArchive({{"a.txt", "data"}}));
  fs::permissions(Dir.Path() + "a.lzh", fs::perms::none);
  EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(Dir.Path() + "a.lzh"); }),
            TArchiveErrorCode::InputOutput);
}

// A stream's spool file lives in a private directory that goes with the reader, also when
// the reader was moved.
TEST(ArchiveReader, StreamSpoolGoesWithTheReader) {
  const TTempDirScope Temp;
  {
    std::istringstream In(AsString(BuildArchive({{"a.txt", "data"}})));
    std::optional<TArchiveReader> Moved;
    {
      TArchiveReader Reader = TArchiveReader::Open(In);
      EXPECT_EQ(Temp.Count(), 1);
      Moved.emplace(std::move(Reader));
    }
    EXPECT_EQ(Temp.Count(), 1);
    EXPECT_EQ(AsString(Moved->ReadBytes("a.txt")), "data");
  }
  EXPECT_EQ(Temp.Count(), 0);
}

TEST(ArchiveReader, ExtractsTheTree) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(MakeArchive(Dir.Path(), SampleFiles));
  const std::string Out = Dir.Path() + "new/out";
  const TOperationResult Result = Reader.Extract(Out);
  EXPECT_TRUE(Result.Succeeded());
  ASSERT_EQ(Result.Entries.size(), SampleFiles.size());
  for (const TEntryResult& Entry : Result.Entries) {
    EXPECT_EQ(Entry.Outcome, TEntryOutcome::Done);
    EXPECT_EQ(Entry.Target, Out + "/" + Entry.Entry.Name);
  }
  for (const auto& [Name, Data] : SampleFiles)
    EXPECT_TRUE(ReadTestFile(Out + "/" + Name) == Data) << Name;
}

// What becomes of a target that exists, by the options.
TEST(ArchiveReader, ExtractOverExistingTargets) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(MakeArchive(Dir.Path(), {{"a.txt", "new a"}}));
  struct TCase {
    const char* What;
    TOverwrite Overwrite;
    std::optional<TOverwrite> Answer;  // of OnExisting, when set
    TEntryOutcome Outcome;
    const char* Left;
  } Cases[] = {
      {"replace", TOverwrite::Replace, std::nullopt, TEntryOutcome::Done, "new a"},
      {"keep", TOverwrite::Keep, std::nullopt, TEntryOutcome::Kept, "old a"},
      {"fail", TOverwrite::Fail, std::nullopt, TEntryOutcome::Failed, "old a"},
      {"asked: keep", TOverwrite::Replace, TOverwrite::Keep, TEntryOutcome::Kept, "old a"},
      {"asked: replace", TOverwrite::Fail, TOverwrite::Replace, TEntryOutcome::Done, "new a"},
  };
  for (const TCase& Case : Cases) {
    const std::string Out = Dir.Path() + Case.What + "/";
    fs::create_directories(Out);
    WriteTestFile(Out + "a.txt", "old a");
    TExtractOptions Options;
    Options.Overwrite = Case.Overwrite;
    Options.KeepGoing = true;
    // Whatever becomes of the entry, its bytes count as gone through.
    int64_t Done = 0;
    Options.Progress = [&](const TArchiveProgress& Progress) { Done = Progress.Done; };
    std::vector<std::string> Asked;
    if (Case.Answer)
      Options.OnExisting = [&](const TArchiveEntry& Entry, const std::string& Target) {
        Asked.push_back(Entry.Name + " " + Target);
        return *Case.Answer;
      };
    const TOperationResult Result = Reader.Extract(Out, Options);
    ASSERT_EQ(Result.Entries.size(), 1u) << Case.What;
    EXPECT_EQ(Result.Entries[0].Outcome, Case.Outcome) << Case.What;
    EXPECT_EQ(ReadTestFile(Out + "a.txt"), Case.Left) << Case.What;
    EXPECT_EQ(Done, 5) << Case.What;
    if (Case.Answer) {
      EXPECT_EQ(Asked, std::vector<std::string>{"a.txt " + Out + "a.txt"});
    }
    if (Case.Outcome == TEntryOutcome::Failed) {
      EXPECT_EQ(Result.Entries[0].Error->Code(), TArchiveErrorCode::InputOutput);
      Options.KeepGoing = false;
      EXPECT_EQ(CodeOf([&] { Reader.Extract(Out, Options); }), TArchiveErrorCode::InputOutput);
    }
  }
}

TEST(ArchiveReader, ExtractsWhatTheFilterSelectsWithOrWithoutDirectories) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(MakeArchive(Dir.Path(), SampleFiles));
  TExtractOptions Options;
  Options.Filter = [](const TArchiveEntry& Entry) { return Entry.Name.starts_with("sub/"); };
  Options.KeepDirectories = false;
  const TOperationResult Result = Reader.Extract(Dir.Path() + "flat", Options);
  EXPECT_EQ(NamesOf(Result), (std::vector<std::string>{"sub/b.txt", "sub/deeper/c.bin"}));
  EXPECT_EQ(FilesIn(Dir.Path() + "flat"), (std::vector<std::string>{"b.txt", "c.bin"}));
  EXPECT_EQ(ReadTestFile(Dir.Path() + "flat/c.bin"), SampleFiles[2].second);
}

// The password of the options decodes encrypted entries; a wrong one fails the entry and
// leaves its existing target as it was.
TEST(ArchiveReader, ExtractsEncryptedEntriesWithTheirPassword) {
  TTempDir Dir;
  const std::string Data = Prose(8000, 3);
  TArchiveReader Reader =
      TArchiveReader::Open(MakeArchive(Dir.Path(), {{"secret.txt", Data}}, "right"));
  const std::string Out = Dir.Path() + "out/";
  fs::create_directories(Out);
  WriteTestFile(Out + "secret.txt", "old");
  TExtractOptions Options;
  Options.KeepGoing = true;
  Options.Password = "wrong";
  const TOperationResult Wrong = Reader.Extract(Out, Options);
  ASSERT_EQ(Wrong.Entries.size(), 1u);
  EXPECT_EQ(Wrong.Entries[0].Outcome, TEntryOutcome::Failed);
  EXPECT_EQ(Wrong.Entries[0].Error->Code(), TArchiveErrorCode::WrongPasswordOrDamaged);
  EXPECT_EQ(ReadTestFile(Out + "secret.txt"), "old");
  EXPECT_EQ(FilesIn(Out), std::vector<std::string>{"secret.txt"});
  Options.Password = "right";
  EXPECT_TRUE(Reader.Extract(Out, Options).Succeeded());
  EXPECT_TRUE(ReadTestFile(Out + "secret.txt") == Data);
}

// A read-only file is replaced like any other.
TEST(ArchiveReader, ReplacesReadOnlyTargets) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(MakeArchive(Dir.Path(), {{"a.txt", "new a"}}));
  const std::string Out = Dir.Path() + "out/";
  fs::create_directories(Out);
  WriteTestFile(Out + "a.txt", "old a");
  fs::permissions(Out + "a.txt", fs::perms::owner_read);
  EXPECT_TRUE(Reader.Extract(Out).Succeeded());
  EXPECT_EQ(ReadTestFile(Out + "a.txt"), "new a");
}

// Stored modes come back with RestoreUnixMetadata; without it the creation mask decides.
TEST(ArchiveReader, RestoresUnixModesOnRequest) {
  const TUmaskScope Mask(022);
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(WideArchive(
      {{"private.txt", "p", "-lh0-", false, {{0x50, Le(0100600, 2)}}}})));
  for (const bool Restore : {true, false}) {
    TTempDir Dir;
    TExtractOptions Options;
    Options.RestoreUnixMetadata = Restore;
    ASSERT_TRUE(Reader.Extract(Dir.Path(), Options).Succeeded());
    EXPECT_EQ(fs::status(Dir.Path() + "private.txt").permissions(),
              Restore ? fs::perms::owner_read | fs::perms::owner_write
                      : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read)
        << Restore;
  }
}

// Names that begin with a delimiter lie below the directory like the others.
TEST(ArchiveReader, AbsoluteNamesStayBelowTheDirectory) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(
      BuildArchive({{"\\abs\\a.txt", "a"}, {"/slash.txt", "b"}})));
  const TOperationResult Result = Reader.Extract(Dir.Path() + "out");
  EXPECT_TRUE(Result.Succeeded());
  EXPECT_EQ(FilesIn(Dir.Path() + "out"), (std::vector<std::string>{"abs/a.txt", "slash.txt"}));
  EXPECT_EQ(Result.Entries[0].Target, Dir.Path() + "out/abs/a.txt");
}

// AbsoluteNames writes such a name at its own place; the others still go below the
// directory.
TEST(ArchiveReader, AbsoluteNamesKeepTheirPlaceOnRequest) {
  TTempDir Dir;
  const std::string Placed = Dir.Path() + "placed/a.txt";
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(BuildArchive(
      {{TPelkan::StoredNameFromPath(Placed), "absolute"}, {"rel.txt", "relative"}})));
  TExtractOptions Options;
  Options.AbsoluteNames = true;
  const TOperationResult Result = Reader.Extract(Dir.Path() + "out", Options);
  EXPECT_TRUE(Result.Succeeded());
  EXPECT_EQ(ReadTestFile(Placed), "absolute");
  EXPECT_EQ(Result.Entries[0].Target, Placed);
  EXPECT_EQ(FilesIn(Dir.Path() + "out"), std::vector<std::string>{"rel.txt"});
}

// Names are read as the component reads them: a drive is a root, "." parts stand for
// nothing, and a directory entry with no part left is the directory itself, which is passed
// by and never dated.
TEST(ArchiveReader, NamesComeDownToTheirParts) {
  constexpr int64_t StoredTime = 1600000000;  // what every entry here carries
  TTempDir Dir;
  const std::string Out = Dir.Path() + "out";
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(WideArchive(
      {{".", "", "-lhd-"}, {"sub\\.\\", "", "-lhd-"}, {"C:\\drive\\a.txt", "a"},
       {"c:rel.txt", "r"}, {".\\sub\\.\\b.txt", "b"}})));
  const TOperationResult Result = Reader.Extract(Out);
  EXPECT_TRUE(Result.Succeeded());
  EXPECT_EQ(FilesIn(Out), (std::vector<std::string>{"drive/a.txt", "rel.txt", "sub/b.txt"}));
  std::vector<std::string> Targets;
  for (const TEntryResult& Entry : Result.Entries) Targets.push_back(Entry.Target);
  EXPECT_EQ(Targets, (std::vector<std::string>{Out, Out + "/sub", Out + "/drive/a.txt",
                                               Out + "/rel.txt", Out + "/sub/b.txt"}));
  const auto Seconds = [](const std::string& Path) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::file_clock::to_sys(fs::last_write_time(Path)).time_since_epoch())
        .count();
  };
  EXPECT_NE(Seconds(Out), StoredTime);
  EXPECT_EQ(Seconds(Out + "/sub"), StoredTime);
}

// A failed entry leaves nothing behind; KeepGoing decides whether the rest follow.
TEST(ArchiveReader, KeepGoingPastAFailedEntryOrNot) {
  TTempDir Dir;
  WriteBytes(Dir.Path() + "a.lzh", ArchiveWithDamagedMiddle());
  TArchiveReader Reader = TArchiveReader::Open(Dir.Path() + "a.lzh");
  TExtractOptions Options;
  Options.KeepGoing = true;
  const TOperationResult Result = Reader.Extract(Dir.Path() + "on", Options);
  ASSERT_EQ(Result.Entries.size(), 3u);
  EXPECT_FALSE(Result.Succeeded());
  EXPECT_EQ(Result.Count(TEntryOutcome::Done), 2u);
  const TEntryResult& Bad = Result.Entries[1];
  EXPECT_EQ(Bad.Outcome, TEntryOutcome::Failed);
  EXPECT_EQ(Bad.Error->Code(), TArchiveErrorCode::Damaged);
  EXPECT_EQ(Bad.Error->EntryName(), "bad.txt");
  EXPECT_EQ(Bad.Error->ArchivePath(), Dir.Path() + "a.lzh");
  EXPECT_EQ(FilesIn(Dir.Path() + "on"), (std::vector<std::string>{"first.txt", "last.txt"}));

  Options.KeepGoing = false;
  try {
    Reader.Extract(Dir.Path() + "off", Options);
    ADD_FAILURE() << "nothing raised";
  } catch (const EArchiveError& Error) {
    EXPECT_EQ(Error.Code(), TArchiveErrorCode::Damaged);
    EXPECT_EQ(Error.EntryName(), "bad.txt");
  }
  EXPECT_EQ(FilesIn(Dir.Path() + "off"), std::vector<std::string>{"first.txt"});
}

// Entries that the component leaves out by default without a word come out failed, each
// with its reason, and nothing is written outside the directory.
TEST(ArchiveReader, RefusedEntriesAreReportedFailed) {
  TTempDir Dir;
  const std::string Out = Dir.Path() + "out/";
  fs::create_directories(Out + "taken.txt");
  fs::create_directories(Dir.Path() + "elsewhere");
  fs::create_symlink(Dir.Path() + "elsewhere", Out + "link");
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(
      BuildArchive({{"..\\escape.txt", "x"},
                    {"link\\through.txt", "y"},
                    {"taken.txt", "z"},
                    {"fine.txt", "fine"}})));
  TExtractOptions Options;
  Options.KeepGoing = true;
  const TOperationResult Result = Reader.Extract(Out, Options);
  ASSERT_EQ(Result.Entries.size(), 4u);
  // An unsafe name is the archive's fault; the others are the target's.
  const TArchiveErrorCode Codes[] = {TArchiveErrorCode::Damaged, TArchiveErrorCode::InputOutput,
                                     TArchiveErrorCode::InputOutput};
  for (size_t I = 0; I < 3; ++I) {
    const TEntryResult& Entry = Result.Entries[I];
    EXPECT_EQ(Entry.Outcome, TEntryOutcome::Failed) << Entry.Entry.Name;
    ASSERT_TRUE(Entry.Error.has_value()) << Entry.Entry.Name;
    EXPECT_EQ(Entry.Error->Code(), Codes[I]) << Entry.Entry.Name;
    EXPECT_EQ(Entry.Error->EntryName(), Entry.Entry.Name);
    EXPECT_FALSE(Entry.Error->Reason().empty());
  }
  EXPECT_EQ(Result.Entries[0].Error->EntryName(), "../escape.txt");
  EXPECT_EQ(Result.Entries[3].Outcome, TEntryOutcome::Done);
  EXPECT_FALSE(fs::exists(Dir.Path() + "escape.txt"));
  EXPECT_TRUE(fs::is_empty(Dir.Path() + "elsewhere"));
  EXPECT_TRUE(fs::is_directory(Out + "taken.txt"));
}

// Done grows to Total, the sum of the selected files' sizes, and names each entry.
// Without KeepResults every outcome still reaches OnEntry, in archive order, but the result
// keeps only the failures, which still tell that the walk did not succeed.
TEST(ArchiveReader, ResultsNotKeptAreReportedAll) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(
      BuildArchive({{"a.txt", "alpha"}, {"bad.txt", "bravo", "-lh0-", 0, 0, -1, 0x1234},
                    {"c.txt", "charlie"}})));
  for (const bool Test : {false, true}) {
    std::vector<std::string> Seen;
    TExtractOptions Options;
    Options.KeepGoing = true;
    Options.KeepResults = false;
    Options.OnEntry = [&](const TEntryResult& Result) { Seen.push_back(Result.Entry.Name); };
    const TOperationResult Result =
        Test ? Reader.Test(Options) : Reader.Extract(Dir.Path() + "out", Options);
    EXPECT_EQ(Seen, (std::vector<std::string>{"a.txt", "bad.txt", "c.txt"})) << Test;
    ASSERT_EQ(Result.Entries.size(), 1u) << Test;
    EXPECT_EQ(Result.Entries[0].Entry.Name, "bad.txt");
    EXPECT_EQ(Result.Entries[0].Outcome, TEntryOutcome::Failed);
    EXPECT_FALSE(Result.Succeeded());
  }
  EXPECT_EQ(ReadTestFile(Dir.Path() + "out/c.txt"), "charlie");
}

TEST(ArchiveReader, ProgressCountsTheSelectedBytes) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(MakeArchive(Dir.Path(), SampleFiles));
  for (const bool Test : {false, true}) {
    std::vector<TArchiveProgress> Seen;
    std::vector<std::string> Names;
    TExtractOptions Options;
    Options.Filter = [](const TArchiveEntry& Entry) { return Entry.Name != "a.txt"; };
    Options.Progress = [&](const TArchiveProgress& Progress) {
      Seen.push_back(Progress);
      if (Names.empty() || Names.back() != Progress.EntryName)
        Names.emplace_back(Progress.EntryName);
    };
    if (Test)
      Reader.Test(Options);
    else
      Reader.Extract(Dir.Path() + "out", Options);
    const int64_t Total = 20000 + 5000;
    ASSERT_FALSE(Seen.empty());
    for (size_t I = 0; I < Seen.size(); ++I) {
      EXPECT_EQ(Seen[I].Total, Total);
      EXPECT_LE(Seen[I].EntryDone, Seen[I].EntryTotal);
      if (I > 0) {
        EXPECT_GE(Seen[I].Done, Seen[I - 1].Done);
      }
    }
    EXPECT_EQ(Seen.back().Done, Total);
    EXPECT_EQ(Names, (std::vector<std::string>{"sub/b.txt", "sub/deeper/c.bin"}));
  }
  std::vector<int64_t> Done;
  TReadOptions Read;
  Read.Progress = [&](const TArchiveProgress& Progress) { Done.push_back(Progress.Done); };
  Reader.ReadBytes("sub/b.txt", Read);
  ASSERT_FALSE(Done.empty());
  EXPECT_TRUE(std::is_sorted(Done.begin(), Done.end()));
  EXPECT_EQ(Done.back(), 20000);
}

// A stop requested before the call: nothing is read or written.
TEST(ArchiveReader, CancelledBeforeTheCall) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(MakeArchive(Dir.Path(), SampleFiles));
  std::stop_source Source;
  Source.request_stop();
  TExtractOptions Options;
  Options.Stop = Source.get_token();
  bool Called = false;
  Options.Progress = [&](const TArchiveProgress&) { Called = true; };
  TReadOptions Read;
  Read.Stop = Source.get_token();
  Read.Progress = Options.Progress;
  EXPECT_EQ(CodeOf([&] { Reader.Extract(Dir.Path() + "out", Options); }),
            TArchiveErrorCode::Cancelled);
  EXPECT_FALSE(fs::exists(Dir.Path() + "out"));
  EXPECT_EQ(CodeOf([&] { Reader.Test(Options); }), TArchiveErrorCode::Cancelled);
  EXPECT_EQ(CodeOf([&] { Reader.ReadBytes("a.txt", Read); }), TArchiveErrorCode::Cancelled);
  EXPECT_FALSE(Called);
}

// A stop from a progress callback ends the operation as Cancelled, never as a shorter
// result, and leaves no half-written entry.
TEST(ArchiveReader, CancelledFromProgress) {
  TTempDir Dir;
  TArchiveReader Reader = TArchiveReader::Open(MakeArchive(Dir.Path(), SampleFiles));
  for (size_t At = 0; At < Reader.Entries().size(); ++At) {
    const std::string Stop = Reader.Entries()[At].Name;
    const std::string Out = Dir.Path() + "out" + std::to_string(At) + "/";
    std::stop_source Source;
    TExtractOptions Options;
    Options.Stop = Source.get_token();
    Options.Progress = [&](const TArchiveProgress& Progress) {
      if (Progress.EntryName == Stop) Source.request_stop();
    };
    EXPECT_EQ(CodeOf([&] { Reader.Extract(Out, Options); }), TArchiveErrorCode::Cancelled)
        << Stop;
    EXPECT_FALSE(fs::exists(Out + Stop)) << Stop;
    // Only the entries before it were extracted.
    std::vector<std::string> Before;
    for (size_t I = 0; I < At; ++I) Before.push_back(Reader.Entries()[I].Name);
    std::sort(Before.begin(), Before.end());
    EXPECT_EQ(fs::exists(Out) ? FilesIn(Out) : std::vector<std::string>(), Before) << Stop;
    EXPECT_EQ(CodeOf([&] { Reader.Test(Options); }), TArchiveErrorCode::Cancelled) << Stop;
  }
}

// Another thread stops a large entry while its coder runs.
TEST(ArchiveReader, CancelledFromAnotherThread) {
  const std::vector<uint8_t> Archive = BuildArchive({{"big.bin", Noise(8 * 1024 * 1024, 4)}});
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(Archive));
  for (const bool Extract : {false, true}) {
    TTempDir Dir;
    std::stop_source Source;
    std::promise<void> Started;
    std::thread Canceller([&, Running = Started.get_future()]() mutable {
      Running.wait();
      Source.request_stop();
    });
    bool Signalled = false;
    const auto Progress = [&](const TArchiveProgress& Progress) {
      if (Signalled || Progress.EntryDone == 0) return;
      Signalled = true;
      Started.set_value();
      // The coder goes on from here only once the stop is requested.
      while (!Source.stop_requested()) std::this_thread::yield();
    };
    std::optional<TArchiveErrorCode> Code;
    if (Extract) {
      TExtractOptions Options;
      Options.Stop = Source.get_token();
      Options.Progress = Progress;
      Code = CodeOf([&] { Reader.Extract(Dir.Path(), Options); });
      EXPECT_FALSE(fs::exists(Dir.Path() + "big.bin"));
    } else {
      TReadOptions Options;
      Options.Stop = Source.get_token();
      Options.Progress = Progress;
      Code = CodeOf([&] { Reader.ReadBytes("big.bin", Options); });
    }
    if (!Signalled) Started.set_value();
    Canceller.join();
    EXPECT_TRUE(Signalled);
    EXPECT_EQ(Code, TArchiveErrorCode::Cancelled);
  }
}

// Test goes through every selected entry: files sound or not, directories as sound.
TEST(ArchiveReader, TestReportsEveryEntry) {
  std::vector<uint8_t> Archive = WideArchive({{"dir", "", "-lhd-"}});
  Archive.pop_back();
  const std::vector<uint8_t> Rest = ArchiveWithDamagedMiddle();
  Archive.insert(Archive.end(), Rest.begin(), Rest.end());
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(Archive));
  TExtractOptions Options;
  Options.KeepGoing = true;
  int64_t Done = 0;
  Options.Progress = [&](const TArchiveProgress& Progress) { Done = Progress.Done; };
  const TOperationResult Result = Reader.Test(Options);
  // The failed entry counts as gone through.
  int64_t Total = 0;
  for (const TArchiveEntry& Entry : Reader.Entries()) Total += Entry.OriginalSize;
  EXPECT_EQ(Done, Total);
  ASSERT_EQ(Result.Entries.size(), 4u);
  const TEntryOutcome Expected[] = {TEntryOutcome::Done, TEntryOutcome::Done,
                                    TEntryOutcome::Failed, TEntryOutcome::Done};
  for (size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Result.Entries[I].Outcome, Expected[I]) << I;
    EXPECT_TRUE(Result.Entries[I].Target.empty());
  }
  EXPECT_EQ(Result.Entries[2].Error->Code(), TArchiveErrorCode::Damaged);
  Options.KeepGoing = false;
  EXPECT_EQ(CodeOf([&] { Reader.Test(Options); }), TArchiveErrorCode::Damaged);
}

// An archive whose second header is damaged (its checksum does not match), three entries
// in all.
std::vector<uint8_t> ArchiveWithDamagedSecondHeader() {
  const std::vector<TTestEntry> Entries = {
      {"first.txt", "first entry"}, {"second.txt", "second entry"}, {"third.txt", "third"}};
  std::vector<uint8_t> Archive = BuildArchive(Entries);
  Archive[BuildArchive({Entries[0]}, false).size() + 1] ^= 0x55;
  return Archive;
}

// AcceptDamage opens with the entries before the damage and keeps the damage explicit:
// Test and Extract go through those entries, then raise it.
TEST(ArchiveReader, OpensAnArchiveDamagedPartWayOnRequest) {
  const std::vector<uint8_t> Archive = ArchiveWithDamagedSecondHeader();
  const std::span<const uint8_t> Data(Archive);
  EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(Data); }), TArchiveErrorCode::Damaged);
  TArchiveReader Reader = TArchiveReader::Open(Data, {.AcceptDamage = true});
  ASSERT_TRUE(Reader.Damage().has_value());
  EXPECT_EQ(Reader.Damage()->Code(), TArchiveErrorCode::Damaged);
  EXPECT_EQ(NamesOf(Reader.Entries()), std::vector<std::string>{"first.txt"});
  EXPECT_EQ(AsString(Reader.ReadBytes("first.txt")), "first entry");
  TTempDir Dir;
  for (const bool Test : {true, false}) {
    std::vector<std::string> Seen;
    TExtractOptions Options;
    Options.KeepGoing = true;
    Options.OnEntry = [&](const TEntryResult& Result) {
      if (Result.Outcome == TEntryOutcome::Done) Seen.push_back(Result.Entry.Name);
    };
    EXPECT_EQ(CodeOf([&] { Test ? Reader.Test(Options) : Reader.Extract(Dir.Path(), Options); }),
              TArchiveErrorCode::Damaged)
        << Test;
    EXPECT_EQ(Seen, std::vector<std::string>{"first.txt"}) << Test;
  }
  EXPECT_EQ(ReadTestFile(Dir.Path() + "first.txt"), "first entry");
  // A sound archive has no damage; a file that holds no header is still no archive.
  const std::vector<uint8_t> Sound = BuildArchive({{"a.txt", "a"}});
  EXPECT_FALSE(TArchiveReader::Open(std::span<const uint8_t>(Sound), {.AcceptDamage = true})
                   .Damage()
                   .has_value());
  const std::vector<uint8_t> Words = AsBytes("just some words, no archive at all");
  const TOpenOptions Accept{.AcceptDamage = true};
  EXPECT_EQ(CodeOf([&] { TArchiveReader::Open(std::span<const uint8_t>(Words), Accept); }),
            TArchiveErrorCode::Damaged);
  // Damage in the first header, or a first header cut short, leaves no entry and says so.
  std::vector<uint8_t> First = BuildArchive({{"a.txt", "a"}});
  First[1] ^= 0x55;
  const std::vector<uint8_t> Cut(Sound.begin(), Sound.begin() + 12);
  for (const std::vector<uint8_t>& Damaged : {First, Cut}) {
    TArchiveReader Empty = TArchiveReader::Open(std::span<const uint8_t>(Damaged), Accept);
    EXPECT_TRUE(Empty.Entries().empty());
    EXPECT_TRUE(Empty.Damage().has_value());
    EXPECT_EQ(CodeOf([&] { Empty.Test(); }), TArchiveErrorCode::Damaged);
  }
}

// OnEntry hears of every selected entry as it is decided, in archive order, the result's
// own order; also of the failure that ends the operation.
TEST(ArchiveReader, OnEntryFollowsTheWalk) {
  std::vector<uint8_t> Archive = WideArchive({{"dir", "", "-lhd-"}});
  Archive.pop_back();
  const std::vector<uint8_t> Rest = ArchiveWithDamagedMiddle();
  Archive.insert(Archive.end(), Rest.begin(), Rest.end());
  TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(Archive));
  TTempDir Dir;
  for (const bool Test : {true, false}) {
    std::vector<std::string> Seen;
    TExtractOptions Options;
    Options.KeepGoing = true;
    Options.Filter = [](const TArchiveEntry& Entry) { return Entry.Name != "first.txt"; };
    Options.OnEntry = [&](const TEntryResult& Result) {
      const bool Failed = Result.Outcome == TEntryOutcome::Failed;
      Seen.push_back(Result.Entry.Name + (Failed ? " failed" : ""));
    };
    const TOperationResult Result =
        Test ? Reader.Test(Options) : Reader.Extract(Dir.Path(), Options);
    const std::vector<std::string> Expected = {"dir", "bad.txt failed", "last.txt"};
    EXPECT_EQ(Seen, Expected) << Test;
    EXPECT_EQ(NamesOf(Result), (std::vector<std::string>{"dir", "bad.txt", "last.txt"})) << Test;
    Seen.clear();
    Options.KeepGoing = false;
    EXPECT_EQ(CodeOf([&] { Test ? Reader.Test(Options) : Reader.Extract(Dir.Path(), Options); }),
              TArchiveErrorCode::Damaged);
    EXPECT_EQ(Seen, (std::vector<std::string>{"dir", "bad.txt failed"})) << Test;
  }
}

// Entries are values, told apart by their place: each of several entries of one name is
// read through its own TArchiveEntry or a copy of it, as a range-for by value reads them;
// an entry of another archive, or of no place in this one, is not taken for one of this
// archive's. A writer's entries carry the places they were written at.
TEST(ArchiveReader, ReadsEachOfEntriesOfOneName) {
  const std::vector<uint8_t> Archive =
      BuildArchive({{"same.txt", "older"}, {"other.txt", "x"}, {"same.txt", "newer"}});
  const TArchiveReader Reader = TArchiveReader::Open(std::span<const uint8_t>(Archive));
  ASSERT_EQ(Reader.Entries().size(), 3u);
  EXPECT_EQ(AsString(Reader.ReadBytes("same.txt")), "older");
  EXPECT_EQ(AsString(Reader.ReadBytes(Reader.Entries()[2])), "newer");
  std::ostringstream Out;
  Reader.Read(Reader.Entries()[2], Out);
  EXPECT_EQ(Out.str(), "newer");
  std::vector<std::string> Read;
  for (TArchiveEntry Entry : Reader.Entries())
    Read.push_back(AsString(Reader.ReadBytes(Entry)));
  EXPECT_EQ(Read, (std::vector<std::string>{"older", "x", "newer"}));

  const std::vector<uint8_t> OtherBytes =
      BuildArchive({{"same.txt", "older"}, {"other.txt", "y"}, {"same.txt", "other"}});
  const TArchiveReader Other = TArchiveReader::Open(std::span<const uint8_t>(OtherBytes));
  TArchiveEntry Nowhere = Reader.Entries()[0];
  Nowhere.Index = 3;
  for (const TArchiveEntry& Foreign : {Other.Entries()[1], Other.Entries()[2], Nowhere}) {
    SCOPED_TRACE(Foreign.Index);
    EXPECT_EQ(CodeOf([&] { Reader.ReadBytes(Foreign); }), TArchiveErrorCode::NotFound);
  }
  // The same entry in another archive, at the same place, is that archive's all the same.
  EXPECT_EQ(AsString(Other.ReadBytes(Reader.Entries()[0])), "older");

  std::ostringstream Written;
  TArchiveWriter Writer = TArchiveWriter::Create(Written);
  const TArchiveEntry First = Writer.AddBytes("a.txt", "first");
  const TArchiveEntry Second = Writer.AddBytes("a.txt", "second");
  Writer.Finish();
  EXPECT_EQ(First.Index, 0u);
  EXPECT_EQ(Second.Index, 1u);
  const std::string Bytes = Written.str();
  const TArchiveReader Back = TArchiveReader::Open(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()));
  EXPECT_EQ(AsString(Back.ReadBytes(Second)), "second");
}

// An archive in memory is read in place by OpenView, as Open reads its own copy: what
// changes in the caller's bytes afterwards is what the view reads.
TEST(ArchiveReader, OpensAnArchiveInMemoryWithoutACopy) {
  std::vector<uint8_t> Bytes = BuildArchive({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  TArchiveReader View = TArchiveReader::OpenView(std::span<const uint8_t>(Bytes));
  const TArchiveReader Copy = TArchiveReader::Open(std::span<const uint8_t>(Bytes));
  ASSERT_EQ(View.Entries().size(), 2u);
  EXPECT_EQ(View.Path(), "");
  EXPECT_EQ(AsString(View.ReadBytes("b.txt")), "bravo");
  TTempDir Dir;
  EXPECT_EQ(View.Extract(Dir.Path()).Entries.size(), 2u);
  EXPECT_EQ(ReadTestFile(Dir.Path() + "a.txt"), "alpha");

  const std::string Data(Bytes.begin(), Bytes.end());
  Bytes.at(Data.find("bravo")) = 'B';
  EXPECT_EQ(CodeOf([&] { View.ReadBytes("b.txt"); }), TArchiveErrorCode::Damaged);
  EXPECT_EQ(AsString(Copy.ReadBytes("b.txt")), "bravo");
  const std::vector<uint8_t> Text = {'n', 'o', 't', ' ', 'l', 'h', 'a'};
  EXPECT_EQ(CodeOf([&] { TArchiveReader::OpenView(std::span<const uint8_t>(Text)); }),
            TArchiveErrorCode::Damaged);
}

// A reader moved from holds no archive: it lists nothing, and reading from it is refused
// rather than undefined; the reader it moved to reads on.
TEST(ArchiveReader, AMovedFromReaderHoldsNoArchive) {
  TTempDir Dir;
  const std::vector<uint8_t> Bytes = BuildArchive({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  WriteTestFile(Dir.Path() + "x.lzh", std::string(Bytes.begin(), Bytes.end()));
  TArchiveReader Reader = TArchiveReader::Open(Dir.Path() + "x.lzh");
  const TArchiveEntry First = Reader.Entries()[0];
  TArchiveReader Moved = std::move(Reader);
  TArchiveReader Assigned = TArchiveReader::Open(std::span<const uint8_t>(Bytes));
  Assigned = std::move(Moved);
  for (TArchiveReader* Empty : {&Reader, &Moved}) {
    EXPECT_TRUE(Empty->Entries().empty());
    EXPECT_EQ(Empty->Path(), "");
    EXPECT_EQ(Empty->Find("a.txt"), nullptr);
    EXPECT_FALSE(Empty->Damage());
    std::ostringstream Out;
    for (const std::function<void()>& Use : std::vector<std::function<void()>>{
             [&] { Empty->ReadBytes("a.txt"); }, [&] { Empty->ReadBytes(First); },
             [&] { Empty->Read("a.txt", Out); }, [&] { Empty->Extract(Dir.Path() + "out"); },
             [&] { Empty->Test(); }})
      EXPECT_EQ(CodeOf(Use), TArchiveErrorCode::Unsupported);
  }
  EXPECT_FALSE(fs::exists(Dir.Path() + "out"));
  EXPECT_EQ(Assigned.Path(), Dir.Path() + "x.lzh");
  EXPECT_EQ(AsString(Assigned.ReadBytes(First)), "alpha");
}

// Segment sets, made by the segmented component.
class ArchiveReaderSegments : public RavlinTest {
protected:
  void SetUp() override {
    RavlinTest::SetUp();
    WriteSources({{"one.bin", Noise(12000, 1)}, {"two/three.txt", Prose(9000, 2)}});
    CompressSources();
    ASSERT_TRUE(fs::exists(Segs + "SegData.003"));
    Options.Directory = Segs;
    Options.BaseName = "SegData";
  }
  TSegmentOptions Options;
};

TEST_F(ArchiveReaderSegments, ReadsTheSetLikeItsArchive) {
  std::vector<uint16_t> Asked;
  Options.OnMedia = [&](std::string& Directory, const std::string& Name, uint16_t Number) {
    Asked.push_back(Number);
    EXPECT_EQ(Directory, Segs);
    EXPECT_EQ(Name, "SegData.00" + std::to_string(Number));
    return true;
  };
  TArchiveReader Reader = TArchiveReader::OpenSegments(Options);
  EXPECT_EQ(Reader.Path(), "SegData");
  const TArchiveReader Reference = TArchiveReader::Open(ReferenceArchive());
  ASSERT_EQ(Reader.Entries().size(), 2u);
  for (size_t I = 0; I < 2; ++I) {
    EXPECT_EQ(Reader.Entries()[I].Name, Reference.Entries()[I].Name);
    EXPECT_EQ(Reader.Entries()[I].CRC, Reference.Entries()[I].CRC);
  }
  EXPECT_EQ(AsString(Reader.ReadBytes("one.bin")), Noise(12000, 1));
  EXPECT_TRUE(Reader.Extract(Out).Succeeded());
  EXPECT_EQ(ReadTestFile(Out + "two/three.txt"), Prose(9000, 2));
  EXPECT_GE(Asked.size(), 3u);
}

// The set's archive lives in a private directory that goes with the reader.
TEST_F(ArchiveReaderSegments, AssembledArchiveGoesWithTheReader) {
  const TTempDirScope Temp;
  {
    const TArchiveReader Reader = TArchiveReader::OpenSegments(Options);
    EXPECT_EQ(Temp.Count(), 1);
  }
  EXPECT_EQ(Temp.Count(), 0);
}

TEST_F(ArchiveReaderSegments, WrongSegmentIsDamage) {
  fs::copy_file(Segs + "SegData.001", Segs + "SegData.002", fs::copy_options::overwrite_existing);
  EXPECT_EQ(CodeOf([&] { TArchiveReader::OpenSegments(Options); }), TArchiveErrorCode::Damaged);
}

TEST_F(ArchiveReaderSegments, MediaPromptMayMoveOnOrGiveUp) {
  const std::string Other = Dir.Path() + "other/";
  fs::create_directories(Other);
  fs::rename(Segs + "SegData.002", Other + "SegData.002");
  EXPECT_EQ(CodeOf([&] { TArchiveReader::OpenSegments(Options); }), TArchiveErrorCode::NotFound);
  Options.OnMedia = [&](std::string& Directory, const std::string&, uint16_t Number) {
    Directory = Number == 2 ? Other : Segs;
    return true;
  };
  EXPECT_EQ(TArchiveReader::OpenSegments(Options).Entries().size(), 2u);
  Options.OnMedia = [](std::string&, const std::string&, uint16_t Number) { return Number < 2; };
  EXPECT_EQ(CodeOf([&] { TArchiveReader::OpenSegments(Options); }), TArchiveErrorCode::Cancelled);
}

// Two readers of one file, one reading while the other extracts: neither locks the other
// out.
TEST(ArchiveReader, ReadersOfOneFileShareIt) {
  TTempDir Dir;
  const std::string Archive = MakeArchive(Dir.Path(), SampleFiles);
  TArchiveReader Extracting = TArchiveReader::Open(Archive);
  std::vector<std::string> Read;
  TExtractOptions Options;
  Options.Progress = [&](const TArchiveProgress& Progress) {
    if (Read.empty())
      Read.push_back(AsString(TArchiveReader::Open(Archive).ReadBytes(Progress.EntryName)));
  };
  EXPECT_TRUE(Extracting.Extract(Dir.Path() + "out", Options).Succeeded());
  ASSERT_EQ(Read.size(), 1u);
  EXPECT_TRUE(Read[0] == ReadTestFile(Dir.Path() + "out/" + Extracting.Entries()[0].Name));
}

// Archives of other archivers, self-extractors among them, read and test sound.
TEST(ArchiveReaderFixtures, OtherArchiversArchivesTestSound) {
  for (const char* Name : {"lh2_222/sfx.exe", "lha213/sfx.exe", "lha213/lh5.lzh",
                           "lharc113/lh1.lzh", "explzh_723/h2_lh5.lzh", "lha_os2_208/h3_lh5.lzh"}) {
    if (!fs::exists(CorpusDir + Name)) {
      ADD_FAILURE() << "no fixture " << Name;
      continue;
    }
    TArchiveReader Reader = TArchiveReader::Open(CorpusDir + Name);
    ASSERT_FALSE(Reader.Entries().empty()) << Name;
    const TOperationResult Result = Reader.Test();
    EXPECT_EQ(Result.Entries.size(), Reader.Entries().size()) << Name;
    EXPECT_TRUE(Result.Succeeded()) << Name;
  }
}

// LHa for Unix's symbolic links and directories at level 2.
TEST(ArchiveReaderFixtures, LinksOfLhaForUnix) {
  TArchiveReader Reader = TArchiveReader::Open(CorpusDir + "lha_unix114i/h2_symlink.lzh");
  std::vector<std::string> Links;
  for (const TArchiveEntry& Entry : Reader.Entries()) {
    EXPECT_EQ(Entry.HeaderLevel, 2);
    EXPECT_TRUE(Entry.UnixMode.has_value());
    if (Entry.Kind == ekSymbolicLink) Links.push_back(Entry.Name + " -> " + Entry.LinkTarget);
  }
  EXPECT_EQ(Links, std::vector<std::string>{"symlink -> target"});
  TTempDir Dir;
  EXPECT_TRUE(Reader.Extract(Dir.Path()).Succeeded());
  EXPECT_EQ(fs::read_symlink(Dir.Path() + "symlink"), "target");
}
