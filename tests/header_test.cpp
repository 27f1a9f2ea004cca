#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"
#include "support/archive_builder.h"
#include "support/failures.h"

using namespace pelkan;

namespace {

TPelkanFileHeader MakeHeader(const char* Method, int32_t Packed, int32_t Original,
                             uint8_t Attributes, uint8_t Level) {
  TPelkanFileHeader Header;
  std::memcpy(Header.Method.data(), Method, 5);
  Header.PackedSize = Packed;
  Header.OriginalSize = Original;
  Header.FileTime = 0x1234;
  Header.FileDate = 0x5678;
  Header.Attributes = Attributes;
  Header.Level = Level;
  return Header;
}

std::vector<uint8_t> Written(TPelkan& Pelkan, TPelkanFileHeader Header, const std::string& Name,
                             uint16_t CRC) {
  TMemoryStream Stream;
  Pelkan.PutFileHeader(Stream, Header, Name, CRC);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  return Stream.Bytes();
}

struct TRead {
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  int64_t EndPosition = 0;
};

// Reads the header in Bytes, followed by as many bytes of data as its packed-size field says.
TRead ReadBack(TPelkan& Pelkan, std::vector<uint8_t> Bytes) {
  const auto OnDisk = static_cast<int32_t>(GetLE32(Bytes.data() + 7));
  if (OnDisk > 0 && OnDisk < (1 << 20)) Bytes.resize(Bytes.size() + static_cast<size_t>(OnDisk));
  TMemoryStream Stream(std::move(Bytes));
  TRead Result;
  EXPECT_TRUE(Pelkan.GetFileHeader(Stream, Result.Header, Result.Name, Result.CRC));
  Result.EndPosition = Stream.Position();
  return Result;
}

void FixChecksum(std::vector<uint8_t>& Bytes) {
  uint32_t Sum = 0;
  for (size_t I = 2; I < 2u + Bytes[0]; ++I) Sum += Bytes[I];
  Bytes[1] = static_cast<uint8_t>(Sum);
}

template <class E>
std::string MessageOf(TPelkan& Pelkan, std::vector<uint8_t> Bytes) {
  return ::MessageOf<E>([&] {
    TMemoryStream Stream(std::move(Bytes));
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    Pelkan.GetFileHeader(Stream, Header, Name, CRC);
  });
}

}  // namespace

TEST(Header, LevelZeroIsByteExact) {
  TPelkan Pelkan(nullptr);
  const std::vector<uint8_t> Expected = {
      0x1B, 0x47, 0x2D, 0x6C, 0x68, 0x30, 0x2D, 0x64, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,
      0x34, 0x12, 0x78, 0x56, 0x21, 0x00, 0x05, 0x41, 0x2E, 0x54, 0x58, 0x54, 0xCD, 0xAB};
  TPelkanFileHeader Header = MakeHeader("-lh0-", 100, 100, 0x01, 0);
  TMemoryStream Stream;
  Pelkan.PutFileHeader(Stream, Header, "A.TXT", 0xABCD);
  EXPECT_EQ(Stream.Bytes(), Expected);
  EXPECT_EQ(Header.HeadSize, 27);
  EXPECT_EQ(Header.HeadChecksum, 0x47);
  EXPECT_EQ(Header.NameLength, 5);
  EXPECT_EQ(Header.PackedSize, 100);
  EXPECT_EQ(Header.Attributes, 0x01);

  const TRead Back = ReadBack(Pelkan, Expected);
  EXPECT_EQ(Back.Name, "A.TXT");
  EXPECT_EQ(Back.CRC, 0xABCD);
  EXPECT_EQ(Back.Header.PackedSize, 100);
  EXPECT_EQ(Back.Header.Attributes, 0x21);
  EXPECT_EQ(Back.EndPosition, 29);
}

