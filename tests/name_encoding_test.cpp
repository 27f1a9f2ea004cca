#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/archive.h"
#include "pelkan/component.h"
#include "pelkan/name_encoding.h"
#include "support/archive_builder.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

const std::string Nihongo = "\x93\xfa\x96\x7b\x8c\xea";  // 日本語 in Shift_JIS
const std::string Hyouji = "\x95\x5c\x8e\xa6";           // 表示: the first trail byte is "\"

struct TDecodeCase {
  const char* Title;
  TPelkanNameEncoding Encoding;
  std::string Directory;  // as directory extended headers hold it, 0xFF delimiters
  std::string FileName;
  std::string Expected;
};

TEST(NameEncoding, ReadsEachEncodingWithoutSplittingItsCharacters) {
  const std::vector<TDecodeCase> Cases = {
      {"kanji", neShiftJis, "", Nihongo + ".txt", "日本語.txt"},
      {"a trail byte 0x5C is no delimiter", neShiftJis, "", Hyouji + ".txt", "表示.txt"},
      {"a delimiter of its own is one", neShiftJis, "", "dir\\" + Hyouji, "dir\\表示"},
      {"half-width katakana", neShiftJis, "", "\xb1\xb2.txt", "ｱｲ.txt"},
      {"no character: the bytes stay", neShiftJis, "", "a\x80\xfd.txt", "a\x80\xfd.txt"},
      {"a lead byte before the delimiter", neShiftJis, "\x95\x5c\xff", "x", "表\\x"},
      {"directory parts split before reading", neLatin1, "Catalogs\xff" "catal\xe0\xff",
       "ahi.catalog", "Catalogs\\català\\ahi.catalog"},
      {"Latin-1", neLatin1, "", "espa\xf1ol.txt", "español.txt"},
      {"CP437", neCp437, "", "\x82t\x82.txt", "été.txt"},
      {"UTF-8 stays", neUtf8, "", "caf\xc3\xa9", "café"},
  };
  for (const TDecodeCase& Case : Cases) {
    SCOPED_TRACE(Case.Title);
    EXPECT_EQ(DecodeStoredName(Case.Directory, Case.FileName, Case.Encoding), Case.Expected);
  }
}

TEST(NameEncoding, WritesNamesBackOrRefusesWhatTheEncodingLacks) {
  EXPECT_EQ(EncodeStoredName("日本語.txt", neShiftJis), Nihongo + ".txt");
  EXPECT_EQ(EncodeStoredName("dir\\表示", neShiftJis), "dir\\" + Hyouji);
  EXPECT_EQ(EncodeStoredName("ｱｲ", neShiftJis), "\xb1\xb2");
  EXPECT_EQ(EncodeStoredName("español", neLatin1), "espa\xf1ol");
  EXPECT_EQ(EncodeStoredName("été", neCp437), "\x82t\x82");
  EXPECT_EQ(EncodeStoredName("日本", neUtf8), "日本");
  EXPECT_EQ(EncodeStoredName("日本", neLatin1), std::nullopt);
  EXPECT_EQ(EncodeStoredName("é", neShiftJis), std::nullopt);  // not in JIS X 0208
  EXPECT_EQ(EncodeStoredName("日", neCp437), std::nullopt);
}

// Archives as their writers made them, opened with the values API's default: what each
// name comes out as, and the encoding it was read in.
struct TArchiveCase {
  const char* Title;
  std::vector<uint8_t> Archive;
  std::vector<std::string> Names;
  TPelkanNameEncoding Encoding;
};

std::vector<uint8_t> Level1(const std::vector<std::string>& Names, uint8_t SystemId) {
  std::vector<TTestEntry> Entries;
  for (const std::string& Name : Names) {
    const bool Directory = Name.back() == '\\';
    Entries.push_back({.Name = Name, .Data = Directory ? "" : "data", .Level = 1,
                       .SystemId = SystemId});
  }
  return BuildArchive(Entries);
}

std::vector<uint8_t> Level0(const std::vector<std::string>& Names) {
  std::vector<TTestEntry> Entries;
  for (const std::string& Name : Names) Entries.push_back({.Name = Name, .Data = "data"});
  return BuildArchive(Entries);
}

