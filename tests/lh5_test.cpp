#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "pelkan/engine/lh5.h"
#include "support/corpus_manifest.h"
#include "support/engine_run.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/generators.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

// One engine run without an output limit, as the golden streams were made; Level 0 is the
// classic packer.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& Input,
                          const lh5::TDictionary& Dictionary = lh5::Lh5, int32_t Level = 0) {
  TPelkanThreadSafety Engine;
  return RunEngine(Engine, Input, [&Dictionary, Level](TPelkanThreadSafety& E) {
    E.CompressLZH5(Dictionary, Level);
  });
}

std::vector<uint8_t> Unpack(const std::vector<uint8_t>& Packed, int32_t Count,
                            const lh5::TDictionary& Dictionary = lh5::Lh5) {
  TPelkanThreadSafety Engine;
  std::vector<uint8_t> Output = RunEngine(
      Engine, Packed, [&](TPelkanThreadSafety& E) { E.ExpandLZH5(Count, Dictionary); });
  EXPECT_EQ(Engine.window, nullptr);
  return Output;
}

}  // namespace

TEST(Lh5, GoldenStreamsBothWays) {
  const std::string Golden = CorpusDir + "golden/";
  for (const char* Name : {"empty.bin", "one-low.bin", "one-high.bin", "spaces.txt", "run.bin",
                           "skew.bin", "gpl-2.txt", "long.txt"}) {
    SCOPED_TRACE(Name);
    const std::vector<uint8_t> Input = ReadBytes(Golden + Name);
    const std::vector<uint8_t> Expected = ReadBytes(Golden + Name + ".lh5");
    const std::vector<uint8_t> Packed = Pack(Input);
    EXPECT_EQ(Packed.size(), Expected.size());
    EXPECT_TRUE(Packed == Expected);
    EXPECT_TRUE(Unpack(Expected, static_cast<int32_t>(Input.size())) == Input);
  }
}

namespace {

// Writes fields most significant bit first, as the -lh5- stream is read.
class TBitWriter {
public:
  void Put(uint32_t Width, uint32_t Value) {
    for (uint32_t Bit = Width; Bit > 0; --Bit) {
      if (Used == 0) Bytes.push_back(0);
      if ((Value >> (Bit - 1)) & 1) Bytes.back() = static_cast<uint8_t>(Bytes.back() | (0x80 >> Used));
      Used = (Used + 1) % 8;
    }
  }
  std::vector<uint8_t> Bytes;

private:
  uint32_t Used = 0;
};

// A block header whose three codes each hold a single symbol, so symbols take no bits.
void SingleSymbolBlock(TBitWriter& W, uint32_t Size, uint32_t Symbol, uint32_t Position,
                       const lh5::TDictionary& Dictionary = lh5::Lh5) {
  W.Put(16, Size);
  W.Put(5, 0);
  W.Put(5, 0);
  W.Put(9, 0);
  W.Put(9, Symbol);
  W.Put(static_cast<uint32_t>(Dictionary.PositionCountBits), 0);
  W.Put(static_cast<uint32_t>(Dictionary.PositionCountBits), Position);
}

}  // namespace

TEST(Lh5, SingleSymbolBlocksAndTheZeroBlockSize) {
  // Size 0 stands for 65536 symbols; then one single-symbol block of literal 0.
  TBitWriter W;
  SingleSymbolBlock(W, 0, 'A', 0);
  SingleSymbolBlock(W, 1, 0, 0);
  const std::vector<uint8_t> Out = Unpack(W.Bytes, 65537);
  ASSERT_EQ(Out.size(), 65537u);
  EXPECT_EQ(std::count(Out.begin(), Out.end() - 1, 'A'), 65536);
  EXPECT_EQ(Out.back(), 0);
}

TEST(Lh5, LongestDistanceReadsTheInitialSpaces) {
  // Matches of 5 bytes (symbol 258) at position symbol 13 with twelve 1 bits: 8192 back.
  TBitWriter W;
  SingleSymbolBlock(W, 2, 258, 13);
  W.Put(12, 0xFFF);
  W.Put(12, 0xFFF);
  EXPECT_EQ(Unpack(W.Bytes, 10), std::vector<uint8_t>(10, ' '));
  // A final match is written whole, past the count.
  EXPECT_EQ(Unpack(W.Bytes, 7).size(), 10u);
}

TEST(Lh5, EncoderDistancesAndLengthsRoundTrip) {
  std::mt19937 Random(7);
  std::vector<uint8_t> Far(8200);
  for (auto& B : Far) B = static_cast<uint8_t>(Random());
  // The same 300 bytes again just inside the window's reach.
  Far.insert(Far.end(), Far.begin() + 10, Far.begin() + 310);
  std::vector<uint8_t> Pairs;
  for (int I = 0; I < 1000; ++I) Pairs.push_back(I % 2 ? 'b' : 'a');
  const std::vector<std::vector<uint8_t>> Inputs = {
      std::vector<uint8_t>(70000, 'z'), Pairs, Far, {'x'}, {}};
  for (const auto& Input : Inputs) {
    const std::vector<uint8_t> Packed = Pack(Input);
    EXPECT_TRUE(Unpack(Packed, static_cast<int32_t>(Input.size())) == Input) << Input.size();
  }
  EXPECT_TRUE(Pack({}).empty());
  // One byte takes 7 bytes: the 52 bits of a single-symbol block, completed.
  EXPECT_EQ(Pack({'x'}).size(), 7u);
}

