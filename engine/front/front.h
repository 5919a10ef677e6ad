// The front library's process-wide state and the forwarding rule shared by its exports.
#pragma once

#include <cstdint>
#include <type_traits>

#include "CryEnSet.h"
#include "CryptSet.h"

namespace front {

// The library's one collection of engine libraries and its handles; created when the library loads,
// freed when it unloads.
TCryptoCollections& Collections();
THandlePool& Handles();

// The unload hook's work: releases the engine libraries the front loaded.
void OnLibraryUnload() noexcept;

// The engine behind a live handle and its type's table, read in place; nullptr when the handle is not
// live, holds no engine or its type's table cannot be obtained.
const TCryptEngineFunctions* ReachEngine(const void* aHandle, void*& engine) noexcept;

template <class Result>
constexpr Result FrontFailure() {
  if constexpr (std::is_void_v<Result>) {
    return;
  } else {
    return -1;
  }
}

// Whether a table member is the IsDifferentKeys entry (whose failure answer is 0, "keys not different").
template <auto Member>
constexpr bool IsDifferentKeysEntry() {
  if constexpr (std::is_same_v<decltype(Member), decltype(&TCryptEngineFunctions::IsDifferentKeys)>) {
    return Member == &TCryptEngineFunctions::IsDifferentKeys;
  } else {
    return false;
  }
}

// Forwarding of one entry: the engine library's export with the handle's engine object in place of the
// handle. When the front cannot reach the engine, or the entry is missing (optional entries), the
// answer is -1 (IsDifferentKeys: 0; procedures: nothing); an exception gives -1 (procedures: nothing).
template <auto Member, class... A>
auto Forward(const void* aHandle, A... args) noexcept {
  using TFn = std::remove_reference_t<decltype(std::declval<TCryptEngineFunctions&>().*Member)>;
  using TResult = decltype(std::declval<TFn>()(nullptr, args...));
  try {
    void* engine = nullptr;
    TFn fn = nullptr;
    if (const TCryptEngineFunctions* table = ReachEngine(aHandle, engine)) fn = table->*Member;
    if (!fn) {
      if constexpr (IsDifferentKeysEntry<Member>()) {
        return TResult{0};
      } else {
        return FrontFailure<TResult>();
      }
    }
    return fn(engine, args...);
  } catch (...) {
    return FrontFailure<TResult>();
  }
}

}  // namespace front
