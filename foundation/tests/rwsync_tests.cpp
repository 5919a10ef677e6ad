#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "RWSyncs.h"

namespace {

using fnd::TRWCriticalSection;
using namespace std::chrono_literals;

// A reusable barrier on a mutex and a condition variable (the standard one relies on atomic waits,
// which hang under some Windows runtimes).
class Barrier {
 public:
  explicit Barrier(int count) : FCount(count) {}
  void arrive_and_wait() {
    std::unique_lock guard(FLock);
    const uint64_t generation = FGeneration;
    if (++FArrived == FCount) {
      FArrived = 0;
      ++FGeneration;
      FAll.notify_all();
      return;
    }
    FAll.wait(guard, [&] { return FGeneration != generation; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FAll;
  const int FCount;
  int FArrived = 0;
  uint64_t FGeneration = 0;
};

// How long a thread that should stay blocked is given to (wrongly) get through.
constexpr auto kBlockWindow = 150ms;

// Runs fn on a thread and records when it has finished.
class Step {
 public:
  template <class Fn>
  explicit Step(Fn fn)
      : FThread([this, fn] {
          fn();
          FDone = true;
        }) {}
  ~Step() {
    if (FThread.joinable()) FThread.join();
  }
  bool Done() const { return FDone; }
  void Join() { FThread.join(); }

 private:
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

TEST(RWLock, ReentrantReadDoesNotBlockBehindAWaitingWriter) {
  TRWCriticalSection lock;
  lock.BeginRead();
  Step writer([&] {
    lock.BeginWrite();
    lock.EndWrite();
  });
  std::this_thread::sleep_for(kBlockWindow);
  EXPECT_FALSE(writer.Done());
  lock.BeginRead();  // must not wait for the pending writer
  lock.EndRead();
  std::this_thread::sleep_for(kBlockWindow);
  EXPECT_FALSE(writer.Done());  // one read still held
  lock.EndRead();
  writer.Join();
  EXPECT_TRUE(writer.Done());
}

TEST(RWLock, OnlyReaderUpgradesWithoutWaitingAndKeepsItsRead) {
  TRWCriticalSection lock;
  lock.BeginRead();
  lock.BeginWrite();
  lock.BeginWrite();  // re-entrant
  lock.BeginRead();   // free inside a write
  lock.EndRead();
  lock.EndWrite();
  lock.EndWrite();
  Step writer([&] {
    lock.BeginWrite();
    lock.EndWrite();
  });
  std::this_thread::sleep_for(kBlockWindow);
  EXPECT_FALSE(writer.Done());  // the upgraded thread's read is still held
  lock.EndRead();
  writer.Join();
}

TEST(RWLock, UpgradeWaitsForTheOtherReaderOnly) {
  TRWCriticalSection lock;
  Barrier sync(2);
  std::atomic<bool> upgraded{false};
  Step other([&] {
    lock.BeginRead();
    sync.arrive_and_wait();  // both read
    sync.arrive_and_wait();  // the upgrade has begun
    std::this_thread::sleep_for(kBlockWindow);
    EXPECT_FALSE(upgraded);
    lock.BeginRead();  // a registered reader re-enters while the upgrade waits
    lock.EndRead();
    lock.EndRead();
  });
  lock.BeginRead();
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  lock.BeginWrite();
  upgraded = true;
  lock.EndWrite();
  lock.EndRead();
}

TEST(RWLock, WriterAfterAnUpgradeWaitsForTheUpgradersRead) {
  // A and B read; A upgrades and waits; B leaves (which signals the reader-exit event); A writes and
  // ends its write, still holding its read. C's write must then wait for A's read: the event signalled
  // during the upgrade must not let C in.
  TRWCriticalSection lock;
  Barrier sync(2);
  std::atomic<bool> aWrote{false};
  std::atomic<bool> cWrote{false};
  std::atomic<bool> aReleased{false};
  Step b([&] {
    lock.BeginRead();
    sync.arrive_and_wait();             // both read
    std::this_thread::sleep_for(50ms);  // A is waiting in BeginWrite
    lock.EndRead();
  });
  lock.BeginRead();
  sync.arrive_and_wait();
  lock.BeginWrite();
  aWrote = true;
  lock.EndWrite();
  b.Join();
  Step c([&] {
    lock.BeginWrite();
    EXPECT_TRUE(aReleased) << "a writer entered while another thread held the read lock";
    cWrote = true;
    lock.EndWrite();
  });
  std::this_thread::sleep_for(kBlockWindow);
  EXPECT_FALSE(cWrote);
  aReleased = true;
  lock.EndRead();
  c.Join();
  EXPECT_TRUE(cWrote);
}

TEST(RWLock, UpgradeGoesBeforeAWriterThatWaitsForTheUpgradersRead) {
  // The waiting writer needs the upgrader's read to end, the upgrader needs the writer's place: the
  // upgrade takes the place, and the writer waits on until the upgrader has released everything.
  TRWCriticalSection lock;
  std::atomic<bool> upgraderDone{false};
  lock.BeginRead();
  Step writer([&] {
    lock.BeginWrite();
    EXPECT_TRUE(upgraderDone);
    lock.EndWrite();
  });
  std::this_thread::sleep_for(50ms);  // the writer now waits for this thread's read
  lock.BeginWrite();
  lock.EndWrite();
  std::this_thread::sleep_for(kBlockWindow);
  EXPECT_FALSE(writer.Done());  // the read is still held
  upgraderDone = true;
  lock.EndRead();
  writer.Join();
}

TEST(RWLock, ReaderTableGrowsByTwoAndReusesEntries) {
  TRWCriticalSection lock;
  EXPECT_EQ(lock.ReaderTableSize(), 4u);
  constexpr int kReaders = 5;
  Barrier inside(kReaders + 1);
  Barrier leave(kReaders + 1);
  {
    std::vector<std::unique_ptr<Step>> readers;
    for (int i = 0; i < kReaders; ++i)
      readers.push_back(std::make_unique<Step>([&] {
        lock.BeginRead();
        inside.arrive_and_wait();
        leave.arrive_and_wait();
        lock.EndRead();
      }));
    inside.arrive_and_wait();
    EXPECT_EQ(lock.ReaderTableSize(), 6u);
    leave.arrive_and_wait();
  }
  {
    std::vector<std::unique_ptr<Step>> readers;
    for (int i = 0; i < kReaders; ++i)
      readers.push_back(std::make_unique<Step>([&] {
        lock.BeginRead();
        inside.arrive_and_wait();
        leave.arrive_and_wait();
        lock.EndRead();
      }));
    inside.arrive_and_wait();
    EXPECT_EQ(lock.ReaderTableSize(), 6u);  // the entries of the threads that left are reused
    leave.arrive_and_wait();
  }
}

TEST(RWLock, UnmatchedReleasesChangeNothing) {
  TRWCriticalSection lock;
  lock.EndRead();
  lock.EndWrite();
  lock.BeginWrite();
  Step other([&] { lock.EndWrite(); });  // not the writer
  other.Join();
  Step reader([&] {
    lock.BeginRead();
    lock.EndRead();
  });
  std::this_thread::sleep_for(kBlockWindow);
  EXPECT_FALSE(reader.Done());
  lock.EndWrite();
  reader.Join();
}

TEST(RWLock, DestructionWaitsForReaders) {
  auto owner = std::make_unique<TRWCriticalSection>();
  TRWCriticalSection* lock = owner.get();
  Barrier sync(2);
  std::atomic<bool> released{false};
  Step reader([&] {
    lock->BeginRead();
    sync.arrive_and_wait();
    std::this_thread::sleep_for(kBlockWindow);
    released = true;
    lock->EndRead();
  });
  sync.arrive_and_wait();
  owner.reset();
  EXPECT_TRUE(released);
}

TEST(RWLock, StressKeepsWritersExclusive) {
  // Readers nest reads; writers nest writes and read inside them; one thread also upgrades (two
  // upgraders at once would wait for each other by design). The shared pair must never be seen torn.
  TRWCriticalSection lock;
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  long long a = 0, b = 0;  // written only under the write lock; a == b outside writes
  Barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t * 7919 + 1));
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        int kind = static_cast<int>(random() % 10);
        if (kind < 6) {
          lock.BeginRead();
          ++readers;
          if (writers != 0) ++violations;
          if (kind == 0) {
            lock.BeginRead();
            lock.EndRead();
          }
          if (a != b) ++violations;
          --readers;
          lock.EndRead();
        } else if (t == 0 && kind == 9) {
          lock.BeginRead();
          lock.BeginWrite();
          if (++writers != 1) ++violations;
          ++a;
          ++b;
          --writers;
          lock.EndWrite();
          if (a != b) ++violations;
          lock.EndRead();
        } else {
          lock.BeginWrite();
          if (++writers != 1 || readers != 0) ++violations;
          ++a;
          lock.BeginWrite();
          lock.BeginRead();
          lock.EndRead();
          ++b;
          lock.EndWrite();
          --writers;
          lock.EndWrite();
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations, 0);
  EXPECT_EQ(a, b);
}

}  // namespace