TEST(Lh5, MalformedTablesAreRejected) {
  struct TCase {
    const char* Name;
    std::function<void(TBitWriter&)> Write;
  };
  const TCase Cases[] = {
      {"single character symbol beyond the alphabet",
       [](TBitWriter& W) { SingleSymbolBlock(W, 1, 510, 0); }},
      {"single position symbol beyond the alphabet",
       [](TBitWriter& W) { SingleSymbolBlock(W, 1, 258, 14); }},
      {"single code-length symbol beyond the alphabet",
       [](TBitWriter& W) {
         W.Put(16, 1);
         W.Put(5, 0);
         W.Put(5, 19);
       }},
      {"more code-length lengths than the alphabet has",
       [](TBitWriter& W) {
         W.Put(16, 1);
         W.Put(5, 20);
       }},
      {"a code length written in unary beyond 16",
       [](TBitWriter& W) {
         W.Put(16, 1);
         W.Put(5, 1);
         W.Put(16, 0xFFFF);
       }},
      {"lengths that overfill the code space",
       [](TBitWriter& W) {
         W.Put(16, 1);
         W.Put(5, 3);
         W.Put(3, 1);
         W.Put(3, 1);
         W.Put(3, 1);
         W.Put(2, 0);
       }},
      {"lengths that are all zero",
       [](TBitWriter& W) {
         W.Put(16, 1);
         W.Put(5, 3);
         W.Put(3, 0);
         W.Put(3, 0);
         W.Put(3, 0);
         W.Put(2, 0);
       }},
      // The code-length code has t2 and t3 at length 1; t2 = 500 zeros, twice.
      {"a zero run in the character lengths past the end of the alphabet",
       [](TBitWriter& W) {
         W.Put(16, 1);
         W.Put(5, 4);
         W.Put(3, 0);
         W.Put(3, 0);
         W.Put(3, 1);
         W.Put(2, 0);
         W.Put(3, 1);
         W.Put(9, 510);
         W.Put(1, 0);
         W.Put(9, 480);
         W.Put(1, 0);
         W.Put(9, 480);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TBitWriter W;
    Case.Write(W);
    EXPECT_EQ(MessageOf<ELZHBadDecodeTable>([&] { Unpack(W.Bytes, 100); }),
              "Bad decode table in archive!");
  }
}

TEST(Lh5, ArbitraryInputNeverFailsUnsafely) {
  const std::vector<uint8_t> Good = Pack(ReadBytes(CorpusDir + "golden/gpl-2.txt"));
  std::mt19937 Random(1234);
  for (int Round = 0; Round < 400; ++Round) {
    std::vector<uint8_t> Input;
    if (Round % 2 == 0) {
      Input.resize(Random() % 3000);
      for (auto& B : Input) B = static_cast<uint8_t>(Random());
    } else {
      Input = Good;
      for (int Flip = 0; Flip < 1 + Round % 5; ++Flip)
        Input[Random() % Input.size()] ^= static_cast<uint8_t>(1u << (Random() % 8));
      Input.resize(Random() % Input.size());
    }
    try {
      const std::vector<uint8_t> Out = Unpack(Input, 20000);
      EXPECT_GE(Out.size(), 20000u);
      EXPECT_LE(Out.size(), 20000u + 255);
    } catch (const ELZHBadDecodeTable&) {
    } catch (const EPelkanUnexpectedEnd&) {
    }
  }
}

// Callers that catch a bad CRC catch data that ends too early as well: both are damage of
// the entry's data.
TEST(Lh5, DataCutShortFailsAsABadCRC) {
  const std::vector<uint8_t> Text = ReadBytes(CorpusDir + "golden/gpl-2.txt");
  std::vector<uint8_t> Packed = Pack(Text);
  Packed.resize(Packed.size() / 2);
  TPelkan Pelkan(nullptr);
  TMemoryStream Source(Packed), Output;
  EXPECT_EQ(MessageOf<EPelkanBadCRC>([&] {
              Pelkan.DoExpand(Output, Source, static_cast<int64_t>(Packed.size()),
                              static_cast<int64_t>(Text.size()), CRC16(Text.data(), Text.size()),
                              colh5, false);
            }),
            "Unexpected end of packed data");
}

TEST(Lh5, CorpusEntriesVerifyAndExtract) {
  int Checked = 0;
  for (const TManifestRow& Row : ReadManifest()) {
    if (Row.Method != "-lh5-") continue;
    SCOPED_TRACE(Row.Archive + " " + Row.Name);
    TPelkan Pelkan(nullptr);
    TMemoryStream Out;
    Pelkan.ExpandStreamFromArchive(CorpusDir + Row.Archive, Out, Row.Name);
    EXPECT_EQ(Out.Size(), Row.Original);
    EXPECT_EQ(CRC16(Out.Bytes().data(), Out.Bytes().size()), Row.CRC);
    ++Checked;
  }
  EXPECT_GE(Checked, 9);
}

TEST(Lh5, TruncatedOrWrongPasswordDataIsCaught) {
  TPelkan Pelkan(nullptr);
  const std::vector<uint8_t> Plain = ReadBytes(CorpusDir + "golden/gpl-2.txt");
  Pelkan.SetPassword("right");
  TMemoryStream Source(Plain), Packed;
  uint16_t CRC = 0;
  Pelkan.DoCompress(Packed, Source, colh5, CRC);

  const auto Expand = [&](std::vector<uint8_t> Data) {
    TMemoryStream In(std::move(Data)), Out;
    Pelkan.DoExpand(Out, In, static_cast<int32_t>(In.Size()), static_cast<int32_t>(Plain.size()),
                    CRC, colh5, true);
    return Out.Bytes();
  };
  EXPECT_TRUE(Expand(Packed.Bytes()) == Plain);
  Pelkan.SetPassword("wrong");
  EXPECT_EQ(MessageOf<EpelkanEncrypted>([&] { Expand(Packed.Bytes()); }),
            "Invalid password -- cannot decrypt file");
  Pelkan.SetPassword("right");
  std::vector<uint8_t> Cut = Packed.Bytes();
  Cut.resize(Cut.size() / 2);
  EXPECT_THROW(Expand(Cut), EpelkanEncrypted);
  Pelkan.SetPassword("");
  TMemoryStream PlainSource(Plain), PlainPacked, Out;
  Pelkan.DoCompress(PlainPacked, PlainSource, colh5, CRC);
  std::vector<uint8_t> PlainCut = PlainPacked.Bytes();
  PlainCut.resize(PlainCut.size() - 100);
  TMemoryStream CutIn(PlainCut);
  EXPECT_EQ(MessageOf<EPelkanUnexpectedEnd>([&] {
              Pelkan.DoExpand(Out, CutIn, static_cast<int32_t>(PlainCut.size()),
                              static_cast<int32_t>(Plain.size()), CRC, colh5, false);
            }),
            "Unexpected end of packed data");
}

TEST(Lh5, ArchivesOfTextProgramAndRandomFilesRoundTrip) {
  TTempDir Dir;
  struct TFile {
    std::string Name, Data, Method;
  };
  const std::vector<TFile> Files = {
      {"TEXT.H", HeaderText(3 << 20, 1), "-lh5-"},
      {"PROGRAMS", ProgramBytes(2 << 20, 2), "-lh5-"},
      {"NOISE", Noise(100000, 99), "-lh0-"},
      {"ONE", "x", "-lh0-"},
      {"EMPTY", "", "-lh5-"},
  };
  TStringList Names;
  for (const TFile& File : Files) {
    WriteTestFile(Dir.Path() + File.Name, File.Data);
    Names.Add(Dir.Path() + File.Name);
  }
  for (const std::string Password : {"", "pass"}) {
    SCOPED_TRACE("password '" + Password + "'");
    TPelkan Pelkan(nullptr);
    Pelkan.SetArchiveName(Dir.Path() + "mixed" + Password + ".lzh");
    Pelkan.SetCompressionMethod(colh5);
    Pelkan.SetPassword(Password);
    Pelkan.SetFilesToProcess(Names);
    Pelkan.Compress();
    ASSERT_TRUE(Pelkan.Scan());
    for (size_t I = 0; I < Files.size(); ++I) {
      const TPelkanFileInfo& Info = *Pelkan.FileInfoList().Items(static_cast<int32_t>(I));
      EXPECT_EQ(MethodIds[Info.Method], Files[I].Method) << Files[I].Name;
      TMemoryStream Out;
      ASSERT_NO_THROW(Pelkan.ExpandStreamFromArchive(Pelkan.ArchiveName(), Out, Files[I].Name))
          << Files[I].Name;
      EXPECT_TRUE(std::string(Out.Bytes().begin(), Out.Bytes().end()) == Files[I].Data)
          << Files[I].Name;
    }
    Pelkan.Verify();
    EXPECT_EQ(Pelkan.ProcessedFiles().Count(), static_cast<int32_t>(Files.size()));
  }
}

namespace {

const std::vector<lh5::TDictionary> Dictionaries = {lh5::Lh4, lh5::Lh5, lh5::Lh6, lh5::Lh7};

std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }
std::string Text(const std::vector<uint8_t>& Data) { return {Data.begin(), Data.end()}; }

// Block random bytes, then the same bytes Copies more times: every copy is a match Block
// bytes back and nothing nearer.
std::vector<uint8_t> Repeated(size_t Block, int Copies, uint32_t Seed) {
  const std::vector<uint8_t> One = Bytes(Noise(Block, Seed));
  std::vector<uint8_t> Result;
  for (int I = 0; I <= Copies; ++I) Result.insert(Result.end(), One.begin(), One.end());
  return Result;
}

}  // namespace

TEST(Lh5, EveryDictionaryUnpacksWhatItPacks) {
  std::vector<uint8_t> Pairs;
  for (int I = 0; I < 1000; ++I) Pairs.push_back(I % 2 ? 'b' : 'a');
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Input;
  };
  // Runs and whole windows of input go past the window's end several times over.
  const std::vector<TCase> Cases = {
      {"text", Bytes(HeaderText(300000, 3))},
      {"programs", Bytes(ProgramBytes(300000, 4))},
      {"run", std::vector<uint8_t>(300000, 'z')},
      {"pairs", Pairs},
      {"far copies", Repeated(50000, 5, 3)},
      {"noise", Bytes(Noise(150000, 4))},
      {"one byte", {'x'}},
      {"empty", {}},
  };
  for (const lh5::TDictionary& D : Dictionaries) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::to_string(D.Bits) + " bits, " + Case.Name);
      const std::vector<uint8_t> Packed = Pack(Case.Input, D);
      EXPECT_TRUE(Unpack(Packed, static_cast<int32_t>(Case.Input.size()), D) == Case.Input);
    }
  }
}