TEST(NameEncoding, EachArchiveIsReadInTheEncodingItsWritersAndBytesTell) {
  const std::vector<std::string> Amiga = {"oui\\portugu\xeas.txt", "Catalogs\\fran\xe7" "ais\\",
                                          "Catalogs\\catal\xe0\\ahi.catalog"};
  const std::vector<std::string> AmigaDecoded = {"oui/português.txt", "Catalogs/français/",
                                                 "Catalogs/català/ahi.catalog"};
  const std::vector<TArchiveCase> Cases = {
      {"Japanese, level 0: lead bytes 0x81-0x9F", Level0({Nihongo + ".txt", Hyouji + ".txt"}),
       {"日本語.txt", "表示.txt"}, neShiftJis},
      {"Amiga ('A'): Latin-1 though the bytes are Shift_JIS too", Level1(Amiga, 'A'),
       AmigaDecoded, neLatin1},
      {"'M': the directory's delimiter after 0xE0 rules Shift_JIS out", Level1(Amiga, 'M'),
       AmigaDecoded, neLatin1},
      {"no OS id and weak signs: the bytes as they stand",
       Level0({"oui\\portugu\xeas.txt", "fran\xe7" "ais.txt"}),
       {"oui/portugu\xeas.txt", "fran\xe7" "ais.txt"}, neRaw},
      {"Spanish on MS-DOS: no Shift_JIS", Level1({"espa\xf1ol.txt", Nihongo + ".txt"}, 'M'),
       {"español.txt", "\xc2\x93\xc3\xba\xc2\x96{\xc2\x8c\xc3\xaa.txt"}, neLatin1},
      {"X68000 ('H'): Shift_JIS whatever the bytes", Level1({"\xe0" "A.txt"}, 'H'), {"漓.txt"},
       neShiftJis},
      {"Unix, level 2, UTF-8", WideArchive({{.Name = "caf\xc3\xa9.txt", .Data = "x"}}),
       {"café.txt"}, neUtf8},
      {"level 2 whose bytes are no UTF-8: the bytes decide",
       WideArchive({{.Name = "espa\xf1ol.txt", .Data = "x"}}), {"español.txt"}, neLatin1},
      {"ASCII", Level0({"README.TXT"}), {"README.TXT"}, neRaw},
  };
  for (const TArchiveCase& Case : Cases) {
    SCOPED_TRACE(Case.Title);
    const TArchiveReader Reader = TArchiveReader::Open(Case.Archive);
    std::vector<std::string> Names;
    for (const TArchiveEntry& Entry : Reader.Entries()) {
      Names.push_back(Entry.Name);
      EXPECT_EQ(Entry.Kind == ekDirectory, Entry.Name.back() == '/') << Entry.Name;
    }
    EXPECT_EQ(Names, Case.Names);
    ASSERT_FALSE(Reader.Entries().empty());
    EXPECT_EQ(Reader.Entries().back().NameEncoding, Case.Encoding);
  }
}

TEST(NameEncoding, StoredBytesStayAndAnEncodingCanBeForced) {
  const std::vector<uint8_t> Archive = Level1({"Catalogs\\catal\xe0\\ahi.catalog"}, 'M');
  const TArchiveReader Detected = TArchiveReader::Open(Archive);
  ASSERT_EQ(Detected.Entries().size(), 1u);
  EXPECT_EQ(Detected.Entries()[0].StoredName, "Catalogs\\catal\xe0\\ahi.catalog");
  EXPECT_NE(Detected.Find("Catalogs/català/ahi.catalog"), nullptr);
  EXPECT_EQ(Detected.ReadBytes("Catalogs/català/ahi.catalog"),
            std::vector<uint8_t>({'d', 'a', 't', 'a'}));

  const struct {
    TPelkanNameEncoding Encoding;
    std::string Name;
  } Forced[] = {{neCp437, "Catalogs/catalα/ahi.catalog"},
                {neRaw, "Catalogs/catal\xe0/ahi.catalog"},
                {neShiftJis, "Catalogs/catal\xe0/ahi.catalog"}};
  for (const auto& [Encoding, Name] : Forced) {
    SCOPED_TRACE(NameEncodingName(Encoding));
    const TArchiveReader Reader = TArchiveReader::Open(Archive, {.NameEncoding = Encoding});
    EXPECT_EQ(Reader.Entries()[0].Name, Name);
  }
}

// The component: off by default; on, every operation takes decoded names, and a rebuilt
// archive keeps the bytes of the entries it copies.
TEST(NameEncoding, ComponentReadsDecodedNamesAndRewritesStoredBytes) {
  const std::vector<uint8_t> Archive =
      Level1({"Catalogs\\catal\xe0\\ahi.catalog", "Catalogs\\fran\xe7" "ais.txt"}, 'M');
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  {
    TMemoryStream Stream(Archive);
    TStringList List;
    Pelkan.ScanCompressedStream(Stream, List);
    EXPECT_EQ(List[0], "Catalogs\\catal\xe0\\ahi.catalog");
  }
  Pelkan.SetNameEncoding(neDetect);
  TMemoryStream Stream(Archive);
  TStringList List;
  Pelkan.ScanCompressedStream(Stream, List);
  ASSERT_EQ(List.Count(), 2);
  EXPECT_EQ(List[0], "Catalogs\\català\\ahi.catalog");
  EXPECT_EQ(Pelkan.DetectedNameEncoding(), neLatin1);
  const auto* Info = static_cast<const TPelkanFileInfo*>(List.Objects(0));
  EXPECT_EQ(Info->StoredName, "Catalogs\\catal\xe0\\ahi.catalog");
  EXPECT_EQ(Info->NameEncoding, neLatin1);

  // Deleting by the decoded name rebuilds the archive; the entry copied keeps its bytes,
  // its directory header included.
  TTempDir Dir;
  WriteBytes(Dir.Path() + "a.lzh", Archive);
  Pelkan.SetArchiveName(Dir.Path() + "a.lzh");
  TStringList Delete;
  Delete.Add("Catalogs\\français.txt");
  Pelkan.SetFilesToProcess(Delete);
  Pelkan.Delete();
  EXPECT_EQ(Pelkan.ProcessedFiles().Count(), 1);
  const TArchiveReader Rebuilt = TArchiveReader::Open(Dir.Path() + "a.lzh");
  ASSERT_EQ(Rebuilt.Entries().size(), 1u);
  EXPECT_EQ(Rebuilt.Entries()[0].StoredName, "Catalogs\\catal\xe0\\ahi.catalog");
  EXPECT_EQ(Rebuilt.Entries()[0].Name, "Catalogs/català/ahi.catalog");
}

}  // namespace
