#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>

namespace pelkan::cli {

namespace {

// A bar redrawn more often only costs the terminal's time.
constexpr std::chrono::milliseconds RedrawInterval(200);
constexpr size_t MostCells = 20;
constexpr size_t FewestCells = 5;
// Columns the name keeps before the bar gives up cells to it.
constexpr size_t NameColumns = 20;

std::string Format(const char* Pattern, double Value) {
  std::array<char, 32> Buffer{};
  std::snprintf(Buffer.data(), Buffer.size(), Pattern, Value);
  return Buffer.data();
}

// "0:07", "12:30", "2:05:00".
std::string Duration(double Seconds) {
  const auto Total = static_cast<int64_t>(std::llround(Seconds));
  const int64_t Hours = Total / 3600;
  std::array<char, 32> Buffer{};
  if (Hours > 0)
    std::snprintf(Buffer.data(), Buffer.size(), "%lld:%02d:%02d", static_cast<long long>(Hours),
                  static_cast<int>(Total / 60 % 60), static_cast<int>(Total % 60));
  else
    std::snprintf(Buffer.data(), Buffer.size(), "%d:%02d", static_cast<int>(Total / 60),
                  static_cast<int>(Total % 60));
  return Buffer.data();
}

// The end of Name in at most Room bytes, "..." standing for what was cut; never the middle
// of a UTF-8 sequence.
std::string CutFromLeft(const std::string& Name, size_t Room) {
  if (Name.size() <= Room) return Name;
  size_t From = Name.size() - (Room - 3);
  while (From < Name.size() && (static_cast<unsigned char>(Name[From]) & 0xC0) == 0x80) ++From;
  return "..." + Name.substr(From);
}

// The lines of a dialog text (the components separate them with LF CR), each printable.
std::string PrintableLines(const std::string& Text) {
  std::string Result;
  std::string Line;
  for (const char C : Text) {
    if (C == '\n') {
      Result += Printable(Line) + '\n';
      Line.clear();
    } else if (C != '\r') {
      Line += C;
    }
  }
  return Result + Printable(Line);
}

std::string Trimmed(const std::string& Line) {
  const size_t First = Line.find_first_not_of(" \t\r");
  if (First == std::string::npos) return {};
  return Line.substr(First, Line.find_last_not_of(" \t\r") - First + 1);
}

std::optional<TReplaceAnswer> ReplaceAnswer(const std::string& Line) {
  // The single letters are told apart by case, as the question shows them.
  if (Line == "y" || Line == "Y" || SameText(Line, "yes")) return TReplaceAnswer::Yes;
  if (Line == "n" || SameText(Line, "no")) return TReplaceAnswer::No;
  if (Line == "A" || Line == "a" || SameText(Line, "all")) return TReplaceAnswer::All;
  if (Line == "N" || SameText(Line, "none")) return TReplaceAnswer::None;
  return std::nullopt;
}

}  // namespace

std::optional<TReplaceAnswer> AskReplace(std::istream& In, std::ostream& Out,
                                         const std::string& Target) {
  for (;;) {
    Out << Printable(Target) << " exists. Replace? [y]es, [n]o, [A]ll, [N]one: " << std::flush;
    std::string Line;
    if (!std::getline(In, Line)) return std::nullopt;
    if (const std::optional<TReplaceAnswer> Answer = ReplaceAnswer(Trimmed(Line))) return Answer;
  }
}

size_t StandardErrorWidth() {
  winsize Size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0) return Size.ws_col;
  return 80;
}

std::string HumanSize(double Bytes) {
  if (Bytes < 1024) return Format("%.0f B", Bytes);
  constexpr std::array<const char*, 4> Units = {"%.1f KiB", "%.1f MiB", "%.1f GiB", "%.1f TiB"};
  size_t Unit = 0;
  Bytes /= 1024;
  // 1023.96 KiB would print as "1024.0 KiB".
  while (Bytes >= 1023.95 && Unit + 1 < Units.size()) {
    Bytes /= 1024;
    ++Unit;
  }
  return Format(Units[Unit], Bytes);
}

