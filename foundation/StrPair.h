// Source/target string pairs (lists of OID names and the like).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

class TStringPair {
 public:
  TStringPair() = default;
  TStringPair(std::u16string source, std::u16string target)
      : FSource(std::move(source)), FTarget(std::move(target)) {}
  void Assign(const TStringPair& sourcePair) {
    FSource = sourcePair.FSource;
    FTarget = sourcePair.FTarget;
  }
  const std::u16string& Source() const { return FSource; }
  const std::u16string& Target() const { return FTarget; }
  void SetSource(std::u16string value) { FSource = std::move(value); }
  void SetTarget(std::u16string value) { FTarget = std::move(value); }

 private:
  std::u16string FSource;
  std::u16string FTarget;
};

// A list that owns its pairs. Index errors raise EStringListError "List index out of bounds (%d)".
class TStringPairList {
 public:
  TStringPairList() = default;
  TStringPairList(const TStringPairList&) = delete;
  TStringPairList& operator=(const TStringPairList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TStringPair& Items(int32_t index);
  const TStringPair& Items(int32_t index) const;
  TStringPair& operator[](int32_t index) { return Items(index); }
  const TStringPair& operator[](int32_t index) const { return Items(index); }
  const std::u16string& Source(int32_t index) const { return Items(index).Source(); }
  const std::u16string& Target(int32_t index) const { return Items(index).Target(); }
  void SetSource(int32_t index, std::u16string value) { Items(index).SetSource(std::move(value)); }
  void SetTarget(int32_t index, std::u16string value) { Items(index).SetTarget(std::move(value)); }

  void Clear() { FList.clear(); }
  // Appends a new empty pair and returns it.
  TStringPair& Add();
  TStringPair& AddPair(std::u16string source, std::u16string target);
  void Delete(int32_t index);
  // Clears, then copies every pair.
  void Assign(const TStringPairList& sourceList);
  // Index of that very pair, -1 when it is not in the list.
  int32_t IndexOf(const TStringPair* item) const;
  // Index of the first pair whose text equals value exactly; -1 when none.
  int32_t FindBySource(std::u16string_view value) const;
  int32_t FindByTarget(std::u16string_view value) const;

 private:
  std::vector<std::unique_ptr<TStringPair>> FList;
};

}  // namespace fnd
