/*
 * Checks which connection a pool hands out, how long a caller waits, and what closing does to
 * waiters. Connections are plain numbers, so a test can tell exactly which one it got. Threads are
 * ordered by latches where the order of returns matters, and by short sleeps where a thread must
 * first block. Assigning an empty lease over a held one is how the tests hand a connection back.
 */
#include "framework/tools/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using IntPool = framework::tools::Pool<int>;

// A pool of numbered stand-in connections: 1, 2, 3, ...
std::shared_ptr<IntPool> NumberedPool(size_t size, std::chrono::steady_clock::duration wait = 5s) {
  // The factory shares ownership of the counter, which therefore outlives this function. It is
  // atomic so that connections made on several threads still get distinct numbers.
  auto next = std::make_shared<std::atomic<int>>(0);
  return IntPool::Make(
      [next]() -> framework::errors::Result<std::unique_ptr<int>> { return std::make_unique<int>(++*next); }, size,
      wait);
}

TEST(Pool, AThreadGetsBackTheConnectionItHandedBackElseTheLastOneReturned) {
  auto pool = NumberedPool(4);
  int a_conn = 0;
  int a_again = 0;
  std::latch both_hold(2);
  std::latch a_returned(1);
  std::latch b_returned(1);
  std::thread a([&] {
    auto lease = pool->Acquire();
    ASSERT_TRUE(lease);
    a_conn = **lease;
    // Both threads must hold a lease at the same moment, otherwise the second could reuse the
    // first one's connection and there would be nothing to tell apart.
    both_hold.arrive_and_wait();
    *lease = IntPool::Lease();  // handed back first
    a_returned.count_down();
    b_returned.wait();
    auto again = pool->Acquire();  // b's is the last one handed back
    ASSERT_TRUE(again);
    a_again = **again;
  });
  std::thread b([&] {
    auto lease = pool->Acquire();
    ASSERT_TRUE(lease);
    both_hold.arrive_and_wait();
    a_returned.wait();
    *lease = IntPool::Lease();
    b_returned.count_down();
  });
  a.join();
  b.join();
  EXPECT_EQ(a_again, a_conn);
  // This thread handed none back: it gets the one handed back last.
  auto lease = pool->Acquire();
  // Thread a ended after b's return and gave its connection back last, so a_conn is expected here.
  // Only two were ever made, although the pool allows four.
  ASSERT_TRUE(lease);
  EXPECT_EQ(**lease, a_conn);
  EXPECT_EQ(pool->Open(), 2u);
}

TEST(Pool, AWaitingThreadGetsTheNextConnectionHandedBackOrTimesOut) {
  auto pool = NumberedPool(1, 10s);
  auto held = pool->Acquire();
  ASSERT_TRUE(held);
  int got = 0;
  auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    auto lease = pool->Acquire();
    if (lease) got = **lease;
  });
  std::this_thread::sleep_for(100ms);  // let the waiter block
  held = IntPool::Lease();
  waiter.join();
  EXPECT_EQ(got, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // woken, not timed out

  auto short_wait = NumberedPool(1, 20ms);
  auto only = short_wait->Acquire();
  ASSERT_TRUE(only);
  // The single connection is still held by this same thread, so the wait can only run out after 20
  // ms.
  auto none = short_wait->Acquire();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "connection pool: no connection free in time");
}

TEST(Pool, AnEndlessWaitEndsOnlyWithAConnectionOrTheClose) {
  auto pool = NumberedPool(1, IntPool::kWaitForever);
  auto held = pool->Acquire();
  ASSERT_TRUE(held);
  std::atomic<int> got{0};
  std::thread waiter([&] {
    auto lease = pool->Acquire();
    if (lease) got = **lease;
  });
  std::this_thread::sleep_for(100ms);
  // The waiter is still blocked, as got has not changed. It is atomic because it is read while
  // that thread runs.
  EXPECT_EQ(got.load(), 0);
  held = IntPool::Lease();
  waiter.join();
  EXPECT_EQ(got.load(), 1);

  // A waiter blocked on a full pool wakes with the closed error.
  held = pool->Acquire();
  ASSERT_TRUE(held);
  // Starts as a different error, so the check for kPoolClosed passes only if the waiting thread
  // really stored its own result.
  framework::errors::Result<IntPool::Lease> closed = framework::errors::Fail("not run");
  std::thread late([&] { closed = pool->Acquire(); });
  std::this_thread::sleep_for(50ms);
  pool->Close();
  late.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(framework::tools::kPoolClosed));
  held = IntPool::Lease();  // handed back after the close: closed, not kept
  EXPECT_EQ(pool->Open(), 0u);
}

}  // namespace