// The -lh5- packer's bytes are fixed by the golden streams; these record the other
// dictionaries' packers, so that a faster match finder is seen to find the same matches.
TEST(Lh5, EveryDictionaryPacksTheRecordedBytes) {
  const auto Fnv1a = [](const std::vector<uint8_t>& Data) {
    uint64_t Hash = 0xCBF29CE484222325u;
    for (const uint8_t Byte : Data) Hash = (Hash ^ Byte) * 0x100000001B3u;
    return Hash;
  };
  const std::string Golden = CorpusDir + "golden/";
  const std::vector<uint8_t> Text = ReadBytes(Golden + "long.txt");
  const std::vector<uint8_t> Run = ReadBytes(Golden + "run.bin");
  const std::vector<uint8_t> Programs = Bytes(ProgramBytes(300000, 4));
  struct TCase {
    lh5::TDictionary Dictionary;
    const char* Name;
    const std::vector<uint8_t>& Input;
    size_t Size;
    uint64_t Hash;
  };
  const TCase Cases[] = {
      {lh5::Lh4, "long.txt", Text, 86746, 0x62BA1819E42A39D6u},
      {lh5::Lh4, "run.bin", Run, 46, 0xD3E1BA41EB162046u},
      {lh5::Lh4, "programs", Programs, 126495, 0x6766B098012FFFC6u},
      {lh5::Lh6, "long.txt", Text, 78699, 0x5AAAB7F9B9F5CF23u},
      {lh5::Lh6, "run.bin", Run, 47, 0x092DDA1C73EA4A3Du},
      {lh5::Lh6, "programs", Programs, 117585, 0x4B20BD5B283A8190u},
      {lh5::Lh7, "long.txt", Text, 76550, 0x0E36C1D57E32BF73u},
      {lh5::Lh7, "run.bin", Run, 47, 0x092DDA1C73EA4A3Du},
      {lh5::Lh7, "programs", Programs, 115807, 0x2E856C4E0BC6E66Cu},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Dictionary.Bits) + " bits, " + Case.Name);
    const std::vector<uint8_t> Packed = Pack(Case.Input, Case.Dictionary);
    EXPECT_EQ(Packed.size(), Case.Size);
    EXPECT_EQ(Fnv1a(Packed), Case.Hash);
  }
}

