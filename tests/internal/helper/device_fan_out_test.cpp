// The one-thread-per-device spread when the system refuses a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "internal/helper/fan_out.h"

namespace {

using internal::helper::FailureList;
using internal::helper::FanOut;

TEST(DeviceFanOut, RefusedThreadIsThatDevicesFailureAndTheOthersAreAwaited) {
  const std::vector<std::string> devices = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  FailureList failures;
  std::atomic<int> finished{0};
  int started = 0;
  auto start = [&](std::function<void()> fn) {
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(fn));
  };
  FanOut(
      devices,
      [&finished](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
      },
      [&failures](const std::string& address, const std::string& reason) { failures.Store(address, reason); }, start);

  EXPECT_EQ(finished.load(), 2);  // both started threads ran to the end before the return
  ASSERT_EQ(failures.Len(), 1u);
  auto [reason, found] = failures.Load("10.0.0.2");
  ASSERT_TRUE(found);
  EXPECT_TRUE(reason.starts_with("cannot start thread: ")) << reason;
  EXPECT_EQ(internal::helper::JoinFailures(failures), "10.0.0.2: " + reason + "\n");
}

TEST(DeviceFanOut, ThreadsLogUnderTheCallersRequestId) {
  framework::log::RequestScope scope("req-7");
  FailureList seen;
  FanOut(
      std::vector<std::string>{"10.0.0.1", "10.0.0.2"},
      [&seen](const std::string& address) { seen.Store(address, framework::log::CurrentRequestID()); },
      [](const std::string&, const std::string&) {});
  EXPECT_EQ(seen.Load("10.0.0.1").first, "req-7");
  EXPECT_EQ(seen.Load("10.0.0.2").first, "req-7");
}

}  // namespace
