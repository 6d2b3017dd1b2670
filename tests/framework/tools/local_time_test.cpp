#include <gtest/gtest.h>

#include "framework/tools/datetime.h"
#include "support/zone_guard.h"

namespace {

using framework::tools::LocalToUnix;
using framework::tools::MktimeToUnix;

class LocalWallTime : public ::testing::Test {
 protected:
  static void Zone(const char* tz) { testsupport::ZoneGuard::Set(tz); }
  testsupport::ZoneGuard zone_{"UTC"};
};

TEST_F(LocalWallTime, GivesWhatTheCLibraryGivesOnEveryKindOfDay) {
  // Daylight saving north and south, a half-hour change, a skipped day
  // (Apia, 2011-12-30), a change of standard offset, none, POSIX rules; the
  // zones follow one another, so a thread keeping another zone's days would
  // show here.
  for (const char* tz : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "America/Sao_Paulo",
                         "Pacific/Apia", "Asia/Shanghai", "UTC", "CST-8", "EST5EDT,M3.2.0,M11.1.0", "Europe/Berlin"}) {
    Zone(tz);
    // A day the previous zone converted last.
    EXPECT_EQ(LocalToUnix(2026, 7, 1, 12, 0, 0), MktimeToUnix(2026, 7, 1, 12, 0, 0)) << tz;
    int wrong = 0;
    for (int year : {1969, 2011, 2012, 2026}) {
      for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= 31; ++day) {
          // Times of day spread over the whole day, seconds included.
          for (int k = 0; k < 1440; k += 53) {
            int minute_of_day = (k + day * 7) % 1440;
            int h = minute_of_day / 60, mi = minute_of_day % 60, s = (k + day) % 60;
            // For a wall time that occurs twice or never, the C library's
            // answer depends on its previous call: it is asked right after.
            auto got = LocalToUnix(year, month, day, h, mi, s);
            auto want = MktimeToUnix(year, month, day, h, mi, s);
            if (got != want && ++wrong <= 5) {
              ADD_FAILURE() << tz << " " << year << "-" << month << "-" << day << " " << h << ":" << mi << ":" << s
                            << ": got " << got.value_or(-1) << ", want " << want.value_or(-1);
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0) << tz;
    (void)LocalToUnix(2026, 7, 1, 12, 0, 0);
  }
}

TEST_F(LocalWallTime, FieldsOutOfRangeAreNormalisedAsBefore) {
  Zone("Europe/Berlin");
  struct Case {
    int y, mo, d, h, mi, s;
  };
  for (Case c : {Case{2026, 2, 30, 10, 0, 0}, Case{2026, 2, 31, 0, 0, 0}, Case{2026, 13, 1, 0, 0, 0},
                 Case{2026, 0, 1, 0, 0, 0}, Case{2026, 1, 0, 0, 0, 0}, Case{2026, 3, 29, 24, 0, 0},
                 Case{2026, 12, 31, 23, 59, 60}, Case{2026, 6, 1, 12, 60, 0}, Case{2026, 3, 29, 2, 30, 0}}) {
    auto got = LocalToUnix(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(got, MktimeToUnix(c.y, c.mo, c.d, c.h, c.mi, c.s))
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
  }
}

}  // namespace
