#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stream.h"
#include "pelkan/engine/engine.h"
#include "pelkan/exceptions.h"
#include "support/engine_run.h"
#include "support/failures.h"
#include "support/generators.h"

using namespace pelkan;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> Values) {
  std::vector<uint8_t> Result;
  for (int V : Values) Result.push_back(static_cast<uint8_t>(V));
  return Result;
}

}  // namespace

TEST(EngineCRC, MatchesTheArcCheckValueAndTable) {
  const std::string Digits = "123456789";
  EXPECT_EQ(CRC16(Digits.data(), Digits.size()), 0xBB3D);
  EXPECT_EQ(CRCTable[0], 0x0000);
  EXPECT_EQ(CRCTable[1], 0xC0C1);
  EXPECT_EQ(CRCTable[2], 0xC181);
  EXPECT_EQ(CRCTable[3], 0x0140);
  EXPECT_EQ(CRCTable[255], 0x4040);
}

// Every way through the block CRCs (short blocks, the four-block loop, single blocks, the
// tail; any start value and alignment) must give the byte-by-byte value.
TEST(EngineCRC, BlockWaysMatchByteByByte) {
  const auto Data = Noise<std::vector<uint8_t>>(70000, 3);
  std::vector<size_t> Sizes;
  for (size_t Size = 0; Size <= 200; ++Size) Sizes.push_back(Size);
  for (size_t Size : {255u, 256u, 257u, 4095u, 8192u, 69984u}) Sizes.push_back(Size);
  for (const uint16_t Start : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1D0F}}) {
    for (size_t Offset = 0; Offset < 16; ++Offset) {
      for (size_t Size : Sizes) {
        uint16_t Expected = Start;
        for (size_t I = 0; I < Size; ++I) Expected = UpdateCRC(Expected, Data[Offset + I]);
        const uint8_t* P = Data.data() + Offset;
        ASSERT_EQ(CRC16(P, Size, Start), Expected)
            << "size " << Size << ", offset " << Offset << ", start " << Start;
        ASSERT_EQ(CRC16Sliced(P, Size, Start), Expected)
            << "size " << Size << ", offset " << Offset << ", start " << Start;
      }
    }
  }
}

TEST(EngineKey, PasswordKeyCases) {
  EXPECT_EQ(PasswordKey(""), 0u);
  EXPECT_EQ(PasswordKey("A"), 0x41u);
  EXPECT_EQ(PasswordKey("AB"), 0x41u * 0x42u);
  // Product truncated to 32 bits at every step.
  EXPECT_EQ(PasswordKey("\xff\xff\xff\xff\xff"), static_cast<uint32_t>(0xFFull * 0xFF * 0xFF * 0xFF) * 0xFFu);
  // 32 bytes of 0x40 multiply to 2^192: zero in 32 bits, so the substitute key is used.
  EXPECT_EQ(PasswordKey(std::string(32, '@')), 0x3B1C62D5u);
  EXPECT_EQ(PasswordKey(std::string(1, '\0')), 0x3B1C62D5u);
}

TEST(EnginePercentage, TruncatingArithmetic) {
  struct Case {
    int64_t Done, Total;
    int32_t Expected;
  };
  // The last ones are counts of an entry past 2 and 4 GiB.
  for (const Case& C : {Case{50, 0, 100}, Case{1, 3, 33}, Case{150000, 300000, 50},
                        Case{100000, 100000, 100}, Case{99999, 100001, 99},
                        Case{8192, 24676, 33}, Case{0, 5, 0},
                        Case{int64_t{3} << 29, int64_t{3} << 30, 50},
                        Case{int64_t{5} << 30, int64_t{5} << 30, 100}}) {
    EXPECT_EQ(Percentage(C.Done, C.Total), C.Expected) << C.Done << "/" << C.Total;
  }
}

