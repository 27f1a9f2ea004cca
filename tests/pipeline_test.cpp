#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/stream.h"
#include "pelkan/component.h"
#include "pelkan/engine/engine.h"
#include "support/component_access.h"
#include "support/failures.h"
#include "support/file_bytes.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

using namespace pelkan;

namespace {

using TBytes = std::vector<uint8_t>;

struct TPacked {
  std::vector<uint8_t> Data;
  uint16_t CRC = 0;
};

TPacked Pack(TPelkan& Pelkan, const std::vector<uint8_t>& Plain, TPelkanMethod Method = colh0) {
  TMemoryStream Source(Plain), Dest;
  TPacked Result;
  const int32_t Written = Pelkan.DoCompress(Dest, Source, Method, Result.CRC);
  EXPECT_EQ(Written, static_cast<int32_t>(Dest.Size()));
  Result.Data = Dest.Bytes();
  return Result;
}

std::vector<uint8_t> Unpack(TPelkan& Pelkan, const TPacked& Packed, size_t OriginalSize,
                            bool Encrypted, TPelkanMethod Method = colh0) {
  TMemoryStream Source(Packed.Data), Dest;
  Pelkan.DoExpand(Dest, Source, static_cast<int32_t>(Packed.Data.size()),
                  static_cast<int32_t>(OriginalSize), Packed.CRC, Method, Encrypted);
  return Dest.Bytes();
}

}  // namespace

TEST(Pipeline, StoredRoundTripWithAndWithoutPassword) {
  for (const std::string Password : {"", "k", "secret"}) {
    TPelkan Pelkan(nullptr);
    Pelkan.SetPassword(Password);
    const auto Plain = Noise<TBytes>(30000, 1);
    const TPacked Packed = Pack(Pelkan, Plain);
    EXPECT_EQ(Packed.CRC, CRC16(Plain.data(), Plain.size()));
    EXPECT_EQ(Packed.Data.size(), Plain.size());
    EXPECT_EQ(Packed.Data == Plain, Password.empty()) << Password;
    EXPECT_EQ(Unpack(Pelkan, Packed, Plain.size(), !Password.empty()), Plain) << Password;
  }
}

TEST(Pipeline, EncryptedEntryNeedsTheRightPassword) {
  TPelkan Pelkan(nullptr);
  Pelkan.SetPassword("right");
  const auto Plain = Noise<TBytes>(5000, 1);
  const TPacked Packed = Pack(Pelkan, Plain);

  Pelkan.SetPassword("wrong");
  EXPECT_EQ(MessageOf<EpelkanEncrypted>([&] { Unpack(Pelkan, Packed, Plain.size(), true); }),
            "Invalid password -- cannot decrypt file");

  // Without a password nothing of the entry is read.
  Pelkan.SetPassword("");
  TMemoryStream Source(Packed.Data), Dest;
  EXPECT_EQ(MessageOf<EpelkanEncrypted>([&] {
              Pelkan.DoExpand(Dest, Source, 5000, 5000, Packed.CRC, colh0, true);
            }),
            "File is encrypted -- password required");
  EXPECT_EQ(Source.Position(), 0);
  EXPECT_EQ(Dest.Size(), 0);
}

TEST(Pipeline, CorruptedByteFailsTheCrc) {
  TPelkan Pelkan(nullptr);
  const auto Plain = Noise<TBytes>(20000, 1);
  TPacked Packed = Pack(Pelkan, Plain);
  Packed.Data[12345] ^= 0x10;
  EXPECT_EQ(MessageOf<EPelkanBadCRC>([&] { Unpack(Pelkan, Packed, Plain.size(), false); }),
            "Bad CRC during expansion -- data may be invalid");
}

TEST(Pipeline, ForeignArchivesCheckTheByteSumAndSkipStoredEntries) {
  TPelkan Pelkan(nullptr);
  TPelkanTestAccess::SetDorvexArchive(Pelkan, true);
  const std::vector<uint8_t> Rle = {0x41, 0x94, 0x03, 0x42};  // AAAB
  const uint16_t Sum = 0x41 * 3 + 0x42;
  EXPECT_EQ(Unpack(Pelkan, {Rle, Sum}, 4, false, coZub),
            (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x42}));
  EXPECT_THROW(Unpack(Pelkan, {Rle, CRC16("AAAB", 4)}, 4, false, coZub), EPelkanBadCRC);
  // A stored entry of a foreign archive is not checked at all.
  EXPECT_EQ(Unpack(Pelkan, {Rle, 0xDEAD}, 4, false, colh0), Rle);
}

