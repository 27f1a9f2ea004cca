#include "host/stream.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

#include "host/exceptions.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace pelkan {
namespace {

class HostStream : public ::testing::Test {
protected:
  std::string MakeFile(const std::string& Name, const std::string& Content) const {
    WriteTestFile(Dir.Path() + Name, Content);
    return Dir.Path() + Name;
  }

  TTempDir Dir;
};

std::vector<uint8_t> Pattern(size_t Size) {
  std::vector<uint8_t> Bytes(Size);
  for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<uint8_t>(I * 7 + I / 251);
  return Bytes;
}

// Bytes read in place: read and seek as a memory stream does, never written.
TEST_F(HostStream, ReadOnlyMemoryReadsInPlaceAndRefusesWrites) {
  std::vector<uint8_t> Bytes = {1, 2, 3, 4, 5};
  TReadOnlyMemoryStream Stream(Bytes);
  EXPECT_EQ(Stream.Size(), 5);
  std::array<uint8_t, 8> Buffer{};
  EXPECT_EQ(Stream.Seek(3, TSeekOrigin::soBeginning), 3);
  Bytes[3] = 40;
  EXPECT_EQ(Stream.Read(Buffer.data(), 8), 2);
  EXPECT_EQ(Buffer[0], 40);
  EXPECT_EQ(Stream.Read(Buffer.data(), 8), 0);
  EXPECT_THROW(Stream.Seek(-6, TSeekOrigin::soEnd), EStreamError);
  EXPECT_THROW(Stream.Write(Buffer.data(), 1), EWriteError);
  EXPECT_THROW(Stream.SetSize(0), EWriteError);
  EXPECT_EQ(Bytes.size(), 5u);
}

TEST_F(HostStream, AccessModes) {
  struct TCase {
    uint16_t Mode;
    bool CanRead, CanWrite;
  };
  const TCase Cases[] = {{fmOpenRead, true, false},
                         {fmOpenWrite, false, true},
                         {fmOpenReadWrite, true, true}};
  for (const TCase& C : Cases) {
    const std::string File = MakeFile("f" + std::to_string(C.Mode), "hello");
    {
      TFileStream Stream(File, C.Mode);
      char Buf[5];
      if (C.CanRead) {
        Stream.ReadBuffer(Buf, 5);
        EXPECT_EQ(std::string(Buf, 5), "hello");
      } else {
        EXPECT_THROW(Stream.ReadBuffer(Buf, 5), EReadError) << C.Mode;
      }
      Stream.SetPosition(0);
      if (C.CanWrite) {
        Stream.WriteBuffer("HE", 2);
      } else {
        EXPECT_EQ(Stream.Write("HE", 2), 0);
        EXPECT_THROW(Stream.WriteBuffer("HE", 2), EWriteError) << C.Mode;
      }
    }
    EXPECT_EQ(ReadTestFile(File), C.CanWrite ? "HEllo" : "hello") << C.Mode;
  }
}

TEST_F(HostStream, OpenErrors) {
  try {
    TFileStream Stream(Dir.Path() + "missing", fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(E.Message().rfind("Cannot open file " + Dir.Path() + "missing", 0), 0u)
        << E.Message();
  }
  EXPECT_THROW(TFileStream(Dir.Path(), fmOpenRead | fmShareDenyNone), EFOpenError);
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream Stream(Dir.Path(), fmCreate); }),
            "Cannot create file " + Dir.Path());
  EXPECT_THROW(TFileStream(Dir.Path() + "missing/f", fmCreate), EFCreateError);
}

TEST_F(HostStream, CreateMakesOrEmptiesAFile) {
  {
    TFileStream Stream(Dir.Path() + "new", fmCreate);
    Stream.WriteBuffer("abc", 3);
    Stream.SetPosition(0);
    char Buf[3];
    Stream.ReadBuffer(Buf, 3);  // created for reading and writing
    EXPECT_EQ(std::string(Buf, 3), "abc");
  }
  EXPECT_EQ(ReadTestFile(Dir.Path() + "new"), "abc");
  const std::string Old = MakeFile("old", "previous content");
  {
    TFileStream Stream(Old, fmCreate, fmShareDenyWrite);
    EXPECT_EQ(Stream.Size(), 0);
  }
  EXPECT_EQ(ReadTestFile(Old), "");
}