TEST(Header, LevelOneWithBothExtendedHeadersIsByteExact) {
  TPelkan Pelkan(nullptr);
  const std::vector<uint8_t> Expected = {
      0x1E, 0x0E, 0x2D, 0x6C, 0x68, 0x35, 0x2D, 0x70, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x00,
      0x34, 0x12, 0x78, 0x56, 0x20, 0x01, 0x05, 0x41, 0x2E, 0x54, 0x58, 0x54, 0xCD, 0xAB, 0x4D,
      0x05, 0x00, 0x40, 0x21, 0x00, 0x07, 0x00, 0x02, 0x44, 0x49, 0x52, 0xFF, 0x00, 0x00};
  TPelkanFileHeader Header = MakeHeader("-lh5-", 100, 200, 0x01, 1);
  EXPECT_EQ(Written(Pelkan, Header, "DIR\\A.TXT", 0xABCD), Expected);

  const TRead Back = ReadBack(Pelkan, Expected);
  EXPECT_EQ(Back.Name, "DIR\\A.TXT");
  EXPECT_EQ(Back.Header.Attributes, 0x21);
  EXPECT_EQ(Back.Header.PackedSize, 100);
  EXPECT_EQ(Back.Header.OriginalSize, 200);
  EXPECT_EQ(Back.Header.Level, 1);
  EXPECT_EQ(Back.EndPosition, 44);
}

TEST(Header, LevelOneWithoutExtrasReadsArchiveAttribute) {
  TPelkan Pelkan(nullptr);
  const auto Bytes = Written(Pelkan, MakeHeader("-lh0-", 7, 7, 0, 1), "PLAIN.TXT", 1);
  ASSERT_EQ(Bytes.size(), 27u + 9);
  EXPECT_EQ(Bytes[19], 0x20);
  EXPECT_EQ(Bytes[Bytes.size() - 3], 'M');
  EXPECT_EQ(Bytes[Bytes.size() - 2], 0);
  EXPECT_EQ(Bytes[Bytes.size() - 1], 0);
  const TRead Back = ReadBack(Pelkan, Bytes);
  EXPECT_EQ(Back.Header.Attributes, 0x20);
  EXPECT_EQ(Back.Header.PackedSize, 7);
  EXPECT_EQ(Back.Name, "PLAIN.TXT");
}

TEST(Header, DirectoryOnlyHeaderComesFirstAfterTheBase) {
  TPelkan Pelkan(nullptr);
  const auto Bytes = Written(Pelkan, MakeHeader("-lh0-", 0, 0, 0, 1), "A\\B\\C", 0);
  // First size field: the directory header's own size (4 bytes of "A\B\" + 3).
  EXPECT_EQ(Bytes[26], 7);
  EXPECT_EQ(Bytes[28], 0x02);
  const TRead Back = ReadBack(Pelkan, Bytes);
  EXPECT_EQ(Back.Name, "A\\B\\C");
  EXPECT_EQ(Back.Header.PackedSize, 0);
}

TEST(Header, EncryptedMarkAndUnsupportedLevels) {
  TPelkan Pelkan(nullptr);
  const auto Bytes = Written(Pelkan, MakeHeader("-lh5-", 10, 20, 0, 0x81), "X", 0);
  const TRead Back = ReadBack(Pelkan, Bytes);
  EXPECT_EQ(Back.Header.Level, 0x81);
  EXPECT_EQ(Back.Name, "X");

  auto LevelTwo = Bytes;
  LevelTwo[20] = 0x82;
  FixChecksum(LevelTwo);
  EXPECT_EQ(MessageOf<EPelkanInvalidHeaderLevel>(Pelkan, LevelTwo),
            "Unsupported header level in archive: 130");
  TMemoryStream Stream;
  TPelkanFileHeader Header = MakeHeader("-lh0-", 0, 0, 0, 3);
  EXPECT_THROW(Pelkan.PutFileHeader(Stream, Header, "X", 0), EPelkanInvalidHeaderLevel);
  EXPECT_EQ(Stream.Size(), 0);
}

TEST(Header, ForeignToolHeaderWithUnknownExtensionsIsRead) {
  TPelkan Pelkan(nullptr);
  // A Unix level-1 header: a header CRC (0x00) and a time stamp (0x54) extension.
  std::vector<uint8_t> Bytes = Written(Pelkan, MakeHeader("-lh5-", 5 + 7 + 4, 9, 0, 1), "F", 0x1111);
  Bytes.resize(Bytes.size() - 2);
  Bytes[25] = 'U';  // the identifier follows the name "F" and the CRC
  // First size 5, a header CRC extension, then a 7-byte time stamp extension.
  for (uint8_t B : {0x05, 0x00, 0x00, 0xAA, 0xBB, 0x07, 0x00, 0x54, 0x01, 0x02, 0x03, 0x04,
                    0x00, 0x00})
    Bytes.push_back(B);
  FixChecksum(Bytes);
  for (uint8_t B : {'d', 'a', 't', 'a'}) Bytes.push_back(B);
  const TRead Back = ReadBack(Pelkan, Bytes);
  EXPECT_EQ(Back.Name, "F");
  EXPECT_EQ(Back.Header.PackedSize, 4);
  EXPECT_EQ(Back.EndPosition, static_cast<int64_t>(Bytes.size()) - 4);
}

