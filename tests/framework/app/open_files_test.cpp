/*
 * Checks the raising of the process's open file limit and the share of it given to connections.
 */
#include "framework/app/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

namespace {

using framework::app::ConnectionsThatFit;

TEST(OpenFiles, SoftLimitIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  // A lowered soft limit gives the call something to raise where the two limits were equal.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto now = framework::app::RaiseOpenFileLimit();
  ASSERT_TRUE(now) << now.error().Text();
  EXPECT_EQ(now->soft, now->hard);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(now->soft, after.rlim_cur == RLIM_INFINITY ? UINT64_MAX : after.rlim_cur);
  // The limit belongs to the whole process, so it is put back for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

TEST(OpenFiles, ConnectionsLeaveRoomForFilesAndStores) {
  struct Case {
    std::uint64_t soft;
    std::size_t wanted, fit;
  };
  // The rows fit (soft - 512) / 2, capped at wanted and at least 1: 8702 gives 4095, 600 gives 44,
  // and 512 gives 0, lifted to 1.
  for (Case c : {Case{1024, 4096, 256}, Case{65536, 4096, 4096}, Case{8704, 4096, 4096}, Case{8702, 4096, 4095},
                 Case{UINT64_MAX, 4096, 4096}, Case{1024, 100, 100}, Case{600, 4096, 44}, Case{512, 4096, 1},
                 Case{100, 4096, 1}, Case{65536, 0, 1}}) {
    EXPECT_EQ(ConnectionsThatFit(c.soft, c.wanted), c.fit) << c.soft << " " << c.wanted;
  }
}

}  // namespace
