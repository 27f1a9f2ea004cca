#include "host/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "host/exceptions.h"
#include "host/system.h"
#include "support/failures.h"

namespace pelkan {
namespace {

TEST(HostText, CaseChangesOnlyAsciiLetters) {
  const std::string Mixed = "aZ09_\x80\xE4\xC4\xFF~";
  EXPECT_EQ(UpperCase(Mixed), "AZ09_\x80\xE4\xC4\xFF~");
  EXPECT_EQ(LowerCase(Mixed), "az09_\x80\xE4\xC4\xFF~");
  EXPECT_EQ(UpperCase("@[`{"), "@[`{");  // neighbours of the letter ranges
  EXPECT_EQ(LowerCase("@[`{"), "@[`{");
}

TEST(HostText, CompareText) {
  struct TCase {
    std::string A, B;
    int Sign;
  };
  const TCase Cases[] = {
      {"readme.TXT", "README.txt", 0},
      {"", "", 0},
      {"abc", "abd", -1},
      {"ABD", "abc", 1},
      {"ab", "abc", -1},
      {"abc", "AB", 1},
      {"\xE4", "\xC4", 1},     // non-ASCII bytes keep their case
      {"a", "\x80", -1},       // bytes compare unsigned
      {"_", "a", 1},           // letters compare as capitals: '_' (0x5F) follows 'A'
  };
  for (const TCase& C : Cases) {
    const int Result = CompareText(C.A, C.B);
    EXPECT_EQ((Result > 0) - (Result < 0), C.Sign) << C.A << " vs " << C.B;
    EXPECT_EQ(SameText(C.A, C.B), C.Sign == 0) << C.A << " vs " << C.B;
  }
}

TEST(HostText, StartsText) {
  EXPECT_TRUE(StartsText("-lh5", "-LH5-"));
  EXPECT_TRUE(StartsText("", "anything"));
  EXPECT_FALSE(StartsText("-lh5-x", "-lh5-"));
  EXPECT_FALSE(StartsText("\xE4", "\xC4x"));
}

TEST(HostText, FormatFillsArguments) {
  EXPECT_EQ(Format("Cannot create file %s", {"a.lzh"}), "Cannot create file a.lzh");
  EXPECT_EQ(Format("%s%s-%s", {"x", "", "%s"}), "x-%s");  // arguments are not reformatted
  EXPECT_EQ(Format("100%% of %s", {"a", "surplus"}), "100% of a");
  EXPECT_EQ(Format("", {}), "");
}

TEST(HostText, FormatRaisesOnWhatItCannotFill) {
  for (const std::string Fmt : {"%d files", "%s and %s", "50%", "%x", "%5s", "%S"}) {
    EXPECT_EQ(MessageOf<Exception>([&] { Format(Fmt, {"one"}); }),
              "Format '" + Fmt + "' invalid or incompatible with argument");
  }
}

TEST(HostText, IntToStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(5'000'000'000), "5000000000");
}

TEST(HostText, PrintableEscapesControlsAndInvalidUtf8) {
  struct TCase {
    std::string Text, Shown;
  };
  const TCase Cases[] = {
      {"plain name.txt ~", "plain name.txt ~"},
      {"tab\tnl\ncr\r", "tab\\x09nl\\x0Acr\\x0D"},  // C0
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"esc\x1b]0;t\x07", "esc\\x1B]0;t\\x07"},
      {"del\x7f", "del\\x7F"},
      {"csi\x9b" "2J", "csi\\x9B2J"},                   // C1 as a single byte
      {"\x80\x9f", "\\x80\\x9F"},
      {"\xc2\x9b" "2J", "\\xC2\\x9B2J"},             // C1 encoded in UTF-8
      {"\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      {"\xc2\xa0\xc3\xa4", "\xc2\xa0\xc3\xa4"},       // U+00A0, U+00E4
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"},  // U+20AC, U+1F600
      {"\xe4x", "\\xE4x"},                               // Latin-1, not UTF-8
      {"\xc3", "\\xC3"},                                 // cut short
      {"\xe2\x82", "\\xE2\\x82"},
      {"\xc0\xaf", "\\xC0\\xAF"},                       // overlong "/"
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},             // surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},   // above U+10FFFF
      {"\xff\xfe", "\\xFF\\xFE"},
      // Right-to-left override, isolates and marks: "exe.txt" must not show as "txt.exe".
      {"a\xe2\x80\xaetxt.exe", "a\\xE2\\x80\\xAEtxt.exe"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},
      {"\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8", "\\xE2\\x80\\x8F\\xD8\\x9C\\xE2\\x80\\xA8"},
      {"\xe2\x80\x8d", "\xe2\x80\x8d"},  // a zero-width joiner stays
  };
  for (const TCase& C : Cases) EXPECT_EQ(Printable(C.Text), C.Shown) << C.Shown;
}

TEST(HostSystem, TickCountAdvances) {
  const uint32_t Start = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SleepZero();
  const uint32_t Elapsed = GetTickCount() - Start;  // wrapping subtraction
  EXPECT_GE(Elapsed, 20u);
  EXPECT_LT(Elapsed, 60'000u);
}

}  // namespace
}  // namespace pelkan
