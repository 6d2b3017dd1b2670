#include "framework/tools/zone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/zones.h"

namespace {

using framework::tools::WallTime;
using framework::tools::Zone;

Zone Named(const char* name) { return testsupport::NamedZone(name); }

// The Unix second of a UTC wall time, as the expected side of a case.
std::int64_t Utc(WallTime w) { return *Zone::Utc().ToUnix(w); }

TEST(Zone, WallTimesOnDaysOfEveryKind) {
  struct Case {
    const char* zone;
    WallTime local;
    WallTime utc;  // the instant it names
  };
  const Case cases[] = {
      {"Asia/Shanghai", {1970, 1, 1, 8, 0, 0}, {1970, 1, 1, 0, 0, 0}},
      {"Asia/Shanghai", {2023, 11, 15, 6, 13, 20}, {2023, 11, 14, 22, 13, 20}},
      {"CST-8", {2023, 11, 15, 6, 13, 20}, {2023, 11, 14, 22, 13, 20}},
      // Spring forward: 02:30 does not occur; read with the offset before.
      {"Europe/Berlin", {2026, 3, 29, 2, 30, 0}, {2026, 3, 29, 1, 30, 0}},
      {"Europe/Berlin", {2026, 3, 29, 3, 0, 0}, {2026, 3, 29, 1, 0, 0}},
      // Fall back: 02:30 occurs twice; the earlier one.
      {"Europe/Berlin", {2026, 10, 25, 2, 30, 0}, {2026, 10, 25, 0, 30, 0}},
      {"Europe/Berlin", {2026, 10, 25, 3, 0, 0}, {2026, 10, 25, 2, 0, 0}},
      // Half an hour back at Lord Howe: 01:45 twice, the earlier at +11.
      {"Australia/Lord_Howe", {2026, 4, 5, 1, 45, 0}, {2026, 4, 4, 14, 45, 0}},
      {"Australia/Lord_Howe", {2026, 4, 5, 2, 0, 0}, {2026, 4, 4, 15, 30, 0}},
      // Southern summer, and POSIX rules of one offset (hours west).
      {"America/Sao_Paulo", {2012, 1, 10, 12, 0, 0}, {2012, 1, 10, 14, 0, 0}},
      {"America/New_York", {2026, 7, 1, 12, 0, 0}, {2026, 7, 1, 16, 0, 0}},
      {"UTC0", {2026, 7, 1, 12, 0, 0}, {2026, 7, 1, 12, 0, 0}},
      {"IST-5:30", {2026, 7, 1, 12, 0, 0}, {2026, 7, 1, 6, 30, 0}},
      {"ABC+3:15:10", {2026, 7, 1, 12, 0, 0}, {2026, 7, 1, 15, 15, 10}},
      // Samoa skipped 2011-12-30 going from -10 to +14.
      {"Pacific/Apia", {2011, 12, 29, 23, 0, 0}, {2011, 12, 30, 9, 0, 0}},
      {"Pacific/Apia", {2011, 12, 31, 0, 0, 0}, {2011, 12, 30, 10, 0, 0}},
      {"UTC", {1969, 12, 31, 23, 59, 59}, {1969, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    Zone z = Named(c.zone);
    EXPECT_EQ(z.ToUnix(c.local), Utc(c.utc));
  }
}

TEST(Zone, FieldsOutOfRangeCarryOver) {
  Zone z = Named("Europe/Berlin");
  struct Case {
    WallTime given, same_as;
  };
  for (Case c :
       {Case{{2026, 2, 30, 10, 0, 0}, {2026, 3, 2, 10, 0, 0}}, Case{{2026, 13, 1, 0, 0, 0}, {2027, 1, 1}},
        Case{{2026, 0, 1}, {2025, 12, 1}}, Case{{2026, 1, 0}, {2025, 12, 31}}, Case{{2026, -13, 1}, {2024, 11, 1}},
        Case{{2026, 3, 28, 24, 0, 0}, {2026, 3, 29, 0, 0, 0}}, Case{{2026, 12, 31, 23, 59, 60}, {2027, 1, 1, 0, 0, 0}},
        Case{{2026, 6, 1, 12, 60, 0}, {2026, 6, 1, 13}}, Case{{2026, 1, 32}, {2026, 2, 1}}}) {
    EXPECT_EQ(z.ToUnix(c.given), z.ToUnix(c.same_as))
        << c.given.year << "-" << c.given.month << "-" << c.given.day << " " << c.given.hour;
  }
  EXPECT_FALSE(z.ToUnix({40000, 1, 1}));
  EXPECT_FALSE(z.ToWall(std::int64_t{1} << 50));
}

// The last second before a change of offset and the first after it show the
// wall times of their own periods.
TEST(Zone, InstantsShowTheWallTimeOfTheirPeriod) {
  struct Case {
    const char* zone;
    WallTime utc;
    WallTime local;
    std::int64_t offset;
  };
  const Case cases[] = {
      {"Asia/Shanghai", {1970, 1, 1, 0, 0, 0}, {1970, 1, 1, 8, 0, 0}, 8 * 3600},
      {"Europe/Berlin", {2026, 3, 29, 0, 59, 59}, {2026, 3, 29, 1, 59, 59}, 3600},
      {"Europe/Berlin", {2026, 3, 29, 1, 0, 0}, {2026, 3, 29, 3, 0, 0}, 7200},
      {"Europe/Berlin", {2026, 10, 25, 0, 59, 59}, {2026, 10, 25, 2, 59, 59}, 7200},
      {"Europe/Berlin", {2026, 10, 25, 1, 0, 0}, {2026, 10, 25, 2, 0, 0}, 3600},
      {"Australia/Lord_Howe", {2026, 4, 4, 14, 59, 59}, {2026, 4, 5, 1, 59, 59}, 11 * 3600},
      {"Australia/Lord_Howe", {2026, 4, 4, 15, 0, 0}, {2026, 4, 5, 1, 30, 0}, 10 * 3600 + 1800},
      {"Pacific/Apia", {2011, 12, 30, 9, 59, 59}, {2011, 12, 29, 23, 59, 59}, -10 * 3600},
      {"Pacific/Apia", {2011, 12, 30, 10, 0, 0}, {2011, 12, 31, 0, 0, 0}, 14 * 3600},
      {"America/New_York", {2026, 7, 1, 16, 0, 0}, {2026, 7, 1, 12, 0, 0}, -4 * 3600},
      {"IST-5:30", {2026, 7, 1, 6, 30, 0}, {2026, 7, 1, 12, 0, 0}, 5 * 3600 + 1800},
      {"ABC+3:15:10", {2026, 7, 1, 15, 15, 10}, {2026, 7, 1, 12, 0, 0}, -(3 * 3600 + 15 * 60 + 10)},
  };
  for (const auto& c : cases) {
    const Zone z = Named(c.zone);
    const std::int64_t u = Utc(c.utc);
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(u));
    EXPECT_EQ(z.OffsetAt(u), c.offset);
    const auto wall = z.ToWall(u);
    ASSERT_TRUE(wall);
    EXPECT_TRUE(*wall == c.local) << wall->year << "-" << wall->month << "-" << wall->day << " " << wall->hour << ":"
                                  << wall->minute << ":" << wall->second;
  }
}

// Every instant's wall time reads back as the instant (or, when that wall
// time occurs twice, the earlier one).
TEST(Zone, InstantsAndWallTimesAgreeAcrossYears) {
  for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Sao_Paulo",
                           "Pacific/Apia", "Asia/Shanghai", "CST-8"}) {
    SCOPED_TRACE(name);
    Zone z = Named(name);
    int wrong = 0;
    // 1969 to 2030 in steps of 11 h 6 min 49 s, which meet every time of day.
    for (std::int64_t u = -31'536'000; u < 1'900'000'000 && wrong < 5; u += 40'009) {
      auto wall = z.ToWall(u);
      ASSERT_TRUE(wall);
      auto back = z.ToUnix(*wall);
      ASSERT_TRUE(back);
      bool ok = *back == u || (*back < u && u - *back <= 3 * 3600 && z.ToWall(*back) == wall);
      if (!ok && ++wrong <= 5) ADD_FAILURE() << u << " read back as " << *back;
    }
  }
}

