#include "framework/middleware/background.h"

#include <system_error>
#include <thread>

namespace framework::middleware {

Clock SystemClock() { return framework::tools::DefaultClock(); }

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

errors::Status StartDetached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    return errors::Fail(e.what());
  }
  return {};
}

}  // namespace framework::middleware