// The hash-chain levels write streams of their own: each decodes to its input, whatever
// the data and wherever its size falls against the window, the reading steps and the
// blocks, and the levels trade speed for size.
TEST(Lh5, EveryPackingLevelUnpacksWhatItPacks) {
  struct TCase {
    std::string Name;
    std::vector<uint8_t> Input;
  };
  std::vector<TCase> Cases = {
      {"text", Bytes(Prose(200000, 5))},
      {"programs", Bytes(ProgramBytes(200000, 6))},
      {"header text", Bytes(HeaderText(100000, 7))},
      {"noise", Bytes(Noise(100000, 8))},
      {"run", std::vector<uint8_t>(150000, 'z')},
      {"far copies", Repeated(20000, 4, 9)},
      {"one byte", {'x'}},
      {"two bytes", {'x', 'x'}},
      {"empty", {}},
  };
  // About one block of literals (a flag byte for each eight), one read step of the largest
  // window, and the sizes of each dictionary and its window.
  std::vector<size_t> Sizes = {14540, 14570, 65536 + 8192 + 260, 131072 + 260};
  for (const lh5::TDictionary& D : {lh5::Lh5, lh5::Lh6, lh5::Lh7})
    for (const int32_t Times : {1, 2})
      for (const int32_t Off : {-1, 0, 1}) Sizes.push_back(static_cast<size_t>(Times * D.Size() + Off));
  for (const size_t Size : Sizes) {
    Cases.push_back({"noise of " + std::to_string(Size), Bytes(Noise(Size, 10))});
    Cases.push_back({"text of " + std::to_string(Size), Bytes(Prose(Size, 11))});
  }
  for (const lh5::TDictionary& D : {lh5::Lh5, lh5::Lh6, lh5::Lh7}) {
    for (const TCase& Case : Cases) {
      size_t Sizes[10] = {};
      for (int32_t Level = 0; Level <= 9; ++Level) {
        SCOPED_TRACE(std::to_string(D.Bits) + " bits, " + Case.Name + ", level " +
                     std::to_string(Level));
        const std::vector<uint8_t> Packed = Pack(Case.Input, D, Level);
        ASSERT_TRUE(Unpack(Packed, static_cast<int32_t>(Case.Input.size()), D) == Case.Input);
        Sizes[Level] = Packed.size();
      }
      if (Case.Name != "text") continue;
      // Text: the near-optimal levels pack tighter than the trie and the lazy parses, the
      // middle level between them and the fastest, which looks at few matches.
      EXPECT_LT(Sizes[9], Sizes[0]) << D.Bits;
      EXPECT_LE(Sizes[9], Sizes[8]) << D.Bits;
      EXPECT_LT(Sizes[8], Sizes[7]) << D.Bits;
      EXPECT_LE(Sizes[7], Sizes[5]) << D.Bits;
      EXPECT_LE(Sizes[5], Sizes[1]) << D.Bits;
      EXPECT_LT(Sizes[1], Case.Input.size() / 4) << D.Bits;
    }
  }
  EXPECT_THROW(Pack(Bytes(Prose(100, 1)), lh5::Lh5, 10), std::invalid_argument);
  EXPECT_THROW(Pack(Bytes(Prose(100, 1)), lh5::Lh5, -1), std::invalid_argument);
}

// The near-optimal levels end a block where the data changes and nowhere else: noise goes
// on in one block past the size of the classic code buffer, up to what a block's count
// field holds, and noise followed by text ends its block where the text begins, within one
// run of symbols. A stream starts with its first block's symbol count.
TEST(Lh5, NearOptimalBlocksEndWhereTheDataChanges) {
  const auto FirstBlockSymbols = [](const std::vector<uint8_t>& Packed) {
    return Packed.at(0) << 8 | Packed.at(1);
  };
  const std::vector<uint8_t> Random = Bytes(Noise(100000, 14));
  const size_t NoisePart = 30000;
  std::vector<uint8_t> Mixed(Random.begin(), Random.begin() + NoisePart);
  const std::vector<uint8_t> Text = Bytes(Prose(30000, 15));
  Mixed.insert(Mixed.end(), Text.begin(), Text.end());
  const int Run = 2048;
  for (const lh5::TDictionary& D : {lh5::Lh5, lh5::Lh7}) {
    for (const int32_t Level : {8, 9}) {
      SCOPED_TRACE(std::to_string(D.Bits) + " bits, level " + std::to_string(Level));
      EXPECT_GT(FirstBlockSymbols(Pack(Random, D, Level)), lh5::CodeBufSize);
      const std::vector<uint8_t> PackedMixed = Pack(Mixed, D, Level);
      ASSERT_TRUE(Unpack(PackedMixed, static_cast<int32_t>(Mixed.size()), D) == Mixed);
      EXPECT_GT(FirstBlockSymbols(PackedMixed), static_cast<int>(NoisePart) - Run);
      EXPECT_LT(FirstBlockSymbols(PackedMixed), static_cast<int>(NoisePart) + Run);
    }
    // The lazy levels end blocks by the code buffer's size alone.
    EXPECT_LT(FirstBlockSymbols(Pack(Mixed, D, 7)), lh5::CodeBufSize);
  }
}