std::string ProgressLine(int64_t Done, int64_t Total, std::chrono::duration<double> Elapsed,
                         const std::string& Name, size_t Width) {
  Done = std::clamp<int64_t>(Done, 0, std::max<int64_t>(Total, 0));
  const double Fraction = Total > 0 ? static_cast<double>(Done) / static_cast<double>(Total) : 0;
  const double Seconds = Elapsed.count();
  const bool RateKnown = Done > 0 && Seconds > 0;
  const double Rate = RateKnown ? static_cast<double>(Done) / Seconds : 0;
  const std::string Stats =
      Format("%3.0f%%", std::floor(Fraction * 100)) + "  " + HumanSize(static_cast<double>(Done)) +
      " / " + HumanSize(static_cast<double>(Total)) + "  " +
      (RateKnown ? HumanSize(Rate) + "/s" : "--") + "  " +
      (RateKnown ? Duration(static_cast<double>(Total - Done) / Rate) : "--:--") + " left";

  const size_t Room = Width > 0 ? Width - 1 : 0;
  const size_t NameWanted = std::min(Name.size(), NameColumns);
  // "[" cells "]  " Stats "  " Name
  const size_t Fixed = Stats.size() + 4 + (NameWanted > 0 ? NameWanted + 2 : 0);
  size_t Cells = Room > Fixed ? std::min(MostCells, Room - Fixed) : 0;
  if (Cells < FewestCells) Cells = 0;
  std::string Line;
  if (Cells > 0) {
    const auto Filled = static_cast<size_t>(Fraction * static_cast<double>(Cells));
    Line = "[" + std::string(Filled, '#') + std::string(Cells - Filled, '.') + "]  ";
  }
  Line += Stats;
  if (Line.size() >= Room) return Line.substr(0, Room);
  const size_t NameRoom = Room - Line.size() > 2 ? Room - Line.size() - 2 : 0;
  if (!Name.empty() && (NameRoom >= Name.size() || NameRoom > 3))
    Line += "  " + CutFromLeft(Name, NameRoom);
  return Line;
}

TConsole::TConsole(std::ostream& Out, std::ostream& Err, bool ShowProgress, bool ShowLines,
                   TProgressClock Clock, std::function<size_t()> Width)
    : FOut(Out),
      FErr(Err),
      FShowProgress(ShowProgress),
      FShowLines(ShowLines),
      FClock(std::move(Clock)),
      FWidth(std::move(Width)) {}

void TConsole::Line(const std::string& Text) {
  if (!FShowLines) return;
  ClearProgress();
  FOut << Printable(Text) << '\n';
  // Lines and the bar share the terminal; keep them in order.
  if (FShowProgress) FOut.flush();
}

void TConsole::Failure(const std::string& Text) {
  ToStandardError("pelkan: " + Printable(Text));
  FFailed = true;
}

void TConsole::Warning(const std::string& Text) {
  ToStandardError("pelkan: warning: " + Printable(Text));
}

void TConsole::ToStandardError(const std::string& Line) {
  ClearProgress();
  FOut.flush();
  FErr << Line << '\n' << std::flush;
}

void TConsole::StartProgress(int64_t Total) {
  FTotal = Total;
  FFinished = 0;
  FCurrentSize = 0;
  if (FShowProgress) FStarted = FClock();
}

void TConsole::SetProgressLabel(const std::string& Label, int64_t Size) {
  FFinished += FCurrentSize;
  FCurrentSize = std::max<int64_t>(Size, 0);
  FLabel = Printable(Label);
}

void TConsole::LeaveOut(int64_t Size) { FTotal = std::max<int64_t>(FTotal - Size, 0); }

void TConsole::Progress(int32_t Percent) {
  if (!FShowProgress || !FStarted) return;
  const std::chrono::steady_clock::time_point Now = FClock();
  if (FLastDrawn && Now - *FLastDrawn < RedrawInterval) return;
  FLastDrawn = Now;
  const double Share = static_cast<double>(FCurrentSize) * std::clamp(Percent, 0, 100) / 100;
  FErr << '\r'
       << ProgressLine(FFinished + static_cast<int64_t>(Share), FTotal, Now - *FStarted, FLabel,
                       FWidth())
       << "\033[K" << std::flush;
  FBarShown = true;
}

void TConsole::ProgressTo(int64_t Done, int64_t Total, const std::string& Label) {
  FTotal = Total;
  FFinished = Done;
  FCurrentSize = 0;
  FLabel = Printable(Label);
  Progress(0);
}

void TConsole::ClearProgress() {
  if (!FBarShown) return;
  FErr << "\r\033[K" << std::flush;
  FBarShown = false;
}

TCliDialogs::TCliDialogs(std::istream* In, std::ostream* Out, bool AskSegments)
    : FAskSegments(AskSegments) {
  if (In != nullptr && Out != nullptr) FTerminal = std::make_unique<TTerminalDialogs>(*In, *Out);
}

TModalResult TCliDialogs::MessageBox(const std::string& Caption, const std::string& Text) {
  if (!FTerminal) return TModalResult::mrCancel;
  return FTerminal->MessageBox(Printable(Caption), PrintableLines(Text));
}

TModalResult TCliDialogs::WarningDialog(const std::string& Text) {
  if (FAskSegments && FTerminal) return FTerminal->WarningDialog(PrintableLines(Text));
  FUnaskedWarning = Text.substr(0, Text.find_first_of("\r\n"));
  return TModalResult::mrCancel;
}

bool TCliDialogs::InputQuery(const std::string& Title, const std::string& Prompt,
                             std::string& Value) {
  if (!FAskSegments || !FTerminal) return false;
  return FTerminal->InputQuery(Printable(Title), Printable(Prompt), Value);
}

}  // namespace pelkan::cli
