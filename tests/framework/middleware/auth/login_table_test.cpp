/*
 * Tests the login table against a manual clock fixed at kNow, so whether an entry has expired
 * depends only on the expire value it was put with. Entries go in through Put and are observed
 * through Number and del, which removes the entry it finds and hands back its key. Sweep is called
 * directly in one test and left to the thread started by clean in another.
 */
#include "framework/middleware/auth/login_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using framework::middleware::auth::loginData;
using framework::middleware::auth::loginUsers;

constexpr std::int64_t kNow = 1'700'000'000;

std::shared_ptr<loginUsers> Table() {
  return std::make_shared<loginUsers>(std::make_shared<framework::tools::ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(kNow))));
}

loginData Entry(std::string token, std::string key, std::int64_t expire) {
  return loginData{.data = {}, .expire = expire, .key = std::move(key), .token = std::move(token)};
}

TEST(LoginTable, DelAnswersTheKeyOnce) {
  auto users = Table();
  users->Put(Entry("t1", "alice", kNow + 3600));
  users->Put(Entry("t2", "bob", kNow + 3600));
  users->Put(Entry("t2", "bob", kNow + 7200));  // replaced, not counted twice
  ASSERT_EQ(users->Number(), 2);

  EXPECT_EQ(users->del("nope"), std::make_pair(std::string(), false));
  EXPECT_EQ(users->Number(), 2);
  EXPECT_EQ(users->del("t1"), std::make_pair(std::string("alice"), true));
  EXPECT_EQ(users->Number(), 1);
  EXPECT_EQ(users->del("t1"), std::make_pair(std::string(), false));
  EXPECT_EQ(users->Number(), 1);
}

TEST(LoginTable, SweepRemovesEntriesExpiredBeforeNow) {
  auto users = Table();
  users->Put(Entry("stale", "a", kNow - 1));
  users->Put(Entry("edge", "b", kNow));
  users->Put(Entry("fresh", "c", kNow + 100));
  users->Sweep();
  EXPECT_EQ(users->Number(), 2);
  // Here del doubles as a lookup: it also takes edge and fresh out, which leaves the table empty
  // for the second Sweep.
  EXPECT_FALSE(users->del("stale").second);
  EXPECT_TRUE(users->del("edge").second);
  EXPECT_TRUE(users->del("fresh").second);

  users->Sweep();  // an empty table, as this system keeps it
  EXPECT_EQ(users->Number(), 0);
}

TEST(LoginTable, CleanerThreadSweeps) {
  auto users = Table();
  users->Put(Entry("stale", "a", kNow - 1));
  ASSERT_TRUE(users->clean(10ms).has_value());
  // Polls in real time for about five seconds at most (500 rounds of 10 ms) and stops once the
  // table is empty.
  for (int i = 0; i < 500 && users->Number() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(users->Number(), 0);
}

}  // namespace
