#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pelkan {

// Root of the objects that string lists carry beside their lines.
class TObject {
public:
  virtual ~TObject() = default;
};

// Lines of text, each with an optional object pointer. The list does not own those objects,
// except the ones handed over with AddOwnedObject: it frees them when their line is deleted,
// when it is cleared and when it dies. Copies carry the pointers, never the ownership.
class TStringList {
public:
  TStringList() = default;
  // The lines given, without objects: SetFilesToProcess({"a.txt", "b.txt"}).
  TStringList(std::initializer_list<std::string> Lines) {
    for (const std::string& Line : Lines) Add(Line);
  }
  TStringList(const TStringList& Other) : FItems(Other.FItems) {}
  TStringList& operator=(const TStringList& Other) {
    Assign(Other);
    return *this;
  }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const std::string& operator[](int32_t Index) const { return FItems.at(Index).Text; }
  const std::string& Strings(int32_t Index) const { return FItems.at(Index).Text; }
  void SetStrings(int32_t Index, std::string Text) { FItems.at(Index).Text = std::move(Text); }
  TObject* Objects(int32_t Index) const { return FItems.at(Index).Object; }
  void SetObjects(int32_t Index, TObject* Object) { FItems.at(Index).Object = Object; }

  int32_t Add(std::string Text) { return AddObject(std::move(Text), nullptr); }
  int32_t AddObject(std::string Text, TObject* Object);
  // Adds a line whose object the list owns from now on.
  int32_t AddOwnedObject(std::string Text, std::unique_ptr<TObject> Object);
  // Takes ownership of line Index's object back from the list (null when the list does
  // not own it); the line keeps pointing at it.
  std::unique_ptr<TObject> ExtractObject(int32_t Index);
  void Insert(int32_t Index, std::string Text, TObject* Object = nullptr);
  void Delete(int32_t Index);
  void Clear();
  // Replaces the lines and objects with those of Source (the objects are not owned).
  void Assign(const TStringList& Source);
  // Appends the lines and objects of Source.
  void AddStrings(const TStringList& Source);
  // Index of the first line equal to Text (exact comparison), or -1.
  int32_t IndexOf(const std::string& Text) const;

  std::vector<std::string> Lines() const;
  bool operator==(const TStringList& Other) const;

private:
  struct TItem {
    std::string Text;
    TObject* Object = nullptr;
    bool operator==(const TItem&) const = default;
  };
  std::vector<TItem> FItems;
  std::vector<std::unique_ptr<TObject>> FOwned;
};

// A list that owns its objects and frees them when they are removed or the list dies.
template <class T>
class TObjectList {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  T* Items(int32_t Index) const { return FItems.at(Index).get(); }
  T* Add(std::unique_ptr<T> Item) {
    FItems.push_back(std::move(Item));
    return FItems.back().get();
  }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<T>> FItems;
};

}  // namespace pelkan
