/*
 * Exercises the certificate store's locking contract. Entries are added, replaced and removed by
 * UID, and their bytes are read only between LockCertificate or LockCertificateByIndex and
 * UnLockCertificate. The helpers wrap each call pattern, and WriterGetsIn checks from another
 * thread that no read lock was left behind. Later tests set readers holding bytes against changes
 * on other threads. They check that changes wait for every reader, and that a holder's own changes
 * never invalidate the bytes it holds. Timing checks use short sleeps and bounded waits, so a lock
 * held too long shows up as a timeout.
 */
#include "crtstore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Builds the metadata passed with each certificate. Only UID varies, so GetCertificateInfo checks
// can compare PubData and Subject.CN against these fixed values.
crt::TCertInfo Info(std::u16string uid) {
  crt::TCertInfo info;
  info.UID = std::move(uid);
  info.PubData = {1, 2, 3};
  info.Subject.CN = u"cn";
  return info;
}

// Returns AddCertificate's result, which is false both for refused input and for a duplicate that
// changes nothing.
bool Add(crt::TCertificatesStore& store, std::u16string uid, const std::string& bytes) {
  return store.AddCertificate(bytes.data(), static_cast<int32_t>(bytes.size()), Info(std::move(uid)));
}

std::string Locked(crt::TCertificatesStore& store, std::u16string_view uid) {
  const void* buffer = nullptr;
  int32_t size = 0;
  if (!store.LockCertificate(uid, buffer, size)) return "<none>";
  std::string out(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
  store.UnLockCertificate();
  return out;
}

// Whether another thread can take the write lock (no read lock is left behind).
bool WriterGetsIn(crt::TCertificatesStore& store) {
  // The writer runs on its own thread because a read lock left on this thread would block it. If
  // the writer cannot finish within five seconds, the function returns false.
  auto writer = std::async(std::launch::async, [&store] {
    store.LockWrite();
    store.UnlockWrite();
  });
  return writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(CertificatesStore, AddFindReplaceRemove) {
  crt::TCertificatesStore store;
  EXPECT_TRUE(Add(store, u"0A01", "first"));
  EXPECT_TRUE(Add(store, u"0B02", "second"));
  EXPECT_FALSE(Add(store, u"0a01", "first"));  // same bytes under the same UID (case ignored)
  EXPECT_EQ(Locked(store, u"0A01"), "first");
  EXPECT_TRUE(store.IsCertificateExists(u"0b02"));

  // Other bytes under a known UID replace it and move it to the end.
  EXPECT_TRUE(Add(store, u"0A01", "first, renewed"));
  const void* buffer = nullptr;
  int32_t size = 0;
  // Index 1 is the last of the two entries, since the replaced 0A01 now follows 0B02.
  ASSERT_TRUE(store.LockCertificateByIndex(1, buffer, size));
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), "first, renewed");
  store.UnLockCertificate();

  crt::TCertInfo info;
  ASSERT_TRUE(store.GetCertificateInfo(u"0A01", info));
  EXPECT_EQ(info.Subject.CN, u"cn");
  EXPECT_EQ(info.PubData, (crt::TBytes{1, 2, 3}));
  EXPECT_FALSE(store.GetCertificateInfo(u"FFFF", info));

  // Seeded with one byte so the failed copy below proves that CopyCertificate empties the output
  // on a miss.
  crt::TBytes copy = {9};
  ASSERT_TRUE(store.CopyCertificate(u"0B02", copy));
  EXPECT_EQ(std::string(copy.begin(), copy.end()), "second");
  EXPECT_FALSE(store.CopyCertificate(u"FFFF", copy));
  EXPECT_TRUE(copy.empty());

  store.RemoveCertificate(u"0B02");
  EXPECT_FALSE(store.IsCertificateExists(u"0B02"));
  store.Clear();
  EXPECT_FALSE(store.IsCertificateExists(u"0A01"));
  // Null data and a zero size are both refused, whatever the info.
  EXPECT_FALSE(store.AddCertificate(nullptr, 5, Info(u"01")));
  EXPECT_FALSE(store.AddCertificate("x", 0, Info(u"01")));
}

TEST(CertificatesStore, FailedLookupsKeepNoLock) {
  crt::TCertificatesStore store;
  Add(store, u"01", "one");
  // Buffer and size start non-null and 77 to show that a miss sets the buffer to null but leaves
  // the size untouched.
  const void* buffer = &store;
  int32_t size = 77;
  EXPECT_FALSE(store.LockCertificate(u"02", buffer, size));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 77);
  // With one entry, index 1 is one past the end; -1 and 100 cover negative and far out-of-range
  // indexes.
  for (int32_t index : {1, -1, 100}) {
    buffer = &store;
    EXPECT_FALSE(store.LockCertificateByIndex(index, buffer, size));
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_TRUE(WriterGetsIn(store));
  // An unbalanced release changes nothing.
  store.UnLockCertificate();
  EXPECT_TRUE(WriterGetsIn(store));
}

