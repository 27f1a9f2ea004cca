#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/classes.h"

namespace pelkan {

class TDialogs;

enum class TPropertyType : uint8_t { ptBoolean, ptInteger, ptString, ptEnumeration, ptStrings };

// Integers and enumerations travel as int64_t (an enumeration by its ordinal), string lists
// as their lines.
using TPropertyValue = std::variant<bool, int64_t, std::string, std::vector<std::string>>;

// One published property: how to read it and, unless it is read-only, how to set it.
struct TPropertyInfo {
  std::string Name;
  TPropertyType Type = TPropertyType::ptInteger;
  std::vector<std::string> EnumNames;  // enumerations: ordinal i is written as EnumNames[i]
  std::function<TPropertyValue()> Get;
  std::function<void(const TPropertyValue&)> Set;  // empty for a read-only property
};

// Base of the components: a name, an owner that destroys what it owns, the dialog service
// and a table of published properties from which the settings are stored in a form file.
class TComponent {
public:
  explicit TComponent(TComponent* AOwner) : FOwner(AOwner) {}
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  virtual std::string ClassName() const { return "TComponent"; }
  // The published properties, in the order in which they are stored.
  virtual std::vector<TPropertyInfo> PublishedProperties() { return {}; }

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }

  // Creates a T owned by this component; it is destroyed with its owner.
  template <class T, class... Args>
  T& CreateComponent(Args&&... args) {
    auto Created = std::make_unique<T>(this, std::forward<Args>(args)...);
    T& Result = *Created;
    InsertComponent(std::move(Created));
    return Result;
  }
  void InsertComponent(std::unique_ptr<TComponent> Component);
  // Gives up ownership of Component (null when this component does not own it).
  std::unique_ptr<TComponent> RemoveComponent(TComponent& Component);
  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t Index) const { return FComponents.at(Index).get(); }

  // The dialog service: this component's own, else its owner's, else the non-interactive
  // default that answers Cancel.
  TDialogs& Dialogs() const;
  void SetDialogs(std::shared_ptr<TDialogs> Dialogs) { FDialogs = std::move(Dialogs); }

private:
  TComponent* FOwner;  // not owned
  std::string FName;
  std::vector<std::unique_ptr<TComponent>> FComponents;
  std::shared_ptr<TDialogs> FDialogs;
};

// Builds the table entry of a published property from a getter and a setter of Obj.
// The property's type follows from the getter: bool, an integer, std::string, TStringList,
// or an enumeration (then EnumNames names its ordinals). A null setter makes it read-only.
template <class C, class G, class S>
TPropertyInfo Property(std::string Name, C* Obj, G Get, S Set,
                       std::vector<std::string> EnumNames = {}) {
  using T = std::remove_cvref_t<std::invoke_result_t<G, C*>>;
  TPropertyInfo Info;
  Info.Name = std::move(Name);
  Info.EnumNames = std::move(EnumNames);
  if constexpr (std::is_same_v<T, bool>) {
    Info.Type = TPropertyType::ptBoolean;
    Info.Get = [Obj, Get] { return TPropertyValue((Obj->*Get)()); };
  } else if constexpr (std::is_enum_v<T>) {
    Info.Type = TPropertyType::ptEnumeration;
    Info.Get = [Obj, Get] { return TPropertyValue(static_cast<int64_t>((Obj->*Get)())); };
  } else if constexpr (std::is_integral_v<T>) {
    Info.Type = TPropertyType::ptInteger;
    Info.Get = [Obj, Get] { return TPropertyValue(static_cast<int64_t>((Obj->*Get)())); };
  } else if constexpr (std::is_same_v<T, std::string>) {
    Info.Type = TPropertyType::ptString;
    Info.Get = [Obj, Get] { return TPropertyValue((Obj->*Get)()); };
  } else {
    static_assert(std::is_same_v<T, TStringList>, "unsupported property type");
    Info.Type = TPropertyType::ptStrings;
    Info.Get = [Obj, Get] { return TPropertyValue((Obj->*Get)().Lines()); };
  }
  if constexpr (!std::is_null_pointer_v<S>) {
    Info.Set = [Obj, Set](const TPropertyValue& Value) {
      if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
        (Obj->*Set)(std::get<T>(Value));
      } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
        (Obj->*Set)(static_cast<T>(std::get<int64_t>(Value)));
      } else {
        TStringList List;
        for (const auto& Line : std::get<std::vector<std::string>>(Value)) List.Add(Line);
        (Obj->*Set)(List);
      }
    };
  }
  return Info;
}

// The form file: a small text form of a component's writable published properties.
//   object Pelkan1: TPelkan
//     TargetPath = 'work/'
//     FilesToProcess.Strings = (
//       'a.txt'
//       '*.c')
//   end
std::string WriteComponentText(TComponent& Component);
// Sets the properties named in Text; raises EReadError on malformed text, another class,
// an unknown or read-only property, or a value of the wrong type.
void ReadComponentText(TComponent& Component, const std::string& Text);
void WriteComponentResFile(const std::string& FileName, TComponent& Component);
void ReadComponentResFile(const std::string& FileName, TComponent& Component);

// A component class as the palette knows it: its name and its virtual constructor.
struct TComponentClass {
  std::string ClassName;
  std::function<std::unique_ptr<TComponent>(TComponent* Owner)> Create;
};

// The pages of component classes that an application's designer offers.
class TComponentPalette {
public:
  void RegisterComponents(const std::string& Page, const std::vector<TComponentClass>& Classes);
  std::vector<std::string> Pages() const;
  std::vector<std::string> ClassesOnPage(const std::string& Page) const;
  // Creates a component of a registered class, owned by Owner or, without one, by the
  // caller. Raises Exception when no class of that name is registered.
  TComponent& CreateComponent(const std::string& ClassName, TComponent& Owner) const;
  std::unique_ptr<TComponent> CreateComponent(const std::string& ClassName) const;

private:
  const TComponentClass& Find(const std::string& ClassName) const;

  struct TEntry {
    std::string Page;
    TComponentClass Class;
  };
  std::vector<TEntry> FEntries;
};

}  // namespace pelkan
