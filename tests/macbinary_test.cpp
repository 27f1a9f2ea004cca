// Entries that hold MacBinary images, as MacLHA stores each file: what reading, extracting,
// verifying and listing make of them, and of look-alikes that must stay whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace {

using pelkan::TArchiveReader;

const std::string Text = "Hello, Mac\n";
const std::string Resource = "resource fork bytes";

std::string Image(const std::string& Name = "readme.txt") { return MacBinaryImage({Name, Text, ""}); }

// An archive of the one entry Name holding Data at Level, with OS id SystemId at level 1.
std::vector<uint8_t> MacArchive(const std::string& Data, uint8_t Level = 1, uint8_t SystemId = 'm',
                                const std::string& Name = "readme.txt") {
  TTestEntry Entry{Name, Data, "-lh0-", Level};
  Entry.SystemId = SystemId;
  return BuildArchive({Entry});
}

struct TCase {
  const char* Label;
  std::vector<uint8_t> Archive;
  std::string Expected;  // what reading gives by default
};

std::vector<TCase> Cases() {
  const std::string Whole = Image();
  std::string OneMore = Whole;
  OneMore.push_back('\0');
  const auto Patched = [](std::vector<std::pair<size_t, uint8_t>> Patches, bool HeaderCRC) {
    TMacImage Made{"readme.txt", Text, ""};
    Made.Patches = std::move(Patches);
    Made.HeaderCRC = HeaderCRC;
    return MacBinaryImage(Made);
  };
  const std::string ZeroLead = std::string(1, '\0') + std::string(255, 'z');
  const std::string WithResource = MacBinaryImage({"readme.txt", Text, Resource});
  TMacImage Unpadded{"readme.txt", Text, ""};
  Unpadded.PadLast = false;
  TMacImage UnpaddedResource{"readme.txt", Text, Resource};
  UnpaddedResource.PadLast = false;
  return {
      {"level 0, no OS id", MacArchive(Whole, 0, 0), Text},
      {"level 1, OS id m", MacArchive(Whole), Text},
      {"name below a directory", MacArchive(Whole, 1, 'm', "docs\\readme.txt"), Text},
      {"MacBinary I: no header CRC", MacArchive(Patched({}, false)), Text},
      {"data fork unpadded", MacArchive(MacBinaryImage(Unpadded)), Text},
      // A resource fork is kept, with the header: nothing is lost.
      {"resource fork", MacArchive(WithResource), WithResource},
      {"resource fork unpadded", MacArchive(MacBinaryImage(UnpaddedResource)),
       MacBinaryImage(UnpaddedResource)},
      // Near misses stay whole.
      {"OS id U", MacArchive(Whole, 1, 'U'), Whole},
      {"OS id M", MacArchive(Whole, 1, 0), Whole},
      {"other name", MacArchive(Image("readme.md")), Image("readme.md")},
      {"name in other case", MacArchive(Image("README.TXT")), Image("README.TXT")},
      {"one byte more", MacArchive(OneMore), OneMore},
      {"one byte less", MacArchive(Whole.substr(0, Whole.size() - 1)),
       Whole.substr(0, Whole.size() - 1)},
      {"data length one more", MacArchive(Patched({{86, 12}}, true)), Patched({{86, 12}}, true)},
      {"data length one less", MacArchive(Patched({{86, 10}}, true)), Patched({{86, 10}}, true)},
      {"byte 0 set", MacArchive(Patched({{0, 1}}, false)), Patched({{0, 1}}, false)},
      {"byte 74 set", MacArchive(Patched({{74, 1}}, true)), Patched({{74, 1}}, true)},
      {"byte 82 set", MacArchive(Patched({{82, 1}}, true)), Patched({{82, 1}}, true)},
      {"name length 0", MacArchive(Patched({{1, 0}}, true)), Patched({{1, 0}}, true)},
      {"wrong header CRC", MacArchive(Patched({{125, 1}}, false)), Patched({{125, 1}}, false)},
      {"a file that starts with a zero byte", MacArchive(ZeroLead, 0, 0), ZeroLead},
  };
}

TEST(MacBinary, ReadGivesTheDataForkOfAnImageOnly) {
  for (const TCase& Case : Cases()) {
    SCOPED_TRACE(Case.Label);
    const TArchiveReader Reader = TArchiveReader::Open(Case.Archive);
    const pelkan::TArchiveEntry& Entry = Reader.Entries().at(0);
    EXPECT_EQ(AsString(Reader.ReadBytes(Entry)), Case.Expected);
    pelkan::TReadOptions Keep;
    Keep.MacBinary = pelkan::mbKeepImage;
    // The entry keeps the image's size, which mbKeepImage reads whole.
    const std::string Stored = AsString(Reader.ReadBytes(Entry, Keep));
    EXPECT_EQ(static_cast<int64_t>(Stored.size()), Entry.OriginalSize);
    EXPECT_EQ(Entry.OriginalSize, Entry.PackedSize);
  }
}

