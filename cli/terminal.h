#pragma once

#include <cstdint>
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

// Where the command's messages go: one line per file on standard output, failures on
// standard error, and the progress bar on standard error when that is a terminal.
class TConsole {
public:
  TConsole(std::ostream& Out, std::ostream& Err, bool ShowProgress, bool ShowLines);
  TConsole(const TConsole&) = delete;
  TConsole& operator=(const TConsole&) = delete;

  // A line about a file done; Text is made printable.
  void Line(const std::string& Text);
  // "pelkan: " + Text on standard error; the command will end with status 1.
  void Failure(const std::string& Text);
  bool Failed() const { return FFailed; }

  // The progress bar: Label names what is being packed or unpacked.
  bool ShowsProgress() const { return FShowProgress; }
  void SetProgressLabel(const std::string& Label);
  void Progress(int32_t Percent);
  void ClearProgress();

private:
  std::ostream& FOut;
  std::ostream& FErr;
  bool FShowProgress;
  bool FShowLines;
  bool FFailed = false;
  bool FBarShown = false;
  int32_t FLastPercent = -1;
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
