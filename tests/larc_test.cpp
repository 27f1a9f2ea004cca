#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/classes.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/corpus_manifest.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

// The entries of LArc's archives as their headers give them; lhasa lists and extracts the same
// (it only shows the names in lower case).
struct TLarcEntry {
  const char* Archive;
  const char* Name;
  TPelkanMethod Method;
  int32_t Packed;
  int32_t Original;
  uint16_t CRC;
  const char* Golden;  // the same bytes in golden/, or nullptr
};

const TLarcEntry LarcEntries[] = {
    {"larc333/lz5.lzs", "GPL-2", colz5, 8480, 18092, 0xa33a, "gpl-2.txt"},
    {"larc333/long.lzs", "LONG.TXT", colz5, 226557, 1241658, 0x6a7c, "long.txt"},
    // Dumps the whole starting history of -lz5-, then a line of text.
    {"larc333/initial.lzs", "initial.bin", colz5, 640, 4234, 0x6005, nullptr},
    {"larc333/lz4.lzs", "GPL-2.GZ", colz4, 6829, 6829, 0xb6d5, nullptr},
    {"larc333/subdir.lzs", "SUBDIR\\SUBDIR2\\HELLO.TXT", colz4, 12, 12, 0x9778, nullptr},
    {"lzs/lzs.lzs", "GPL-2", colzs, 12667, 18092, 0xa33a, "gpl-2.txt"},
    {"lzs/long.lzs", "LONG.TXT", colzs, 338485, 1241658, 0x6a7c, "long.txt"},
};

// The packed data of an archive's only entry.
std::vector<uint8_t> PackedData(const TLarcEntry& Entry) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TStringList List;
  Pelkan.ScanCompressedFile(CorpusDir + Entry.Archive, List);
  const auto& Info = *static_cast<const TPelkanFileInfo*>(List.Objects(0));
  const std::vector<uint8_t> Archive = ReadBytes(CorpusDir + Entry.Archive);
  const auto Start = Archive.begin() + Info.DataPosition;
  return {Start, Start + Info.PackedSize};
}

std::vector<uint8_t> Expand(TPelkan& Pelkan, const std::vector<uint8_t>& Packed,
                            const TLarcEntry& Entry) {
  TMemoryStream In(Packed), Out;
  Pelkan.DoExpand(Out, In, static_cast<int32_t>(Packed.size()), Entry.Original, Entry.CRC,
                  Entry.Method, false);
  return Out.Bytes();
}

}  // namespace

TEST(Larc, CorpusArchivesListAndVerify) {
  for (const TLarcEntry& Entry : LarcEntries) {
    SCOPED_TRACE(Entry.Archive);
    TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(true);
    TStringList List;
    Pelkan.ScanCompressedFile(CorpusDir + Entry.Archive, List);
    ASSERT_EQ(List.Count(), 1);
    EXPECT_EQ(List[0], Entry.Name);
    const auto& Info = *static_cast<const TPelkanFileInfo*>(List.Objects(0));
    EXPECT_EQ(Info.Method, Entry.Method);
    EXPECT_EQ(Info.PackedSize, Entry.Packed);
    EXPECT_EQ(Info.OriginalSize, Entry.Original);
    EXPECT_EQ(Info.CRC, Entry.CRC);

    TMemoryStream Out;
    Pelkan.ExpandStreamFromArchive(CorpusDir + Entry.Archive, Out, Entry.Name);
    const std::vector<uint8_t> Data = Out.Bytes();
    EXPECT_EQ(static_cast<int32_t>(Data.size()), Entry.Original);
    EXPECT_EQ(CRC16(Data.data(), Data.size()), Entry.CRC);
    if (Entry.Golden != nullptr) {
      EXPECT_TRUE(Data == ReadBytes(CorpusDir + "golden/" + Entry.Golden));
    }
  }
}

TEST(Larc, Lz5StartingHistory) {
  // initial.lzs copies the ring from the first write position on, all the way round.
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  TMemoryStream Out;
  Pelkan.ExpandStreamFromArchive(CorpusDir + "larc333/initial.lzs", Out, "initial.bin");
  const std::vector<uint8_t> Dump = Out.Bytes();
  ASSERT_GE(Dump.size(), 4096u);
  constexpr size_t Tail = 18;
  const auto At = [&](size_t RingPosition) { return Dump[(RingPosition + Tail) % 4096]; };
  for (size_t P = 0; P < 13 * 256; ++P) ASSERT_EQ(At(P), P / 13) << P;
  for (size_t V = 0; V < 256; ++V) {
    ASSERT_EQ(At(3328 + V), V);
    ASSERT_EQ(At(3584 + V), 255 - V);
  }
  for (size_t P = 3840; P < 3968; ++P) ASSERT_EQ(At(P), 0) << P;
  for (size_t P = 3968; P < 4096 - Tail; ++P) ASSERT_EQ(At(P), ' ') << P;
  for (size_t P = 4096 - Tail; P < 4096; ++P) ASSERT_EQ(At(P), 0) << P;
}