// Every directory header of a level-1 chain goes in front of those before it. A chain of
// hundreds of thousands of them is read in time linear in its length, and the data that
// follows it is found where it is.
TEST(Header, LongDirectoryChainsKeepTheirOrder) {
  TPelkan Pelkan(nullptr);
  constexpr size_t Count = 300000;
  const std::string Data = "data";
  std::vector<uint8_t> Chain;
  std::string Expected;
  for (size_t I = 0; I < Count; ++I) {
    const auto Letter = static_cast<uint8_t>('a' + I % 26);
    // A directory header of one part: size 5, type 2, the letter and its 0xFF delimiter.
    for (uint8_t B : {uint8_t{0x05}, uint8_t{0x00}, uint8_t{0x02}, Letter, uint8_t{0xFF}})
      Chain.push_back(B);
    Expected += '\\';
    Expected += static_cast<char>(Letter);
  }
  std::reverse(Expected.begin(), Expected.end());
  Chain.push_back(0);
  Chain.push_back(0);
  const auto OnDisk = static_cast<int32_t>(Chain.size() - 2 + Data.size());
  std::vector<uint8_t> Bytes =
      Written(Pelkan, MakeHeader("-lh0-", OnDisk, 4, 0, 1), "F", CRC16(Data.data(), Data.size()));
  // The chain takes the place of the final size field.
  Bytes.resize(Bytes.size() - 2);
  Bytes.insert(Bytes.end(), Chain.begin(), Chain.end());
  FixChecksum(Bytes);
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  TMemoryStream Stream(std::move(Bytes));
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  ASSERT_TRUE(Pelkan.GetFileHeader(Stream, Header, Name, CRC));
  EXPECT_EQ(Name.size(), Expected.size() + 1);
  EXPECT_TRUE(Name == Expected + "F");
  EXPECT_EQ(Header.PackedSize, 4);
  EXPECT_EQ(Stream.Position(), Stream.Size() - 4);
}

TEST(Header, ChecksumIsTestedFirst) {
  TPelkan Pelkan(nullptr);
  auto Level0 = Written(Pelkan, MakeHeader("-lh0-", 1, 1, 0, 0), "A.TXT", 0);
  Level0[5] = '5';  // -lh0- becomes -lh5-: the sum grows by 5
  EXPECT_EQ(MessageOf<EPelkanBadChecksum>(Pelkan, Level0),
            "Bad checksum in LHARC archive header: " + std::to_string((Level0[1] + 5) & 0xFF));

  auto Level1 = Written(Pelkan, MakeHeader("-lh0-", 1, 1, 0, 1), "A.TXT", 0);
  Level1[Level1.size() - 3] = 'Q';  // a bad identifier is reported only after the checksum
  EXPECT_EQ(MessageOf<EPelkanBadChecksum>(Pelkan, Level1).rfind("Bad checksum in LHA archive header: ", 0), 0u);
  FixChecksum(Level1);
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, Level1), "Unsupported OS mode in archive: Q");
}

TEST(Header, RewritingAtTheSamePositionCoversTheFirstHeader) {
  TPelkan Pelkan(nullptr);
  for (const uint8_t Level : {0, 1}) {
    TMemoryStream Stream;
    TPelkanFileHeader Header = MakeHeader("-lh0-", 0, 0, 0x01, Level);
    Pelkan.PutFileHeader(Stream, Header, "SUB\\NAME.TXT", 0);
    const int64_t End = Stream.Position();
    Stream.WriteBuffer("payload", 7);
    Stream.SetPosition(0);
    Header.PackedSize = 7;
    Header.OriginalSize = 7;
    std::memcpy(Header.Method.data(), "-lh5-", 5);
    Pelkan.PutFileHeader(Stream, Header, "SUB\\NAME.TXT", 0x4242);
    EXPECT_EQ(Stream.Position(), End);
    const TRead Back = ReadBack(Pelkan, Stream.Bytes());
    EXPECT_EQ(Back.Header.PackedSize, 7);
    EXPECT_EQ(Back.CRC, 0x4242);
    EXPECT_EQ(std::string(Back.Header.Method.data(), 5), "-lh5-");
    EXPECT_EQ(Back.EndPosition, End);
  }
}

