#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "pelkan/engine/lh1.h"
#include "pelkan/exceptions.h"
#include "support/corpus_manifest.h"
#include "support/engine_run.h"
#include "support/file_bytes.h"
#include "support/generators.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

using TBytes = std::vector<uint8_t>;

// One engine run without an output limit, as the golden streams were made.
TBytes Pack(const TBytes& Input) {
  TPelkanThreadSafety Engine;
  TBytes Packed = RunEngine(Engine, Input, [](TPelkanThreadSafety& E) { E.CompressLZH(); });
  EXPECT_EQ(Engine.ringBuf, nullptr);
  return Packed;
}

TBytes Unpack(const TBytes& Packed, int32_t Count) {
  TPelkanThreadSafety Engine;
  TBytes Output =
      RunEngine(Engine, Packed, [Count](TPelkanThreadSafety& E) { E.ExpandLZH(Count); });
  EXPECT_EQ(Engine.huffFreq, nullptr);
  return Output;
}

// Where two byte strings first differ, for a readable failure on long data.
std::string FirstDifference(const TBytes& A, const TBytes& B) {
  const auto Mismatch = std::mismatch(A.begin(), A.end(), B.begin(), B.end());
  if (Mismatch.first == A.end() && Mismatch.second == B.end()) return "equal";
  return "differ at offset " + std::to_string(Mismatch.first - A.begin()) + " (sizes " +
         std::to_string(A.size()) + " and " + std::to_string(B.size()) + ")";
}

}  // namespace

TEST(Lh1Tables, PositionCodesFollowTheCanonicalRule) {
  struct TGroup {
    int First, Last, Length, FirstCode;
  };
  // Each group's codes step by 2^(8 - length) from its first code.
  const TGroup Groups[] = {{0, 0, 3, 0x00},   {1, 3, 4, 0x20},   {4, 11, 5, 0x50},
                           {12, 23, 6, 0x90}, {24, 47, 7, 0xC0}, {48, 63, 8, 0xF0}};
  int Covered = 0;
  for (const TGroup& G : Groups) {
    const int Step = 1 << (8 - G.Length);
    for (int U = G.First; U <= G.Last; ++U) {
      SCOPED_TRACE(U);
      const int Code = G.FirstCode + (U - G.First) * Step;
      EXPECT_EQ(lh1::upperLen[U], G.Length);
      EXPECT_EQ(lh1::upperCode[U], Code);
      // Every byte that begins with the code decodes to it.
      for (int B = Code; B < Code + Step; ++B) {
        EXPECT_EQ(lh1::upperFromByte[B], U) << B;
        EXPECT_EQ(lh1::lenFromByte[B], G.Length) << B;
        ++Covered;
      }
    }
  }
  EXPECT_EQ(Covered, 256);
  EXPECT_EQ(lh1::upperCode[5], 0x58);
  EXPECT_EQ(lh1::upperCode[13], 0x94);
  EXPECT_EQ(lh1::upperCode[25], 0xC2);
  EXPECT_EQ(lh1::upperCode[49], 0xF1);
  EXPECT_EQ(lh1::upperCode[63], 0xFF);
}

// The packer is fixed to the bit; its streams also expand back.
TEST(Lh1Golden, StreamsAreExactBothWays) {
  const std::string Golden = CorpusDir + "golden/";
  for (const char* Name : {"empty.bin", "one-low.bin", "one-high.bin", "spaces.txt", "run.bin",
                           "skew.bin", "gpl-2.txt", "long.txt"}) {
    SCOPED_TRACE(Name);
    const TBytes Input = ReadBytes(Golden + Name);
    const TBytes Expected = ReadBytes(Golden + Name + ".lh1");
    EXPECT_EQ(FirstDifference(Pack(Input), Expected), "equal");
    EXPECT_EQ(FirstDifference(Unpack(Expected, static_cast<int32_t>(Input.size())), Input),
              "equal");
  }
}

TEST(Lh1Expand, ZeroCountReadsNothingAndALastMatchIsCopiedWhole) {
  TPelkanThreadSafety Engine;
  TMemoryStream Source(Pack(TBytes(100, 'a'))), Dest;
  RunEngine(Engine, Source, Source.Size(), Dest, [](TPelkanThreadSafety& E) { E.ExpandLZH(0); });
  EXPECT_EQ(Source.Position(), 0);
  EXPECT_EQ(Dest.Size(), 0);
  // A literal, then a 60-byte match at distance 1: asking for 50 bytes gives all 61.
  EXPECT_EQ(Unpack(Source.Bytes(), 50), TBytes(61, 'a'));
}