// Extract decides as Read does, on the walk's thread and on the threads that decode ahead.
TEST(MacBinary, ExtractGivesWhatReadGives) {
  const std::vector<TCase> All = Cases();
  std::vector<TTestEntry> Entries;
  for (size_t I = 0; I < All.size(); ++I) {
    const TArchiveReader One = TArchiveReader::Open(All[I].Archive);
    const pelkan::TArchiveEntry& Entry = One.Entries().at(0);
    pelkan::TReadOptions Keep;
    Keep.MacBinary = pelkan::mbKeepImage;
    TTestEntry Copy{"d" + std::to_string(I) + "\\" + pelkan::TPelkan::TargetOfStoredName(
                                                        {}, Entry.StoredName, pelkan::npFlat),
                    AsString(One.ReadBytes(Entry, Keep)), "-lh0-", Entry.HeaderLevel};
    Copy.SystemId = Entry.SystemId == 'M' ? 0 : Entry.SystemId;
    Entries.push_back(Copy);
  }
  // From a file: an archive in memory is decoded on the walk's thread alone.
  TTempDir Work;
  const std::string ArchivePath = Work.Path() + "mac.lzh";
  WriteBytes(ArchivePath, BuildArchive(Entries));
  for (const unsigned Threads : {1u, 3u}) {
    SCOPED_TRACE(Threads);
    TTempDir Out;
    TArchiveReader Reader = TArchiveReader::Open(ArchivePath);
    pelkan::TExtractOptions Options;
    Options.Threads = Threads;
    ASSERT_TRUE(Reader.Extract(Out.Path(), Options).Succeeded());
    for (size_t I = 0; I < All.size(); ++I) {
      const pelkan::TArchiveEntry& Entry = Reader.Entries()[I];
      EXPECT_EQ(ReadTestFile(Out.Path() + Entry.Name), All[I].Expected) << All[I].Label;
    }
  }
}

// The option reaches every decoder, those of the threads that decode ahead too.
TEST(MacBinary, OptionChoosesWhatAnImageGives) {
  const std::string WithResource = MacBinaryImage({"readme.txt", Text, Resource});
  TTempDir Work;
  const std::string ArchivePath = Work.Path() + "mac.lzh";
  TTestEntry First{"a\\readme.txt", WithResource, "-lh0-", 1};
  First.SystemId = 'm';
  TTestEntry Second{"b\\readme.txt", WithResource, "-lh0-", 0};
  WriteBytes(ArchivePath, BuildArchive({First, Second}));
  const struct {
    pelkan::TPelkanMacBinary Mode;
    std::string Expected;
  } Cases[] = {{pelkan::mbDataForkOnly, Text}, {pelkan::mbKeepImage, WithResource}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(static_cast<int>(Case.Mode));
    TArchiveReader Reader = TArchiveReader::Open(ArchivePath);
    pelkan::TReadOptions Read;
    Read.MacBinary = Case.Mode;
    EXPECT_EQ(AsString(Reader.ReadBytes("a/readme.txt", Read)), Case.Expected);
    for (const unsigned Threads : {1u, 2u}) {
      TTempDir Out;
      pelkan::TExtractOptions Extract;
      Extract.MacBinary = Case.Mode;
      Extract.Threads = Threads;
      ASSERT_TRUE(Reader.Extract(Out.Path(), Extract).Succeeded());
      EXPECT_EQ(ReadTestFile(Out.Path() + "a/readme.txt"), Case.Expected) << Threads;
      EXPECT_EQ(ReadTestFile(Out.Path() + "b/readme.txt"), Case.Expected) << Threads;
    }
  }
}

// The entry's CRC covers the whole image: a damaged image fails as any entry does, and its
// target is not made.
TEST(MacBinary, BadCrcFailsTheEntry) {
  TTestEntry Entry{"readme.txt", Image(), "-lh0-", 1};
  Entry.SystemId = 'm';
  Entry.CRC = pelkan::CRC16(Entry.Data.data(), Entry.Data.size()) ^ 1;
  TArchiveReader Reader = TArchiveReader::Open(BuildArchive({Entry}));
  try {
    Reader.ReadBytes("readme.txt");
    ADD_FAILURE() << "read";
  } catch (const pelkan::EArchiveError& Error) {
    EXPECT_EQ(Error.Code(), pelkan::TArchiveErrorCode::Damaged);
  }
  TTempDir Out;
  pelkan::TExtractOptions Options;
  Options.KeepGoing = true;
  EXPECT_FALSE(Reader.Extract(Out.Path(), Options).Succeeded());
  EXPECT_FALSE(std::filesystem::exists(Out.Path() + "readme.txt"));
}

