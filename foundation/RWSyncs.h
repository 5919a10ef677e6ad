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
// A reader that upgrades goes before a writer that is still waiting for the readers to leave (that
// writer would otherwise wait for the upgrader's read while the upgrader waits for it); the waiting
// writer then waits on, for the upgrader's write and its remaining read.
//
// Every BeginRead is paired with one EndRead on the same thread, every BeginWrite with one EndWrite
// (use TReadLock / TWriteLock). Two readers that both upgrade at once wait for each other for ever: do
// not upgrade from more than one thread at a time. An unmatched EndRead or EndWrite leaves the lock's
// state unchanged.
#pragma once

#include <condition_variable>
#include <cstddef>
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
    uint32_t ThreadID = 0;       // 0 = free entry
    int32_t RecursionCount = 0;  // read acquisitions that thread holds
  };

  TActiveThreadRecord* FindEntry(uint32_t threadId);
  bool IsRegisteredReader(uint32_t threadId) const;
  bool OnlyRequestorReads() const;

  // One mutex guards the whole state; waiting threads sleep on FChanged.
  mutable std::mutex FState;
  std::condition_variable FChanged;
  int32_t FCount = 0;  // read acquisitions held by registered readers (nesting counted)
  std::vector<TActiveThreadRecord> FActiveThreads;
  uint32_t FWriteRequestorID = 0;  // the thread waiting for the readers to leave, 0 when none
  uint32_t FWriterID = 0;          // the writing thread while FWriting
  int32_t FWriteDepth = 0;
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
