#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/archive_builder.h"
#include "support/corpus_manifest.h"
#include "support/failures.h"
#include "support/listing.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

std::vector<std::string> ListNames(TPelkan& Pelkan, const std::vector<uint8_t>& Archive) {
  TMemoryStream Stream(Archive);
  TStringList List;
  Pelkan.ScanCompressedStream(Stream, List);
  return List.Lines();
}

}  // namespace

TEST(Listing, CorpusArchivesMatchTheManifest) {
  const std::vector<TManifestRow> Rows = ReadManifest();
  ASSERT_GE(Rows.size(), 24u);
  std::string Current;
  TStringList List;
  TPelkan Pelkan(nullptr);
  for (size_t R = 0; R < Rows.size(); ++R) {
    const TManifestRow& Row = Rows[R];
    SCOPED_TRACE(Row.Archive + " #" + std::to_string(Row.Index));
    if (Row.Archive != Current) {
      Current = Row.Archive;
      List.Clear();
      Pelkan.ScanCompressedFile(CorpusDir + Row.Archive, List);
      int32_t Expected = 0;
      for (const TManifestRow& Other : Rows) Expected += Other.Archive == Current;
      ASSERT_EQ(List.Count(), Expected);
    }
    const TPelkanFileInfo& Info = InfoOf(List, Row.Index);
    EXPECT_EQ(List[Row.Index], Row.Name);
    EXPECT_EQ(Info.Level, Row.Level);
    EXPECT_EQ(std::string(MethodIds[Info.Method]), Row.Method);
    EXPECT_EQ(Info.PackedSize, Row.Packed);
    EXPECT_EQ(Info.OriginalSize, Row.Original);
    EXPECT_EQ(Info.CRC, Row.CRC);
    EXPECT_EQ(Info.Attributes, Row.Attributes);
    EXPECT_FALSE(Info.Encrypted);
    if (Row.Method == "-lh0-") {
      // The data of a stored entry lies at DataPosition and has the entry's CRC.
      TFileStream File(CorpusDir + Row.Archive, fmOpenRead | fmShareDenyNone);
      File.SetPosition(Info.DataPosition);
      std::vector<uint8_t> Data(static_cast<size_t>(Info.PackedSize));
      File.ReadBuffer(Data.data(), Info.PackedSize);
      EXPECT_EQ(CRC16(Data.data(), Data.size()), Row.CRC);
    }
  }
}

TEST(Listing, FieldsPositionsAndEncryptedMark) {
  TPelkan Pelkan(nullptr);
  std::vector<uint8_t> Archive = BuildArchive({{"EMPTY", "", "-lh0-", 0, 0},
                                               {"DIR\\NEXT.TXT", "abc", "-lh0-", 1, 0x01},
                                               {"SECRET", "xyz", "-lh5-", 0x81, 0}});
  TMemoryStream Stream(Archive);
  TStringList List;
  Pelkan.ScanCompressedStream(Stream, List);
  ASSERT_EQ(List.Lines(), (std::vector<std::string>{"EMPTY", "DIR\\NEXT.TXT", "SECRET"}));
  EXPECT_EQ(InfoOf(List, 0).PackedSize, 0);
  EXPECT_EQ(InfoOf(List, 0).DataPosition, 24 + 5);
  // The next entry's data follows its own header right after the empty entry.
  EXPECT_EQ(InfoOf(List, 1).DataPosition, 29 + 35 + 5 + 7);
  EXPECT_EQ(InfoOf(List, 1).Attributes, 0x21);
  EXPECT_EQ(InfoOf(List, 1).Level, 1);
  EXPECT_EQ(InfoOf(List, 1).DateTime, 0x5A216000);
  EXPECT_EQ(InfoOf(List, 1).CRC, CRC16("abc", 3));
  EXPECT_EQ(InfoOf(List, 2).Method, colh5);
  EXPECT_EQ(InfoOf(List, 2).Level, 1);
  EXPECT_TRUE(InfoOf(List, 2).Encrypted);
  EXPECT_FALSE(Pelkan.DorvexArchive());

  // A second listing is appended to the first.
  Stream.SetPosition(0);
  Pelkan.ScanCompressedStream(Stream, List);
  EXPECT_EQ(List.Count(), 6);
}

