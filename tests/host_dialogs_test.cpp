#include "host/dialogs.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/exceptions.h"
#include "support/failures.h"

namespace pelkan {
namespace {

TEST(HostDialogs, NonInteractiveAnswersCancel) {
  TDialogs& Dialogs = DefaultDialogs();
  EXPECT_EQ(Dialogs.MessageBox("Replace", "Replace a.txt?"), TModalResult::mrCancel);
  EXPECT_EQ(Dialogs.WarningDialog("Disk full"), TModalResult::mrCancel);
  std::string Value = "keep";
  EXPECT_FALSE(Dialogs.InputQuery("Password", "Enter password", Value));
  EXPECT_EQ(Value, "keep");
  Dialogs.SetCursor(TCursor::crHourGlass);
  EXPECT_EQ(Dialogs.Cursor(), TCursor::crDefault);
}

TEST(HostDialogs, TerminalMessageBoxAnswers) {
  struct TCase {
    std::string Input;
    TModalResult Result;
    int Prompts;
  };
  const TCase Cases[] = {
      {"y\n", TModalResult::mrYes, 1},
      {"YES\n", TModalResult::mrYes, 1},
      {"n\n", TModalResult::mrNo, 1},
      {" No \n", TModalResult::mrNo, 1},
      {"c\n", TModalResult::mrCancel, 1},
      {"Cancel\r\n", TModalResult::mrCancel, 1},
      {"maybe\n\nyess\nn\n", TModalResult::mrNo, 4},
      {"", TModalResult::mrCancel, 1},
      {"what\n", TModalResult::mrCancel, 2},  // input ends while asking again
  };
  const std::string Prompt = "Replace: Replace a.txt? [y]es/[n]o/[c]ancel? ";
  for (const TCase& C : Cases) {
    std::istringstream In(C.Input);
    std::ostringstream Out;
    TTerminalDialogs Dialogs(In, Out);
    EXPECT_EQ(Dialogs.MessageBox("Replace", "Replace a.txt?"), C.Result) << C.Input;
    std::string Expected;
    for (int I = 0; I < C.Prompts; ++I) Expected += Prompt;
    EXPECT_EQ(Out.str(), Expected) << C.Input;
  }
}

TEST(HostDialogs, TerminalEscapesControlBytes) {
  std::istringstream In("y\n");
  std::ostringstream Out;
  TTerminalDialogs Dialogs(In, Out);
  Dialogs.MessageBox("Please confirm", "Expand \x1b]0;owned\x07 to x\x7f?");
  EXPECT_EQ(Out.str(),
            "Please confirm: Expand \\x1B]0;owned\\x07 to x\\x7F? [y]es/[n]o/[c]ancel? ");
}

// C1 bytes (the one-byte CSI among them) and bytes that are no UTF-8 are escaped too.
TEST(HostDialogs, TerminalEscapesC1AndInvalidUtf8) {
  std::istringstream In("o\n");
  std::ostringstream Out;
  TTerminalDialogs Dialogs(In, Out);
  Dialogs.WarningDialog("Segment \x9b" "2J\xc2\x9b\xff \xc3\xa4");
  EXPECT_EQ(Out.str(), "Warning: Segment \\x9B2J\\xC2\\x9B\\xFF \xc3\xa4 [o]k/[c]ancel? ");
}

TEST(HostDialogs, TerminalWarning) {
  struct TCase {
    std::string Input;
    TModalResult Result;
  };
  const TCase Cases[] = {{"o\n", TModalResult::mrOk},
                         {"OK\n", TModalResult::mrOk},
                         {"y\nc\n", TModalResult::mrCancel},  // yes is no answer here
                         {"", TModalResult::mrCancel}};
  for (const TCase& C : Cases) {
    std::istringstream In(C.Input);
    std::ostringstream Out;
    TTerminalDialogs Dialogs(In, Out);
    EXPECT_EQ(Dialogs.WarningDialog("Disk is full"), C.Result) << C.Input;
    EXPECT_EQ(Out.str().substr(0, 37), "Warning: Disk is full [o]k/[c]ancel? ") << C.Input;
  }
}

TEST(HostDialogs, TerminalInputQuery) {
  struct TCase {
    std::string Input;
    bool Confirmed;
    std::string Value;
  };
  const TCase Cases[] = {
      {"secret\n", true, "secret"},
      {" two words \n", true, " two words "},
      {"\n", true, "old"},  // an empty line keeps the value
      {"last", true, "last"},
      {"", false, "old"},
  };
  for (const TCase& C : Cases) {
    std::istringstream In(C.Input);
    std::ostringstream Out;
    TTerminalDialogs Dialogs(In, Out);
    std::string Value = "old";
    EXPECT_EQ(Dialogs.InputQuery("Password", "Enter password", Value), C.Confirmed) << C.Input;
    EXPECT_EQ(Value, C.Value) << C.Input;
    EXPECT_EQ(Out.str(), "Password\nEnter password [old]: ");
  }
}

TEST(HostDialogs, TerminalRemembersTheCursor) {
  std::istringstream In;
  std::ostringstream Out;
  TTerminalDialogs Dialogs(In, Out);
  Dialogs.SetCursor(TCursor::crHourGlass);
  EXPECT_EQ(Dialogs.Cursor(), TCursor::crHourGlass);
  Dialogs.Repaint(nullptr);
  EXPECT_EQ(Out.str(), "");
}

TEST(HostDialogs, ScriptedPlaysBackAndRecords) {
  TScriptedDialogs Dialogs;
  Dialogs.AddAnswer(TModalResult::mrYes);
  Dialogs.AddAnswer(TModalResult::mrOk);
  Dialogs.AddInput("pass");
  Dialogs.AddInput(std::nullopt);

  EXPECT_EQ(Dialogs.MessageBox("Replace", "a.txt?"), TModalResult::mrYes);
  EXPECT_EQ(Dialogs.WarningDialog("Disk full"), TModalResult::mrOk);
  std::string Value = "old";
  EXPECT_TRUE(Dialogs.InputQuery("Password", "Enter", Value));
  EXPECT_EQ(Value, "pass");
  EXPECT_FALSE(Dialogs.InputQuery("Password", "Again", Value));
  EXPECT_EQ(Value, "pass");
  Dialogs.Repaint(nullptr);
  Dialogs.SetCursor(TCursor::crHourGlass);
  EXPECT_EQ(Dialogs.Cursor(), TCursor::crHourGlass);

  using K = TDialogCall::TKind;
  ASSERT_EQ(Dialogs.Calls.size(), 5u);
  const TDialogCall Expected[] = {{K::MessageBox, "Replace", "a.txt?"},
                                  {K::Warning, "", "Disk full"},
                                  {K::Input, "Password", "Enter"},
                                  {K::Input, "Password", "Again"},
                                  {K::Repaint, "", ""}};
  for (size_t I = 0; I < Dialogs.Calls.size(); ++I) {
    EXPECT_EQ(Dialogs.Calls[I].Kind, Expected[I].Kind) << I;
    EXPECT_EQ(Dialogs.Calls[I].Caption, Expected[I].Caption) << I;
    EXPECT_EQ(Dialogs.Calls[I].Text, Expected[I].Text) << I;
  }
}

TEST(HostDialogs, ScriptedRaisesWhenOutOfAnswers) {
  TScriptedDialogs Dialogs;
  // An input answer does not answer a message box, nor the other way round.
  Dialogs.AddInput("x");
  EXPECT_EQ(MessageOf<Exception>([&] { Dialogs.MessageBox("Replace", "Replace a.txt?"); }),
            "Scripted dialog: no answer left for Replace a.txt?");
  EXPECT_THROW(Dialogs.WarningDialog("Disk full"), Exception);
  Dialogs.AddAnswer(TModalResult::mrYes);
  std::string Value;
  EXPECT_TRUE(Dialogs.InputQuery("Password", "Enter", Value));
  EXPECT_THROW(Dialogs.InputQuery("Password", "Enter", Value), Exception);
  EXPECT_EQ(Dialogs.WarningDialog("Disk full"), TModalResult::mrYes);
  EXPECT_EQ(Dialogs.Calls.size(), 5u);
}

}  // namespace
}  // namespace pelkan
