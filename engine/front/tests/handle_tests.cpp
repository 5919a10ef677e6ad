// Engine handles: issued live, found only while live, closed once, reused late.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CryEnSet.h"

namespace {

using front::TCryptoEngineWithName;
using front::THandlePool;

// Find accepts only the exact addresses of live slots this pool issued. A look-alike object on the
// stack, a filled heap block and addresses one byte off a live handle are all refused.
TEST(HandlePool, FindsOnlyLiveHandlesThatItIssued) {
  THandlePool pool;
  TCryptoEngineWithName* h = pool.Issue();
  EXPECT_EQ(pool.Find(h), h);
  EXPECT_EQ(pool.LiveCount(), 1u);

  TCryptoEngineWithName onStack;  // never issued: looks like a handle but is no slot of the pool
  std::vector<char> heap(sizeof(TCryptoEngineWithName) * 2, '\x4e');
  const void* foreign[] = {nullptr, &onStack, heap.data(), reinterpret_cast<const char*>(h) + 1,
                           reinterpret_cast<const char*>(h) - 1};
  for (const void* p : foreign) EXPECT_EQ(pool.Find(p), nullptr) << p;

  // Close succeeds once per issue. After it, Find fails and LiveCount drops, and Recycle does not
  // make the handle live again.
  EXPECT_TRUE(pool.Close(h));
  EXPECT_EQ(pool.Find(h), nullptr);
  EXPECT_FALSE(pool.Close(h));  // a second close is refused
  EXPECT_EQ(pool.LiveCount(), 0u);
  pool.Recycle(h);
  EXPECT_EQ(pool.Find(h), nullptr);
}

// A recycled slot is issued again only after every other free slot, with its fields emptied.
// EngineHandle is set to &pool only as a non-null value. The loop stops at 1000 issues, so a pool
// that never returns the slot fails rather than hangs.
TEST(HandlePool, ClosedHandlesAreReusedLastAndEmptied) {
  THandlePool pool;
  TCryptoEngineWithName* first = pool.Issue();
  first->EngineType = u"Emulation/2.0";
  first->EngineHandle = &pool;
  ASSERT_TRUE(pool.Close(first));
  pool.Recycle(first);
  std::set<TCryptoEngineWithName*> seen;
  TCryptoEngineWithName* h = nullptr;
  do {
    h = pool.Issue();
    EXPECT_TRUE(seen.insert(h).second);
    EXPECT_TRUE(h->EngineType.empty());
    EXPECT_EQ(h->EngineHandle, nullptr);
  } while (h != first && seen.size() < 1000);
  EXPECT_EQ(h, first);
  EXPECT_GT(seen.size(), 10u);  // every other free handle came first
}

// 500 issues make the pool grow, and every earlier handle is still found at its first address.
TEST(HandlePool, GrowsWithoutMovingHandles) {
  THandlePool pool;
  std::vector<TCryptoEngineWithName*> handles;
  for (int i = 0; i < 500; ++i) handles.push_back(pool.Issue());
  EXPECT_EQ(std::set<TCryptoEngineWithName*>(handles.begin(), handles.end()).size(), handles.size());
  for (TCryptoEngineWithName* h : handles) EXPECT_EQ(pool.Find(h), h);
  for (TCryptoEngineWithName* h : handles) ASSERT_TRUE(pool.Close(h));
  for (TCryptoEngineWithName* h : handles) EXPECT_EQ(pool.Find(h), nullptr);
}

// Each of 8 threads issues, finds, closes and recycles 2000 times; any mismatch aborts the
// process. At the end, no handle is live.
TEST(HandlePool, ConcurrentIssueFindAndClose) {
  THandlePool pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&pool] {
      for (int i = 0; i < 2000; ++i) {
        TCryptoEngineWithName* h = pool.Issue();
        if (pool.Find(h) != h || !pool.Close(h) || pool.Find(h) != nullptr) std::abort();
        pool.Recycle(h);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool.LiveCount(), 0u);
}

// At most 99 characters and a zero are written: 120 characters become 99, exactly 99 stay whole,
// and an empty type writes only the zero. The '#' characters after the zero stay, so nothing
// beyond it is written.
TEST(CopyEngineType, CutsToNinetyNineCharactersAndTheZero) {
  TCryptoEngineWithName handle;
  struct Case {
    std::u16string type;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"Emulation/1.0", u"Emulation/1.0"},
      {std::u16string(120, u't'), std::u16string(99, u't')},
      {std::u16string(99, u'n'), std::u16string(99, u'n')},
      {u"", u""},
  };
  for (const Case& c : cases) {
    handle.EngineType = c.type;
    std::u16string buffer(120, u'#');
    front::CopyEngineType(handle, buffer.data());
    EXPECT_EQ(buffer.substr(0, c.expected.size() + 1), c.expected + u'\0');
    EXPECT_EQ(buffer.substr(c.expected.size() + 1), std::u16string(120 - c.expected.size() - 1, u'#'));
  }
  front::CopyEngineType(handle, nullptr);  // nothing to write into
}

}  // namespace
