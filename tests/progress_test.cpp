// The command's progress bar: what one line shows, how it fits the terminal, when it is
// drawn and cleared, and the totals the commands give it, all in-process with a clock that
// the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "support/file_bytes.h"
#include "support/sample_files.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using pelkan::cli::ProgressLine;
using pelkan::cli::TConsole;
using Clock = std::chrono::steady_clock;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int64_t GiB = 1024 * MiB;

TEST(Progress, LineShowsPercentSizesRateAndTimeLeft) {
  struct TCase {
    int64_t Done;
    int64_t Total;
    std::chrono::duration<double> Elapsed;
    std::string Fields;  // from the percentage to "left"
    size_t Filled;       // of 20 cells
  };
  const TCase Cases[] = {
      {0, 1000, 0s, "  0%  0 B / 1000 B  --  --:-- left", 0},
      {512, 1024, 2s, " 50%  512 B / 1.0 KiB  256 B/s  0:02 left", 10},
      {3 * GiB, 4 * GiB, 1536s, " 75%  3.0 GiB / 4.0 GiB  2.0 MiB/s  8:32 left", 15},
      {MiB, GiB + MiB, 10s, "  0%  1.0 MiB / 1.0 GiB  102.4 KiB/s  2:50:40 left", 0},
      {28 * MiB + 600 * KiB, 28 * MiB + 600 * KiB, 5s,
       "100%  28.6 MiB / 28.6 MiB  5.7 MiB/s  0:00 left", 20},
      // A file that grew since it was measured counts no more than the total.
      {5000, 4000, 1s, "100%  3.9 KiB / 3.9 KiB  3.9 KiB/s  0:00 left", 20},
      // Just below a unit: no "1024.0 KiB".
      {0, MiB - 1, 0s, "  0%  0 B / 1.0 MiB  --  --:-- left", 0},
      {0, 0, 0s, "  0%  0 B / 0 B  --  --:-- left", 0},
  };
  for (const TCase& C : Cases) {
    const std::string Line = ProgressLine(C.Done, C.Total, C.Elapsed, "docs/README.md", 120);
    SCOPED_TRACE(Line);
    const std::string Cells =
        "[" + std::string(C.Filled, '#') + std::string(20 - C.Filled, '.') + "]";
    EXPECT_EQ(Line, Cells + "  " + C.Fields + "  docs/README.md");
  }
}

TEST(Progress, LineFitsTheWidthCuttingTheNameFromTheLeft) {
  const std::string Name = "some/deeply/nested/directory/with/a/long/file-name.txt";
  const std::string Stats = " 50%  512 B / 1.0 KiB  256 B/s  0:02 left";
  enum TShown { Whole, Cut, None };
  struct TCase {
    size_t Width;
    bool Bar;
    TShown Shown;
  };
  for (const TCase& C : {TCase{200, true, Whole}, TCase{100, true, Cut}, TCase{80, true, Cut},
                         TCase{60, false, Cut}, TCase{50, false, Cut}, TCase{30, false, None}}) {
    const std::string Line = ProgressLine(512, 1024, 2s, Name, C.Width);
    SCOPED_TRACE(std::to_string(C.Width) + ": " + Line);
    EXPECT_EQ(Line.starts_with("["), C.Bar);
    switch (C.Shown) {
      case Whole: EXPECT_TRUE(Line.ends_with(Stats + "  " + Name)); break;
      case Cut: {
        const size_t Dots = Line.find(Stats + "  ...");
        ASSERT_NE(Dots, std::string::npos);
        EXPECT_TRUE(Name.ends_with(Line.substr(Dots + Stats.size() + 5)));
        EXPECT_EQ(Line.size(), C.Width - 1) << "a cut name takes all the room there is";
        break;
      }
      case None: EXPECT_EQ(Line.find("file-name"), std::string::npos); break;
    }
    // One column stays free: writing the last one wraps on some terminals.
    EXPECT_LE(Line.size(), C.Width - 1);
  }
  // A name is cut between characters, never inside one.
  const std::string Wide = "\xE6\x96\x87\xE6\x9B\xB8/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";
  size_t CutCount = 0;
  for (size_t Width = 36; Width < 56; ++Width) {
    const std::string Line = ProgressLine(0, 1, 0s, Wide, Width);
    const size_t Dots = Line.rfind("  ...");
    if (Dots == std::string::npos) continue;
    ++CutCount;
    const std::string Tail = Line.substr(Dots + 5);
    EXPECT_TRUE(Wide.ends_with(Tail)) << Line;
    EXPECT_TRUE(Tail.empty() || (static_cast<unsigned char>(Tail[0]) & 0xC0) != 0x80) << Line;
  }
  EXPECT_GT(CutCount, 5u);
}

