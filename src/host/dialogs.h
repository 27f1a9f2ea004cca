#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace pelkan {

class TComponent;

enum class TModalResult : uint8_t { mrNone, mrOk, mrCancel, mrYes, mrNo };
enum class TCursor : uint8_t { crDefault, crHourGlass };

// What the components ask of the user. An application installs the implementation that
// suits it; without one, nothing is done that needs the user's consent.
class TDialogs {
public:
  virtual ~TDialogs() = default;
  // Modal question box with Yes, No and Cancel; closing it answers mrCancel.
  virtual TModalResult MessageBox(const std::string& Caption, const std::string& Text) = 0;
  // Modal warning with OK and Cancel.
  virtual TModalResult WarningDialog(const std::string& Text) = 0;
  // Modal input box: true with Value changed when confirmed, false (Value untouched) when
  // cancelled.
  virtual bool InputQuery(const std::string& Title, const std::string& Prompt,
                          std::string& Value) = 0;
  virtual TCursor Cursor() const = 0;
  virtual void SetCursor(TCursor Cursor) = 0;
  virtual void Repaint(TComponent* Owner) = 0;
};

// Answers Cancel to every question. Stateless, so one instance serves every thread.
class TNonInteractiveDialogs : public TDialogs {
public:
  TModalResult MessageBox(const std::string& Caption, const std::string& Text) override;
  TModalResult WarningDialog(const std::string& Text) override;
  bool InputQuery(const std::string& Title, const std::string& Prompt,
                  std::string& Value) override;
  TCursor Cursor() const override { return TCursor::crDefault; }
  void SetCursor(TCursor /*Cursor*/) override {}
  void Repaint(TComponent* /*Owner*/) override {}
};

// The dialogs used when no other is installed.
TDialogs& DefaultDialogs();

// Asks on a text terminal: questions are answered by typing a line.
class TTerminalDialogs : public TDialogs {
public:
  TTerminalDialogs(std::istream& In, std::ostream& Out) : FIn(In), FOut(Out) {}

  TModalResult MessageBox(const std::string& Caption, const std::string& Text) override;
  TModalResult WarningDialog(const std::string& Text) override;
  bool InputQuery(const std::string& Title, const std::string& Prompt,
                  std::string& Value) override;
  TCursor Cursor() const override { return FCursor; }
  void SetCursor(TCursor Cursor) override { FCursor = Cursor; }
  void Repaint(TComponent* /*Owner*/) override {}

private:
  std::istream& FIn;
  std::ostream& FOut;
  TCursor FCursor = TCursor::crDefault;
};

struct TDialogCall {
  enum class TKind : uint8_t { MessageBox, Warning, Input, Repaint } Kind;
  // For InputQuery: the title and the prompt; empty for Repaint.
  std::string Caption;
  std::string Text;
};

// Plays back queued answers and records every call, for tests. A dialog with no answer
// left of its kind raises Exception.
class TScriptedDialogs : public TDialogs {
public:
  // Answers for MessageBox and WarningDialog, in order.
  void AddAnswer(TModalResult Answer) { FAnswers.push_back(Answer); }
  // Answers for InputQuery, in order: nullopt cancels, a text confirms with it.
  void AddInput(std::optional<std::string> Input) { FInputs.push_back(std::move(Input)); }

  TModalResult MessageBox(const std::string& Caption, const std::string& Text) override;
  TModalResult WarningDialog(const std::string& Text) override;
  bool InputQuery(const std::string& Title, const std::string& Prompt,
                  std::string& Value) override;
  TCursor Cursor() const override { return FCursor; }
  void SetCursor(TCursor Cursor) override { FCursor = Cursor; }
  void Repaint(TComponent* Owner) override;

  std::vector<TDialogCall> Calls;

private:
  TModalResult NextAnswer(const std::string& Text);

  std::deque<TModalResult> FAnswers;
  std::deque<std::optional<std::string>> FInputs;
  TCursor FCursor = TCursor::crDefault;
};

}  // namespace pelkan