TEST(Larc, WithoutTheExtendedFormatsTheMethodsAreRefused) {
  for (const TLarcEntry& Entry : LarcEntries) {
    SCOPED_TRACE(Entry.Archive);
    TPelkan Pelkan(nullptr);
    TStringList List;
    const std::string Id = MethodIds.at(Entry.Method);
    EXPECT_EQ(FailureOf([&] { Pelkan.ScanCompressedFile(CorpusDir + Entry.Archive, List); }),
              "pelkan::EPelkanUnrecognizedCompressionMethod: Unrecognized compression method: \"" +
                  Id + "\" in header");
  }
}

TEST(Larc, ThereIsNoPacker) {
  // As for any method without a packer, adding with one is refused before data is written.
  for (const TPelkanMethod Method : {colzs, colz4, colz5}) {
    TPelkan Pelkan(nullptr);
    Pelkan.SetReadExtendedFormats(true);
    TMemoryStream Source(std::vector<uint8_t>(100, 'a')), Packed;
    uint16_t CRC = 0;
    EXPECT_EQ(FailureOf([&] { Pelkan.DoCompress(Packed, Source, Method, CRC); }),
              "pelkan::EPelkanUnrecognizedCompressionMethod: Unrecognized compression method: \"" +
                  std::string(MethodIds.at(Method)) + "\" in header");
  }
}

TEST(Larc, CutStreamsEndCleanly) {
  const std::string Cut = "pelkan::EPelkanUnexpectedEnd: Unexpected end of packed data";
  for (const TLarcEntry& Entry : LarcEntries) {
    if (Entry.Original > 20000) continue;
    SCOPED_TRACE(Entry.Archive);
    const std::vector<uint8_t> Whole = PackedData(Entry);
    TPelkan Pelkan(nullptr);
    for (const size_t Keep : {size_t{0}, size_t{1}, Whole.size() / 2, Whole.size() - 1}) {
      SCOPED_TRACE(Keep);
      const std::vector<uint8_t> Part(Whole.begin(), Whole.begin() + static_cast<ptrdiff_t>(Keep));
      EXPECT_EQ(FailureOf([&] { Expand(Pelkan, Part, Entry); }), Cut);
    }
  }
}

TEST(Larc, DamagedStreamsEndCleanly) {
  std::mt19937 Random(1313);
  for (const TLarcEntry& Entry : LarcEntries) {
    if (Entry.Method == colz4 || Entry.Original > 20000) continue;
    SCOPED_TRACE(Entry.Archive);
    const std::vector<uint8_t> Whole = PackedData(Entry);
    TPelkan Pelkan(nullptr);
    for (int Round = 0; Round < 100; ++Round) {
      std::vector<uint8_t> Damaged = Whole;
      for (int Flip = 0; Flip < 1 + Round % 4; ++Flip)
        Damaged[Random() % Damaged.size()] ^= static_cast<uint8_t>(1u << (Random() % 8));
      try {
        // Whatever the damage, the output is the entry's size or the run fails.
        EXPECT_EQ(Expand(Pelkan, Damaged, Entry).size(), static_cast<size_t>(Entry.Original));
      } catch (const EPelkanBadCRC&) {
        // Data that ends too early is a bad CRC as well.
      }
    }
  }
}

TEST(Larc, ProgressAndCancel) {
  const TLarcEntry& Long = LarcEntries[1];
  const std::vector<uint8_t> Packed = PackedData(Long);
  TPelkan Pelkan(nullptr);
  std::vector<int32_t> Seen;
  Pelkan.SetOnShowProgress([&](int32_t& Percent) { Seen.push_back(Percent); });
  EXPECT_EQ(Expand(Pelkan, Packed, Long).size(), static_cast<size_t>(Long.Original));
  ASSERT_GT(Seen.size(), 3u);
  EXPECT_EQ(Seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));

  // A progress answer of -1 halfway through cancels the run.
  Pelkan.SetOnShowProgress([](int32_t& Percent) {
    if (Percent >= 50) Percent = -1;
  });
  EXPECT_THROW(Expand(Pelkan, Packed, Long), EPelkanOperationAborted);
}