// A console over one stream for both outputs, so that the order of bar and lines shows,
// with a clock that moves only when the test says.
class ConsoleOnTerminal {
public:
  explicit ConsoleOnTerminal(bool ShowProgress = true)
      : Console(Stream, Stream, ShowProgress, true, [this] { return Now += Step; },
                [] { return 120; }) {}
  void Wait(std::chrono::milliseconds Time) { Now += Time; }
  // What was written since the last call.
  std::string Take() {
    std::string Text = Stream.str();
    Stream.str("");
    return Text;
  }

  std::ostringstream Stream;
  Clock::time_point Now{};
  std::chrono::milliseconds Step{0};  // how far the clock moves each time it is read
  TConsole Console;
};

TEST(Progress, ConsoleCountsFilesDoneAndRedrawsAFewTimesASecond) {
  ConsoleOnTerminal T;
  TConsole& C = T.Console;
  C.StartProgress(1000);
  C.SetProgressLabel("a.txt", 400);
  C.Progress(50);
  const std::string First = T.Take();
  EXPECT_TRUE(First.starts_with("\r[")) << First;
  EXPECT_NE(First.find("200 B / 1000 B"), std::string::npos) << First;
  EXPECT_TRUE(First.ends_with("  a.txt\033[K")) << First;

  T.Wait(100ms);
  C.Progress(60);
  EXPECT_EQ(T.Take(), "") << "drawn again within a fifth of a second";
  T.Wait(100ms);
  C.Progress(70);
  const std::string Second = T.Take();
  EXPECT_NE(Second.find(" 28%  280 B / 1000 B  1.4 KiB/s"), std::string::npos) << Second;

  // The file before counts whole, however far its percentages came.
  C.SetProgressLabel("b.txt", 600);
  T.Wait(800ms);
  C.Progress(50);
  const std::string Third = T.Take();
  EXPECT_NE(Third.find(" 70%  700 B / 1000 B  700 B/s  0:00 left  b.txt"), std::string::npos)
      << Third;

  // A line or a failure first takes the bar away.
  C.Line("tested b.txt");
  EXPECT_EQ(T.Take(), "\r\033[Ktested b.txt\n");
  C.Failure("c.txt: broken");
  EXPECT_EQ(T.Take(), "pelkan: c.txt: broken\n") << "no bar to clear";
  T.Wait(1s);
  C.Progress(90);
  C.Failure("c.txt: broken");
  EXPECT_TRUE(T.Take().ends_with("\033[K\r\033[Kpelkan: c.txt: broken\n"));
  C.ClearProgress();
  EXPECT_EQ(T.Take(), "");
}

TEST(Progress, NothingIsDrawnWithoutATerminalOrBeforeATotal) {
  ConsoleOnTerminal Off(false);
  Off.Console.StartProgress(100);
  Off.Console.SetProgressLabel("a.txt", 100);
  Off.Console.Progress(50);
  Off.Console.Line("added a.txt");
  EXPECT_EQ(Off.Take(), "added a.txt\n");

  ConsoleOnTerminal NoTotal;
  NoTotal.Console.SetProgressLabel("a.txt", 100);
  NoTotal.Console.Progress(50);
  EXPECT_EQ(NoTotal.Take(), "");
}

// Every bar that the commands drew, in order.
struct TBar {
  int Percent;
  std::string Done;
  std::string Total;
  std::string Name;
};

std::vector<TBar> BarsIn(const std::string& Output) {
  static const std::regex Bar(
      R"(\r\[[#.]*\]  +(\d+)%  (\d+(?:\.\d)? \w+) / (\S+ \S+)  .*? left  ([^\x1b]*)\x1b\[K)");
  std::vector<TBar> Bars;
  for (auto It = std::sregex_iterator(Output.begin(), Output.end(), Bar);
       It != std::sregex_iterator(); ++It)
    Bars.push_back({std::stoi((*It)[1]), (*It)[2], (*It)[3], (*It)[4]});
  return Bars;
}