TEST(Header, NamesBeyondTheFormatAreRefused) {
  TPelkan Pelkan(nullptr);
  struct Case {
    uint8_t Level;
    std::string Name;
    bool Fits;
  };
  for (const Case& C : {Case{0, std::string(233, 'a'), true}, Case{0, std::string(234, 'a'), false},
                        Case{1, std::string(230, 'a'), true}, Case{1, std::string(231, 'a'), false},
                        Case{1, std::string(65531, 'd') + "\\f", true},
                        Case{1, std::string(65532, 'd') + "\\f", false}}) {
    TMemoryStream Stream;
    TPelkanFileHeader Header = MakeHeader("-lh0-", 0, 0, 0, C.Level);
    if (C.Fits) {
      Pelkan.PutFileHeader(Stream, Header, C.Name, 0);
      EXPECT_EQ(ReadBack(Pelkan, Stream.Bytes()).Name, C.Name);
    } else {
      EXPECT_THROW(Pelkan.PutFileHeader(Stream, Header, C.Name, 0), EPelkanInvalidHeader);
      EXPECT_EQ(Stream.Size(), 0);
    }
  }
}

// The archive ends cleanly only where a header would begin, or at the end byte; a header
// or packed data that the stream ends inside of is a truncated archive.
TEST(Header, TruncatedEntriesAreToldFromTheEnd) {
  TPelkan Pelkan(nullptr);
  const std::string Data = "0123456789";
  for (const uint8_t Level : {0, 1}) {
    SCOPED_TRACE(Level);
    TMemoryStream Entry;
    AppendEntry(Entry, {"DIR\\NAME", Data, "-lh0-", Level, 0x01});
    const std::vector<uint8_t> Bytes = Entry.Bytes();
    const size_t HeaderEnd = Bytes.size() - Data.size();
    struct Case {
      size_t Length;
      std::string Message;  // empty: a clean end
    };
    const std::string AtStart = "Archive is truncated: entry header at offset 0";
    std::vector<Case> Cases = {
        {1, ""},  {6, ""}, {7, AtStart}, {21, AtStart}, {22, AtStart}, {24, AtStart},
        {HeaderEnd - 1, "Archive is truncated: DIR\\NAME"},
        {HeaderEnd, "Archive is truncated: DIR\\NAME"},
        {Bytes.size() - 1, "Archive is truncated: DIR\\NAME"},
    };
    if (Level == 1) {
      // Within the system identifier, and within the extended headers.
      Cases.push_back({22 + 4 + 2 + 1, "Archive is truncated: NAME"});
      Cases.push_back({HeaderEnd - 4, "Archive is truncated: NAME"});
    }
    for (const Case& C : Cases) {
      TMemoryStream Stream(std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + static_cast<long>(C.Length)));
      TPelkanFileHeader Header;
      std::string Name;
      uint16_t CRC = 0;
      const auto Read = [&] { Pelkan.GetFileHeader(Stream, Header, Name, CRC); };
      EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Read),
                C.Message.empty() ? "(nothing raised)" : C.Message)
          << C.Length;
    }
  }
  // Clean ends: nothing left, the end byte with or without bytes after it, or padding (0x1A
  // and 0 bytes) up to the end, which file transfers add.
  for (const std::vector<uint8_t>& End :
       {std::vector<uint8_t>{}, std::vector<uint8_t>{0}, std::vector<uint8_t>(40, 0),
        std::vector<uint8_t>{0x1A}, std::vector<uint8_t>(5, 0x1A),
        std::vector<uint8_t>{0x1A, 0, 0x1A}, std::vector<uint8_t>(300, 0x1A)}) {
    TMemoryStream Stream(End);
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    EXPECT_FALSE(Pelkan.GetFileHeader(Stream, Header, Name, CRC)) << End.size();
  }
  // Fewer bytes than a header are a clean end whatever they are, unless they begin one;
  // as many bytes as a header, other than padding, begin one.
  for (const std::string& End : {std::string("\x1A\x1Ax"), std::string("hello")}) {
    TMemoryStream Stream(std::vector<uint8_t>(End.begin(), End.end()));
    TPelkanFileHeader Header;
    std::string Name;
    uint16_t CRC = 0;
    EXPECT_FALSE(Pelkan.GetFileHeader(Stream, Header, Name, CRC)) << End;
  }
  std::vector<uint8_t> Garbage(HeaderRecordSize, 'x');
  Garbage[0] = 0x1A;
  Garbage[20] = 0;  // level 0, whose name then runs past the end
  TMemoryStream Cut(Garbage);
  TPelkanFileHeader Header;
  std::string Name;
  uint16_t CRC = 0;
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>([&] { Pelkan.GetFileHeader(Cut, Header, Name, CRC); }),
            "Archive is truncated: entry header at offset 0");
}

