#include "terminal.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace pelkan::cli {

namespace {

constexpr int32_t BarWidth = 30;
constexpr size_t LabelWidth = 36;

void AppendEscaped(std::string& Result, unsigned char Byte) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  Result += "\\x";
  Result += Hex[Byte >> 4];
  Result += Hex[Byte & 0x0F];
}

// Length of the valid UTF-8 sequence at Text[I], or 0 when there is none there.
size_t SequenceLength(std::string_view Text, size_t I) {
  const auto Byte = [&](size_t K) { return static_cast<unsigned char>(Text[K]); };
  const unsigned char Lead = Byte(I);
  size_t Length = 0;
  unsigned char Low = 0x80;
  unsigned char High = 0xBF;
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3;
    if (Lead == 0xE0) Low = 0xA0;   // overlong
    if (Lead == 0xED) High = 0x9F;  // surrogates
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4;
    if (Lead == 0xF0) Low = 0x90;
    if (Lead == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  if (I + Length > Text.size()) return 0;
  if (Byte(I + 1) < Low || Byte(I + 1) > High) return 0;
  for (size_t K = 2; K < Length; ++K)
    if (Byte(I + K) < 0x80 || Byte(I + K) > 0xBF) return 0;
  // U+0080..U+009F are the C1 controls; 0x9B alone is CSI on some terminals.
  if (Lead == 0xC2 && Byte(I + 1) <= 0x9F) return 0;
  return Length;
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

}  // namespace

std::string Printable(std::string_view Text) {
  std::string Result;
  Result.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    const auto Byte = static_cast<unsigned char>(Text[I]);
    if (Byte >= 0x20 && Byte < 0x7F) {
      Result += static_cast<char>(Byte);
      ++I;
    } else if (const size_t Length = Byte >= 0x80 ? SequenceLength(Text, I) : 0; Length > 0) {
      Result.append(Text.substr(I, Length));
      I += Length;
    } else {
      AppendEscaped(Result, Byte);
      ++I;
    }
  }
  return Result;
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
