/*
 * Checks a string-keyed map meant for use by many threads: single-key access, walks, copying and
 * merging, and creation on first use. Several tests call back into the map from inside its own
 * callbacks, which would hang if a lock were held across the call. One key is reserved, and the
 * tests pin down that walks and counts skip it. The last two tests run eight threads at once, and
 * check single creation and consistent keys at the end.
 */
#include "tools/syncmap/sync_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using framework::errors::Fail;
using framework::errors::Result;
using tools::syncmap::SyncMap;

TEST(SyncMap, LoadStoreAndDelete) {
  SyncMap<int> m;
  // A missing key yields a default value, 0 for int, along with false, so the flag is what tells
  // absence from a stored zero.
  auto [missing, found] = m.Load("a");
  EXPECT_FALSE(found);
  EXPECT_EQ(missing, 0);

  m.Store("a", 1);
  m.Store("a", 2);
  EXPECT_EQ(m.Load("a"), std::make_pair(2, true));

  EXPECT_EQ(m.LoadAndDelete("a"), std::make_pair(2, true));
  // The second call finds nothing, which shows that the first one really removed the entry.
  EXPECT_EQ(m.LoadAndDelete("a"), std::make_pair(0, false));
  EXPECT_EQ(m.Len(), 0u);
}

TEST(SyncMap, DeleteCallsCallbacksInOrderBeforeRemoving) {
  SyncMap<std::string> m;
  std::vector<std::string> calls;
  // For an absent key no callback runs, so callbacks may rely on getting a value that was stored.
  m.Delete("absent", [&](const std::string& v) { calls.push_back("first " + v); });
  EXPECT_TRUE(calls.empty());

  m.Store("k", "v");
  m.Delete(
      "k",
      [&](const std::string& v) {
        // The key is still there while the callbacks run, and the map may be
        // used from inside them.
        calls.push_back("first " + v + (m.Load("k").second ? " present" : " gone"));
      },
      [&](const std::string& v) { calls.push_back("second " + v); });
  EXPECT_EQ(calls, (std::vector<std::string>{"first v present", "second v"}));
  EXPECT_FALSE(m.Load("k").second);
}

TEST(SyncMap, ValuesAreSharedNotCopied) {
  SyncMap<std::shared_ptr<int>> m;
  auto p = std::make_shared<int>(1);
  // The map stores the pointer itself, so a write through the loaded copy below is seen through
  // the original one.
  m.Store("x", p);
  *m.Load("x").first = 7;
  EXPECT_EQ(*p, 7);
}

TEST(SyncMap, ReservedLockEntryIsNeverWalked) {
  SyncMap<int> m;
  // Creation on first use comes first, so that any bookkeeping it leaves in the map would show up
  // in the counts and walks below.
  EXPECT_EQ(m.LoadOrInit("a", [] { return 1; }), 1);
  EXPECT_EQ(m.Len(), 1u);
  EXPECT_EQ(m.Keys(), std::vector<std::string>{"a"});
  EXPECT_EQ(m.Values(), std::vector<int>{1});
  EXPECT_EQ(m.ToMap(), (std::map<std::string, int>{{"a", 1}}));

  // Even a value stored under the reserved key by mistake stays out of walks.
  m.Store("sync-locker", 99);
  int seen = 0;
  m.Range([&](const std::string& key, int) {
    EXPECT_NE(key, "sync-locker");
    ++seen;
    return true;
  });
  // Two keys were stored, but only "a" is visited; the count agrees with the walk.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(m.Len(), 1u);
  m.DeleteAll();
  EXPECT_EQ(m.Len(), 0u);
  // Bulk deletion skips the reserved key as walks do, while a direct lookup by name still finds
  // it.
  EXPECT_TRUE(m.Load("sync-locker").second);
}

TEST(SyncMap, RangeStopsWhenToldAndWalksAreReentrant) {
  SyncMap<int> m;
  for (int i = 0; i < 10; ++i) m.Store(std::to_string(i), i);
  int calls = 0;
  // The callback returns true for calls 1 and 2 and false for call 3, so the walk ends there with
  // seven entries unvisited.
  m.Range([&](const std::string&, int) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);

  // Callbacks that write the same map do not deadlock.
  m.OperateAll([&](const std::string& key, int v) { m.Store(key, v * 10); });
  EXPECT_EQ(m.Load("4").first, 40);
  // Deleting the key being visited must neither hang nor make the walk skip others; the map is
  // empty afterwards.
  m.Range([&](const std::string& key, int) {
    m.Delete(key);
    return true;
  });
  EXPECT_EQ(m.Len(), 0u);
}