TEST(Header, MalformedExtendedHeadersAreRejected) {
  TPelkan Pelkan(nullptr);
  const std::string Cut = "Unexpected end of extended header section in archive";
  const auto Base = Written(Pelkan, MakeHeader("-lh0-", 100, 100, 0, 1), "F", 0);
  const auto WithExtension = [&](std::vector<uint8_t> Tail, uint16_t FirstSize) {
    auto Bytes = Base;
    Bytes.resize(Bytes.size() - 2);
    Bytes.push_back(static_cast<uint8_t>(FirstSize));
    Bytes.push_back(static_cast<uint8_t>(FirstSize >> 8));
    FixChecksum(Bytes);
    Bytes.insert(Bytes.end(), Tail.begin(), Tail.end());
    return Bytes;
  };
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, WithExtension({0x40}, 1)), Cut);
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, WithExtension({0x40, 0, 0}, 2)), Cut);
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, WithExtension({0x40, 1, 0, 0, 0, 0}, 6)), Cut);
  // Sizes that run past the end of the stream: the archive is cut inside the header.
  const std::string Truncated = "Archive is truncated: F";
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, WithExtension({0x02, 'a'}, 10)), Truncated);
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, WithExtension({0x54, 1, 2, 3, 4}, 7)),
            Truncated);
  auto NoSize = Base;
  NoSize.resize(NoSize.size() - 2);
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, NoSize), Truncated);
  // A checksum range longer than the stream.
  auto LongRange = Written(Pelkan, MakeHeader("-lh0-", 0, 0, 0, 0), "F", 0);
  LongRange[0] = 200;
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, LongRange), Cut);
}

TEST(Header, SizesThatWouldRunBackwardsAreRejected) {
  TPelkan Pelkan(nullptr);
  // Extended headers larger than the packed size.
  auto Small = Written(Pelkan, MakeHeader("-lh0-", 0, 0, 0x01, 1), "D\\F", 0);
  Small[7] = 3;
  FixChecksum(Small);
  EXPECT_EQ(MessageOf<EPelkanInvalidHeader>(Pelkan, Small),
            "Invalid entry size in archive header: D\\F");
  for (const int32_t Packed : {-1, static_cast<int32_t>(0x80000000u)}) {
    EXPECT_THROW(ReadBack(Pelkan, Written(Pelkan, MakeHeader("-lh0-", Packed, 0, 1, 1), "F", 0)),
                 EPelkanInvalidHeader);
    EXPECT_THROW(ReadBack(Pelkan, Written(Pelkan, MakeHeader("-lh0-", 0, Packed, 0, 0), "F", 0)),
                 EPelkanInvalidHeader);
  }
}

TEST(Header, ChecksumHelperSumsARange) {
  TMemoryStream Stream(std::vector<uint8_t>{1, 2, 0xFF, 0xFF, 9});
  EXPECT_EQ(TPelkan::HeaderChecksum(Stream, 1, 4), static_cast<uint8_t>(2 + 0xFF + 0xFF));
  EXPECT_EQ(Stream.Position(), 4);
  EXPECT_THROW(TPelkan::HeaderChecksum(Stream, 3, 9), EPelkanInvalidHeader);
}
