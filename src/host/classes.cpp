/*
 * Implements TStringList's storage. FItems holds each line with its object pointer, and FOwned
 * holds the objects handed over by AddOwnedObject, so a pointer in FItems may or may not be owned.
 * Delete and Clear free the owned objects, and Assign frees them through Clear. Assign and
 * AddStrings copy only the pointers from Source, never its ownership.
 */
#include "host/classes.h"

#include <algorithm>
#include <stdexcept>

namespace pelkan {

int32_t TStringList::AddObject(std::string Text, TObject* Object) {
  FItems.push_back({std::move(Text), Object});
  return Count() - 1;
}

int32_t TStringList::AddOwnedObject(std::string Text, std::unique_ptr<TObject> Object) {
  FOwned.push_back(std::move(Object));
  // The list keeps the unique_ptr, the line gets its raw pointer, and the new line's index is
  // returned.
  return AddObject(std::move(Text), FOwned.back().get());
}

std::unique_ptr<TObject> TStringList::ExtractObject(int32_t Index) {
  // Objects uses at(), so a bad Index throws std::out_of_range before anything changes.
  TObject* Object = Objects(Index);
  const auto It = std::find_if(FOwned.begin(), FOwned.end(),
                               [&](const auto& Owned) { return Owned.get() == Object; });
  if (Object == nullptr || It == FOwned.end()) return nullptr;
  std::unique_ptr<TObject> Result = std::move(*It);
  FOwned.erase(It);
  return Result;
}

void TStringList::Clear() {
  FItems.clear();
  FOwned.clear();
}

void TStringList::Assign(const TStringList& Source) {
  // Self-assignment must return early, or Clear would empty Source too before its lines are
  // copied.
  if (&Source == this) return;
  Clear();
  FItems = Source.FItems;
}

void TStringList::Insert(int32_t Index, std::string Text, TObject* Object) {
  if (Index < 0 || Index > Count()) throw std::out_of_range("TStringList::Insert");
  FItems.insert(FItems.begin() + Index, {std::move(Text), Object});
}

void TStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TStringList::Delete");
  // The owned object moves into a local and is freed when Delete returns, after its line is
  // erased. An object the list does not own is left alone.
  const std::unique_ptr<TObject> Owned = ExtractObject(Index);
  FItems.erase(FItems.begin() + Index);
}

void TStringList::AddStrings(const TStringList& Source) {
  FItems.insert(FItems.end(), Source.FItems.begin(), Source.FItems.end());
}

int32_t TStringList::IndexOf(const std::string& Text) const {
  const auto It = std::find_if(FItems.begin(), FItems.end(),
                               [&](const TItem& Item) { return Item.Text == Text; });
  return It == FItems.end() ? -1 : static_cast<int32_t>(It - FItems.begin());
}

std::vector<std::string> TStringList::Lines() const {
  std::vector<std::string> Result;
  Result.reserve(FItems.size());
  for (const auto& Item : FItems) Result.push_back(Item.Text);
  return Result;
}

bool TStringList::operator==(const TStringList& Other) const { return FItems == Other.FItems; }

}  // namespace pelkan