TEST_F(HostStream, CreateLeavesAnExclusivelyHeldFileIntact) {
  const std::string File = MakeFile("held", "precious");
  const TFileStream Holder(File, fmOpenRead | fmShareExclusive);
  EXPECT_THROW(TFileStream(File, fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(File, fmCreate, fmShareDenyNone), EFCreateError);
  EXPECT_EQ(ReadTestFile(File), "precious");
}

TEST_F(HostStream, ExclusiveHolderKeepsOthersOut) {
  const std::string File = MakeFile("f", "x");
  const uint16_t HolderModes[] = {fmOpenRead | fmShareExclusive,
                                  fmOpenReadWrite | fmShareDenyRead,
                                  fmOpenRead | fmShareCompat};
  const uint16_t OtherModes[] = {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyWrite,
                                 fmOpenReadWrite | fmShareExclusive, fmOpenWrite};
  for (const uint16_t HolderMode : HolderModes) {
    auto Holder = std::make_unique<TFileStream>(File, HolderMode);
    for (const uint16_t Mode : OtherModes) {
      EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream Second(File, Mode); }),
                "Cannot open file " + File + ": the file is in use")
          << "opened " << Mode << " beside " << HolderMode;
    }
    Holder.reset();
    EXPECT_NO_THROW(TFileStream(File, fmOpenRead | fmShareExclusive));
  }
}

TEST_F(HostStream, SharedOpenersCoexist) {
  const std::string File = MakeFile("f", "abc");
  TFileStream Reader1(File, fmOpenRead | fmShareDenyWrite);
  TFileStream Reader2(File, fmOpenRead | fmShareDenyWrite);
  TFileStream Writer(File, fmOpenReadWrite | fmShareDenyNone);
  Writer.Seek(0, TSeekOrigin::soEnd);
  Writer.WriteBuffer("d", 1);
  EXPECT_EQ(Reader1.Size(), 4);
  EXPECT_EQ(Reader2.Size(), 4);
  EXPECT_THROW(TFileStream(File, fmOpenRead | fmShareExclusive), EFOpenError);
}

TEST_F(HostStream, ReadAndReadBufferAtTheEnd) {
  TFileStream Stream(MakeFile("f", "12345"), fmOpenRead);
  char Buf[8] = {};
  Stream.SetPosition(3);
  EXPECT_EQ(Stream.Read(Buf, 8), 2);
  EXPECT_EQ(std::string(Buf, 2), "45");
  EXPECT_EQ(Stream.Read(Buf, 8), 0);
  Stream.SetPosition(3);
  EXPECT_THROW(Stream.ReadBuffer(Buf, 3), EReadError);
  Stream.ReadBuffer(Buf, 0);  // nothing asked, nothing wrong

  TMemoryStream Memory(std::vector<uint8_t>{1, 2});
  EXPECT_THROW(Memory.ReadBuffer(Buf, 3), EReadError);
  Memory.SetPosition(10);
  EXPECT_EQ(Memory.Read(Buf, 1), 0);
}

TEST_F(HostStream, WriteBufferRaisesOnAFullDevice) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TFileStream Full("/dev/full", fmOpenWrite | fmShareDenyNone);
  EXPECT_THROW(Full.WriteBuffer("x", 1), EWriteError);
}