TEST(Zone, UnknownNamesAreRefused) {
  // Rules with daylight saving are refused rather than read without it.
  for (const char* bad : {"", "Mars/Olympus_Mons", "not a zone", "CST", "UT0", "CST-25", "CST-8:60", "CST-8x",
                          "EST5EDT4,M3.2.0,M11.1.0"}) {
    auto z = Zone::Named(bad);
    EXPECT_FALSE(z) << bad;
  }
  EXPECT_EQ(Zone::Utc().OffsetAt(1'700'000'000), 0);
  EXPECT_EQ(Named("Asia/Shanghai").Name(), "Asia/Shanghai");
}

// Zones are shared by threads that convert at once (the watcher's workers
// read course times while the scheduler counts days).
TEST(Zone, ConvertsOnManyThreadsAtOnce) {
  const Zone zones[] = {Named("Europe/Berlin"), Named("Asia/Shanghai"), framework::tools::LocalZone()};
  std::vector<std::int64_t> want;
  for (const auto& z : zones) want.push_back(*z.ToUnix({2026, 3, 29, 2, 30, 0}));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::size_t k = static_cast<std::size_t>(t + i) % std::size(zones);
        const Zone& z = k == 2 ? framework::tools::LocalZone() : zones[k];
        if (z.ToUnix({2026, 3, 29, 2, 30, 0}) != want[k]) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