// One engine packs entry after entry with the tables of its earlier runs: each stream must be
// the one a fresh engine packs, whatever came before it, the same text, another dictionary
// or a longer input that slid the window.
TEST(Lh5, AnEngineReusedAcrossEntriesPacksWhatAFreshOnePacks) {
  const std::vector<uint8_t> Text = Bytes(Prose(300000, 12));
  const std::vector<uint8_t> Short(Text.begin(), Text.begin() + 40);
  const std::vector<uint8_t> Other = Bytes(Prose(5000, 13));
  struct TStep {
    const std::vector<uint8_t>& Input;
    const lh5::TDictionary& Dictionary;
  };
  const std::vector<TStep> Steps = {{Text, lh5::Lh7}, {Text, lh5::Lh7}, {Short, lh5::Lh7},
                                    {Other, lh5::Lh5}, {Text, lh5::Lh5}, {Short, lh5::Lh6},
                                    {Other, lh5::Lh7}};
  for (const int32_t Level : {1, 5, 9}) {
    TPelkanThreadSafety Engine;
    for (size_t I = 0; I < Steps.size(); ++I) {
      SCOPED_TRACE("level " + std::to_string(Level) + ", step " + std::to_string(I));
      const TStep& Step = Steps[I];
      const std::vector<uint8_t> Packed =
          RunEngine(Engine, Step.Input, [&Step, Level](TPelkanThreadSafety& E) {
            E.CompressLZH5(Step.Dictionary, Level);
          });
      ASSERT_TRUE(Packed == Pack(Step.Input, Step.Dictionary, Level));
    }
  }
}

TEST(Lh5, CopiesAtEveryShortDistanceAndCutStreams) {
  // Patterns repeating at each short distance, long enough to pass the window's end several
  // times: every way a match is copied, whole and near the end of the window.
  std::mt19937 Random(77);
  std::vector<uint8_t> Input;
  while (Input.size() < 300000) {
    const size_t Period = 1 + Random() % 40;
    for (size_t I = 0; I < Period; ++I) Input.push_back(static_cast<uint8_t>(Random()));
    for (size_t I = 0, Length = 3 + Random() % 600; I < Length; ++I)
      Input.push_back(Input[Input.size() - Period]);
  }
  const auto Size = static_cast<int32_t>(Input.size());
  for (const lh5::TDictionary& D : Dictionaries) {
    SCOPED_TRACE(std::to_string(D.Bits) + " bits");
    const std::vector<uint8_t> Packed = Pack(Input, D);
    EXPECT_TRUE(Unpack(Packed, Size, D) == Input);
    // However little is missing, the reader's look-ahead does not hide it.
    for (const size_t Cut : {1, 2, 3, 7, 8, 9, 17}) {
      SCOPED_TRACE(Cut);
      const std::vector<uint8_t> Short(Packed.begin(), Packed.end() - static_cast<ptrdiff_t>(Cut));
      EXPECT_THROW(Unpack(Short, Size, D), EPelkanUnexpectedEnd);
    }
  }
}

TEST(Lh5, EachPackerReachesBackItsWholeWindowAndNoFurther) {
  for (const lh5::TDictionary& D : Dictionaries) {
    SCOPED_TRACE(D.Bits);
    const auto Size = static_cast<size_t>(D.Size());
    // 300 bytes again, Size - 1 bytes back (the farthest a match may lie: the dictionary
    // holds the Size - 1 strings before the current one), and Size bytes back.
    const auto CopyBack = [](size_t Distance) {
      std::vector<uint8_t> Input = Bytes(Noise(Distance, 11));
      Input.insert(Input.end(), Input.begin(), Input.begin() + 300);
      return Input;
    };
    const std::vector<uint8_t> Within = CopyBack(Size - 1);
    const std::vector<uint8_t> Beyond = CopyBack(Size);
    // The classic packer, and the hash-chain levels.
    for (const int32_t Level : {0, 1, 5, 9}) {
      SCOPED_TRACE(Level);
      const std::vector<uint8_t> PackedWithin = Pack(Within, D, Level);
      const std::vector<uint8_t> PackedBeyond = Pack(Beyond, D, Level);
      EXPECT_TRUE(Unpack(PackedWithin, static_cast<int32_t>(Within.size()), D) == Within);
      EXPECT_TRUE(Unpack(PackedBeyond, static_cast<int32_t>(Beyond.size()), D) == Beyond);
      // The copy within reach costs two match codes, the one beyond it 300 literals.
      EXPECT_GT(PackedBeyond.size(), PackedWithin.size() + 250);
    }
  }
}

TEST(Lh5, LargerDictionariesPackFartherCopies) {
  // Copies 9 KiB and 33 KiB back: beyond -lh5-, and beyond -lh6- too for the second.
  for (const size_t Distance : {size_t{9} << 10, size_t{33} << 10}) {
    SCOPED_TRACE(Distance);
    const std::vector<uint8_t> Input = Repeated(Distance, 3, 5);
    for (const lh5::TDictionary& D : Dictionaries) {
      SCOPED_TRACE(D.Bits);
      const std::vector<uint8_t> Packed = Pack(Input, D);
      EXPECT_TRUE(Unpack(Packed, static_cast<int32_t>(Input.size()), D) == Input);
      // Within reach the three copies cost next to nothing; beyond it they cost as much
      // as the random bytes they repeat.
      if (static_cast<size_t>(D.Size()) > Distance)
        EXPECT_LT(Packed.size(), Distance + Distance / 20);
      else
        EXPECT_GT(Packed.size(), 3 * Distance);
    }
  }
}