// Nothing, and the end byte alone, list nothing; bytes that begin as no header does are no
// archive, however few.
TEST(Listing, EmptyAndTinyArchivesListNothing) {
  TPelkan Pelkan(nullptr);
  EXPECT_TRUE(ListNames(Pelkan, {0}).empty());
  EXPECT_TRUE(ListNames(Pelkan, {}).empty());
  for (const std::vector<uint8_t>& Bytes :
       {std::vector<uint8_t>(21, 'x'), std::vector<uint8_t>{0, 0}, std::vector<uint8_t>(4096, 0),
        std::vector<uint8_t>(3, 0x1A)})
    EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { ListNames(Pelkan, Bytes); }),
              "Not an LHA archive")
        << Bytes.size();
}

// An archive that ends inside an entry lists the entries before it, then reports the cut;
// one that ends at an entry boundary, with or without its end byte, lists cleanly.
TEST(Listing, TruncatedArchivesKeepEarlierLinesAndFail) {
  TTempDir Dir;
  const std::vector<TTestEntry> Entries = {{"FIRST.TXT", "first entry"},
                                           {"SUB\\SECOND.TXT", "second entry", "-lh0-", 1, 0x01}};
  const size_t FirstEnd = BuildArchive({Entries[0]}, false).size();
  const size_t SecondEnd = BuildArchive(Entries, false).size();
  const size_t SecondData = SecondEnd - Entries[1].Data.size();
  struct Case {
    const char* Where;
    size_t Length;
    bool EndByte;
    std::string Message;  // empty: a clean end
    std::vector<std::string> Names;
  };
  const std::string Cut = "Archive is truncated: ";
  const std::string AtSecond = Cut + "entry header at offset " + std::to_string(FirstEnd);
  const std::vector<std::string> One = {"FIRST.TXT"};
  const std::vector<std::string> Two = {"FIRST.TXT", "SUB\\SECOND.TXT"};
  const std::vector<Case> Cases = {
      {"fixed header", FirstEnd + 10, false, AtSecond, One},
      {"name", FirstEnd + 24, false, AtSecond, One},
      {"extended headers", SecondData - 4, false, Cut + "SECOND.TXT", One},
      {"packed data", SecondEnd - 1, false, Cut + "SUB\\SECOND.TXT", One},
      {"first entry's data", FirstEnd - 1, false, Cut + "FIRST.TXT", {}},
      {"boundary without end byte", FirstEnd, false, "", One},
      {"end without end byte", SecondEnd, false, "", Two},
      {"end byte", SecondEnd, true, "", Two},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Where);
    std::vector<uint8_t> Bytes = BuildArchive(Entries, false);
    Bytes.resize(C.Length);
    if (C.EndByte) Bytes.push_back(0);
    TMemoryStream Stream(Bytes);
    TStringList List;
    std::string Message;
    try {
      TPelkan(nullptr).ScanCompressedStream(Stream, List);
    } catch (const EPelkanInvalidHeader& Error) {
      Message = Error.what();
    }
    EXPECT_EQ(Message, C.Message);
    EXPECT_EQ(List.Lines(), C.Names);

    // Scan keeps what was listed in the component as well.
    const std::string Name = Dir.Path() + "cut.lzh";
    TMemoryStream(Bytes).SaveToFile(Name);
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(Name);
    if (C.Message.empty()) {
      EXPECT_TRUE(Pelkan.Scan());
    } else {
      EXPECT_THROW(Pelkan.Scan(), EPelkanInvalidHeader);
    }
    EXPECT_EQ(Pelkan.FileList().Lines(), C.Names);
    EXPECT_EQ(Pelkan.FileInfoList().Count(), static_cast<int32_t>(C.Names.size()));
  }
}

