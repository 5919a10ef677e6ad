#include "RWSyncs.h"

#include <atomic>

namespace fnd {

namespace {

constexpr std::size_t kInitialEntries = 4;
constexpr std::size_t kGrowEntries = 2;

// A small non-zero number per thread (0 marks a free table entry).
uint32_t CurrentThreadId() {
  static std::atomic<uint32_t> next{1};
  thread_local uint32_t id = next.fetch_add(1, std::memory_order_relaxed);
  return id;
}

}  // namespace

TRWCriticalSection::TRWCriticalSection() : FActiveThreads(kInitialEntries) {}

TRWCriticalSection::~TRWCriticalSection() {
  // Waits until every reader has left; the write is never released, nothing may use the lock now.
  BeginWrite();
}

std::size_t TRWCriticalSection::ReaderTableSize() const {
  std::lock_guard guard(FState);
  return FActiveThreads.size();
}

TRWCriticalSection::TActiveThreadRecord* TRWCriticalSection::FindEntry(uint32_t threadId) {
  for (TActiveThreadRecord& entry : FActiveThreads)
    if (entry.ThreadID == threadId) return &entry;
  return nullptr;
}

bool TRWCriticalSection::IsRegisteredReader(uint32_t threadId) const {
  for (const TActiveThreadRecord& entry : FActiveThreads)
    if (entry.ThreadID == threadId) return true;
  return false;
}

bool TRWCriticalSection::OnlyRequestorReads() const {
  for (const TActiveThreadRecord& entry : FActiveThreads)
    if (entry.ThreadID != 0 && entry.ThreadID != FWriteRequestorID) return false;
  return true;
}

void TRWCriticalSection::BeginRead() {
  const uint32_t me = CurrentThreadId();
  std::unique_lock guard(FState);
  if (FWriting && FWriterID == me) return;  // a read inside the own write costs nothing
  if (TActiveThreadRecord* entry = FindEntry(me)) {
    // A registered reader re-enters at once, even while a writer waits for the readers to leave.
    ++FCount;
    ++entry->RecursionCount;
    return;
  }
  // New readers queue behind a writer that writes or waits to write.
  FChanged.wait(guard, [this] { return !FWriting && FWriteRequestorID == 0; });
  ++FCount;
  TActiveThreadRecord* freeEntry = FindEntry(0);
  if (!freeEntry) {
    FActiveThreads.resize(FActiveThreads.size() + kGrowEntries);
    freeEntry = &FActiveThreads[FActiveThreads.size() - kGrowEntries];
  }
  freeEntry->ThreadID = me;
  freeEntry->RecursionCount = 1;
}

void TRWCriticalSection::EndRead() {
  const uint32_t me = CurrentThreadId();
  std::lock_guard guard(FState);
  if (FWriting && FWriterID == me) return;  // the matching BeginRead counted nothing
  TActiveThreadRecord* entry = FindEntry(me);
  if (!entry) return;  // no read lock held by this thread: a caller error, ignored
  if (--entry->RecursionCount == 0) entry->ThreadID = 0;
  --FCount;
  FChanged.notify_all();
}

void TRWCriticalSection::BeginWrite() {
  const uint32_t me = CurrentThreadId();
  std::unique_lock guard(FState);
  if (FWriting && FWriterID == me) {
    ++FWriteDepth;
    return;
  }
  const bool upgrading = IsRegisteredReader(me);
  for (;;) {
    // One writer at a time. An upgrading reader may take the place of a waiting writer that holds no
    // read itself; that writer then waits for the place again.
    FChanged.wait(guard, [&] {
      if (FWriting) return false;
      return FWriteRequestorID == 0 || (upgrading && !IsRegisteredReader(FWriteRequestorID));
    });
    FWriteRequestorID = me;
    FChanged.notify_all();
    // The readers still registered finish; the requestor's own reads do not count.
    FChanged.wait(guard, [&] { return FWriteRequestorID != me || OnlyRequestorReads(); });
    if (FWriteRequestorID == me) break;
  }
  FWriteRequestorID = 0;
  FWriting = true;
  FWriterID = me;
  FWriteDepth = 1;
}

void TRWCriticalSection::EndWrite() {
  std::lock_guard guard(FState);
  if (!FWriting || FWriterID != CurrentThreadId()) return;  // no write held: a caller error, ignored
  if (--FWriteDepth > 0) return;
  // The writer keeps any reads it held before it upgraded; the next writer waits for them, because the
  // readers are counted afresh from the table rather than from a signal given during this write.
  FWriting = false;
  FWriterID = 0;
  FChanged.notify_all();
}

}  // namespace fnd
