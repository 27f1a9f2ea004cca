#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "host/dialogs.h"
#include "host/text.h"

namespace pelkan::cli {

// The terminal the command may ask questions on: both null when standard input is none.
struct TTerminal {
  std::istream* In = nullptr;
  std::ostream* Out = nullptr;
};

// The answers to the question x asks before it replaces a file that is there: this one,
// not this one, this and every later one, none from this one on.
enum class TReplaceAnswer : uint8_t { Yes, No, All, None };

// Asks "TARGET exists. Replace?" until a line answers it: y or yes, n or no, A or all,
// N or none (only the single letters n and N tell no from none). Nothing at the end of the
// input.
std::optional<TReplaceAnswer> AskReplace(std::istream& In, std::ostream& Out,
                                         const std::string& Target);

using TProgressClock = std::function<std::chrono::steady_clock::time_point()>;

// Columns of the terminal on standard error; 80 when it does not say.
size_t StandardErrorWidth();

// "512 B", "12.0 KiB", "3.4 GiB".
std::string HumanSize(double Bytes);

// The progress bar's line for Done of Total bytes after Elapsed, with the current Name cut
// from the left to fit Width columns (one is left free: a full line would wrap), e.g.
// "[#####.........]  42%  12.0 MiB / 28.6 MiB  5.1 MiB/s  0:03 left  docs/README.md".
std::string ProgressLine(int64_t Done, int64_t Total, std::chrono::duration<double> Elapsed,
                         const std::string& Name, size_t Width);

// Where the command's messages go: one line per file on standard output, failures on
// standard error, and the progress bar on standard error when that is a terminal.
class TConsole {
public:
  // Clock and Width are asked only when the bar is shown.
  TConsole(std::ostream& Out, std::ostream& Err, bool ShowProgress, bool ShowLines,
           TProgressClock Clock = std::chrono::steady_clock::now,
           std::function<size_t()> Width = StandardErrorWidth);
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  // A line about a file done; Text is made printable.
  void Line(const std::string& Text);
  // "pelkan: " + Text on standard error; the command will end with status 1.
  void Failure(const std::string& Text);
  // "pelkan: warning: " + Text on standard error, which fails nothing.
  void Warning(const std::string& Text);
  bool Failed() const { return FFailed; }

  // One bar for the whole operation: Total bytes from now on. Each file or entry begins
  // with SetProgressLabel (its name and size; the one before counts as done), and
  // Progress gives the percent of it done so far.
  bool ShowsProgress() const { return FShowProgress; }
  void StartProgress(int64_t Total);
  void SetProgressLabel(const std::string& Label, int64_t Size = 0);
  // A file or entry of the total that is not gone through after all (skipped, kept).
  void LeaveOut(int64_t Size);
  void Progress(int32_t Percent);
  // Done of Total bytes of the operation so far, Label the file or entry at hand: for
  // operations that count the bytes themselves.
  void ProgressTo(int64_t Done, int64_t Total, const std::string& Label);
  void ClearProgress();

private:
  // Line on standard error, after the bar and the lines before it.
  void ToStandardError(const std::string& Line);

  std::ostream& FOut;
  std::ostream& FErr;
  bool FShowProgress;
  bool FShowLines;
  bool FFailed = false;
  TProgressClock FClock;
  std::function<size_t()> FWidth;
  bool FBarShown = false;
  std::optional<std::chrono::steady_clock::time_point> FLastDrawn;
  std::optional<std::chrono::steady_clock::time_point> FStarted;
  int64_t FTotal = 0;
  int64_t FFinished = 0;  // bytes of the files before the current one
  int64_t FCurrentSize = 0;
  std::string FLabel;
};

// The dialogs of the command. Questions of -i and the segment prompts of
// --prompt-segments go to the terminal (with printable texts); otherwise every question
// is answered Cancel, and a warning is kept so that the failure can be reported with it.
class TCliDialogs : public TDialogs {
public:
  // In and Out are the terminal; both null when nothing is to be asked.
  TCliDialogs(std::istream* In, std::ostream* Out, bool AskSegments);

  TModalResult MessageBox(const std::string& Caption, const std::string& Text) override;
  TModalResult WarningDialog(const std::string& Text) override;
  bool InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) override;
  TCursor Cursor() const override { return TCursor::crDefault; }
  void SetCursor(TCursor /*Cursor*/) override {}
  void Repaint(TComponent* /*Owner*/) override {}

  // The last warning that was answered Cancel without asking, on one line.
  const std::string& UnaskedWarning() const { return FUnaskedWarning; }

private:
  std::unique_ptr<TTerminalDialogs> FTerminal;
  bool FAskSegments;
  std::string FUnaskedWarning;
};

}  // namespace pelkan::cli