TEST(CertificatesStore, WalkingTheListUnderOneReadLock) {
  crt::TCertificatesStore store;
  // Each UID is the single character of its payload, so the walk order reads back as the payload
  // order.
  for (const char* s : {"a", "b", "c"}) Add(store, std::u16string(1, static_cast<char16_t>(s[0])), s);
  store.LockRead();
  std::string seen;
  const void* buffer = nullptr;
  int32_t size = 0;
  // The loop ends at the first index that fails, which equals the entry count. Each per-entry lock
  // nests inside the outer LockRead and is released before the next one.
  for (int32_t i = 0; store.LockCertificateByIndex(i, buffer, size); ++i) {
    seen.append(static_cast<const char*>(buffer), size);
    store.UnLockCertificate();
  }
  auto writer = std::async(std::launch::async, [&store] {
    store.LockWrite();
    store.UnlockWrite();
  });
  // 50 ms only shows the writer still blocked by the outer read lock. The ready check after
  // UnlockRead shows that lock was the only one left.
  EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout);
  store.UnlockRead();
  EXPECT_EQ(writer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(seen, "abc");
}

TEST(CertificatesStore, RemovalWaitsForTheReader) {
  crt::TCertificatesStore store;
  Add(store, u"01", "one");
  const void* buffer = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(store.LockCertificate(u"01", buffer, size));
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    store.RemoveCertificate(u"01");
    removed = true;
  });
  // The sleep gives the remover time to block; it cannot prove the wait, only make a missing wait
  // likely to show.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(removed.load());
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), "one");
  store.UnLockCertificate();
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_FALSE(store.IsCertificateExists(u"01"));
}

// A thread that holds a read lock and changes the store still waits for the other readers: a walk under
// LockRead on another thread sees the list as it was until it leaves.
TEST(CertificatesStore, ReaderChangingTheStoreWaitsForAWalkingReader) {
  crt::TCertificatesStore store;
  for (const char* s : {"a", "b", "c"}) Add(store, std::u16string(1, static_cast<char16_t>(s[0])), s);
  store.LockRead();  // the walker
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    const void* held = nullptr;
    int32_t heldSize = 0;
    // Holding c while removing a checks that the remover's own read lock does not let its change
    // pass the walker, and that c's bytes survive the change.
    ASSERT_TRUE(store.LockCertificate(u"c", held, heldSize));
    store.RemoveCertificate(u"a");
    removed = true;
    EXPECT_EQ(std::string(static_cast<const char*>(held), heldSize), "c");
    store.UnLockCertificate();
  });
  std::this_thread::sleep_for(100ms);
  std::string seen;
  const void* buffer = nullptr;
  int32_t size = 0;
  for (int32_t i = 0; store.LockCertificateByIndex(i, buffer, size); ++i) {
    seen.append(static_cast<const char*>(buffer), size);
    store.UnLockCertificate();
    // The pauses stretch the walk, so a removal that did not wait would land in the middle of it
    // and shift the indexes.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(seen, "abc") << "the walk saw an entry move";
  EXPECT_FALSE(removed.load()) << "the change did not wait for the reader";
  store.UnlockRead();
  remover.join();
  EXPECT_TRUE(removed.load());
  EXPECT_FALSE(store.IsCertificateExists(u"a"));
  EXPECT_TRUE(WriterGetsIn(store));
}

TEST(CertificatesStore, DirectoryLoad) {
  // Commit and rollback each run on a fresh store. Both keep the certificates added during the
  // load and differ only in what IsDirLoaded reports afterwards.
  for (bool commit : {true, false}) {
    crt::TCertificatesStore store;
    EXPECT_FALSE(store.IsDirLoaded());
    // StartDirLoad leaves this thread holding the write lock until CommitDirLoad or
    // RollBackDirLoad, so the adds and the lookup below run under it.
    store.StartDirLoad();
    EXPECT_TRUE(Add(store, u"01", "one"));
    EXPECT_TRUE(Add(store, u"02", "two"));
    EXPECT_TRUE(Add(store, u"03", "three"));
    EXPECT_EQ(Locked(store, u"02"), "two");  // the loading thread reads under its write lock
    // Readers on other threads wait for the load.
    auto reader = std::async(std::launch::async, [&store] { return store.IsCertificateExists(u"01"); });
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout);
    if (commit) {
      store.CommitDirLoad();
    } else {
      store.RollBackDirLoad();
    }
    // The blocked reader is released by either ending and then sees 01.
    EXPECT_TRUE(reader.get());
    EXPECT_EQ(store.IsDirLoaded(), commit);
    for (const char16_t* uid : {u"01", u"02", u"03"}) EXPECT_TRUE(store.IsCertificateExists(uid));
    store.ResetDirLoad();
    EXPECT_FALSE(store.IsDirLoaded());
  }
}