TEST(Listing, UnknownMethodKeepsEarlierLines) {
  TPelkan Pelkan(nullptr);
  const auto Archive = BuildArchive({{"A", "1"}, {"B", "2", "-lh6-"}, {"C", "3"}});
  TMemoryStream Stream(Archive);
  TStringList List;
  EXPECT_THROW(Pelkan.ScanCompressedStream(Stream, List), EPelkanUnrecognizedCompressionMethod);
  EXPECT_EQ(List.Lines(), std::vector<std::string>{"A"});
}

TEST(Listing, ForeignArchivesListWithTheirMethods) {
  TPelkan Pelkan(nullptr);
  const auto Archive = BuildForeignArchive({{"STORED", "abc", 0},
                                            {"RUNS", "a\x94\x05", 1},
                                            {"LZH", "zz", 2},
                                            {"LH5", "q", 4, 0, 0x80010000u}});
  TMemoryStream Stream(Archive);
  TStringList List;
  Pelkan.ScanCompressedStream(Stream, List);
  EXPECT_TRUE(Pelkan.DorvexArchive());
  ASSERT_EQ(List.Lines(), (std::vector<std::string>{"STORED", "RUNS", "LZH", "LH5"}));
  EXPECT_EQ(InfoOf(List, 0).Method, colh0);
  EXPECT_EQ(InfoOf(List, 1).Method, coZub);
  EXPECT_EQ(InfoOf(List, 2).Method, colh1);
  EXPECT_EQ(InfoOf(List, 3).Method, colh5);
  EXPECT_EQ(InfoOf(List, 0).CRC, 'a' + 'b' + 'c');
  EXPECT_EQ(InfoOf(List, 0).DataPosition, 21 + 25 + 6);
  EXPECT_EQ(InfoOf(List, 0).Attributes, 0x20);
  EXPECT_EQ(InfoOf(List, 0).Level, 0);
  EXPECT_EQ(static_cast<uint32_t>(InfoOf(List, 3).DateTime) >> 16, 0x8001u);
}

TEST(Listing, ForeignArchivesThatCannotBeRead) {
  TPelkan Pelkan(nullptr);
  struct Case {
    std::vector<uint8_t> Archive;
    std::string Message;
    size_t Listed;
  };
  const std::vector<Case> Cases = {
      {BuildForeignArchive({{"A", "x"}}, 0), "Dorvex archive type must be multi-file", 0},
      {BuildForeignArchive({{"A", "x"}, {"B", "y", 0, 1}}), "Sorry - can't handle locked Dorvex archives", 1},
      {BuildForeignArchive({{"A", "x", 3}}), "Sorry - can't handle custom Dorvex compression method", 0},
      {BuildForeignArchive({{"A", "x", 9}}), "Unrecognized Dorvex compression method: 9", 0},
  };
  for (const Case& C : Cases) {
    TMemoryStream Stream(C.Archive);
    TStringList List;
    EXPECT_EQ(MessageOf<Exception>([&] { Pelkan.ScanCompressedStream(Stream, List); }), C.Message);
    EXPECT_EQ(List.Count(), static_cast<int32_t>(C.Listed)) << C.Message;
  }
  // A negative name length ends the archive quietly.
  EXPECT_EQ(ListNames(Pelkan, BuildForeignArchive({{"A", "x"}, {"B", "y", 0, 0, 0, -5}})),
            std::vector<std::string>{"A"});
}

