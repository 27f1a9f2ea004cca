#include "host/classes.h"

#include <algorithm>

namespace pelkan {

int32_t TStringList::AddObject(std::string Text, TObject* Object) {
  FItems.push_back({std::move(Text), Object});
  return Count() - 1;
}

void TStringList::Insert(int32_t Index, std::string Text, TObject* Object) {
  if (Index < 0 || Index > Count()) throw std::out_of_range("TStringList::Insert");
  FItems.insert(FItems.begin() + Index, {std::move(Text), Object});
}

void TStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TStringList::Delete");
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
