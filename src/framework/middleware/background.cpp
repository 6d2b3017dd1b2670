/*
 * Supplies the clock and the detached threads. StartDetached reports a refused thread to its
 * caller; what the work throws later ends in the log.
 */
#include "framework/middleware/background.h"

#include <exception>
#include <system_error>
#include <thread>

#include "framework/utils/log/log.h"

namespace framework::middleware {

Clock SystemClock() { return framework::tools::DefaultClock(); }

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  // Floor rounds down before 1970 too: -0.5 s gives -1.
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

void RunRecovering(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    log::plain::Errorf("panic recovered: {}", e.what());
  } catch (...) {
    log::plain::Errorf("panic recovered: {}", "unknown exception");
  }
}

errors::Status StartDetached(std::function<void()> work) {
  try {
    // An exception leaving a thread function would end the process, hence RunRecovering.
    std::thread([work = std::move(work)] { RunRecovering(work); }).detach();
  } catch (const std::system_error& e) {
    return errors::Fail(e.what());
  }
  return {};
}

}  // namespace framework::middleware
