/*
 * Implements component ownership, the lookup of the dialog service up the owner chain, the text
 * form file of published properties, and the component palette. WriteComponentText walks
 * PublishedProperties, skips read-only entries and writes one name = value line each, with string
 * lists as a parenthesised run of quoted lines. ReadComponentText checks the header's class, then
 * matches each line by name to a settable property and hands the parsed value to its setter. The
 * palette keeps registration order, which decides page order and which class a repeated name
 * finds.
 */
#include "host/component.h"

#include <algorithm>
#include <sstream>

#include "host/dialogs.h"
#include "host/exceptions.h"
#include "host/stream.h"

namespace pelkan {

TComponent::~TComponent() {
  // Owned components go in reverse order of creation, as later ones may use earlier ones.
  while (!FComponents.empty()) FComponents.pop_back();
}

void TComponent::InsertComponent(std::unique_ptr<TComponent> Component) {
  // The back pointer lets Dialogs() of the inserted component fall back on this one.
  Component->FOwner = this;
  FComponents.push_back(std::move(Component));
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent& Component) {
  const auto It = std::find_if(FComponents.begin(), FComponents.end(),
                               [&](const auto& Owned) { return Owned.get() == &Component; });
  if (It == FComponents.end()) return nullptr;
  std::unique_ptr<TComponent> Result = std::move(*It);
  FComponents.erase(It);
  // Cleared so a removed component no longer reaches this one's dialog service.
  Result->FOwner = nullptr;
  return Result;
}

TDialogs& TComponent::Dialogs() const {
  // The call recurses, so a component without its own service uses its nearest owner's. Only the
  // root of the chain falls back on DefaultDialogs.
  if (FDialogs) return *FDialogs;
  if (FOwner != nullptr) return FOwner->Dialogs();
  return DefaultDialogs();
}

namespace {

// Printable ASCII goes between quotes; other bytes as #nnn so that a value stays on one line.
std::string QuoteString(const std::string& S) {
  std::string Result;
  bool InQuotes = false;
  // Example: "it's" followed by a newline becomes 'it''s'#10. The quote inside is doubled, and the
  // newline (code 10) closes the quoted run.
  for (const char Ch : S) {
    const auto Byte = static_cast<unsigned char>(Ch);
    if (Byte >= 0x20 && Byte < 0x7F) {
      if (!InQuotes) Result += '\'';
      InQuotes = true;
      Result += Ch;
      if (Ch == '\'') Result += '\'';
    } else {
      if (InQuotes) Result += '\'';
      InQuotes = false;
      Result += '#' + std::to_string(Byte);
    }
  }
  if (InQuotes) Result += '\'';
  // An empty string produces nothing in the loop, so '' is written to keep the value present on
  // the line.
  return Result.empty() ? "''" : Result;
}

[[noreturn]] void Malformed(const std::string& Line, const std::string& Why) {
  throw EReadError("Invalid form file line \"" + Line + "\": " + Why);
}

// Parses a quoted string starting at Pos; leaves Pos behind it.
std::string UnquoteString(const std::string& Line, size_t& Pos) {
  std::string Result;
  bool Any = false;
  while (Pos < Line.size() && (Line[Pos] == '\'' || Line[Pos] == '#')) {
    Any = true;
    if (Line[Pos] == '#') {
      size_t End = Pos + 1;
      // At most three digits are taken, because End - Pos <= 3 stops after the third. A fourth
      // digit stays in the line, and ParseScalar then refuses it as text after the string.
      while (End < Line.size() && End - Pos <= 3 && std::isdigit(static_cast<unsigned char>(Line[End])))
        ++End;
      if (End == Pos + 1) Malformed(Line, "a number must follow #");
      const int Code = std::stoi(Line.substr(Pos + 1, End - Pos - 1));
      // Three digits allow up to 999, so codes from 256 to 999 are refused here.
      if (Code > 255) Malformed(Line, "character code out of range");
      Result += static_cast<char>(Code);
      Pos = End;
      continue;
    }
    ++Pos;
    for (;;) {
      if (Pos >= Line.size()) Malformed(Line, "unterminated string");
      if (Line[Pos] == '\'') {
        // Two quotes in a row stand for one quote inside the string, and a single quote ends this
        // run. The outer loop may then go on with another quoted run or a #code, so 'a'#10'b'
        // reads as a, newline, b.
        if (Pos + 1 < Line.size() && Line[Pos + 1] == '\'') {
          Result += '\'';
          Pos += 2;
          continue;
        }
        ++Pos;
        break;
      }
      Result += Line[Pos++];
    }
  }
  // Input that is empty or starts with another character is refused, not read as an empty string.
  if (!Any) Malformed(Line, "a string was expected");
  return Result;
}

std::string Trim(const std::string& S) {
  const auto First = S.find_first_not_of(" \t\r");
  if (First == std::string::npos) return "";
  return S.substr(First, S.find_last_not_of(" \t\r") - First + 1);
}

TPropertyValue ParseScalar(const TPropertyInfo& Info, const std::string& Line,
                           const std::string& Text) {
  switch (Info.Type) {
    case TPropertyType::ptBoolean:
      if (Text == "True") return true;
      if (Text == "False") return false;
      // Malformed is [[noreturn]], so no case falls through into the next.
      Malformed(Line, "True or False was expected");
    case TPropertyType::ptInteger: {
      size_t Used = 0;
      int64_t Value = 0;
      // std::stoll throws invalid_argument or out_of_range, both derived from std::logic_error.
      // The Used check below catches trailing text such as "12x", which stoll would read as 12.
      try {
        Value = std::stoll(Text, &Used);
      } catch (const std::logic_error&) {
        Malformed(Line, "an integer was expected");
      }
      if (Used != Text.size()) Malformed(Line, "an integer was expected");
      return Value;
    }
    case TPropertyType::ptEnumeration: {
      // The ordinal is the position of the name in EnumNames, the reverse of the lookup
      // WriteComponentText does.
      const auto It = std::find(Info.EnumNames.begin(), Info.EnumNames.end(), Text);
      if (It == Info.EnumNames.end()) Malformed(Line, "unknown value " + Text);
      return static_cast<int64_t>(It - Info.EnumNames.begin());
    }
    case TPropertyType::ptString: {
      size_t Pos = 0;
      std::string Value = UnquoteString(Text, Pos);
      // The value must be a single string expression. Trailing text leaves Pos short of the end.
      if (Pos != Text.size()) Malformed(Line, "text after the string");
      return Value;
    }
    case TPropertyType::ptStrings: break;
  }
  // ReadComponentText routes lists elsewhere, so only a ptStrings property that reaches
  // ParseScalar ends here.
  Malformed(Line, "a list was expected");
}

}  // namespace

std::string WriteComponentText(TComponent& Component) {
  std::ostringstream Out;
  Out << "object " << Component.Name() << ": " << Component.ClassName() << '\n';
  for (const TPropertyInfo& Info : Component.PublishedProperties()) {
    // Read-only properties are left out, because ReadComponentText throws for a property without a
    // setter.
    if (!Info.Set) continue;
    const TPropertyValue Value = Info.Get();
    switch (Info.Type) {
      case TPropertyType::ptBoolean:
        Out << "  " << Info.Name << " = " << (std::get<bool>(Value) ? "True" : "False") << '\n';
        break;
      case TPropertyType::ptInteger:
        Out << "  " << Info.Name << " = " << std::get<int64_t>(Value) << '\n';
        break;
      case TPropertyType::ptEnumeration:
        // at() throws std::out_of_range for an ordinal that has no name.
        Out << "  " << Info.Name << " = " << Info.EnumNames.at(std::get<int64_t>(Value)) << '\n';
        break;
      case TPropertyType::ptString:
        Out << "  " << Info.Name << " = " << QuoteString(std::get<std::string>(Value)) << '\n';
        break;
      case TPropertyType::ptStrings: {
        const auto& Lines = std::get<std::vector<std::string>>(Value);
        Out << "  " << Info.Name << ".Strings = (";
        // Each line goes on its own row. An empty list is written as "Name.Strings = ()", which
        // reads back as an empty list.
        for (size_t I = 0; I < Lines.size(); ++I) Out << "\n    " << QuoteString(Lines[I]);
        Out << ")\n";
        break;
      }
    }
  }
  Out << "end\n";
  return Out.str();
}

void ReadComponentText(TComponent& Component, const std::string& Text) {
  std::istringstream In(Text);
  std::string Line;
  // Blank lines before the header are skipped. If the text ends first, getline leaves Line empty
  // and the header check fails.
  while (std::getline(In, Line) && Trim(Line).empty()) {
  }
  Line = Trim(Line);
  // Only the class is checked: "object X: TPelkan" passes for any X, and X is never compared with
  // the component's Name.
  const std::string Expected = ": " + Component.ClassName();
  if (Line.rfind("object ", 0) != 0 || Line.size() < Expected.size() ||
      Line.compare(Line.size() - Expected.size(), Expected.size(), Expected) != 0)
    Malformed(Line, "object of class " + Component.ClassName() + " expected");

  // Kept in a local because Info points into this table for the whole loop.
  const std::vector<TPropertyInfo> Properties = Component.PublishedProperties();
  bool Ended = false;
  while (!Ended && std::getline(In, Line)) {
    Line = Trim(Line);
    if (Line.empty()) continue;
    if (Line == "end") {
      Ended = true;
      break;
    }
    // The separator includes its spaces, so "A=1" is refused. Splitting at the first " = " leaves
    // any later one in the value.
    const auto Eq = Line.find(" = ");
    if (Eq == std::string::npos) Malformed(Line, "name = value expected");
    std::string Name = Line.substr(0, Eq);
    const std::string ValueText = Line.substr(Eq + 3);
    // Requiring size > 8 refuses a bare ".Strings". Cutting the suffix gives the property's own
    // name, so "FilesToProcess.Strings" looks up FilesToProcess.
    const bool IsList = Name.size() > 8 && Name.ends_with(".Strings");
    if (IsList) Name.resize(Name.size() - 8);
    const auto Info = std::find_if(Properties.begin(), Properties.end(),
                                   [&](const TPropertyInfo& P) { return P.Name == Name; });
    if (Info == Properties.end() || !Info->Set)
      throw EReadError("Error reading " + Component.Name() + "." + Name + ": Property " + Name +
                       " does not exist");
    // A list given for a scalar property, or a scalar for a list, is refused rather than
    // converted.
    if (IsList != (Info->Type == TPropertyType::ptStrings))
      Malformed(Line, "wrong kind of value for " + Name);
    if (!IsList) {
      Info->Set(ParseScalar(*Info, Line, ValueText));
      continue;
    }
    if (ValueText.empty() || ValueText[0] != '(') Malformed(Line, "( expected");
    std::vector<std::string> Lines;
    // Rest holds the unread part of the list, and a new row is read only when Rest runs empty. A
    // quoted line may therefore share a row with either parenthesis, as in ('a'), but two strings
    // separated by a space on one row are refused.
    std::string Rest = ValueText.substr(1);
    for (;;) {
      if (Rest == ")") break;
      if (Rest.empty()) {
        if (!std::getline(In, Rest)) Malformed(Line, "unterminated list");
        Rest = Trim(Rest);
        continue;
      }
      size_t Pos = 0;
      Lines.push_back(UnquoteString(Rest, Pos));
      Rest = Rest.substr(Pos);
    }
    Info->Set(Lines);
  }
  // Text that ends without an "end" line is refused, even though the properties read so far have
  // already been set.
  if (!Ended) Malformed(Line, "end expected");
}

void WriteComponentResFile(const std::string& FileName, TComponent& Component) {
  // The text is built before the file is opened, so a getter that throws leaves the file
  // untouched.
  const std::string Text = WriteComponentText(Component);
  TFileStream File(FileName, fmCreate);
  File.WriteBuffer(Text.data(), static_cast<int32_t>(Text.size()));
}

void ReadComponentResFile(const std::string& FileName, TComponent& Component) {
  TFileStream File(FileName, fmOpenRead | fmShareDenyWrite);
  std::string Text(static_cast<size_t>(File.Size()), '\0');
  File.ReadBuffer(Text.data(), static_cast<int32_t>(Text.size()));
  // Reading completes before parsing, but properties are set as their lines are parsed, so a later
  // malformed line leaves the earlier ones applied.
  ReadComponentText(Component, Text);
}

void TComponentPalette::RegisterComponents(const std::string& Page,
                                           const std::vector<TComponentClass>& Classes) {
  // Registering the same class name twice keeps both entries, and Find returns the first one.
  for (const TComponentClass& Class : Classes) FEntries.push_back({Page, Class});
}

std::vector<std::string> TComponentPalette::Pages() const {
  std::vector<std::string> Result;
  // Pages come out in order of first registration, each listed once.
  for (const TEntry& Entry : FEntries)
    if (std::find(Result.begin(), Result.end(), Entry.Page) == Result.end())
      Result.push_back(Entry.Page);
  return Result;
}

std::vector<std::string> TComponentPalette::ClassesOnPage(const std::string& Page) const {
  std::vector<std::string> Result;
  for (const TEntry& Entry : FEntries)
    if (Entry.Page == Page) Result.push_back(Entry.Class.ClassName);
  return Result;
}

const TComponentClass& TComponentPalette::Find(const std::string& ClassName) const {
  for (const TEntry& Entry : FEntries)
    if (Entry.Class.ClassName == ClassName) return Entry.Class;
  throw Exception("Class " + ClassName + " not found");
}

TComponent& TComponentPalette::CreateComponent(const std::string& ClassName,
                                               TComponent& Owner) const {
  // Create receives Owner as its owner pointer, and the component is also inserted into Owner so
  // that Owner destroys it.
  std::unique_ptr<TComponent> Created = Find(ClassName).Create(&Owner);
  TComponent& Result = *Created;
  Owner.InsertComponent(std::move(Created));
  return Result;
}

std::unique_ptr<TComponent> TComponentPalette::CreateComponent(
    const std::string& ClassName) const {
  return Find(ClassName).Create(nullptr);
}

}  // namespace pelkan