TEST(Lh1Compress, OutputLimitStopsTheRunAndFreesTheArrays) {
  // Byte 0 starts with a 9-bit code: two bytes of output for one of input.
  TPelkanThreadSafety Engine;
  EXPECT_THROW(RunEngine(Engine, TBytes{0}, [](TPelkanThreadSafety& E) { E.CompressLZH(); },
                         {.OutputLimit = 1}),
               EUnableToCompress);
  EXPECT_EQ(Engine.ringBuf, nullptr);
  EXPECT_EQ(Engine.leftLink, nullptr);
  EXPECT_EQ(Engine.rightLink, nullptr);
  EXPECT_EQ(Engine.parentLink, nullptr);
  EXPECT_EQ(Engine.sameLen, nullptr);
  EXPECT_EQ(Engine.huffFreq, nullptr);
  EXPECT_EQ(Engine.huffParent, nullptr);
  EXPECT_EQ(Engine.huffSon, nullptr);
}

// Random streams, and the golden gpl-2 stream damaged in a few places or cut short, expand
// to at least the asked count (a last match may add up to 59 more); damaged data does not
// pass the CRC.
TEST(Lh1Expand, ArbitraryInputEndsInAResult) {
  const std::string Golden = CorpusDir + "golden/";
  const TBytes Original = ReadBytes(Golden + "gpl-2.txt");
  const uint16_t OriginalCRC = CRC16(Original.data(), Original.size());
  const TBytes Packed = ReadBytes(Golden + "gpl-2.txt.lh1");
  std::mt19937 Generator(20240601);
  auto Below = [&](size_t Limit) { return static_cast<size_t>(Generator() % Limit); };
  for (int Case = 0; Case < 400; ++Case) {
    SCOPED_TRACE(Case);
    TBytes Stream;
    int32_t Count = 0;
    if (Case % 2 == 0) {
      Stream = Noise<TBytes>(Below(2000), Generator());
      Count = static_cast<int32_t>(1 + Below(40000));
    } else {
      Stream = Packed;
      Count = static_cast<int32_t>(Original.size());
      for (size_t Damage = 1 + Below(4); Damage > 0; --Damage)
        Stream[Below(Stream.size())] ^= static_cast<uint8_t>(1 + Below(255));
      if (Case % 3 == 0) Stream.resize(Below(Stream.size()));
    }
    TBytes Output;
    try {
      Output = Unpack(Stream, Count);
    } catch (const EPelkanUnexpectedEnd&) {
      // Data that runs out before Count bytes are made is the one way a run fails.
      continue;
    }
    ASSERT_GE(Output.size(), static_cast<size_t>(Count));
    ASSERT_LT(Output.size(), static_cast<size_t>(Count) + 60);
    if (Case % 2 != 0 && Output != Original) {
      EXPECT_NE(CRC16(Output.data(), Output.size()), OriginalCRC);
    }
  }
}

TEST(Lh1Corpus, LHarcArchivesVerifyAndExtract) {
  std::map<std::string, std::vector<TManifestRow>> Archives;
  for (const TManifestRow& Row : ReadManifest())
    if (Row.Method == "-lh1-") Archives[Row.Archive].push_back(Row);
  ASSERT_GE(Archives.size(), 2u);
  for (const auto& [Archive, Rows] : Archives) {
    SCOPED_TRACE(Archive);
    TTempDir Dir;
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(CorpusDir + Archive);
    Pelkan.SetTargetPath(Dir.Path() + "out");
    Pelkan.SetMakeDirectories(true);
    Pelkan.Verify();
    EXPECT_EQ(Pelkan.ProcessedFiles().Count(), static_cast<int32_t>(Rows.size()));
    Pelkan.Expand();
    for (const TManifestRow& Row : Rows) {
      const TBytes Data = ReadBytes(Dir.Path() + "out/" + TPelkan::PathFromStoredName(Row.Name));
      EXPECT_EQ(static_cast<int32_t>(Data.size()), Row.Original) << Row.Name;
      EXPECT_EQ(CRC16(Data.data(), Data.size()), Row.CRC) << Row.Name;
    }
  }
}