TEST(EngineRLE, DecodesTheEscapeForms) {
  struct Case {
    std::vector<uint8_t> In, Out;
  };
  const std::vector<Case> Cases = {
      {Bytes({0x41, 0x94, 0x03}), Bytes({0x41, 0x41, 0x41})},
      {Bytes({0x94, 0x00}), Bytes({0x94})},
      {Bytes({0x41, 0x94, 0x01}), Bytes({0x41})},
      {Bytes({0x41, 0x94, 0x03, 0x94, 0x02}), Bytes({0x41, 0x41, 0x41, 0x94})},
      // A trailing escape reads as a literal escape byte.
      {Bytes({0x41, 0x94}), Bytes({0x41, 0x94})},
      // A run before any byte repeats the initial 0.
      {Bytes({0x94, 0x03}), Bytes({0x00, 0x00})},
      {{}, {}},
  };
  TPelkanThreadSafety Engine;
  for (const Case& C : Cases) {
    EXPECT_EQ(RunEngine(Engine, C.In, [](TPelkanThreadSafety& E) { E.ExpandRLE(); }), C.Out);
  }
}

TEST(EngineRLE, LongRunCrossesTheOutputBuffer) {
  std::vector<uint8_t> In;
  for (int I = 0; I < 100; ++I) {
    In.push_back(0x5A);
    In.push_back(0x94);
    In.push_back(0xFF);
  }
  TPelkanThreadSafety Engine;
  const auto Out = RunEngine(Engine, In, [](TPelkanThreadSafety& E) { E.ExpandRLE(); });
  EXPECT_EQ(Out, std::vector<uint8_t>(100 * 255, 0x5A));
  EXPECT_EQ(Engine.OutCount, 100 * 255);
}

TEST(EngineIO, EmptySourceEndsAtOnceAndLeavesCrcsZero) {
  TPelkanThreadSafety Engine;
  const auto Out = RunEngine(Engine, {}, [](TPelkanThreadSafety& E) {
    EXPECT_EQ(E.GetChar(), 0);
    EXPECT_TRUE(E.EndOfInput);
    E.CopyWithCRC();
  });
  EXPECT_TRUE(Out.empty());
  EXPECT_EQ(Engine.ReadCRC, 0);
  EXPECT_EQ(Engine.WriteCRC, 0);
}

TEST(EngineIO, ShortStreamEndsTheInputQuietly) {
  TPelkanThreadSafety Engine;
  TMemoryStream Source(std::vector<uint8_t>(10000, 7)), Dest;
  RunEngine(Engine, Source, 50000, Dest, [](TPelkanThreadSafety& E) { E.CopyWithCRC(); });
  EXPECT_EQ(Dest.Bytes(), std::vector<uint8_t>(10000, 7));
  EXPECT_EQ(Engine.OutCount, 10000);
}

TEST(EngineIO, InSizeLimitsTheBytesRead) {
  TPelkanThreadSafety Engine;
  TMemoryStream Source(std::vector<uint8_t>(20000, 1)), Dest;
  RunEngine(Engine, Source, 9000, Dest, [](TPelkanThreadSafety& E) { E.CopyWithCRC(); });
  EXPECT_EQ(Dest.Size(), 9000);
  EXPECT_EQ(Source.Position(), 9000);
}

TEST(EngineIO, CrcsAndByteSumTrackTheData) {
  std::vector<uint8_t> Pattern(20000);
  for (size_t I = 0; I < Pattern.size(); ++I) Pattern[I] = static_cast<uint8_t>(I * 31 + 7);
  // All 0xFF, with an odd tail: the largest sums the wide byte sum must carry.
  std::vector<uint8_t> Ones(20003, 0xFF);
  for (const std::vector<uint8_t>* Data : {&Pattern, &Ones}) {
    uint32_t Sum = 0;
    for (uint8_t B : *Data) Sum += B;
    const uint16_t Crc = CRC16(Data->data(), Data->size());
    TPelkanThreadSafety Engine;
    EXPECT_EQ(RunEngine(Engine, *Data, [](TPelkanThreadSafety& E) { E.CopyWithCRC(); }), *Data);
    EXPECT_EQ(Engine.ReadCRC, Crc);
    EXPECT_EQ(Engine.WriteCRC, Crc);
    EXPECT_EQ(Engine.ByteSum, Sum);

    // A run that keeps one sum gets it right and leaves the others 0.
    for (const auto& [Name, Options] :
         {std::pair{"input CRC only", TEngineRunOptions{.SumOutputCRC = false, .SumOutputBytes = false}},
          std::pair{"output CRC only", TEngineRunOptions{.SumInputCRC = false, .SumOutputBytes = false}},
          std::pair{"byte sum only", TEngineRunOptions{.SumInputCRC = false, .SumOutputCRC = false}}}) {
      SCOPED_TRACE(Name);
      EXPECT_EQ(RunEngine(Engine, *Data, [](TPelkanThreadSafety& E) { E.CopyWithCRC(); }, Options),
                *Data);
      EXPECT_EQ(Engine.ReadCRC, Options.SumInputCRC ? Crc : 0);
      EXPECT_EQ(Engine.WriteCRC, Options.SumOutputCRC ? Crc : 0);
      EXPECT_EQ(Engine.ByteSum, Options.SumOutputBytes ? Sum : 0u);
    }
  }
}

