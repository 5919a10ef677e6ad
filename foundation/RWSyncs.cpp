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
  // Wait until every reader has left. The mutex is released again only because a locked standard
  // mutex must not be destroyed; nothing can take it after this point.
  BeginWrite();
  FLock.unlock();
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

bool TRWCriticalSection::OnlyRequestorReads() const {
  if (FWriteRequestorID == 0) return false;
  for (const TActiveThreadRecord& entry : FActiveThreads)
    if (entry.ThreadID != 0 && entry.ThreadID != FWriteRequestorID) return false;
  return true;
}

void TRWCriticalSection::BeginRead() {
  const uint32_t me = CurrentThreadId();
  {
    // Re-entry of a registered reader never touches FLock, so a pending writer cannot block it.
    std::lock_guard guard(FState);
    if (TActiveThreadRecord* entry = FindEntry(me)) {
      if (!FWriting) {
        ++FCount;
        ++entry->RecursionCount;
      }
      // While writing, a registered thread is the writer itself (it upgraded): its read costs nothing.
      return;
    }
  }
  // New readers queue behind a writer that holds or waits for the lock.
  std::lock_guard writers(FLock);
  std::lock_guard guard(FState);
  if (FWriting) return;  // the writer itself: nothing is counted
  if (++FCount == 1) FReadExit = false;
  TActiveThreadRecord* freeEntry = nullptr;
  for (TActiveThreadRecord& entry : FActiveThreads)
    if (entry.ThreadID == 0) {
      freeEntry = &entry;
      break;
    }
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
  if (FWriting) return;  // the matching BeginRead counted nothing
  TActiveThreadRecord* entry = FindEntry(me);
  if (!entry) return;  // no read lock held by this thread: a caller error, ignored
  if (--entry->RecursionCount == 0) entry->ThreadID = 0;
  --FCount;
  if (FCount == 0 || OnlyRequestorReads()) {
    FReadExit = true;
    FReadExitCond.notify_all();
  }
}

void TRWCriticalSection::BeginWrite() {
  const uint32_t me = CurrentThreadId();
  FLock.lock();  // held until the outermost EndWrite
  std::unique_lock guard(FState);
  if (!FWriting) {
    FWriteRequestorID = me;
    FReadExitCond.wait(guard, [this] { return FReadExit || OnlyRequestorReads(); });
    FSaveReadCount = FCount;
    FCount = 0;
    FWriteRequestorID = 0;
    FWriting = true;
    FWriterID = me;
  }
  ++FCount;
}

void TRWCriticalSection::EndWrite() {
  {
    std::lock_guard guard(FState);
    if (!FWriting || FWriterID != CurrentThreadId()) return;  // no write held: a caller error, ignored
    if (--FCount == 0) {
      FCount = FSaveReadCount;
      FSaveReadCount = 0;
      FWriting = false;
      FWriterID = 0;
      // The writer still holds the reads it had before upgrading: the next writer must wait for them,
      // even if another reader's exit signalled the event while this one waited.
      FReadExit = FCount == 0;
    }
  }
  FLock.unlock();
}

}  // namespace fnd
