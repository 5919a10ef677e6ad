/*
 * Issues engine handles from a pool of chunks that are kept until the pool is destroyed, so any
 * opaque pointer can be checked before it is read. Issue takes the oldest free slot, growing a new
 * chunk when none is left, and marks it live. Find accepts a pointer only if it starts a slot
 * inside a chunk and that slot is live. Close clears the live mark once, and Recycle empties the
 * handle and queues it for reuse. The free queue and growth are guarded by FMutex; tags, chunk
 * pointers and the live count are atomics read without it.
 */
#include "CryEnSet.h"

#include <algorithm>
#include <new>

namespace front {

namespace {

constexpr uint32_t kLiveTag = 0x4846524Eu;  // marks a handle between InitCryptoEngine and its close
// Slots are created with tag 0, so a slot that was never issued reads as closed.
constexpr uint32_t kClosedTag = 0;

}  // namespace

THandlePool::~THandlePool() {
  // Deletes every chunk, live handles included; this runs only when the pool itself goes.
  for (std::size_t k = 0; k < FChunkCount; ++k) delete[] FChunks[k].load(std::memory_order_relaxed);
}

void THandlePool::Grow() {
  if (FChunkCount == kMaxChunks) throw std::bad_alloc();
  // Chunk sizes double: chunk 0 holds 16 handles, chunk 1 holds 32, chunk 3 holds 128. All 24
  // chunks hold 16 × (2^24 − 1) handles.
  std::size_t count = kFirstChunk << FChunkCount;
  auto* chunk = new TCryptoEngineWithName[count];
  // Grow runs only when the free queue is empty, so afterwards the queue holds just this chunk in
  // address order.
  for (std::size_t i = 0; i < count; ++i) PushFree(&chunk[i]);
  // Published after the slots exist, so a reader that sees the chunk sees initialised tags.
  FChunks[FChunkCount].store(chunk, std::memory_order_release);
  // Contains never reads this count; it stops at the first null chunk pointer instead.
  ++FChunkCount;
}

void THandlePool::PushFree(TCryptoEngineWithName* handle) noexcept {
  // Appending at the tail makes a closed handle wait behind every other free one before it is
  // issued again.
  handle->FNextFree = nullptr;
  if (FFreeTail) {
    FFreeTail->FNextFree = handle;
  } else {
    FFreeHead = handle;
  }
  FFreeTail = handle;
}

TCryptoEngineWithName* THandlePool::Issue() {
  std::lock_guard<std::mutex> guard(FMutex);
  if (!FFreeHead) Grow();
  TCryptoEngineWithName* handle = FFreeHead;
  FFreeHead = handle->FNextFree;
  if (!FFreeHead) FFreeTail = nullptr;
  handle->FNextFree = nullptr;
  // Stored after the slot leaves the queue, so a Find that sees the live tag sees a handle no
  // longer linked as free.
  handle->FTag.store(kLiveTag, std::memory_order_release);
  FLive.fetch_add(1, std::memory_order_relaxed);
  return handle;
}

bool THandlePool::Contains(const void* handle) const {
  auto address = reinterpret_cast<std::uintptr_t>(handle);
  // Chunks fill in order, so the first null pointer ends the search.
  for (std::size_t k = 0; k < kMaxChunks; ++k) {
    TCryptoEngineWithName* chunk = FChunks[k].load(std::memory_order_acquire);
    if (!chunk) return false;
    auto base = reinterpret_cast<std::uintptr_t>(chunk);
    std::uintptr_t size = (kFirstChunk << k) * sizeof(TCryptoEngineWithName);
    // A pointer inside a chunk counts only if it starts a slot. With a slot size S, base + 3S
    // passes, but base + 3S + 8 fails the remainder test.
    if (address >= base && address - base < size)
      return (address - base) % sizeof(TCryptoEngineWithName) == 0;
  }
  return false;
}

TCryptoEngineWithName* THandlePool::Find(const void* handle) const {
  // Contains runs first, so the tag is read only from memory the pool owns.
  if (!handle || !Contains(handle)) return nullptr;
  auto* found = static_cast<TCryptoEngineWithName*>(const_cast<void*>(handle));
  return found->FTag.load(std::memory_order_acquire) == kLiveTag ? found : nullptr;
}

bool THandlePool::Close(TCryptoEngineWithName* handle) {
  uint32_t expected = kLiveTag;
  // The compare-exchange lets only one of any number of racing closers move the tag from live to
  // closed. Every other caller gets false, and only the winner lowers FLive.
  if (!handle || !handle->FTag.compare_exchange_strong(expected, kClosedTag, std::memory_order_acq_rel)) {
    return false;
  }
  FLive.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void THandlePool::Recycle(TCryptoEngineWithName* handle) noexcept {
  // The fields are emptied before the lock is taken; the handle joins the queue only at PushFree,
  // so it cannot be issued in between.
  handle->EngineType.clear();
  handle->EngineHandle = nullptr;
  handle->TypeEntry = nullptr;
  std::lock_guard<std::mutex> guard(FMutex);
  PushFree(handle);
}

void CopyEngineType(const TCryptoEngineWithName& handle, char16_t* buf) {
  if (!buf) return;
  std::u16string_view type(handle.EngineType);
  // The name is cut so that the zero fits. A 150-character name copies 99 characters and writes
  // the zero at buf[99], so buf must hold 100.
  type = type.substr(0, kMaxCryptoEngineTypeLength - 1);
  std::copy(type.begin(), type.end(), buf);
  buf[type.size()] = u'\0';
}

}  // namespace front