// The listing decodes the first 128 bytes of the entries that may be images, packed ones
// too, and names the Finder type and creator of those whose header agrees.
TEST(MacBinary, ListingGivesFinderTypeAndCreator) {
  const std::string Long = MacBinaryImage({"long.txt", std::string(3000, 'x') + Text, ""});
  pelkan::TMemoryStream Source(AsBytes(Long));
  pelkan::TMemoryStream Packed;
  pelkan::TPelkan Packer(nullptr);
  uint16_t Crc = 0;
  Packer.DoCompress(Packed, Source, pelkan::colh5, Crc);
  TTestEntry Lh5{"long.txt", AsString(Packed.Bytes()), "-lh5-", 1};
  Lh5.OriginalSize = static_cast<int32_t>(Long.size());
  Lh5.SystemId = 'm';
  Lh5.CRC = Crc;
  TTestEntry Plain{"readme.txt", Image(), "-lh0-", 0};
  TTestEntry Unix{"unix.txt", Image("unix.txt"), "-lh0-", 1};
  Unix.SystemId = 'U';
  TTestEntry Other{"other.txt", Image(), "-lh0-", 0};
  const TArchiveReader Reader = TArchiveReader::Open(BuildArchive({Lh5, Plain, Unix, Other}));
  const std::vector<pelkan::TArchiveEntry>& Entries = Reader.Entries();
  ASSERT_EQ(Entries.size(), 4u);
  EXPECT_EQ(Entries[0].MacType + Entries[0].MacCreator, "TEXTttxt");
  EXPECT_EQ(Entries[1].MacType + Entries[1].MacCreator, "TEXTttxt");
  EXPECT_EQ(Entries[2].MacType + Entries[2].MacCreator, "");
  EXPECT_EQ(Entries[3].MacType + Entries[3].MacCreator, "");
  EXPECT_EQ(Entries[0].SystemId, 'm');
  EXPECT_EQ(Entries[0].OriginalSize, static_cast<int64_t>(Long.size()));
  EXPECT_EQ(AsString(Reader.ReadBytes(Entries[0])), std::string(3000, 'x') + Text);
  // Opened without the Finder information, nothing is decoded, and reading is the same.
  const TArchiveReader Bare =
      TArchiveReader::Open(BuildArchive({Lh5, Plain, Unix, Other}), {.FinderInfo = false});
  for (const pelkan::TArchiveEntry& Entry : Bare.Entries())
    EXPECT_EQ(Entry.MacType + Entry.MacCreator, "") << Entry.Name;
  EXPECT_EQ(AsString(Bare.ReadBytes(Bare.Entries()[0])), std::string(3000, 'x') + Text);
}

// The component keeps images as stored unless MacBinary asks otherwise; then extracting,
// verifying and ExpandStreamFromArchive decide as the archive API does.
TEST(MacBinary, ComponentPropertyIsOptIn) {
  TTempDir Work;
  const std::string ArchivePath = Work.Path() + "mac.lzh";
  WriteBytes(ArchivePath, MacArchive(Image()));
  for (const pelkan::TPelkanMacBinary Mode : {pelkan::mbKeepImage, pelkan::mbDataFork}) {
    SCOPED_TRACE(static_cast<int>(Mode));
    const std::string Expected = Mode == pelkan::mbKeepImage ? Image() : Text;
    pelkan::TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(true);
    if (Mode != pelkan::mbKeepImage) Pelkan.SetMacBinary(Mode);
    const std::string Target = Work.Path() + "out" + std::to_string(Mode) + "/";
    std::filesystem::create_directories(Target);
    Pelkan.SetArchiveName(ArchivePath);
    Pelkan.SetTargetPath(Target);
    Pelkan.Expand();
    EXPECT_EQ(ReadTestFile(Target + "readme.txt"), Expected);
    pelkan::TMemoryStream Stream;
    Pelkan.ExpandStreamFromArchive(ArchivePath, Stream, "readme.txt");
    EXPECT_EQ(AsString(Stream.Bytes()), Expected);
    Pelkan.Verify();
    EXPECT_EQ(Pelkan.ProcessedFiles().Count(), 1);
    ASSERT_TRUE(Pelkan.Scan());
    const pelkan::TPelkanFileInfo& Info = *Pelkan.FileInfoList().Items(0);
    EXPECT_EQ(Info.MacType, Mode == pelkan::mbKeepImage ? "" : "TEXT");
    EXPECT_EQ(Info.OriginalSize64, static_cast<int64_t>(Image().size()));
  }
}

}  // namespace
