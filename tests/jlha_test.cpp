// Archives written by jlha at header levels 0, 1 and 2 with each of its methods (o5, o6,
// o7), read back against the files they were made from (tests/data/jlha/README.md).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/file_bytes.h"
#include "support/listing.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

using namespace pelkan;

namespace {


// An entry in the order jlha stored it; Input is the file's path below input/, empty for a
// directory.
struct TMatrixEntry {
  const char* Name;
  const char* Input;
};

const TMatrixEntry MatrixEntries[] = {
    {"readme.txt", "readme.txt"},
    {"data.bin", "data.bin"},
    {"empty.txt", "empty.txt"},
    {"far.bin", "far.bin"},
    {"docs\\", ""},
    {"docs\\notes.txt", "docs/notes.txt"},
    {"docs\\deep\\", ""},
    {"docs\\deep\\more.txt", "docs/deep/more.txt"},
};

}  // namespace

TEST(Jlha, EveryLevelAndMethodReadsBackTheInputExactly) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  for (const int Level : {0, 1, 2}) {
    for (const char Method : {'5', '6', '7'}) {
      const std::string Archive =
          JlhaDir + "matrix/h" + std::to_string(Level) + "_o" + Method + ".lzh";
      SCOPED_TRACE(Archive);
      TStringList List;
      Pelkan.ScanCompressedFile(Archive, List);
      ASSERT_EQ(List.Count(), static_cast<int32_t>(std::size(MatrixEntries)));
      for (int32_t I = 0; I < List.Count(); ++I) {
        const TMatrixEntry& Expected = MatrixEntries[I];
        SCOPED_TRACE(Expected.Name);
        const TPelkanFileInfo& Info = InfoOf(List, I);
        const bool Directory = *Expected.Input == '\0';
        EXPECT_EQ(List[I], Expected.Name);
        EXPECT_EQ(Info.Kind, Directory ? ekDirectory : ekFile);
        EXPECT_EQ(Info.Level, Level);
        // Made with TZ=UTC: the DOS fields hold 2021-03-04 05:06:06 (to two seconds) and a
        // level-2 header the exact second as well.
        EXPECT_EQ(static_cast<uint32_t>(Info.DateTime),
                  ((41u << 9 | 3u << 5 | 4u) << 16) | (5u << 11 | 6u << 5 | 3u));
        EXPECT_EQ(Info.HasUnixTime, Level == 2);
        if (Level == 2) {
          EXPECT_EQ(Info.UnixTime, 1614834367);
        }
        if (Directory) {
          EXPECT_EQ(Info.MethodId, "-lhd-");
          continue;
        }
        const std::string Data = ReadTestFile(JlhaDir + "input/" + Expected.Input);
        EXPECT_EQ(Info.MethodId, Data.empty() ? std::string("-lh0-")
                                              : std::string("-lh") + Method + "-");
        EXPECT_EQ(Info.OriginalSize64, static_cast<int64_t>(Data.size()));
        EXPECT_EQ(Info.CRC, CRC16(Data.data(), Data.size()));
        TMemoryStream Out;
        Pelkan.ExpandStreamFromArchive(Archive, Out, List[I]);
        const std::vector<uint8_t> Bytes = Out.Bytes();
        EXPECT_TRUE(AsString(Bytes) == Data);
      }
    }
  }
}
