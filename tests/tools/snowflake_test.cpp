/*
 * Checks the bit layout, ordering and uniqueness of generated codes, and their base-36 text. The
 * layout tests build a generator from a manual wall clock and a monotonic clock read through a
 * lambda, so the test decides when a millisecond passes. The last test uses the process-wide
 * generator from several threads and decodes its text back into numbers to inspect them.
 */
#include "tools/snowflake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace std::chrono;
using framework::tools::ManualClock;
using tools::SnowflakeGenerator;

// Reverses the base-36 text digit by digit: "10" becomes 1 * 36 + 0 = 36. It expects digits and
// lower-case letters only and does not check for others.
std::int64_t ParseBase36(const std::string& s) {
  std::int64_t v = 0;
  for (char c : s) v = v * 36 + (c <= '9' ? c - '0' : c - 'a' + 10);
  return v;
}

TEST(Snowflake, Base36) {
  EXPECT_EQ(tools::FormatBase36(0), "0");
  EXPECT_EQ(tools::FormatBase36(35), "z");
  EXPECT_EQ(tools::FormatBase36(36), "10");
  EXPECT_EQ(tools::FormatBase36(INT64_MAX), "1y2p0ij32e8e7");
}

TEST(Snowflake, CodeLayout) {
  // Wall clock at a known instant, monotonic clock standing still.
  auto wall = std::make_shared<ManualClock>(system_clock::time_point(milliseconds(tools::kSnowflakeEpochMs + 1000)));
  auto mono = steady_clock::time_point(seconds(5));
  // The lambda captures the variable by reference, so adding to it later moves the generator's
  // time.
  auto gen = SnowflakeGenerator::New(1, {wall, [&] { return mono; }});
  ASSERT_TRUE(gen);
  // The wall clock stands 1000 ms after the epoch, so the code is 1000 shifted by 22, node 1
  // shifted by 12, and step 0. A second call in the same millisecond only raises the step.
  EXPECT_EQ((*gen)->Next(), (1000LL << 22) | (1 << 12) | 0);
  EXPECT_EQ((*gen)->Next(), (1000LL << 22) | (1 << 12) | 1);
  mono += milliseconds(3);
  // Three milliseconds later the time part is 1003 and the step starts again at 0.
  EXPECT_EQ((*gen)->Next(), (1003LL << 22) | (1 << 12) | 0);

  // The node has ten bits, so it ranges from 0 to 1023; values just outside are refused.
  EXPECT_FALSE(SnowflakeGenerator::New(1024));
  EXPECT_FALSE(SnowflakeGenerator::New(-1));
}

TEST(Snowflake, IgnoresWallClockChangesAfterCreation) {
  auto wall = std::make_shared<ManualClock>(system_clock::time_point(milliseconds(tools::kSnowflakeEpochMs + 50'000)));
  auto mono = steady_clock::time_point(seconds(5));
  auto gen = SnowflakeGenerator::New(1, {wall, [&] { return mono; }});
  ASSERT_TRUE(gen);
  auto first = (*gen)->Next();
  wall->Advance(-hours(1));  // an NTP step back
  mono += milliseconds(1);
  // The wall clock is now an hour behind, yet one monotonic millisecond is enough for a larger
  // code.
  EXPECT_GT((*gen)->Next(), first);
}

TEST(Snowflake, StepOverflowWaitsForTheNextMillisecond) {
  auto wall = std::make_shared<ManualClock>(system_clock::time_point(milliseconds(tools::kSnowflakeEpochMs)));
  auto mono = steady_clock::time_point(seconds(5));
  int reads_after_overflow = 0;
  bool overflowing = false;
  auto monotonic = [&] {
    // Time moves only after a few reads once the step has run out.
    if (overflowing && ++reads_after_overflow == 3) mono += milliseconds(1);
    return mono;
  };
  auto gen = SnowflakeGenerator::New(1, {wall, monotonic});
  ASSERT_TRUE(gen);
  std::set<std::int64_t> codes;
  // Twelve step bits give 4096 codes per millisecond; this loop uses them all up while time stands
  // still.
  for (int i = 0; i < 4096; ++i) codes.insert((*gen)->Next());
  // Set only now, so the counter covers just the clock reads made by the call that finds no step
  // left.
  overflowing = true;
  auto next = (*gen)->Next();
  // Millisecond 1, node 1, step 0: the generator kept reading the clock until it moved.
  EXPECT_EQ(next, (1LL << 22) | (1 << 12));
  EXPECT_GE(reads_after_overflow, 3);
  codes.insert(next);
  EXPECT_EQ(codes.size(), 4097u);
}

TEST(Snowflake, ProcessCodesAreDistinctAndIncreasePerThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10'000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes only to its own slot of a vector sized beforehand, so no lock is
      // needed.
      got[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(tools::SnowflakeCode());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& codes : got) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ASSERT_FALSE(codes[i].empty());
      ASSERT_EQ(codes[i].find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
      if (i > 0) {
        // Compared as numbers, since text order would differ from numeric order if the lengths
        // differed.
        ASSERT_GT(ParseBase36(codes[i]), ParseBase36(codes[i - 1]));
      }
      all.insert(codes[i]);
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Node 1 sits in bits 12..21.
  EXPECT_EQ((ParseBase36(*all.begin()) >> 12) & 0x3FF, 1);
  // The time part is close to now.
  auto now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Dropping the low 22 bits leaves milliseconds since the generator's epoch; adding the epoch
  // makes them comparable with system time.
  auto code_ms = (ParseBase36(got[0].back()) >> 22) + tools::kSnowflakeEpochMs;
  EXPECT_LT(std::abs(now_ms - code_ms), 60'000);
}

}  // namespace