TEST(SyncMap, OperateAndRemoveAllVisitsThenRemovesEach) {
  SyncMap<int> m;
  m.Store("a", 1);
  m.Store("b", 2);
  // An entry made by creation on first use must be visited and removed like the stored ones.
  m.LoadOrInit("c", [] { return 3; });
  std::map<std::string, int> seen;
  m.OperateAndRemoveAll([&](const std::string& key, int v) {
    EXPECT_TRUE(m.Load(key).second);  // removed only after the call
    seen[key] = v;
  });
  EXPECT_EQ(seen, (std::map<std::string, int>{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(m.Len(), 0u);
}

TEST(SyncMap, CloneAndMerge) {
  SyncMap<int> m;
  // Using creation on first use before cloning ensures the source has already needed its creation
  // lock when it is copied.
  m.LoadOrInit("a", [] { return 1; });
  m.Store("b", 2);

  SyncMap<int> c = m.Clone();
  EXPECT_EQ(c.Len(), 2u);
  EXPECT_EQ(c.ToMap(), m.ToMap());
  c.Store("a", 10);
  EXPECT_EQ(m.Load("a").first, 1);  // independent copies
  // The clone gets its own creation lock when it needs one.
  EXPECT_EQ(c.LoadOrInit("z", [] { return 26; }), 26);

  // Merging a map into itself must finish and change nothing.
  m.Merge(m);
  EXPECT_EQ(m.ToMap(), (std::map<std::string, int>{{"a", 1}, {"b", 2}}));

  m.Merge(c);
  // The argument wins on shared keys: "a" goes from 1 to 10, "b" stays 2, and "z" is added, making
  // three entries.
  EXPECT_EQ(m.ToMap(), (std::map<std::string, int>{{"a", 10}, {"b", 2}, {"z", 26}}));
  EXPECT_EQ(m.Len(), 3u);
}

TEST(SyncMap, LoadOrInitWithErrorStoresOnlyOnSuccess) {
  SyncMap<int> m;
  int runs = 0;
  // Counts its calls, so the test can tell a repeated attempt from a remembered result.
  auto failing = [&]() -> Result<int> {
    ++runs;
    return Fail("dial failed");
  };
  auto r = m.LoadOrInitWithError("dev", failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "dial failed");
  // A failed creation leaves no entry behind, not even a default value.
  EXPECT_FALSE(m.Load("dev").second);
  EXPECT_EQ(m.Len(), 0u);

  EXPECT_FALSE(m.LoadOrInitWithError("dev", failing));
  EXPECT_EQ(runs, 2);  // a failure is not remembered

  auto ok = m.LoadOrInitWithError("dev", []() -> Result<int> { return 5; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 5);
  // The key now has a value, so the failing function is not called and the run count stays at 2.
  auto again = m.LoadOrInitWithError("dev", failing);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 5);
  EXPECT_EQ(runs, 2);
}

TEST(SyncMap, ClearDropsEverythingAndGetOrCreateWorksAgain) {
  SyncMap<int> m;
  m.LoadOrInit("a", [] { return 1; });
  m.Clear();
  EXPECT_EQ(m.Len(), 0u);
  // A result of 2 rather than 1 shows that creation ran again and the old value is gone.
  EXPECT_EQ(m.LoadOrInit("a", [] { return 2; }), 2);
  EXPECT_EQ(m.Len(), 1u);
}

TEST(SyncMapThreads, ConcurrentGetOrCreateRunsCreationOnce) {
  SyncMap<std::shared_ptr<int>> m;
  std::atomic<int> creations{0};
  // Holds the started threads in a spin until all eight exist, so that their calls overlap as much
  // as possible.
  std::atomic<bool> go{false};
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<int>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      got[t] = m.LoadOrInit("dev", [&] {
        creations.fetch_add(1);
        return std::make_shared<int>(42);
      });
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(creations.load(), 1);
  // Shared pointers compare by address, so each thread must have received the very same object,
  // not an equal one.
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(m.Len(), 1u);
}

TEST(SyncMapThreads, MixedOperationsFromManyThreads) {
  SyncMap<int> m;
  constexpr int kThreads = 8;
  constexpr int kKeys = 64;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Multiplying by 7 spreads the keys over all 64 slots. For t = 3 and i = 10 the key is 73
        // % 64 = 9 and the operation is 13 % 8 = 5, a merge.
        std::string key = std::to_string((i * 7 + t) % kKeys);
        switch ((i + t) % 8) {
          case 0:
            m.Store(key, i);
            break;
          case 1:
            m.Load(key);
            break;
          case 2:
            // Calls into the map from a delete callback, so reentrancy is tested under contention
            // too.
            m.Delete(key, [&](int) { m.Len(); });
            break;
          case 3:
            m.LoadOrInit(key, [&] { return t; });
            break;
          case 4:
            m.Range([](const std::string&, int) { return true; });
            break;
          case 5:
            // Merging an older snapshot can bring back keys that another thread has just deleted,
            // so the final contents are not predictable.
            m.Merge(m.Clone());
            break;
          case 6:
            m.LoadAndDelete(key);
            break;
          default:
            m.Keys();
            m.Values();
            m.ToMap();
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Only what holds for every interleaving is checked: no key twice, a count that matches the key
  // list, and no more than the 64 possible keys.
  std::set<std::string> keys;
  for (const auto& k : m.Keys()) EXPECT_TRUE(keys.insert(k).second) << k;
  EXPECT_EQ(keys.size(), m.Len());
  EXPECT_LE(m.Len(), static_cast<std::size_t>(kKeys));
}

}  // namespace