TEST(Lh5, LargerDictionaryArchivesRoundTripAtEveryLevel) {
  TTempDir Dir;
  struct TFile {
    std::string Name, Data;
  };
  const std::vector<TFile> Files = {
      {"TEXT.H", HeaderText(400000, 5)},
      {"PROGRAMS", ProgramBytes(300000, 6)},
      {"FAR.BIN", Text(Repeated(40000, 2, 6))},
      {"NOISE", Noise(50000, 7)},
      {"ONE", "x"},
      {"EMPTY", ""},
  };
  TStringList Names;
  for (const TFile& File : Files) {
    WriteTestFile(Dir.Path() + File.Name, File.Data);
    Names.Add(Dir.Path() + File.Name);
  }
  for (const TPelkanMethod Method : {colh4, colh6, colh7}) {
    for (const TPelkanArchiveType Type : {caLHARC, caLHA, caLHA2}) {
      for (const std::string Password : {"", "pass"}) {
        const std::string Archive = Dir.Path() + MethodIds[Method] + std::to_string(Type) +
                                    Password + ".lzh";
        SCOPED_TRACE(Archive);
        TPelkan Writer(nullptr);
        Writer.SetArchiveName(Archive);
        Writer.SetCompressionMethod(Method);
        Writer.SetArchiveType(Type);
        Writer.SetPassword(Password);
        Writer.SetFilesToProcess(Names);
        Writer.Compress();

        // Today's methods and header levels are read only on request, as ever.
        TPelkan Reader(nullptr);
        Reader.SetArchiveName(Archive);
        Reader.SetPassword(Password);
        TMemoryStream Refused;
        const std::string Refusal = MessageOf<Exception>(
            [&] { Reader.ExpandStreamFromArchive(Archive, Refused, "TEXT.H"); });
        if (Type == caLHA2)
          EXPECT_EQ(Refusal.rfind("Unsupported header level in archive: ", 0), 0u) << Refusal;
        else
          EXPECT_EQ(Refusal, std::string("Unrecognized compression method: \"") +
                                 MethodIds[Method] + "\" in header");

        Reader.SetReadExtendedFormats(true);
        ASSERT_TRUE(Reader.Scan());
        ASSERT_EQ(Reader.FileInfoList().Count(), static_cast<int32_t>(Files.size()));
        for (size_t I = 0; I < Files.size(); ++I) {
          const TPelkanFileInfo& Info = *Reader.FileInfoList().Items(static_cast<int32_t>(I));
          // Data that does not pack is stored: the copies 40000 bytes back are only
          // within the reach of -lh7-.
          const bool Stored = Files[I].Name == "NOISE" || Files[I].Name == "ONE" ||
                              (Files[I].Name == "FAR.BIN" && Method != colh7);
          EXPECT_EQ(std::string(MethodIds[Info.Method]), MethodIds[Stored ? colh0 : Method])
              << Files[I].Name;
          TMemoryStream Out;
          ASSERT_NO_THROW(Reader.ExpandStreamFromArchive(Archive, Out, Files[I].Name))
              << Files[I].Name;
          EXPECT_TRUE(std::string(Out.Bytes().begin(), Out.Bytes().end()) == Files[I].Data)
              << Files[I].Name;
        }
        Reader.Verify();
        EXPECT_EQ(Reader.ProcessedFiles().Count(), static_cast<int32_t>(Files.size()));
      }
    }
  }
}

TEST(Lh5, EachDictionaryReachesItsLongestDistanceAndRejectsLongerCodes) {
  const std::string Bad = "Bad decode table in archive!";
  for (const lh5::TDictionary& D : {lh5::Lh4, lh5::Lh5, lh5::Lh6, lh5::Lh7}) {
    SCOPED_TRACE(D.Bits);
    const auto Size = static_cast<uint32_t>(D.Size());
    const auto Top = static_cast<uint32_t>(D.PositionCodes - 1);
    // "x", Size - 1 zeros, then a match of 3 from Size bytes back: "x", 0, 0 again. A
    // window smaller than the dictionary would copy zeros.
    TBitWriter W;
    SingleSymbolBlock(W, 1, 'x', 0, D);
    SingleSymbolBlock(W, Size - 1, 0, 0, D);
    SingleSymbolBlock(W, 1, 256, Top, D);
    W.Put(Top - 1, (1u << (Top - 1)) - 1);
    const std::vector<uint8_t> Out = Unpack(W.Bytes, static_cast<int32_t>(Size + 3), D);
    ASSERT_EQ(Out.size(), Size + 3);
    EXPECT_EQ(std::vector<uint8_t>(Out.end() - 3, Out.end()), (std::vector<uint8_t>{'x', 0, 0}));
    EXPECT_EQ(std::count(Out.begin(), Out.end(), 'x'), 2);

    // A position symbol, or a count of position lengths, beyond the alphabet.
    TBitWriter Beyond;
    SingleSymbolBlock(Beyond, 1, 256, Top + 1, D);
    EXPECT_EQ(MessageOf<ELZHBadDecodeTable>([&] { Unpack(Beyond.Bytes, 10, D); }), Bad);
    TBitWriter Count;
    SingleSymbolBlock(Count, 1, 256, 0, D);
    Count.Bytes.resize(Count.Bytes.size() - 1);
    Count.Put(static_cast<uint32_t>(D.PositionCountBits), Top + 2);
    Count.Put(16, 0);
    Count.Put(16, 0);
    Count.Put(16, 0);
    EXPECT_EQ(MessageOf<ELZHBadDecodeTable>([&] { Unpack(Count.Bytes, 10, D); }), Bad);
  }
}

