// The one-thread-per-device spread when the system refuses a thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>

#include "internal/helper/fan_out.h"

namespace {

using internal::helper::FailureList;
using internal::helper::FanOut;

TEST(DeviceFanOut, RefusedThreadIsThatDevicesFailureAndTheOthersAreAwaited) {
  // Whatever the starter throws, the device fails and the started threads
  // are joined (an unjoined thread would end the process).
  const std::function<void()> throws[] = {
      [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
      [] { throw std::bad_alloc(); },
      [] { throw 7; },
  };
  for (const auto& thrower : throws) {
    const std::vector<std::string> devices = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    FailureList failures;
    std::atomic<int> finished{0};
    int started = 0;
    auto start = [&](std::function<void()> fn) {
      if (++started == 2) thrower();
      return std::thread(std::move(fn));
    };
    FanOut(
        devices,
        [&finished](const std::string&) {
          // Long enough for the refusal to happen while the first thread still runs; a return
          // without waiting would leave the count below 2.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          ++finished;
        },
        [&failures](const std::string& address, const std::string& reason) { failures.Store(address, reason); }, start);

    EXPECT_EQ(finished.load(), 2);  // both started threads ran to the end before the return
    auto entries = failures.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "10.0.0.2");
    // Just the start is compared, since the rest depends on what was thrown.
    EXPECT_TRUE(entries[0].second.starts_with("cannot start thread: ")) << entries[0].second;
    EXPECT_EQ(internal::helper::JoinFailures(failures), "10.0.0.2: " + entries[0].second + "\n");
  }
}

TEST(DeviceFanOut, AWorkThatThrowsIsThatDevicesFailure) {
  // On a thread of its own a throw would end the process; here it is the
  // device's failure and the other devices finish.
  const std::vector<std::string> devices = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
  FailureList failures;
  std::atomic<int> finished{0};
  FanOut(
      devices,
      [&finished](const std::string& address) {
        // A standard exception is reported with its own text, the int on the next line as "unknown
        // exception".
        if (address == "10.0.0.2") throw std::runtime_error("device client exploded");
        if (address == "10.0.0.3") throw 7;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
      },
      [&failures](const std::string& address, const std::string& reason) { failures.Store(address, reason); });
  EXPECT_EQ(finished.load(), 2);
  auto entries = failures.Entries();
  // Failures are stored by whichever thread gets there first, so they are sorted before the
  // comparison.
  std::sort(entries.begin(), entries.end());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"10.0.0.2", "panic recovered: device client exploded"}, {"10.0.0.3", "panic recovered: unknown exception"}};
  EXPECT_EQ(entries, want);
}

TEST(DeviceFanOut, EveryAddressIsListedWhateverItsText) {
  FailureList failures;
  // The concurrent map's reserved key is just an address here.
  for (const char* address : {"sync-locker", "10.0.0.1", "10.0.0.1"}) failures.Store(address, "offline");
  // The repeated address counts twice: entries are appended, not keyed by address, and the joined
  // text keeps the order in which they were stored.
  EXPECT_EQ(failures.Len(), 3u);
  EXPECT_EQ(internal::helper::JoinFailures(failures), "sync-locker: offline\n10.0.0.1: offline\n10.0.0.1: offline\n");
}

TEST(DeviceFanOut, DevicesAreWorkedOnAtTheSameTime) {
  const std::vector<int> devices = {1, 2, 3, 4, 5};
  std::atomic<int> done{0};
  const auto begin = std::chrono::steady_clock::now();
  FanOut(
      devices,
      [&done](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++done;
      },
      [](int, const std::string&) {});
  EXPECT_EQ(done.load(), 5);
  // In sequence the work would take 5 x 300 ms = 1.5 s; side by side it takes about 0.3 s, well
  // inside the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
}

TEST(DeviceFanOut, ThreadsLogUnderTheCallersRequestId) {
  // The id is set for the calling thread, while the work runs on others. FanOut has to carry it
  // over, or the lines logged for a device could not be matched to their request.
  framework::log::RequestScope scope("req-7");
  // Used here as a list that several threads may fill at once: each work stores the request id it
  // sees as the "reason".
  FailureList seen;
  FanOut(
      std::vector<std::string>{"10.0.0.1", "10.0.0.2"},
      [&seen](const std::string& address) { seen.Store(address, framework::log::CurrentRequestID()); },
      [](const std::string&, const std::string&) {});
  auto entries = seen.Entries();
  std::sort(entries.begin(), entries.end());
  const std::vector<std::pair<std::string, std::string>> want = {{"10.0.0.1", "req-7"}, {"10.0.0.2", "req-7"}};
  EXPECT_EQ(entries, want);
}

}  // namespace