// A reader that replaces or removes the certificate it holds keeps valid bytes until it lets go.
TEST(CertificatesStore, HolderChangingItsOwnEntryKeepsItsBytes) {
  crt::TCertificatesStore store;
  const std::string original(4096, 'o');
  Add(store, u"01", original);
  const void* buffer = nullptr;
  int32_t size = 0;
  ASSERT_TRUE(store.LockCertificate(u"01", buffer, size));
  // Replace, remove and clear all run on the thread that holds the certificate. None of them may
  // block on that thread's own read lock or free the bytes it still points at.
  EXPECT_TRUE(Add(store, u"01", std::string(4096, 'n')));
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), original);
  store.RemoveCertificate(u"01");
  store.Clear();
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), size), original);
  store.UnLockCertificate();
  EXPECT_TRUE(WriterGetsIn(store));
}

// Two threads that each hold a certificate and then add one: with an upgrading lock they would wait
// for each other for ever.
TEST(CertificatesStore, TwoReadersAddingAtOnceDoNotDeadlock) {
  crt::TCertificatesStore store;
  Add(store, u"01", "one");
  Add(store, u"02", "two");
  std::atomic<int> holding{0};
  auto worker = [&](std::u16string held, std::u16string added) {
    const void* buffer = nullptr;
    int32_t size = 0;
    if (!store.LockCertificate(held, buffer, size)) return false;
    ++holding;
    while (holding.load() < 2) std::this_thread::yield();  // both hold a read lock now
    // Worker a replaces the very entry it holds (01) and worker b adds a new one (03). Each must
    // succeed while the other still holds a read lock.
    const bool ok = Add(store, added, "added by " + std::string(added.begin(), added.end()));
    // Only three bytes are compared, the length of "one" and "two", to check that the held bytes
    // were kept while the entry changed.
    const bool intact = std::memcmp(buffer, held == u"01" ? "one" : "two", 3) == 0;
    store.UnLockCertificate();
    return ok && intact;
  };
  auto a = std::async(std::launch::async, worker, u"01", u"01");
  auto b = std::async(std::launch::async, worker, u"02", u"03");
  // A result not ready within five seconds is reported as a deadlock.
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready) << "deadlock";
  ASSERT_EQ(b.wait_for(5s), std::future_status::ready) << "deadlock";
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(Locked(store, u"01"), "added by 01");
  EXPECT_EQ(Locked(store, u"03"), "added by 03");
  EXPECT_TRUE(WriterGetsIn(store));
}

TEST(CertificatesStore, ManyThreadsReadWhileOthersChange) {
  crt::TCertificatesStore store;
  // Sixteen entries A to P, each 64 copies of one letter, so any torn or swapped buffer shows as a
  // byte that differs from the first.
  for (int i = 0; i < 16; ++i)
    Add(store, std::u16string(1, static_cast<char16_t>(u'A' + i)), std::string(64, 'a' + i));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int round = 0;
      while (!stop) {
        // Each reader starts at its own offset t and cycles through all sixteen UIDs.
        const std::u16string uid(1, static_cast<char16_t>(u'A' + (round++ + t) % 16));
        const void* buffer = nullptr;
        int32_t size = 0;
        if (store.LockCertificate(uid, buffer, size)) {
          const char first = static_cast<const char*>(buffer)[0];
          for (int32_t i = 0; i < size; ++i)
            if (static_cast<const char*>(buffer)[i] != first) ++bad;
          // Every seventh round the reader replaces the entry it holds with bytes of the same
          // letter, which keeps the uniform-content check valid for other readers.
          if (round % 7 == 0) Add(store, uid, std::string(64 + round % 5, first));  // upgrade path
          store.UnLockCertificate();
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < 300; ++round) {
      const std::u16string uid(1, static_cast<char16_t>(u'A' + round % 16));
      // Every third round the writer removes before adding. Readers therefore also meet missing
      // UIDs and new buffers of 32 to 40 bytes.
      if (round % 3 == 0) store.RemoveCertificate(uid);
      Add(store, uid, std::string(32 + round % 9, 'a' + round % 16));
    }
    // The readers loop until this flag is set, so they run for all of the writer's 300 rounds.
    stop = true;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_TRUE(WriterGetsIn(store));
}

}  // namespace
