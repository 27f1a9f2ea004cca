#include "terminal.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace pelkan::cli {

namespace {

constexpr int32_t BarWidth = 30;
constexpr size_t LabelWidth = 36;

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

TConsole::TConsole(std::ostream& Out, std::ostream& Err, bool ShowProgress, bool ShowLines)
    : FOut(Out), FErr(Err), FShowProgress(ShowProgress), FShowLines(ShowLines) {}

void TConsole::Line(const std::string& Text) {
  if (!FShowLines) return;
  ClearProgress();
  FOut << Printable(Text) << '\n';
  // Lines and the bar share the terminal; keep them in order.
  if (FShowProgress) FOut.flush();
}

void TConsole::Failure(const std::string& Text) {
  ClearProgress();
  FOut.flush();
  FErr << "pelkan: " << Printable(Text) << '\n' << std::flush;
  FFailed = true;
}

void TConsole::SetProgressLabel(const std::string& Label) {
  FLabel = Printable(Label);
  if (FLabel.size() > LabelWidth) FLabel = "..." + FLabel.substr(FLabel.size() - LabelWidth + 3);
  FLastPercent = -1;
}

void TConsole::Progress(int32_t Percent) {
  if (!FShowProgress) return;
  Percent = std::clamp(Percent, 0, 100);
  if (Percent == 100) {
    ClearProgress();
    return;
  }
  if (Percent == FLastPercent) return;
  FLastPercent = Percent;
  const int32_t Filled = Percent * BarWidth / 100;
  FErr << '\r' << FLabel << std::string(LabelWidth - std::min(LabelWidth, FLabel.size()), ' ')
       << " [" << std::string(static_cast<size_t>(Filled), '#')
       << std::string(static_cast<size_t>(BarWidth - Filled), ' ') << "] " << Percent << '%'
       << std::flush;
  FBarShown = true;
}

void TConsole::ClearProgress() {
  if (!FBarShown) return;
  FErr << "\r\033[K" << std::flush;
  FBarShown = false;
  FLastPercent = -1;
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