TEST(Lh5, Lh4ReadsStreamsWhoseDistancesFitItsDictionary) {
  // Our packer sends no position lengths beyond the longest distance it used: data shorter
  // than 4 KiB packs to a stream that -lh4- reads alike.
  const std::vector<uint8_t> Text = ReadBytes(CorpusDir + "golden/gpl-2.txt");
  const std::vector<uint8_t> Short(Text.begin(), Text.begin() + 4000);
  TPelkan Pelkan(nullptr);
  TMemoryStream Source(Short), Packed, Out;
  uint16_t CRC = 0;
  Pelkan.DoCompress(Packed, Source, colh5, CRC);
  Packed.SetPosition(0);
  Pelkan.DoExpand(Out, Packed, static_cast<int32_t>(Packed.Size()), 4000, CRC, colh4, false);
  EXPECT_TRUE(Out.Bytes() == Short);
  // The whole text reaches further back: its position code has a symbol -lh4- lacks.
  const std::vector<uint8_t> Far = Pack(Text);
  EXPECT_EQ(MessageOf<ELZHBadDecodeTable>(
                [&] { Unpack(Far, static_cast<int32_t>(Text.size()), lh5::Lh4); }),
            "Bad decode table in archive!");
}

namespace {

struct TLargerDictionaryEntry {
  std::string Archive, Name, Method;
  int32_t Original;
  uint16_t CRC;
};

// The entries of today's -lh6-/-lh7- archives that levels 0 and 1 carry; lhasa lists and
// tests them alike.
const std::vector<TLargerDictionaryEntry> LargerDictionaryEntries = {
    {"explzh_723/h0_lh6.lzh", "gpl-2", "-lh6-", 18092, 0xa33a},
    {"explzh_723/h0_lh7.lzh", "gpl-2", "-lh7-", 18092, 0xa33a},
    {"explzh_723/h1_lh6.lzh", "gpl-2", "-lh6-", 18092, 0xa33a},
    {"explzh_723/h1_lh7.lzh", "gpl-2", "-lh7-", 18092, 0xa33a},
    {"lha_unix114i/h0_lh6.lzh", "gpl-2", "-lh6-", 18092, 0xa33a},
    {"lha_unix114i/h0_lh7.lzh", "gpl-2", "-lh7-", 18092, 0xa33a},
    {"lha_unix114i/h1_lh6.lzh", "gpl-2", "-lh6-", 18092, 0xa33a},
    {"lha_unix114i/h1_lh7.lzh", "gpl-2", "-lh7-", 18092, 0xa33a},
    {"lha_unix114i/lh6_long.lzh", "long.txt", "-lh6-", 1241658, 0x6a7c},
    {"lha_unix114i/lh7_long.lzh", "long.txt", "-lh7-", 1241658, 0x6a7c},
    // Copies from 9 KiB and 33 KiB back, beyond the smaller dictionaries.
    {"jlha_windows/far_lh6.lzh", "far9.bin", "-lh6-", 18432, 0x1af4},
    {"jlha_windows/far_lh7.lzh", "far33.bin", "-lh7-", 67584, 0xbec5},
};

}  // namespace

TEST(Lh5, LargerDictionaryArchivesListAndVerify) {
  for (const TLargerDictionaryEntry& E : LargerDictionaryEntries) {
    SCOPED_TRACE(E.Archive);
    const std::string Path = CorpusDir + E.Archive;
    TPelkan Pelkan(nullptr);
    TMemoryStream Refused;
    EXPECT_EQ(MessageOf<EPelkanUnrecognizedCompressionMethod>(
                  [&] { Pelkan.ExpandStreamFromArchive(Path, Refused, E.Name); }),
              "Unrecognized compression method: \"" + E.Method + "\" in header");

    Pelkan.SetReadExtendedFormats(true);
    TStringList List;
    Pelkan.ScanCompressedFile(Path, List);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], E.Name);
    const auto& Info = *static_cast<const TPelkanFileInfo*>(List.Objects(0));
    EXPECT_EQ(MethodIds[Info.Method], E.Method);
    EXPECT_EQ(Info.OriginalSize, E.Original);
    EXPECT_EQ(Info.CRC, E.CRC);
    Pelkan.FreeFileList(&List);

    TMemoryStream Out;
    Pelkan.ExpandStreamFromArchive(Path, Out, E.Name);
    EXPECT_EQ(Out.Size(), E.Original);
    EXPECT_EQ(CRC16(Out.Bytes().data(), Out.Bytes().size()), E.CRC);
  }
}

TEST(Lh5, DamagedLargerDictionaryStreamsEndInACleanError) {
  for (const char* Archive : {"lha_unix114i/h1_lh6.lzh", "explzh_723/h0_lh7.lzh"}) {
    SCOPED_TRACE(Archive);
    TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(true);
    TStringList List;
    Pelkan.ScanCompressedFile(CorpusDir + Archive, List);
    ASSERT_EQ(List.Count(), 1);
    const TPelkanFileInfo Info = *static_cast<const TPelkanFileInfo*>(List.Objects(0));
    Pelkan.FreeFileList(&List);
    const std::vector<uint8_t> Whole = ReadBytes(CorpusDir + Archive);
    const std::vector<uint8_t> Packed(Whole.begin() + Info.DataPosition,
                                      Whole.begin() + Info.DataPosition + Info.PackedSize);
    const auto Failure = [&](std::vector<uint8_t> Data) {
      TMemoryStream In(std::move(Data)), Out;
      return FailureOf([&] {
        Pelkan.DoExpand(Out, In, static_cast<int32_t>(In.Size()), Info.OriginalSize, Info.CRC,
                        Info.Method, false);
      });
    };
    ASSERT_EQ(Failure(Packed), "");
    const size_t N = Packed.size();
    std::vector<std::vector<uint8_t>> Damaged;
    for (const size_t Cut : {size_t{1}, size_t{3}, size_t{40}, N / 2, N - 3})
      Damaged.emplace_back(Packed.begin(), Packed.begin() + static_cast<ptrdiff_t>(Cut));
    // Not the block size in bytes 0-1: an entry of one block ends before its block does.
    for (const size_t At : {size_t{2}, size_t{5}, size_t{30}, N / 2, N - 2}) {
      Damaged.push_back(Packed);
      Damaged.back()[At] ^= 0x5A;
    }
    for (size_t I = 0; I < Damaged.size(); ++I) {
      const std::string Message = Failure(Damaged[I]);
      EXPECT_TRUE(Message == "pelkan::ELZHBadDecodeTable: Bad decode table in archive!" ||
                  Message == "pelkan::EPelkanUnexpectedEnd: Unexpected end of packed data" ||
                  Message ==
                      "pelkan::EPelkanBadCRC: Bad CRC during expansion -- data may be invalid")
          << "case " << I << ": " << Message;
    }
  }
}

