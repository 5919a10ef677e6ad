// The engine handle that the front library gives its host: the engine type name and the engine object
// of the engine library that serves it.
//
// Handles live in chunks that are kept until the front library unloads, so a handle can be checked
// before anything of it is read: a pointer that was never issued is not inside any chunk, and a closed
// handle has its tag cleared. Closed handles are reused first-in first-out, which keeps a stale handle
// dead for as long as possible.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace front {

struct TEngineTypeEntry;

class TCryptoEngineWithName {
 public:
  std::u16string EngineType;     // as the host passed it
  void* EngineHandle = nullptr;  // what the engine library's GetCryptObj returned
  // EngineType's entry in the type table, found once when the handle opens (nullptr: unknown type).
  const TEngineTypeEntry* TypeEntry = nullptr;

 private:
  friend class THandlePool;
  std::atomic<uint32_t> FTag{0};
  TCryptoEngineWithName* FNextFree = nullptr;  // the pool's queue of closed handles
};

class THandlePool {
 public:
  THandlePool() = default;
  ~THandlePool();
  THandlePool(const THandlePool&) = delete;
  THandlePool& operator=(const THandlePool&) = delete;

  // A live handle with empty fields; throws std::bad_alloc when memory runs out.
  TCryptoEngineWithName* Issue();
  // The live handle behind an opaque pointer, or nullptr for null, foreign or closed pointers.
  TCryptoEngineWithName* Find(const void* handle) const;
  // Marks a live handle closed; true for the one caller that closed it (a second close sees false).
  bool Close(TCryptoEngineWithName* handle);
  // Gives a closed handle back for reuse (its fields are emptied).
  void Recycle(TCryptoEngineWithName* handle) noexcept;

  std::size_t LiveCount() const { return FLive.load(std::memory_order_relaxed); }

 private:
  static constexpr std::size_t kFirstChunk = 16;  // chunk k holds kFirstChunk << k handles
  static constexpr std::size_t kMaxChunks = 24;

  bool Contains(const void* handle) const;
  void Grow();                                            // under FMutex
  void PushFree(TCryptoEngineWithName* handle) noexcept;  // under FMutex

  std::array<std::atomic<TCryptoEngineWithName*>, kMaxChunks> FChunks{};
  std::size_t FChunkCount = 0;
  // Free handles, first in first out, linked through the handles themselves.
  TCryptoEngineWithName* FFreeHead = nullptr;
  TCryptoEngineWithName* FFreeTail = nullptr;
  std::mutex FMutex;
  std::atomic<std::size_t> FLive{0};
};

// The longest engine type name a host's buffer is sized for, with its terminating zero.
inline constexpr int32_t kMaxCryptoEngineTypeLength = 100;

// Copies the handle's engine type, at most kMaxCryptoEngineTypeLength - 1 characters and a terminating
// zero, into buf; nothing when buf is null.
void CopyEngineType(const TCryptoEngineWithName& handle, char16_t* buf);

}  // namespace front