TEST_F(HostStream, CopyFrom) {
  const std::vector<uint8_t> Data = Pattern(200'000);  // several copy buffers' worth
  TMemoryStream Source(Data);
  Source.SetPosition(12'345);

  // Count 0 copies everything from the start, whatever the position.
  {
    TFileStream All(Dir.Path() + "all", fmCreate);
    EXPECT_EQ(All.CopyFrom(Source, 0), 200'000);
    EXPECT_EQ(All.Size(), 200'000);
  }
  TMemoryStream Check;
  Check.LoadFromFile(Dir.Path() + "all");
  EXPECT_EQ(Check.Bytes(), Data);

  // A count copies from the current position.
  Source.SetPosition(100);
  TMemoryStream Part;
  EXPECT_EQ(Part.CopyFrom(Source, 70'000), 70'000);
  EXPECT_EQ(Part.Bytes(), std::vector<uint8_t>(Data.begin() + 100, Data.begin() + 70'100));
  EXPECT_EQ(Source.Position(), 70'100);

  EXPECT_THROW(Part.CopyFrom(Source, 200'000), EReadError);

  TMemoryStream Empty;
  EXPECT_EQ(Part.CopyFrom(Empty, 0), 0);
}

TEST_F(HostStream, SetSizeTruncatesAndExtends) {
  TFileStream File(MakeFile("f", "0123456789"), fmOpenReadWrite);
  File.SetPosition(8);
  File.SetSize(4);
  EXPECT_EQ(File.Size(), 4);
  EXPECT_EQ(File.Position(), 4);
  File.SetPosition(1);
  File.SetSize(6);
  EXPECT_EQ(File.Size(), 6);
  EXPECT_EQ(File.Position(), 1);
  EXPECT_EQ(ReadTestFile(File.FileName()), std::string("0123\0\0", 6));

  TFileStream ReadOnly(MakeFile("g", "abc"), fmOpenRead | fmShareDenyNone);
  EXPECT_THROW(ReadOnly.SetSize(1), EInOutError);

  TMemoryStream Memory(std::vector<uint8_t>{1, 2, 3, 4, 5});
  Memory.SetPosition(5);
  Memory.SetSize(2);
  EXPECT_EQ(Memory.Bytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Memory.Position(), 2);
  Memory.SetSize(4);
  EXPECT_EQ(Memory.Bytes(), (std::vector<uint8_t>{1, 2, 0, 0}));
}

TEST_F(HostStream, SeekPositionAndSize) {
  TFileStream File(MakeFile("f", "0123456789"), fmOpenReadWrite);
  TMemoryStream Memory(std::vector<uint8_t>(10));
  for (TStream* Stream : std::initializer_list<TStream*>{&File, &Memory}) {
    EXPECT_EQ(Stream->Seek(-3, TSeekOrigin::soEnd), 7);
    EXPECT_EQ(Stream->Seek(2, TSeekOrigin::soCurrent), 9);
    EXPECT_EQ(Stream->Size(), 10);
    EXPECT_EQ(Stream->Position(), 9);  // Size does not move the position
    EXPECT_THROW(Stream->Seek(-1, TSeekOrigin::soBeginning), EStreamError);
    // Writing past the end fills the gap with zeros.
    Stream->Seek(12, TSeekOrigin::soBeginning);
    Stream->WriteBuffer("z", 1);
    EXPECT_EQ(Stream->Size(), 13);
    std::vector<char> Gap(3);
    Stream->SetPosition(10);
    Stream->ReadBuffer(Gap.data(), 3);
    EXPECT_EQ(std::string(Gap.begin(), Gap.end()), std::string("\0\0z", 3));
  }
}

TEST_F(HostStream, MemoryStreamFileRoundTrip) {
  for (const size_t Size : {size_t{0}, size_t{1}, size_t{100'000}}) {
    const std::string Path = Dir.Path() + "m" + std::to_string(Size);
    TMemoryStream Out(Pattern(Size));
    Out.SaveToFile(Path);
    TMemoryStream In(std::vector<uint8_t>{9, 9});
    In.Seek(0, TSeekOrigin::soEnd);
    In.LoadFromFile(Path);
    EXPECT_EQ(In.Bytes(), Pattern(Size));
    EXPECT_EQ(In.Position(), 0);
  }
  EXPECT_THROW(TMemoryStream().LoadFromFile(Dir.Path() + "missing"), EFOpenError);
}

}  // namespace
}  // namespace pelkan
