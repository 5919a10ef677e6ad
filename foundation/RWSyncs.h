// TRWCriticalSection: the re-entrant multi-reader / single-writer lock.
//
//  - a thread may take the read lock again while it holds it, without blocking, even while a writer
//    waits;
//  - a thread that holds the read lock may take the write lock (upgrade); it then waits only for the
//    other readers;
//  - the write lock is re-entrant, and a thread that holds it may take the read lock, which then costs
//    nothing;
//  - a waiting writer blocks new (not yet registered) readers.
//
// Every BeginRead is paired with one EndRead on the same thread, every BeginWrite with one EndWrite
// (use TReadLock / TWriteLock). Two readers that both upgrade at once wait for each other for ever: do
// not upgrade from more than one thread at a time. An unmatched EndRead or EndWrite leaves the lock's
// state unchanged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace fnd {

class TRWCriticalSection {
 public:
  TRWCriticalSection();
  // Waits until every reader has left.
  ~TRWCriticalSection();
  TRWCriticalSection(const TRWCriticalSection&) = delete;
  TRWCriticalSection& operator=(const TRWCriticalSection&) = delete;

  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

  // Entries of the registered-reader table (it starts with 4 and grows by 2); for diagnostics.
  std::size_t ReaderTableSize() const;

 private:
  struct TActiveThreadRecord {
    uint32_t ThreadID = 0;  // 0 = free entry
    int32_t RecursionCount = 0;
  };

  TActiveThreadRecord* FindEntry(uint32_t threadId);
  bool OnlyRequestorReads() const;

  // Held by a writer from BeginWrite to the outermost EndWrite; taken briefly by unregistered readers.
  std::recursive_mutex FLock;
  // Guards every field below, and stands for the reader-exit event with FReadExitCond.
  mutable std::mutex FState;
  std::condition_variable FReadExitCond;
  bool FReadExit = true;  // no reader other than a pending writer holds the lock
  int32_t FCount = 0;  // read acquisitions held, or while writing the writer's nesting depth
  int32_t FSaveReadCount = 0;  // the writer's own reads, parked while it writes
  std::vector<TActiveThreadRecord> FActiveThreads;
  uint32_t FWriteRequestorID = 0;
  uint32_t FWriterID = 0;
  bool FWriting = false;
};

class TReadLock {
 public:
  explicit TReadLock(TRWCriticalSection& lock) : FLock(lock) { FLock.BeginRead(); }
  ~TReadLock() { FLock.EndRead(); }
  TReadLock(const TReadLock&) = delete;
  TReadLock& operator=(const TReadLock&) = delete;

 private:
  TRWCriticalSection& FLock;
};

class TWriteLock {
 public:
  explicit TWriteLock(TRWCriticalSection& lock) : FLock(lock) { FLock.BeginWrite(); }
  ~TWriteLock() { FLock.EndWrite(); }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

 private:
  TRWCriticalSection& FLock;
};

}  // namespace fnd
