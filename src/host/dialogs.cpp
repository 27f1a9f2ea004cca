/*
 * Implements three dialog services: one declines every question, one asks on a pair of streams,
 * and one plays queued answers back for tests while logging each call in Calls. DefaultDialogs
 * hands out a single function-local instance of the declining service, which TComponent::Dialogs
 * falls back on. Terminal questions loop in Ask until an answer matches a choice, and the end of
 * the input counts as Cancel.
 */
#include "host/dialogs.h"

#include <istream>
#include <ostream>

#include "host/exceptions.h"
#include "host/text.h"

namespace pelkan {

namespace {

// Drops the line end of text typed on another system's terminal.
std::string WithoutCarriageReturn(std::string Line) {
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  return Line;
}

std::string Trimmed(const std::string& Line) {
  const size_t First = Line.find_first_not_of(" \t\r");
  if (First == std::string::npos) return {};
  return Line.substr(First, Line.find_last_not_of(" \t\r") - First + 1);
}

struct TChoice {
  std::string Word;
  TModalResult Result;
};

// Asks until a line names one of the choices, in full or by its first letter; the end of
// the input cancels.
TModalResult Ask(std::istream& In, std::ostream& Out, const std::string& Question,
                 const std::vector<TChoice>& Choices) {
  for (;;) {
    Out << Question << std::flush;
    std::string Line;
    // A closed or exhausted stream cancels instead of asking forever.
    if (!std::getline(In, Line)) return TModalResult::mrCancel;
    const std::string Answer = Trimmed(Line);
    for (const TChoice& Choice : Choices) {
      // An answer is compared with SameText against the whole word and against its first letter,
      // so "y" or "yes" answers mrYes. An empty or unknown answer repeats the question. The
      // choices' first letters differ, and the first match wins.
      if (SameText(Answer, Choice.Word) || SameText(Answer, Choice.Word.substr(0, 1)))
        return Choice.Result;
    }
  }
}

Exception NoAnswerLeft(const std::string& Text) {
  return Exception("Scripted dialog: no answer left for " + Text);
}

}  // namespace

TModalResult TNonInteractiveDialogs::MessageBox(const std::string& /*Caption*/,
                                                const std::string& /*Text*/) {
  return TModalResult::mrCancel;
}

TModalResult TNonInteractiveDialogs::WarningDialog(const std::string& /*Text*/) {
  return TModalResult::mrCancel;
}

bool TNonInteractiveDialogs::InputQuery(const std::string& /*Title*/,
                                        const std::string& /*Prompt*/,
                                        std::string& /*Value*/) {
  return false;
}

TDialogs& DefaultDialogs() {
  // Built once on first use and then shared by every caller.
  static TNonInteractiveDialogs Dialogs;
  return Dialogs;
}

TModalResult TTerminalDialogs::MessageBox(const std::string& Caption, const std::string& Text) {
  return Ask(FIn, FOut, Printable(Caption) + ": " + Printable(Text) + " [y]es/[n]o/[c]ancel? ",
             {{"yes", TModalResult::mrYes},
              {"no", TModalResult::mrNo},
              {"cancel", TModalResult::mrCancel}});
}

TModalResult TTerminalDialogs::WarningDialog(const std::string& Text) {
  return Ask(FIn, FOut, "Warning: " + Printable(Text) + " [o]k/[c]ancel? ",
             {{"ok", TModalResult::mrOk}, {"cancel", TModalResult::mrCancel}});
}

bool TTerminalDialogs::InputQuery(const std::string& Title, const std::string& Prompt,
                                  std::string& Value) {
  FOut << Printable(Title) << '\n' << Printable(Prompt) << " [" << Printable(Value) << "]: "
       << std::flush;
  std::string Line;
  if (!std::getline(FIn, Line)) return false;
  // An empty line keeps the default shown in brackets and still confirms. Only the end of the
  // input cancels.
  Line = WithoutCarriageReturn(std::move(Line));
  if (!Line.empty()) Value = std::move(Line);
  return true;
}

TModalResult TScriptedDialogs::NextAnswer(const std::string& Text) {
  // MessageBox and WarningDialog share this one queue, so their answers are consumed in the order
  // of their calls.
  if (FAnswers.empty()) throw NoAnswerLeft(Text);
  const TModalResult Answer = FAnswers.front();
  FAnswers.pop_front();
  return Answer;
}

TModalResult TScriptedDialogs::MessageBox(const std::string& Caption, const std::string& Text) {
  // The call is recorded before the answer is taken, so a call that throws for want of an answer
  // still appears in Calls.
  Calls.push_back({TDialogCall::TKind::MessageBox, Caption, Text});
  return NextAnswer(Text);
}

TModalResult TScriptedDialogs::WarningDialog(const std::string& Text) {
  Calls.push_back({TDialogCall::TKind::Warning, "", Text});
  return NextAnswer(Text);
}

bool TScriptedDialogs::InputQuery(const std::string& Title, const std::string& Prompt,
                                  std::string& Value) {
  Calls.push_back({TDialogCall::TKind::Input, Title, Prompt});
  if (FInputs.empty()) throw NoAnswerLeft(Prompt);
  std::optional<std::string> Input = std::move(FInputs.front());
  FInputs.pop_front();
  // A queued nullopt cancels and leaves Value as it was.
  if (!Input) return false;
  Value = std::move(*Input);
  return true;
}

void TScriptedDialogs::Repaint(TComponent* /*Owner*/) {
  Calls.push_back({TDialogCall::TKind::Repaint, "", ""});
}

}  // namespace pelkan