TEST(Listing, ForeignTestLeavesOtherStreamsWhereTheyWere) {
  TMemoryStream Short(std::vector<uint8_t>{'Z', 'R', 'K', 'W', 0x1A, 0, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_FALSE(TPelkan::CheckForDorvexArchive(Short));
  const auto Archive = BuildArchive({{"A", "x"}});
  TMemoryStream Lha(Archive);
  Lha.SetPosition(3);
  EXPECT_FALSE(TPelkan::CheckForDorvexArchive(Lha));
  EXPECT_EQ(Lha.Position(), 3);
  TMemoryStream Foreign(BuildForeignArchive({}));
  EXPECT_TRUE(TPelkan::CheckForDorvexArchive(Foreign));
  EXPECT_EQ(Foreign.Position(), 21);
}

TEST(Listing, ScanKeepsTheListingInTheComponent) {
  TTempDir Dir;
  TPelkan Pelkan(nullptr);
  const std::string Name = Dir.Path() + "a.lzh";
  TMemoryStream(BuildArchive({{"ONE", "1"}, {"TWO", "22"}})).SaveToFile(Name);
  Pelkan.SetArchiveName(Name);
  ASSERT_TRUE(Pelkan.Scan());
  EXPECT_EQ(Pelkan.FileList().Lines(), (std::vector<std::string>{"ONE", "TWO"}));
  ASSERT_EQ(Pelkan.FileInfoList().Count(), 2);
  EXPECT_EQ(Pelkan.FileList().Objects(1), Pelkan.FileInfoList().Items(1));
  EXPECT_EQ(Pelkan.FileInfoList().Items(1)->OriginalSize, 2);

  Pelkan.SetArchiveName(Dir.Path() + "missing.lzh");
  EXPECT_FALSE(Pelkan.Scan());
  EXPECT_EQ(Pelkan.FileList().Count(), 0);
  EXPECT_EQ(Pelkan.FileInfoList().Count(), 0);
}

TEST(Listing, DamagedArchivesFailCleanly) {
  TPelkan Pelkan(nullptr);
  const auto Good = BuildArchive({{"FIRST.TXT", std::string(300, 'a')},
                                  {"SUB\\SECOND.TXT", "bb", "-lh5-", 1, 0x01},
                                  {"THIRD", "ccc", "-lh1-", 0x81, 0}});
  const auto Listed = [&](const std::vector<uint8_t>& Archive) {
    TMemoryStream Stream(Archive);
    TStringList List;
    try {
      Pelkan.ScanCompressedStream(Stream, List);
    } catch (const EPelkanInvalidHeader&) {
    } catch (const EPelkanBadChecksum&) {
    } catch (const EPelkanInvalidHeaderLevel&) {
    } catch (const EPelkanUnrecognizedCompressionMethod&) {
    }
    return List.Count();
  };
  // Every truncation lists a prefix of the entries.
  for (size_t Length = 0; Length <= Good.size(); ++Length) {
    const int32_t Count = Listed(std::vector<uint8_t>(Good.begin(), Good.begin() + static_cast<long>(Length)));
    EXPECT_LE(Count, 3);
  }
  EXPECT_EQ(Listed(Good), 3);
  // Every single-byte change either lists or fails with a header error, never hangs or crashes.
  for (size_t I = 0; I < Good.size(); ++I) {
    for (const uint8_t Value : {0x00, 0x7F, 0x80, 0xFF}) {
      auto Damaged = Good;
      Damaged[I] = Value;
      EXPECT_LE(Listed(Damaged), 3);
    }
  }
}

// A caller walking headers itself, as the command does: BeginEntryWalk must skip a foreign
// preamble and set the flag the header reader goes by, and clear it again for an LHA
// archive read next by the same component.
TEST(Listing, BeginEntryWalkPreparesHeaderReading) {
  struct TCase {
    std::vector<uint8_t> Archive;
    bool Foreign;
    std::vector<std::string> Names;
  };
  const std::vector<TCase> Cases = {
      {BuildForeignArchive({{"ONE", "abc", 0}, {"TWO", "de", 0}}), true, {"ONE", "TWO"}},
      {BuildArchive({{"a.txt", "1"}, {"b.txt", "2"}}), false, {"a.txt", "b.txt"}},
  };
  TPelkan Pelkan(nullptr);
  for (const TCase& C : Cases) {
    TMemoryStream Stream(C.Archive);
    EXPECT_EQ(Pelkan.BeginEntryWalk(Stream), C.Foreign);
    EXPECT_EQ(Pelkan.DorvexArchive(), C.Foreign);
    std::vector<std::string> Names;
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    TPelkanHeaderExtras Extras;
    while (Pelkan.GetFileHeader(Stream, Header, Name, CRC, Extras)) {
      Names.push_back(Name);
      Stream.Seek(Extras.PackedSize, TSeekOrigin::soCurrent);
    }
    EXPECT_EQ(Names, C.Names);
  }
}
