/*
 * Implements the list of source/target pairs, which owns each pair in its own heap allocation
 * through a unique_ptr. A reference returned by Items, Add or AddPair therefore stays valid while
 * other pairs are added or removed, until that pair is deleted or the list is cleared. Every
 * indexed access goes through the const Items bounds check.
 */
#include "StrPair.h"

#include <cstdio>

#include "exceptions.h"

namespace fnd {

// Delegates to the const overload so the bounds check lives in one place; casting the result back
// is allowed because this list was reached through a non-const path.
TStringPair& TStringPairList::Items(int32_t index) {
  return const_cast<TStringPair&>(static_cast<const TStringPairList&>(*this).Items(index));
}

const TStringPair& TStringPairList::Items(int32_t index) const {
  // With 3 pairs, index 3 or -1 throws "List index out of bounds (3)" or "(-1)"; 64 bytes hold the
  // fixed text plus any 32-bit number.
  if (index < 0 || index >= Count()) {
    char text[64];
    std::snprintf(text, sizeof text, "List index out of bounds (%d)", static_cast<int>(index));
    throw EStringListError(std::string_view(text));
  }
  return *FList[static_cast<std::size_t>(index)];
}

TStringPair& TStringPairList::Add() { return *FList.emplace_back(std::make_unique<TStringPair>()); }

TStringPair& TStringPairList::AddPair(std::u16string source, std::u16string target) {
  return *FList.emplace_back(std::make_unique<TStringPair>(std::move(source), std::move(target)));
}

void TStringPairList::Delete(int32_t index) {
  // Called only for its throw: once it returns, the index is in range and erase is valid; later
  // pairs move down one index.
  Items(index);  // index check
  FList.erase(FList.begin() + index);
}

void TStringPairList::Assign(const TStringPairList& sourceList) {
  // Without this, Clear would empty the source before it was copied.
  if (&sourceList == this) return;
  Clear();
  FList.reserve(sourceList.FList.size());
  // Each pair is copied into a new allocation, so the two lists share no pairs.
  for (const auto& pair : sourceList.FList) FList.push_back(std::make_unique<TStringPair>(*pair));
}

int32_t TStringPairList::IndexOf(const TStringPair* item) const {
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == item) return static_cast<int32_t>(i);
  return -1;
}

int32_t TStringPairList::FindBySource(std::u16string_view value) const {
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i]->Source() == value) return static_cast<int32_t>(i);
  return -1;
}

int32_t TStringPairList::FindByTarget(std::u16string_view value) const {
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i]->Target() == value) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace fnd