TEST(Pipeline, CompressesFromTheSourcePositionOn) {
  TPelkan Pelkan(nullptr);
  const auto Plain = Noise<TBytes>(1000, 1);
  TMemoryStream Source(Plain), Dest;
  Source.SetPosition(600);
  uint16_t CRC = 0;
  EXPECT_EQ(Pelkan.DoCompress(Dest, Source, colh0, CRC), 400);
  EXPECT_EQ(Dest.Bytes(), std::vector<uint8_t>(Plain.begin() + 600, Plain.end()));
  EXPECT_EQ(CRC, CRC16(Plain.data() + 600, 400));
  EXPECT_EQ(TPelkanTestAccess::Engine(Pelkan).OutLimit, 0);  // the limit was the 400 bytes that were read
}

TEST(Pipeline, ProgressReportsZeroEachBlockAndHundred) {
  TPelkan Pelkan(nullptr);
  std::vector<int32_t> Seen;
  Pelkan.SetOnShowProgress([&](int32_t& Percent) { Seen.push_back(Percent); });
  Pack(Pelkan, Noise<TBytes>(3 * 8192 + 100, 1));
  EXPECT_EQ(Seen, (std::vector<int32_t>{0, 33, 66, 99, 100, 100}));
}

TEST(Pipeline, CancelAtTheFirstCallReadsNothing) {
  TPelkan Pelkan(nullptr);
  int Calls = 0;
  Pelkan.SetOnShowProgress([&](int32_t& Percent) {
    ++Calls;
    Percent = -1;
  });
  TMemoryStream Source(Noise<TBytes>(100, 1)), Dest;
  uint16_t CRC = 0x1234;
  EXPECT_EQ(Pelkan.ProcessStreams(Dest, Source, 100, 0, colh0, CRC, cmLHACompress, false), 0);
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(CRC, 0x1234);
  // The entry operations report such a refusal as the cancel it is: an entry without its
  // data, or a file reported as damaged, would be wrong.
  EXPECT_THROW(Pelkan.DoCompress(Dest, Source, colh0, CRC), EPelkanOperationAborted);
  EXPECT_THROW(Pelkan.DoExpand(Dest, Source, 100, 100, 0, colh0, false), EPelkanOperationAborted);
  EXPECT_EQ(Source.Position(), 0);
  EXPECT_EQ(Dest.Size(), 0);
  EXPECT_EQ(Calls, 3);
}

TEST(Pipeline, CancelLaterRaisesBeforeTheBlockIsUsed) {
  TPelkan Pelkan(nullptr);
  int Calls = 0;
  Pelkan.SetOnShowProgress([&](int32_t& Percent) {
    if (++Calls == 2) Percent = -1;
  });
  TMemoryStream Source(Noise<TBytes>(40000, 1)), Dest;
  uint16_t CRC = 0;
  EXPECT_EQ(MessageOf<EPelkanOperationAborted>([&] { Pelkan.DoCompress(Dest, Source, colh0, CRC); }),
            "Operation cancelled");
  EXPECT_EQ(Source.Position(), 8192);
  EXPECT_EQ(Dest.Size(), 0);
  EXPECT_EQ(TPelkanTestAccess::Engine(Pelkan).OutCount, 0);
  EXPECT_EQ(TPelkanTestAccess::Engine(Pelkan).InBuffer, nullptr);
}

namespace {

// Holds its second read until the test lets it go, so another thread can act mid-run.
class TGatedStream : public TMemoryStream {
public:
  using TMemoryStream::TMemoryStream;
  int32_t Read(void* Buffer, int32_t Count) override {
    if (++Reads == 2) {
      Reached.set_value();
      Go.get_future().wait();
    }
    return TMemoryStream::Read(Buffer, Count);
  }
  int Reads = 0;
  std::promise<void> Reached, Go;
};

}  // namespace