TEST(EngineIO, OutLimitRaisesUnableToCompressOnTheFirstExtraByte) {
  TPelkanThreadSafety Engine;
  const auto Out = RunEngine(
      Engine, {},
      [](TPelkanThreadSafety& E) {
        E.PutChar(1);
        E.PutChar(2);
        E.PutChar(3);
        EXPECT_EQ(MessageOf<EUnableToCompress>([&] { E.PutChar(4); }),
                  "Could not compress data, will store instead");
      },
      {.OutputLimit = 3});
  EXPECT_EQ(Out, Bytes({1, 2, 3}));
  EXPECT_EQ(Engine.OutCount, 3);
}

TEST(EngineScrambling, OneCharacterKeyChangesEveryFourthByte) {
  const std::vector<uint8_t> Plain(16, 0x20);
  TPelkanThreadSafety Engine;
  const auto Scrambled = RunEngine(
      Engine, Plain, [](TPelkanThreadSafety& E) { E.CopyWithCRC(); },
      {.Key = PasswordKey("k"), .EncryptOutput = true});
  for (size_t I = 0; I < Plain.size(); ++I)
    EXPECT_EQ(Scrambled[I], I % 4 == 0 ? (0x20 ^ 'k') : 0x20) << I;
  // The CRC of what was written is taken after scrambling, the read CRC before.
  EXPECT_EQ(Engine.ReadCRC, CRC16(Plain.data(), Plain.size()));
  EXPECT_EQ(Engine.WriteCRC, CRC16(Scrambled.data(), Scrambled.size()));

  const auto Back = RunEngine(
      Engine, Scrambled, [](TPelkanThreadSafety& E) { E.CopyWithCRC(); },
      {.Key = PasswordKey("k"), .DecryptInput = true});
  EXPECT_EQ(Back, Plain);
}

TEST(EngineScrambling, SubstituteKeyIsUsedForAZeroProduct) {
  const std::vector<uint8_t> Plain(8, 0);
  TPelkanThreadSafety Engine;
  const auto Scrambled =
      RunEngine(Engine, Plain, [](TPelkanThreadSafety& E) { E.CopyWithCRC(); },
                {.Key = PasswordKey(std::string(32, '@')), .EncryptOutput = true});
  EXPECT_EQ(Scrambled, Bytes({0xD5, 0x62, 0x1C, 0x3B, 0xD5, 0x62, 0x1C, 0x3B}));
}

TEST(EngineIO, BuffersLiveOnlyDuringARun) {
  TPelkanThreadSafety Engine;
  RunEngine(Engine, Bytes({1, 2, 3}), [](TPelkanThreadSafety& E) { E.CopyWithCRC(); });
  EXPECT_EQ(Engine.InBuffer, nullptr);
  EXPECT_EQ(Engine.OutBuffer, nullptr);
  EXPECT_THROW(RunEngine(Engine, Bytes({1}),
                         [](TPelkanThreadSafety&) { throw EPelkanBadCRC("x"); }),
               EPelkanBadCRC);
  EXPECT_EQ(Engine.InBuffer, nullptr);
  EXPECT_EQ(Engine.OutBuffer, nullptr);
}