// a, t and x, of a single archive and of a segment set: one bar from 0 to 100% of the
// bytes of everything the command goes through, with the name of the current file.
TEST(Progress, CommandsCountTheWholeOperation) {
  using namespace pelkan::cli;
  TTempDir Dir;
  WriteTestFile(Dir.Path() + "one.txt", Prose(30000, 1));
  WriteTestFile(Dir.Path() + "two.txt", Prose(12000, 2));
  WriteTestFile(Dir.Path() + "other.txt", Prose(50000, 3));  // not asked for
  struct TCase {
    const char* Name;
    TCommand Command;
    std::vector<std::string> Operands;
    bool Set;
    std::string Total;
    std::vector<std::string> Files;
  };
  const std::vector<std::string> Both = {"one.txt", "two.txt"};
  const TCase Cases[] = {
      {"add", TCommand::Add, Both, false, "41.0 KiB", Both},
      {"test", TCommand::Test, {"*.txt"}, false, "41.0 KiB", Both},
      {"extract one", TCommand::Extract, {"one.txt"}, false, "29.3 KiB", {"one.txt"}},
      {"add to a set", TCommand::Add, Both, true, "41.0 KiB", Both},
      {"test a set", TCommand::Test, {}, true, "41.0 KiB", Both},
      {"extract from a set", TCommand::Extract, {"two.txt"}, true, "11.7 KiB", {"two.txt"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TOptions Options;
    Options.Command = C.Command;
    Options.Operands = C.Operands;
    Options.Directory = Dir.Path() + (C.Command == TCommand::Extract ? "out" : "");
    if (C.Set) {
      Options.SegmentDir = Dir.Path() + "set";
      Options.Archive = "Set";
      std::filesystem::create_directories(*Options.SegmentDir);
    } else {
      Options.Archive = Dir.Path() + "arc.lzh";
    }
    ConsoleOnTerminal T;
    T.Step = 1s;
    RunCommand(Options, T.Console);
    const std::string Output = T.Take();
    EXPECT_FALSE(T.Console.Failed()) << Output;
    const std::vector<TBar> Bars = BarsIn(Output);
    ASSERT_FALSE(Bars.empty()) << Output;
    std::vector<std::string> Names;
    for (size_t I = 0; I < Bars.size(); ++I) {
      EXPECT_EQ(Bars[I].Total, C.Total);
      if (I > 0) {
        EXPECT_GE(Bars[I].Percent, Bars[I - 1].Percent) << Output;
      }
      if (Names.empty() || Names.back() != Bars[I].Name) Names.push_back(Bars[I].Name);
    }
    // A set's own steps (its segments) come before or after the files.
    std::erase_if(Names, [](const std::string& Name) { return Name.starts_with("Set."); });
    EXPECT_EQ(Names, C.Files) << Output;
    EXPECT_EQ(Bars.back().Percent, 100) << Output;
    EXPECT_EQ(Bars.back().Done, C.Total) << Output;
    // The bar is gone when the command ends.
    EXPECT_TRUE(Output.ends_with("\r\033[K") || Output.ends_with("\n")) << Output;
  }

  // A file kept (-k) leaves the total: the bar still ends at 100%.
  std::filesystem::create_directory(Dir.Path() + "again");
  WriteTestFile(Dir.Path() + "again/one.txt", "mine");
  TOptions Options;
  Options.Command = TCommand::Extract;
  Options.Archive = Dir.Path() + "arc.lzh";
  Options.Directory = Dir.Path() + "again";
  Options.Replace = TReplace::Never;
  ConsoleOnTerminal T;
  T.Step = 1s;
  RunCommand(Options, T.Console);
  const std::string Output = T.Take();
  const std::vector<TBar> Bars = BarsIn(Output);
  ASSERT_FALSE(Bars.empty()) << Output;
  EXPECT_EQ(Bars.front().Total, "11.7 KiB") << Output;
  EXPECT_EQ(Bars.back().Percent, 100) << Output;
  EXPECT_EQ(Bars.back().Done, "11.7 KiB") << Output;
  EXPECT_EQ(ReadTestFile(Dir.Path() + "again/one.txt"), "mine");
}

}  // namespace
