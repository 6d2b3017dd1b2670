// The one thread starter: whatever a detached thread throws ends that
// thread only, logged, and the process goes on.
#include "framework/middleware/background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "support/eventually.h"
#include "support/log_capture.h"

namespace {

TEST(StartDetached, AThrowingThreadEndsAloneWithTheRecoveredLine) {
  testsupport::LogCapture log;
  static std::atomic<int> after{0};
  struct Case {
    const char* name;
    std::function<void()> work;
    const char* line;
  } cases[] = {
      {"standard exception", [] { throw std::runtime_error("disk gone"); }, "panic recovered: disk gone"},
      {"anything else", [] { throw 42; }, "panic recovered: unknown exception"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(framework::middleware::StartDetached(c.work)) << c.name;
    EXPECT_TRUE(testsupport::Eventually([&] { return log.Count(c.line) == 1; })) << c.name << "\n" << log.All();
    // The process still starts and runs threads afterwards.
    ASSERT_TRUE(framework::middleware::StartDetached([] { after++; }));
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return after == 2; }));
}

}  // namespace
