#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/classes.h"
#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/exceptions.h"
#include "support/archive_builder.h"
#include "support/failures.h"
#include "support/listing.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

constexpr int64_t ThreeGiB = int64_t{3} << 30;
constexpr int32_t Clamped = std::numeric_limits<int32_t>::max();
const std::string ZerosName = "ZEROS\\0.BIN";

}  // namespace

// A stored entry of 3 GiB at level 1: its 32-bit size fields read unsigned. It lists with
// its 64-bit sizes, verifies without files and expands to the last byte, CRC checked.
TEST(LargeEntries, StoredEntryOfThreeGiBListsVerifiesAndExpands) {
  const TTempDir Dir;
  const std::string Name = Dir.Path() + "big.lzh";
  WriteSparseArchive(Name, 1, ThreeGiB);
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);

  TStringList List;
  Pelkan.ScanCompressedFile(Name, List);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List[0], ZerosName);
  const TPelkanFileInfo& Info = InfoOf(List, 0);
  EXPECT_EQ(Info.OriginalSize64, ThreeGiB);
  EXPECT_EQ(Info.PackedSize64, ThreeGiB);
  EXPECT_EQ(Info.OriginalSize, Clamped);
  EXPECT_EQ(Info.PackedSize, Clamped);

  Pelkan.SetArchiveName(Name);
  Pelkan.SetTargetPath(Dir.Path() + "out/");
  Pelkan.SetVerifyWithoutFiles(true);
  // Progress counts the bytes of the entry: it climbs from 0 to 100 all the way through.
  std::vector<int32_t> Progress;
  Pelkan.SetOnShowProgress([&Progress](int32_t& Done) { Progress.push_back(Done); });
  Pelkan.Verify();
  EXPECT_EQ(Pelkan.ProcessedFiles().Count(), 1);
  ASSERT_FALSE(Progress.empty());
  EXPECT_TRUE(std::is_sorted(Progress.begin(), Progress.end()));
  EXPECT_EQ(Progress.front(), 0);
  EXPECT_EQ(Progress.back(), 100);
  Pelkan.SetOnShowProgress(nullptr);

  TNullStream Output;
  Pelkan.ExpandStreamFromArchive(Name, Output, ZerosName);
  EXPECT_EQ(Output.Count(), ThreeGiB);
}

// Without extended formats such an entry is refused as it always was.
TEST(LargeEntries, SizesPastTwoGiBAreRefusedWhereTheyWereBefore) {
  const TTempDir Dir;
  const std::string Name = Dir.Path() + "big.lzh";
  WriteSparseArchive(Name, 1, ThreeGiB);
  const std::string Refusal = "Invalid entry size in archive header: " + ZerosName;
  const auto ExpectRefusal = [&](const std::function<void()>& Operation) {
    EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Operation), Refusal);
  };

  TPelkan Classic(nullptr);
  TStringList List;
  ExpectRefusal([&] { Classic.ScanCompressedFile(Name, List); });
  TNullStream Output;
  ExpectRefusal([&] { Classic.ExpandStreamFromArchive(Name, Output, ZerosName); });
  EXPECT_EQ(Output.Count(), 0);
  TStringList Doomed;
  Doomed.Add(ZerosName);
  const int64_t Before = std::filesystem::file_size(Name);
  ExpectRefusal([&] { Classic.DeleteFiles(Name, Doomed); });
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(Name)), Before);
}

// With extended formats a rewrite steps over an entry of 3 GiB by its real size: deleting
// it keeps the entry behind it whole.
TEST(LargeEntries, DeletingAnEntryOfThreeGiBKeepsTheNextOne) {
  const TTempDir Dir;
  const std::string Name = Dir.Path() + "big.lzh";
  WriteSparseArchive(Name, 1, ThreeGiB);
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  Pelkan.SetArchiveType(caLHA);
  const std::string Text = "a note behind the zeros";
  TMemoryStream Note(std::vector<uint8_t>(Text.begin(), Text.end()));
  Pelkan.CompressStreamToArchive(Name, Note, "NOTE.TXT", colh5);

  TStringList Doomed;
  Doomed.Add(ZerosName);
  Pelkan.DeleteFiles(Name, Doomed);
  TStringList List;
  Pelkan.ScanCompressedFile(Name, List);
  ASSERT_EQ(List.Lines(), std::vector<std::string>{"NOTE.TXT"});
  TMemoryStream Output;
  Pelkan.ExpandStreamFromArchive(Name, Output, "NOTE.TXT");
  EXPECT_EQ(std::string(Output.Bytes().begin(), Output.Bytes().end()), Text);
}

