#include "cmd/stelvo/readings.h"

#include <memory>

#include "framework/middleware/background.h"
#include "framework/tools/clock.h"

namespace stelvo {

framework::errors::Status RefreshEvery(std::chrono::seconds period, std::function<void()> refresh) {
  return framework::middleware::StartDetached([period, refresh = std::move(refresh)] {
    auto clock = framework::tools::DefaultClock();
    framework::tools::StopFlag never;  // runs as long as the process
    do {
      framework::middleware::RunRecovering(refresh);  // one failed read stops none after it
    } while (clock->SleepUntil(clock->Now() + period, never));
  });
}

}  // namespace stelvo