namespace {

struct TFile {
  std::string Name;
  TBytes Data;
};

// Adds Files to a new archive with "-lh1-", expands it elsewhere, checks every file came
// back and returns the listing: name to its entry.
std::map<std::string, TPelkanFileInfo> RoundTrip(const std::vector<TFile>& Files,
                                                 const std::string& Password) {
  TTempDir Dir;
  const std::string Source = Dir.Path() + "src/";
  std::filesystem::create_directory(Source);
  for (const TFile& File : Files)
    WriteTestFile(Source + File.Name, std::string(File.Data.begin(), File.Data.end()));

  TPelkan Pelkan(nullptr);
  Pelkan.SetArchiveName(Dir.Path() + "test.lzh");
  Pelkan.SetArchiveType(caLHA);
  Pelkan.SetPassword(Password);
  Pelkan.SetCompressionMethod(colh1);
  Pelkan.SetTargetPath(Source);
  TStringList Patterns;
  Patterns.Add(Source + "*.*");
  Pelkan.SetFilesToProcess(Patterns);
  Pelkan.Compress();
  EXPECT_EQ(Pelkan.FilesToProcess().Count(), static_cast<int32_t>(Files.size()));

  Pelkan.SetFilesToProcess(TStringList());
  Pelkan.SetTargetPath(Dir.Path() + "out");
  Pelkan.SetMakeDirectories(true);
  Pelkan.Expand();
  for (const TFile& File : Files)
    EXPECT_EQ(FirstDifference(ReadBytes(Dir.Path() + "out/" + File.Name), File.Data), "equal")
        << File.Name;

  std::map<std::string, TPelkanFileInfo> Entries;
  TStringList List;
  Pelkan.ScanCompressedFile(Pelkan.ArchiveName(), List);
  for (int32_t I = 0; I < List.Count(); ++I)
    Entries[List[I]] = *static_cast<TPelkanFileInfo*>(List.Objects(I));
  TPelkan::FreeFileList(&List);
  return Entries;
}

// Letters without much repetition: many short codes, so the counts are halved many times.
TBytes Letters(size_t Size) {
  TBytes Data = Noise<TBytes>(Size, 99);
  for (auto& B : Data) B = static_cast<uint8_t>('a' + B % 16);
  return Data;
}

}  // namespace

TEST(Lh1RoundTrip, ThroughAnArchiveWithAndWithoutPassword) {
  std::vector<TFile> Files = {
      {"empty", {}},
      // The packer's window starts out full of spaces: a leading run matches at once.
      {"spaces", [] {
         TBytes Data(40, ' ');
         const TBytes More = Prose<TBytes>(2960, 7);
         Data.insert(Data.end(), More.begin(), More.end());
         return Data;
       }()},
      {"runs", [] {
         TBytes Data(500, 'z');
         Data.insert(Data.end(), 61, 0);
         Data.insert(Data.end(), 1000, 0xFF);
         const TBytes More = Prose<TBytes>(2000, 8);
         Data.insert(Data.end(), More.begin(), More.end());
         return Data;
       }()},
      {"halving", Letters(300000)},
      {"random", Noise<TBytes>(70000, 5)},
  };
  for (int B = 0; B < 256; ++B) {
    const std::string Name = std::to_string(B);
    Files.push_back({"b" + std::string(3 - Name.size(), '0') + Name, {static_cast<uint8_t>(B)}});
  }
  for (const std::string Password : {"", "secret"}) {
    SCOPED_TRACE("password '" + Password + "'");
    const auto Entries = RoundTrip(Files, Password);
    ASSERT_EQ(Entries.size(), Files.size());
    for (const TFile& File : Files) {
      SCOPED_TRACE(File.Name);
      const TPelkanFileInfo& Info = Entries.at(File.Name);
      EXPECT_EQ(Info.Encrypted, !Password.empty());
      if (File.Name == "empty") continue;
      // Bytes 0 to 115 start with 9-bit codes, so they do not fit in one byte; random data
      // grows too: both are stored.
      const bool Stored = File.Name == "random" || (File.Data.size() == 1 && File.Data[0] < 116);
      EXPECT_EQ(Info.Method, Stored ? colh0 : colh1);
      if (Stored || File.Data.size() == 1) {
        EXPECT_EQ(Info.PackedSize, Info.OriginalSize);
      } else {
        EXPECT_LT(Info.PackedSize, Info.OriginalSize);
      }
    }
  }
}

// A few MB of header-like text: long matches near and far, over many blocks.
TEST(Lh1RoundTrip, HeaderText) {
  const TBytes Data = HeaderText<TBytes>(3 << 20, 1);
  for (const std::string Password : {"", "k"}) {
    const auto Entries = RoundTrip({{"headers", Data}}, Password);
    EXPECT_EQ(Entries.at("headers").Method, colh1);
  }
}