// A packed size past the end of the archive, 3.75 GiB in the 32-bit field: with extended
// formats the archive is cut short there; without them the size is refused as before.
TEST(LargeEntries, PackedSizePastTheArchiveIsATruncatedArchive) {
  for (const uint8_t Level : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(Level));
    std::vector<uint8_t> Bytes = BuildArchive({{"CUT.TXT", "data", "-lh0-", Level}});
    ASSERT_EQ(Bytes[10], 0);
    Bytes[10] = 0xF0;  // the high byte of the packed size, and the header's byte sum with it
    Bytes[1] = static_cast<uint8_t>(Bytes[1] + 0xF0);
    for (const bool Extended : {true, false}) {
      TPelkan Pelkan(nullptr);
      Pelkan.SetReadExtendedFormats(Extended);
      TMemoryStream Stream(Bytes);
      TStringList Listed;
      const auto List = [&] { Pelkan.ScanCompressedStream(Stream, Listed); };
      EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(List),
                Extended ? "Archive is truncated: CUT.TXT"
                         : "Invalid entry size in archive header: CUT.TXT");
    }
  }
}

namespace {

// An archive file that leaves holes where blocks of zeros are written, so that an entry of
// 5 GiB of zeros takes no disk space.
class TSparseArchive : public TFileStream {
public:
  explicit TSparseArchive(const std::string& Name) : TFileStream(Name, fmCreate) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    const auto* Bytes = static_cast<const uint8_t*>(Buffer);
    if (Count >= 4096 && std::all_of(Bytes, Bytes + Count, [](uint8_t B) { return B == 0; })) {
      Seek(Count, TSeekOrigin::soCurrent);
      return Count;
    }
    return TFileStream::Write(Buffer, Count);
  }
};

}  // namespace

// Level 2 carries sizes from 4 GiB up in its 64-bit extended header: an entry of 5 GiB is
// written, lists with its size and verifies; levels 0 and 1 refuse it before writing.
TEST(LargeEntries, FiveGiBEntryAtLevelTwo) {
  constexpr int64_t FiveGiB = int64_t{5} << 30;
  const TTempDir Dir;
  const std::string Source = Dir.Path() + "zeros.bin";
  { TFileStream(Source, fmCreate).SetSize(FiveGiB); }
  const std::string Name = Dir.Path() + "big.lzh";
  TPelkan Pelkan(nullptr);
  Pelkan.SetReadExtendedFormats(true);
  for (const TPelkanArchiveType Type : {caLHARC, caLHA}) {
    Pelkan.SetArchiveType(Type);
    TFileStream Input(Source, fmOpenRead);
    EXPECT_THROW(Pelkan.CompressStreamToArchive(Name, Input, "zeros.bin", colh0),
                 EPelkanInvalidHeader);
    EXPECT_FALSE(std::filesystem::exists(Name));
  }

  Pelkan.SetArchiveType(caLHA2);
  {
    TSparseArchive Archive(Name);
    TFileStream Input(Source, fmOpenRead);
    Pelkan.CompressStreamToArchiveStream(Archive, Input, "zeros.bin", TPelkanFileHeader(),
                                         colh0);
    TPelkan::WriteArchiveEnd(Archive);
  }
  TStringList List;
  Pelkan.ScanCompressedFile(Name, List);
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(InfoOf(List, 0).Level, 2);
  EXPECT_EQ(InfoOf(List, 0).OriginalSize64, FiveGiB);
  EXPECT_EQ(InfoOf(List, 0).PackedSize64, FiveGiB);
  Pelkan.SetArchiveName(Name);
  Pelkan.SetVerifyWithoutFiles(true);
  Pelkan.Verify();
  EXPECT_EQ(Pelkan.ProcessedFiles().Lines(), std::vector<std::string>{"zeros.bin"});
}