TEST(Pipeline, AbortRequestedFromAnotherThreadStopsWithinABlock) {
  TPelkan Pelkan(nullptr);
  TGatedStream Source(Noise<TBytes>(100000, 1));
  TMemoryStream Dest;
  auto Stopper = std::async(std::launch::async, [&] {
    Source.Reached.get_future().wait();
    Pelkan.AbortRequested = 1;
    Source.Go.set_value();
  });
  uint16_t CRC = 0;
  EXPECT_THROW(Pelkan.DoCompress(Dest, Source, colh0, CRC), EPelkanOperationAborted);
  Stopper.get();
  EXPECT_EQ(Source.Reads, 2);
  EXPECT_EQ(Source.Position(), 2 * 8192);
  EXPECT_EQ(TPelkanTestAccess::Engine(Pelkan).OutCount, 8192);
}

TEST(Pipeline, RunLengthHasNoPacker) {
  TPelkan Pelkan(nullptr);
  TMemoryStream Source(Noise<TBytes>(100, 1)), Dest;
  uint16_t CRC = 0;
  // The caller is told to store the data instead.
  EXPECT_THROW(Pelkan.DoCompress(Dest, Source, coZub, CRC), EUnableToCompress);
}

TEST(Pipeline, WriteErrorsPassThrough) {
  class TFullDisk : public TMemoryStream {
    int32_t Write(const void*, int32_t Count) override { return Count / 2; }
  };
  TPelkan Pelkan(nullptr);
  TMemoryStream Source(Noise<TBytes>(100, 1));
  TFullDisk Dest;
  uint16_t CRC = 0;
  EXPECT_THROW(Pelkan.DoCompress(Dest, Source, colh0, CRC), EWriteError);
}

TEST(Pipeline, RecognizeIsExactAndCaseSensitive) {
  TPelkan Pelkan(nullptr);
  EXPECT_EQ(Pelkan.Recognize("-lh0-"), colh0);
  EXPECT_EQ(Pelkan.Recognize("-lh1-"), colh1);
  EXPECT_EQ(Pelkan.Recognize("-lh5-"), colh5);
  EXPECT_EQ(Pelkan.Recognize("-rle-"), coZub);
  const auto Refused = [&Pelkan](const std::string& Id) {
    EXPECT_EQ(MessageOf<EPelkanUnrecognizedCompressionMethod>([&] { Pelkan.Recognize(Id); }),
              "Unrecognized compression method: \"" + Id + "\" in header");
  };
  for (const std::string Id : {"-LH5-", "-lh6-", "-lzs-", "-lhd-", "-pm0-", "-lh5", ""})
    Refused(Id);
  // The methods of today's archivers only when asked for; the rest stays refused.
  Pelkan.SetReadExtendedFormats(true);
  const std::pair<const char*, TPelkanMethod> Extended[] = {
      {"-lh4-", colh4}, {"-lh6-", colh6}, {"-lh7-", colh7}, {"-lzs-", colzs},
      {"-lz4-", colz4}, {"-lz5-", colz5}, {"-lhd-", colhd}, {"-lh5-", colh5},
      {"-pm0-", copm0}};
  for (const auto& [Id, Method] : Extended) EXPECT_EQ(Pelkan.Recognize(Id), Method) << Id;
  for (const std::string Id : {"-lh2-", "-lh3-", "-lhx-", "-pm1-", "-pm2-", "-LH6-"}) Refused(Id);
}

TEST(Pipeline, ExpandedFileStreamCreatesAndShares) {
  TTempDir Dir;
  const std::string Name = Dir.Path() + "out.bin";
  WriteTestFile(Name, "old content");
  {
    TLHAFileStream Out(Name, fmCreate);
    EXPECT_EQ(Out.Size(), 0);
    Out.WriteBuffer("new", 3);
    // Others may read the file meanwhile, but not take it exclusively.
    TFileStream Reader(Name, fmOpenRead | fmShareDenyNone);
    EXPECT_THROW(TFileStream(Name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
  }
  EXPECT_EQ(ReadTestFile(Name), "new");
  const std::string Missing = Dir.Path() + "no/such/dir/x";
  EXPECT_EQ(MessageOf<EFCreateError>([&] { TLHAFileStream(Missing, fmCreate); }),
            "Cannot create file " + Missing);
  EXPECT_THROW(TLHAFileStream(Missing, fmOpenRead), EFOpenError);
}