namespace {

// Several chunks of text, programs, a run and noise, with far copies and a run that go on
// across the first two chunk boundaries.
std::vector<uint8_t> ChunkedInput() {
  std::vector<uint8_t> Input = Bytes(Prose(lh5::ChunkSize - 50000, 21));
  for (const std::vector<uint8_t>& Part :
       {Repeated(20000, 5, 22), Bytes(ProgramBytes(600000, 23)), std::vector<uint8_t>(400000, 'z'),
        Bytes(Noise(300000, 24))})
    Input.insert(Input.end(), Part.begin(), Part.end());
  return Input;
}

std::vector<uint8_t> PackInChunks(const std::vector<uint8_t>& Input, const lh5::TDictionary& D,
                                  int32_t Level, uint32_t Threads,
                                  int32_t ChunkBytes = lh5::ChunkSize) {
  TPelkanThreadSafety Engine;
  return RunEngine(Engine, Input, [&](TPelkanThreadSafety& E) {
    lh5::PackInChunks(E, D, Level, Threads, ChunkBytes);
  });
}

}  // namespace

// Chunks packed on any number of threads join into the same stream, which decodes to the
// input: matches reach back into the chunk before, and each chunk's last bits run on into
// the next one's.
TEST(Lh5, ChunksPackTheSameStreamOnAnyNumberOfThreads) {
  const std::vector<uint8_t> Input = ChunkedInput();
  ASSERT_GT(Input.size(), 2u * lh5::ChunkSize);
  for (const lh5::TDictionary& D : {lh5::Lh5, lh5::Lh6, lh5::Lh7}) {
    for (const int32_t Level : {1, 5, 9}) {
      SCOPED_TRACE(std::to_string(D.Bits) + " bits, level " + std::to_string(Level));
      const std::vector<uint8_t> One = PackInChunks(Input, D, Level, 1);
      ASSERT_TRUE(Unpack(One, static_cast<int32_t>(Input.size()), D) == Input);
      for (const uint32_t Threads : {2u, 4u}) EXPECT_TRUE(PackInChunks(Input, D, Level, Threads) == One);
      // The history is what makes the chunks pack about as tight as one run.
      const size_t Whole = Pack(Input, D, Level).size();
      EXPECT_LT(One.size(), Whole + Whole / 500);
    }
  }
}

// Chunks smaller than the dictionary take their history from several chunks before; each
// decodes whatever bit its predecessor ended on.
TEST(Lh5, SmallChunksJoinOnEveryBitBoundary) {
  const std::vector<uint8_t> Input = Bytes(Prose(300000, 25));
  const std::pair<int32_t, ptrdiff_t> Cases[] = {{1, 2000}, {997, 30000}, {5000, 300000}, {70000, 300000}};
  for (const auto& [ChunkBytes, Size] : Cases) {
    const std::vector<uint8_t> Part(Input.begin(), Input.begin() + Size);
    for (const lh5::TDictionary& D : {lh5::Lh5, lh5::Lh7}) {
      SCOPED_TRACE(std::to_string(D.Bits) + " bits, chunks of " + std::to_string(ChunkBytes));
      const std::vector<uint8_t> One = PackInChunks(Part, D, 5, 1, ChunkBytes);
      ASSERT_TRUE(Unpack(One, static_cast<int32_t>(Part.size()), D) == Part);
      EXPECT_TRUE(PackInChunks(Part, D, 5, 3, ChunkBytes) == One);
    }
  }
}

// The component packs in chunks only what is larger than one chunk: an entry of exactly one
// packs as it always did.
TEST(Lh5, ComponentPacksInChunksOnlyBeyondOneChunk) {
  const std::vector<uint8_t> Text = Bytes(Prose(lh5::ChunkSize + 1, 26));
  const std::vector<uint8_t> Exact(Text.begin(), Text.end() - 1);
  const auto Compress = [](const std::vector<uint8_t>& Input, uint32_t Threads) {
    TPelkan Pelkan(nullptr);
    Pelkan.SetPackingLevel(5);
    Pelkan.SetPackingThreads(Threads);
    TMemoryStream Source(Input), Dest;
    uint16_t CRC = 0;
    Pelkan.DoCompress(Dest, Source, colh7, CRC);
    EXPECT_EQ(CRC, CRC16(Input.data(), Input.size()));
    return Dest.Bytes();
  };
  for (const uint32_t Threads : {1u, 2u}) {
    SCOPED_TRACE(Threads);
    EXPECT_TRUE(Compress(Exact, Threads) == Pack(Exact, lh5::Lh7, 5));
    const std::vector<uint8_t> Packed = Compress(Text, Threads);
    EXPECT_TRUE(Packed == PackInChunks(Text, lh5::Lh7, 5, 1));
    EXPECT_FALSE(Packed == Pack(Text, lh5::Lh7, 5));
    EXPECT_TRUE(Unpack(Packed, static_cast<int32_t>(Text.size()), lh5::Lh7) == Text);
  }
}
